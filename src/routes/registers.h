// registers: lanes are variables, as in the tile, but each transposed item
// goes straight onto its group's sums, all held in registers for the whole
// block and picked by a branch on the label (the same labels for every
// block, so the predictor learns them). No sort, no scratch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "plan/plan.h"
#include "plan/tuning.h"
#include "routes/finalize.h"
#include "routes/labels.h"
#include "routes/lane_blocks.h"
#include "routes/tile.h"
#include "vectors/vectors.h"

namespace tavrik {
namespace TAVRIK_ISA_NS {

// The sums of up to four groups, each a separate variable so that the
// compiler keeps them in registers.
template <class V>
struct GroupSums {
  typename V::F s0, s1, s2, s3, q0, q1, q2, q3;
};

// v onto group b's sums; labels out of range (b = kRegistersMaxK) add nothing.
template <class V>
[[gnu::always_inline]] inline void add_to_group(unsigned b, typename V::F v, GroupSums<V> &a) {
  switch (b) {
    case 0: a.s0 = V::add(a.s0, v); a.q0 = V::add(a.q0, V::mul(v, v)); break;
    case 1: a.s1 = V::add(a.s1, v); a.q1 = V::add(a.q1, V::mul(v, v)); break;
    case 2: a.s2 = V::add(a.s2, v); a.q2 = V::add(a.q2, V::mul(v, v)); break;
    case 3: a.s3 = V::add(a.s3, v); a.q3 = V::add(a.q3, V::mul(v, v)); break;
    default: break;
  }
}

// For labels in long runs: only the current group's sums in registers, every
// group's in memory, swapped where the label changes (a branch that the
// runs make rare). Eight lanes' sums of four groups would not all fit the
// registers on SSE2, and the compiler's choice of which to keep on the
// stack would make a run of such a group wait on memory at every add.
// Slot kRegistersMaxK takes labels out of range and is never read back.
template <class V>
struct RunSums {
  typename V::F s, q;  // the current group's
  unsigned current;
  typename V::F sums[kRegistersMaxK + 1], squares[kRegistersMaxK + 1];
};

template <class V>
[[gnu::always_inline]] inline void add_to_group(unsigned b, typename V::F v, RunSums<V> &a) {
  if (b != a.current) {
    a.sums[a.current] = a.s;
    a.squares[a.current] = a.q;
    a.current = b;
    a.s = a.sums[b];
    a.q = a.squares[b];
  }
  a.s = V::add(a.s, v);
  a.q = V::add(a.q, V::mul(v, v));
}

// Items i to i + 3 of the block's rows, one vector per item.
[[gnu::always_inline]] inline void load_quad(const float *const *rows, int i, Vec128::F *v) {
  for (int l = 0; l < 4; ++l) v[l] = Vec128::loadu(rows[l] + i);
  Vec128::transpose(v);
}
// Four items of rows 0-3 (lo) and of rows 4-7 (hi) to one vector per item,
// rows 0-3 in its low half.
[[gnu::always_inline]] inline void transpose_halves(Vec128::F *lo, Vec128::F *hi, Vec128x2::F *v) {
  Vec128::transpose(lo);
  Vec128::transpose(hi);
  for (int t = 0; t < 4; ++t) v[t] = {lo[t], hi[t]};
}
[[gnu::always_inline]] inline void load_quad(const float *const *rows, int i, Vec128x2::F *v) {
  Vec128::F lo[4], hi[4];
  for (int l = 0; l < 4; ++l) {
    lo[l] = Vec128::loadu(rows[l] + i);
    hi[l] = Vec128::loadu(rows[l + 4] + i);
  }
  transpose_halves(lo, hi, v);
}
#if defined(__AVX2__)
// The low halves of rows l and l + 4 side by side, so that one in-lane 4x4
// transpose gives each item's 8 values: 4 vectors of items and 8 of sums
// fit the registers, where an 8x8 transpose spilled.
[[gnu::always_inline]] inline void load_quad(const float *const *rows, int i, Vec256::F *v) {
  __m256 h[4];
  for (int l = 0; l < 4; ++l)
    h[l] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(rows[l] + i)),
                                _mm_loadu_ps(rows[l + 4] + i), 1);
  const __m256 t0 = _mm256_unpacklo_ps(h[0], h[1]), t1 = _mm256_unpackhi_ps(h[0], h[1]);
  const __m256 t2 = _mm256_unpacklo_ps(h[2], h[3]), t3 = _mm256_unpackhi_ps(h[2], h[3]);
  v[0] = _mm256_shuffle_ps(t0, t2, 0x44);
  v[1] = _mm256_shuffle_ps(t0, t2, 0xee);
  v[2] = _mm256_shuffle_ps(t1, t3, 0x44);
  v[3] = _mm256_shuffle_ps(t1, t3, 0xee);
}
#endif

