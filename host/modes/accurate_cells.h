// The accurate mode's arithmetic on one block of items, eight variables
// (lanes) at a time, and the merge of cells, written once: each loop body is
// inlined into a portable function and into AVX2 and AVX-512 ones, and
// every lane does exactly the scalar operations, so all give the same bits.
//
// A cell (a variable and a group) of a block: its values x, in item order;
// its shift K, the first item's value where that is finite, else 0; their
// sum S = sum of (x - K), one chain in item order from +0.0; a = S / n; the
// sum of squared deviations M2 = sum of ((x - K) - a)^2, one chain in item
// order; the mean K + a. The shift keeps the sums' rounding at the scale of
// the spread, not of the mean, and M2 is taken about the unrounded offset
// a. A value left out (NaN, where missing values are skipped) adds nothing
// and is not counted. A sum that starts at +0.0 is never -0.0, so adding
// nothing and adding +0.0 are the same.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "base/inline.h"
#include "vectors/cpu.h"
#include "vectors/lanes8.h"

namespace tavrik_host {

// A block's groups, numbered 0..groups-1 in order of first appearance:
// their groups among all, and the block's items (0-based in the block)
// group by group, each group's in item order.
struct BlockGroups {
  std::int32_t groups = 0;
  const std::int32_t *global = nullptr;  // groups
  const std::int32_t *start = nullptr;   // groups + 1
  const std::int32_t *order = nullptr;
};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// Merges part b into part a (Chan, Golub and LeVeque's pairwise update):
// n = na + nb, mean = ma + d nb / n, M2 = M2a + M2b + d^2 na nb / n, d = mb - ma;
// an infinite difference as ma na / n + mb nb / n (ma + d w would be inf - inf).
TAVRIK_ALWAYS_INLINE void merge_cell(double &na, double &ma, double &m2a, double nb, double mb,
                                     double m2b) {
  if (nb == 0) return;
  if (na == 0) {
    na = nb;
    ma = mb;
    m2a = m2b;
    return;
  }
  double n = na + nb;
  double w = nb / n;
  double d = mb - ma;
  if (d - d == 0) {
    ma = ma + d * w;
  } else {
    ma = ma * (na / n) + mb * w;
  }
  m2a = m2a + m2b + d * d * (na * w);
  na = n;
}

// The same, lane by lane.
TAVRIK_ALWAYS_INLINE void merge8(D8 &na, D8 &ma, D8 &m2a, D8 nb, D8 mb, D8 m2b) {
  const D8 n = na + nb;
  const D8 w = nb / n;
  const D8 d = mb - ma;
  const M8 fin = finite(d);
  D8 mean = ma + d * w;
  if (!all(fin)) mean = pick(fin, mean, ma * (na / n) + mb * w);
  const D8 m2 = m2a + m2b + d * d * (na * w);
  const M8 no_b = none_counted(nb), no_a = none_counted(na);
  ma = pick(no_b, ma, pick(no_a, mb, mean));
  m2a = pick(no_b, m2a, pick(no_a, m2b, m2));
  na = pick(no_b, na, n);
}

// Arrays of len cells (counts at a, means at a + len, M2 at a + 2 len)
// merged with b's.
TAVRIK_ALWAYS_INLINE void merge_cells_body(double *a, const double *b, std::int64_t len) {
  std::int64_t i = 0;
  for (; i + 8 <= len; i += 8) {
    D8 na = load8(a + i), ma = load8(a + len + i), qa = load8(a + 2 * len + i);
    merge8(na, ma, qa, load8(b + i), load8(b + len + i), load8(b + 2 * len + i));
    store8(a + i, na);
    store8(a + len + i, ma);
    store8(a + 2 * len + i, qa);
  }
  for (; i < len; ++i) merge_cell(a[i], a[len + i], a[2 * len + i], b[i], b[len + i], b[2 * len + i]);
}

// A block's cell of eight lanes into its chunk's: st holds the chunk's
// counts, means and M2 of k groups x 8 lanes; the first block of a chunk
// finds them zero, and merging into zero is a copy. Without values left
// out (skip false) every lane of a group in the block counts its items.
TAVRIK_ALWAYS_INLINE void into_chunk(double *st, std::int64_t k, std::int64_t g, bool first,
                                     bool skip, D8 nb, D8 mb, D8 qb) {
  double *pn = st + 8 * g, *pm = st + 8 * (k + g), *pq = st + 8 * (2 * k + g);
  if (first && !skip) {
    // No lane without values: a plain copy (GCC makes lane-by-lane code of
    // the choices below).
    store8(pn, nb);
    store8(pm, mb);
    store8(pq, qb);
    return;
  }
  if (first) {
    const D8 zero = splat(0.0);
    const M8 none = none_counted(nb);
    store8(pn, nb);
    store8(pm, pick(none, zero, mb));
    store8(pq, pick(none, zero, qb));
    return;
  }
  D8 na = load8(pn), ma = load8(pm), qa = load8(pq);
  merge8(na, ma, qa, nb, mb, qb);
  store8(pn, na);
  store8(pm, ma);
  store8(pq, qa);
}

// A cell's eight lanes with their NaN values left out: each lane's count,
// offset a and M2, from rows of values less the shift.
template <typename T>
TAVRIK_ALWAYS_INLINE void cell_skipping(const T *rows, std::int64_t stride, const std::int32_t *list,
                                        std::int64_t len, D8 shift, D8 &count, D8 &a, D8 &m2) {
  const D8 zero = splat(0.0), one = splat(1.0);
  D8 sum = zero, n = zero;
  for (std::int64_t p = 0; p < len; ++p) {
    const D8 v = load8(rows + list[p] * stride);
    const M8 in = present(v);
    sum = pick(in, sum + (v - shift), sum);
    n = pick(in, n + one, n);
  }
  a = sum / n;
  D8 q = zero;
  for (std::int64_t p = 0; p < len; ++p) {
    const D8 v = load8(rows + list[p] * stride);
    const D8 d = (v - shift) - a;
    q = pick(present(v), q + d * d, q);
  }
  count = n;
  m2 = q;
}

// S strips of eight variables of one block: item i's values of strip s at
// rows[s] + i * stride (float or double). Each group's cells, S x 8 lanes at
// once (S chains of additions in flight), into the chunk's cells st[s].
// Rows of doubles that the loop may write (Shifted) keep each value less
// its shift from the first pass for the second: one subtraction a value
// fewer, the same bits (v - 0.0 is v).
template <int S, bool Shifted, typename T>
TAVRIK_ALWAYS_INLINE void strip_cells_body(T *const *rows_in, std::int64_t stride_in,
                                           const BlockGroups &b, std::int64_t k, bool skip,
                                           bool first, double *const *st) {
  const D8 zero = splat(0.0);
  // Rows laid out for the loop lie 8 doubles apart; the pointers in
  // registers, not reloaded after each store.
  const std::int64_t stride = Shifted ? 8 : stride_in;
  T *rows[S];
  for (int s = 0; s < S; ++s) rows[s] = rows_in[s];
  for (std::int32_t c = 0; c < b.groups; ++c) {
    const std::int32_t *list = b.order + b.start[c];
    const std::int64_t len = b.start[c + 1] - b.start[c];
    D8 shift[S], sum[S], a[S], dev[S];
    for (int s = 0; s < S; ++s) {
      const D8 v = load8(rows[s] + list[0] * stride);
      shift[s] = pick(finite(v), v, zero);
      sum[s] = zero;
      dev[s] = zero;
    }
    for (std::int64_t p = 0; p < len; ++p) {
      const std::int64_t i = list[p] * stride;
      for (int s = 0; s < S; ++s) {
        const D8 y = load8(rows[s] + i) - shift[s];
        if constexpr (Shifted) store8(rows[s] + i, y);
        sum[s] = sum[s] + y;
      }
    }
    const D8 n = splat(static_cast<double>(len));
    for (int s = 0; s < S; ++s) a[s] = sum[s] / n;
    for (std::int64_t p = 0; p < len; ++p) {
      const std::int64_t i = list[p] * stride;
      for (int s = 0; s < S; ++s) {
        const D8 d = Shifted ? load8(rows[s] + i) - a[s] : (load8(rows[s] + i) - shift[s]) - a[s];
        dev[s] = dev[s] + d * d;
      }
    }
    for (int s = 0; s < S; ++s) {
      D8 count = n;
      if (skip && any_nan(sum[s]))
        cell_skipping(rows[s], stride, list, len, Shifted ? zero : shift[s], count, a[s], dev[s]);
      into_chunk(st[s], k, b.global[c], first, skip, count, shift[s] + a[s], dev[s]);
    }
  }
}

// A strip's finished cells, groups g0..g1-1 of its k: each lane's mean (none
// without values) and variance (none below two values, or for a mean that
// is not finite), as accurate_mean and accurate_variance give them, at
// means[8 (g - g0) + l] and vars[8 (g - g0) + l].
TAVRIK_ALWAYS_INLINE void finish_lanes_body(const double *cell, std::int64_t k, std::int64_t g0,
                                            std::int64_t g1, double *means, double *vars) {
  const D8 none = splat(std::numeric_limits<double>::quiet_NaN()), zero = splat(0.0), one = splat(1.0);
  // One comparison a choice: GCC turns two masks joined into lane-by-lane
  // code. n + (mean - mean) is n for a finite mean, NaN otherwise.
  for (std::int64_t g = g0; g < g1; ++g) {
    const D8 n = load8(cell + 8 * g), mean = pick(lanes_greater(n, zero), load8(cell + 8 * (k + g)), none);
    const D8 var = load8(cell + 8 * (2 * k + g)) / (n - one);
    store8(means + 8 * (g - g0), mean);
    store8(vars + 8 * (g - g0), pick(lanes_greater(n + (mean - mean), one), var, none));
  }
}

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

inline void finish_lanes_portable(const double *cell, std::int64_t k, std::int64_t g0,
                                  std::int64_t g1, double *means, double *vars) {
  finish_lanes_body(cell, k, g0, g1, means, vars);
}
#if defined(TAVRIK_HOST_X86_VECTORS)
__attribute__((target("avx2"))) inline void finish_lanes_avx2(const double *cell, std::int64_t k,
                                                              std::int64_t g0, std::int64_t g1,
                                                              double *means, double *vars) {
  finish_lanes_body(cell, k, g0, g1, means, vars);
}
__attribute__((target("avx512f,avx512vl,avx512dq"))) inline void finish_lanes_avx512(
    const double *cell, std::int64_t k, std::int64_t g0, std::int64_t g1, double *means,
    double *vars) {
  finish_lanes_body(cell, k, g0, g1, means, vars);
}
#endif

inline void finish_lanes(const double *cell, std::int64_t k, std::int64_t g0, std::int64_t g1,
                         double *means, double *vars) {
#if defined(TAVRIK_HOST_X86_VECTORS)
  if (has_avx512()) return finish_lanes_avx512(cell, k, g0, g1, means, vars);
  if (has_avx2()) return finish_lanes_avx2(cell, k, g0, g1, means, vars);
#endif
  finish_lanes_portable(cell, k, g0, g1, means, vars);
}

template <int S, bool Shifted, typename T>
void strip_cells_portable(T *const *rows, std::int64_t stride, const BlockGroups &b,
                          std::int64_t k, bool skip, bool first, double *const *st) {
  strip_cells_body<S, Shifted>(rows, stride, b, k, skip, first, st);
}

#if defined(TAVRIK_HOST_X86_VECTORS)
template <int S, bool Shifted, typename T>
__attribute__((target("avx2"))) void strip_cells_avx2(T *const *rows, std::int64_t stride,
                                                      const BlockGroups &b, std::int64_t k,
                                                      bool skip, bool first, double *const *st) {
  strip_cells_body<S, Shifted>(rows, stride, b, k, skip, first, st);
}
template <int S, bool Shifted, typename T>
__attribute__((target("avx512f,avx512vl,avx512dq"))) void strip_cells_avx512(
    T *const *rows, std::int64_t stride, const BlockGroups &b, std::int64_t k, bool skip,
    bool first, double *const *st) {
  strip_cells_body<S, Shifted>(rows, stride, b, k, skip, first, st);
}
#endif

// The strips' cells of one block, S (1 to 4) strips at once, in the CPU's
// widest registers: rows of doubles laid out for them (which they may
// write), or rows as they lie (T const, read only).
template <typename T>
void strip_cells(int S, T *const *rows, std::int64_t stride, const BlockGroups &b, std::int64_t k,
                 bool skip, bool first, double *const *st) {
  constexpr bool shifted = !std::is_const_v<T>;
#define TAVRIK_STRIPS(f)                                                  \
  switch (S) {                                                            \
    case 1: f<1, shifted>(rows, stride, b, k, skip, first, st); return;  \
    case 2: f<2, shifted>(rows, stride, b, k, skip, first, st); return;  \
    case 3: f<3, shifted>(rows, stride, b, k, skip, first, st); return;  \
    default: f<4, shifted>(rows, stride, b, k, skip, first, st); return; \
  }
#if defined(TAVRIK_HOST_X86_VECTORS)
  if (has_avx512()) TAVRIK_STRIPS(strip_cells_avx512)
  if (has_avx2()) TAVRIK_STRIPS(strip_cells_avx2)
#endif
  TAVRIK_STRIPS(strip_cells_portable)
#undef TAVRIK_STRIPS
}

// Chunks' cells merged: arrays of len cells of a and b, as merge_cells_body.
inline void merge_cells(double *a, const double *b, std::int64_t len) { merge_cells_body(a, b, len); }

}  // namespace tavrik_host