// The head (fewer items than one row load takes) or the tail (fewer than
// four) of the block's rows, from rows[l] + i on, onto their groups' sums.
template <class V, class Sums>
[[gnu::always_inline]] inline void registers_partial(const float *const *rows, int i, int count,
                                                     const unsigned char *group, Sums &a) {
  typename V::F r[V::W];
  if constexpr (std::is_same<V, Vec128x2>::value) {
    Vec128::F lo[4], hi[4];
    for (int l = 0; l < 4; ++l) {
      lo[l] = Vec128::load_first(rows[l] + i, count);
      hi[l] = Vec128::load_first(rows[l + 4] + i, count);
    }
    transpose_halves(lo, hi, r);
  } else {
    for (int l = 0; l < V::W; ++l) r[l] = V::load_first(rows[l] + i, count);
    V::transpose(r);
  }
  for (int t = 0; t < count; ++t) add_to_group<V>(group[i + t], r[t], a);
}

// The vector that one load from a row fills: V itself, or its halves.
template <class V>
struct RowLoad {
  using type = V;
};
template <>
struct RowLoad<Vec128x2> {
  using type = Vec128;
};

// Runs: the sums as RunSums, else as GroupSums.
template <class V, bool Runs = false>
void registers_route(const float *x, const int *labels, int k, int n, int m, float *means,
                        float *vars, const int *counts) {
  using F = typename V::F;
  constexpr int W = V::W;
  alignas(64) float lane[W];
  alignas(64) int cell_index[W];
  unsigned char group[kTileMaxItems];
  if (m == 0) {
    finalize<typename RowLoad<V>::type>(k, n, counts, means, vars);
    return;
  }
  for (int i = 0; i < m; ++i)
    group[i] = static_cast<unsigned char>(in_groups(labels[i], k) ? labels[i] - 1 : kRegistersMaxK);

  // Items four at a time, from the first aligned one where every row has
  // the same alignment; the few before it and after the last four alone.
  const int head = head_items<typename RowLoad<V>::type>(x, m);
  const int quads = (m - head) / 4;
  const int tail = m - head - 4 * quads;
  // A block ahead is fetched into the second-level cache while this one is
  // worked on, as in the tile. On 4 lanes, the block two on, as many lines
  // every quad as cover it in the first half of the quads; on 8, the block
  // about 6 KB on, its lines spread evenly over all the quads (each the
  // faster schedule on its width, by 1.04x-1.2x).
  const int block_bytes = W * m * static_cast<int>(sizeof(float));
  const int blocks_ahead = W == 4 ? 2 : (6400 + block_bytes - 1) / block_bytes;
  const int block_lines = block_bytes / 64 + 2;
  const int lines_per_quad = quads > 0 ? (block_lines + quads - 1) / quads : 0;

  for (int j0 = 0; j0 < n; j0 += W) {
    const int nv = min_int(W, n - j0);
    const float *rows[W];
    block_rows<W>(x, j0, nv, m, k, rows, cell_index);
    const ptrdiff_t block_cells = static_cast<ptrdiff_t>(j0) * k;
    // The running sums start from the cells of the groups there are (none
    // where K is 0); the others are never added to or written.
    const auto cells = [&](const float *base, int g) {
      return g < k ? V::gather(base + block_cells + g, cell_index) : V::set1(0.0f);
    };
    std::conditional_t<Runs, RunSums<V>, GroupSums<V>> a;
    if constexpr (Runs) {
      for (int g = 0; g < kRegistersMaxK; ++g) {
        a.sums[g] = cells(means, g);
        a.squares[g] = cells(vars, g);
      }
      a.sums[kRegistersMaxK] = a.squares[kRegistersMaxK] = V::set1(0.0f);
      a.current = kRegistersMaxK;
      a.s = a.q = V::set1(0.0f);
    } else {
      a.s0 = cells(means, 0);
      a.q0 = cells(vars, 0);
      a.s1 = cells(means, 1);
      a.q1 = cells(vars, 1);
      a.s2 = cells(means, 2);
      a.q2 = cells(vars, 2);
      a.s3 = cells(means, 3);
      a.q3 = cells(vars, 3);
    }
    Ahead ahead = block_ahead<W>(x, j0, n, m, blocks_ahead);
    int share = 0;  // block_lines per quad, in lines of 1 / quads

    if (head > 0) registers_partial<V>(rows, 0, head, group, a);
    for (int t = 0; t < quads; ++t) {
      const int i = head + 4 * t;
      F v[4];
      load_quad(rows, i, v);
      if constexpr (W == 4) {
        ahead.fetch(lines_per_quad);
      } else {
        for (share += block_lines; share >= quads; share -= quads) ahead.fetch(1);
      }
      for (int q = 0; q < 4; ++q) add_to_group<V>(group[i + q], v[q], a);
    }
    if (tail > 0) registers_partial<V>(rows, m - tail, tail, group, a);
    ahead.fetch(block_lines);  // what the quads left

    F sums[kRegistersMaxK], squares[kRegistersMaxK];
    if constexpr (Runs) {
      a.sums[a.current] = a.s;
      a.squares[a.current] = a.q;
      for (int g = 0; g < kRegistersMaxK; ++g) {
        sums[g] = a.sums[g];
        squares[g] = a.squares[g];
      }
    } else {
      sums[0] = a.s0, sums[1] = a.s1, sums[2] = a.s2, sums[3] = a.s3;
      squares[0] = a.q0, squares[1] = a.q1, squares[2] = a.q2, squares[3] = a.q3;
    }
    for (int g = 0; g < k; ++g)
      finalize_lanes<V>(sums[g], squares[g], counts[g], means + block_cells + g,
                        vars + block_cells + g, k, nv, lane);
  }
}

// registers_4: four lanes.
inline void registers_4_route(const float *x, const int *labels, int k, int n, int m, float *means,
                       float *vars, const int *counts) {
  registers_route<Vec128>(x, labels, k, n, m, means, vars, counts);
}

// registers_8: eight lanes, as two halves on SSE2 (the blocks of eight
// first, a last block of at most four on four lanes); Runs: only the
// current group's sums in registers (registers_8_runs). The plan picks
// between them, and the tile, by the labels (route_by_labels).
template <bool Runs>
void registers_8_route(const float *x, const int *labels, int k, int n, int m, float *means,
                       float *vars, const int *counts) {
#if defined(__AVX2__)
  registers_route<Vec256, Runs>(x, labels, k, n, m, means, vars, counts);
#else
  const int in_pairs = n % 8 > 4 ? n : n - n % 8;  // variables on eight lanes
  if (in_pairs > 0)
    registers_route<Vec128x2, Runs>(x, labels, k, in_pairs, m, means, vars, counts);
  if (in_pairs < n)
    registers_route<Vec128>(x + static_cast<ptrdiff_t>(in_pairs) * m, labels, k, n - in_pairs,
                               m, means + static_cast<ptrdiff_t>(in_pairs) * k,
                               vars + static_cast<ptrdiff_t>(in_pairs) * k, counts);
#endif
}

}  // namespace TAVRIK_ISA_NS
}  // namespace tavrik
