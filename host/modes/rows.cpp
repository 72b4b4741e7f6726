// Rows summed where they lie: data whose items are rows of side-by-side
// variables (C order) are not transposed for the library. A block of
// variables at a time, each item's row is added, in item order, into its
// group's row of single-precision sums and of squares, kept in a core's
// first caches; the block's sums are then written out column by column and
// finished by the library itself (GroupMH with no items). Every cell
// receives its group's values in item order, one single-precision addition
// each, from +0.0, exactly as the library's own sums: the results are its
// bits on the same values rounded to single.
//
// A value left out (a NaN, where missing values are skipped) adds -0.0 to
// its cell's sum and square, which changes neither (x + -0.0 is x for every
// x), and is counted as missing instead.
#include "base/no_contraction.h"

#include "modes/rows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "base/inline.h"
#include "base/scratch.h"
#include "modes/finish_cells.h"
#include "plan/limits.h"
#include "base/run_tasks.h"
#include "vectors/cpu.h"

namespace tavrik_host {
namespace {

#if defined(__GNUC__)
// W lanes as the compiler's own vectors: one AVX2 or AVX-512 register where
// the loop is compiled for it, pieces of one elsewhere (inlined: no call
// passes them).
#pragma GCC diagnostic ignored "-Wpsabi"
template <int W>
struct Lanes;
template <>
struct Lanes<8> {
  typedef float F __attribute__((vector_size(32)));
  typedef double D __attribute__((vector_size(64)));
  typedef std::int32_t I __attribute__((vector_size(32)));
};
template <>
struct Lanes<16> {
  typedef float F __attribute__((vector_size(64)));
  typedef double D __attribute__((vector_size(128)));
  typedef std::int32_t I __attribute__((vector_size(64)));
};

template <int W>
TAVRIK_ALWAYS_INLINE typename Lanes<W>::F load_lanes(const float *p) {
  typename Lanes<W>::F v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <int W>
TAVRIK_ALWAYS_INLINE typename Lanes<W>::F load_lanes(const double *p) {
  typename Lanes<W>::D d;
  std::memcpy(&d, p, sizeof d);
  return __builtin_convertvector(d, typename Lanes<W>::F);
}
#endif

// Items' rows of `width` values from row + i * is into the group rows of
// sums and squares (each k x width, rows `stride` apart), each item counted
// in counts; with skip, NaN values counted per cell in missing instead. The vector loop (W lanes) and the scalar
// one add each cell's values in item order alike.
template <int W, typename T>
TAVRIK_ALWAYS_INLINE void add_rows_body(const T *row, std::int64_t is, std::int64_t width,
                                        std::int64_t stride, const std::int32_t *labels, std::int64_t m,
                                        std::int32_t k, bool skip, float *sums, float *squares,
                                        std::int32_t *missing, std::int32_t *counts) {
  const std::uint32_t top = static_cast<std::uint32_t>(k);
  // Rows this many items ahead are fetched, every line of them: some 16 KiB
  // of rows in flight, whose latency a short row's work alone would not
  // cover (fetching only a row's first lines, for the hardware to go on
  // from, measured 2x slower).
  const std::int64_t bytes = width * static_cast<std::int64_t>(sizeof(T));
  const std::int64_t ahead = std::max<std::int64_t>(4, kRowsInFlightBytes / bytes);
  for (std::int64_t i = 0; i < m; ++i) {
    const std::uint32_t g = static_cast<std::uint32_t>(labels[i]) - 1u;
    if (g >= top) continue;
    ++counts[g];
    const T *r = row + i * is;
#if defined(__GNUC__)
    // The row a few items ahead: rows lie far apart, and the hardware's
    // prefetcher finds each anew.
    if (i + ahead < m) {
      // Every line the piece touches, from the one it starts in.
      const std::uintptr_t next = reinterpret_cast<std::uintptr_t>(row + (i + ahead) * is);
      for (std::uintptr_t at = next & ~std::uintptr_t{63}; at < next + static_cast<std::uintptr_t>(bytes); at += 64)
        __builtin_prefetch(reinterpret_cast<const void *>(at));
    }
#endif
    float *s = sums + g * stride, *q = squares + g * stride;
    std::int32_t *miss = skip ? missing + g * stride : nullptr;
    std::int64_t j = 0;
#if defined(__GNUC__)
    typedef typename Lanes<W>::F F;
    typedef typename Lanes<W>::D D;
    typedef typename Lanes<W>::I I;
    F none;
    for (int l = 0; l < W; ++l) none[l] = -0.0f;
    for (; j + W <= width; j += W) {
      F v = load_lanes<W>(r + j);
      if (skip) {
        I nan = v != v;
        v = nan ? none : v;
        I mj;
        std::memcpy(&mj, miss + j, sizeof mj);
        mj -= nan;
        std::memcpy(miss + j, &mj, sizeof mj);
      }
      D d = __builtin_convertvector(v, D);
      F sj, qj;
      std::memcpy(&sj, s + j, sizeof sj);
      std::memcpy(&qj, q + j, sizeof qj);
      sj += v;
      qj += __builtin_convertvector(d * d, F);
      std::memcpy(s + j, &sj, sizeof sj);
      std::memcpy(q + j, &qj, sizeof qj);
    }
#endif
    for (; j < width; ++j) {
      float v = static_cast<float>(r[j]);
      if (skip && std::isnan(v)) {
        ++miss[j];
        v = -0.0f;
      }
      s[j] += v;
      q[j] += static_cast<float>(static_cast<double>(v) * static_cast<double>(v));
    }
  }
}

template <typename T>
void add_rows(const T *row, std::int64_t is, std::int64_t width, std::int64_t stride,
              const std::int32_t *labels, std::int64_t m, std::int32_t k, bool skip, float *sums,
              float *squares, std::int32_t *missing, std::int32_t *counts) {
  add_rows_body<8>(row, is, width, stride, labels, m, k, skip, sums, squares, missing, counts);
}

#if defined(TAVRIK_HOST_X86_VECTORS)
// The same loop in AVX2's registers, eight values in each, and in AVX-512's,
// sixteen.
template <typename T>
__attribute__((target("avx2"))) void add_rows_avx2(const T *row, std::int64_t is,
                                                   std::int64_t width, std::int64_t stride,
                                                   const std::int32_t *labels, std::int64_t m,
                                                   std::int32_t k, bool skip, float *sums,
                                                   float *squares, std::int32_t *missing, std::int32_t *counts) {
  add_rows_body<8>(row, is, width, stride, labels, m, k, skip, sums, squares, missing, counts);
}
template <typename T>
__attribute__((target("avx512f,avx512vl,avx512dq"))) void add_rows_avx512(
    const T *row, std::int64_t is, std::int64_t width, std::int64_t stride,
    const std::int32_t *labels, std::int64_t m, std::int32_t k, bool skip, float *sums,
    float *squares, std::int32_t *missing, std::int32_t *counts) {
  add_rows_body<16>(row, is, width, stride, labels, m, k, skip, sums, squares, missing, counts);
}
#endif

// The first 64-byte boundary at or after p (the scratch holds 16 elements
// more than it needs).
template <typename V>
V *line_aligned(V *p) {
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
  return reinterpret_cast<V *>((at + 63) & ~std::uintptr_t{63});
}

struct Worker {
  Scratch<float> sums, squares;
  Scratch<std::int32_t> missing, counts;
};

template <typename T>
int run(tavrik_group_mh_fn *f, const Matrix &x, const std::int32_t *labels, std::int32_t k,
        bool skip, const WorkPlan &plan, std::int32_t *counts, float *means, float *vars,
        std::int64_t *counted) {
  const std::int64_t m = x.m, n = x.n, width = plan.block;
  const std::int64_t blocks = (n + width - 1) / width;
  std::vector<Worker> workers(static_cast<std::size_t>(std::max(plan.threads, 1)));
  bool ok = run_tasks(plan.threads, blocks, [&](std::int64_t b, int slot) {
    Worker &w = workers[static_cast<std::size_t>(slot)];
    const std::int64_t j0 = b * width, bw = std::min(width, n - j0);
    // Each group's row starts a cache line: a vector of sums never spans two.
    const std::int64_t stride = (bw + 15) / 16 * 16, spaced = k * stride + 16;
    if (!w.sums.zeroed(spaced, "a block's group rows of sums") ||
        !w.squares.zeroed(spaced, "a block's group rows of sums") ||
        (skip && !w.missing.zeroed(spaced, "a block's missing values")) ||
        !w.counts.zeroed(k, "a block's group counts"))
      return false;
    float *sums = line_aligned(w.sums.get()), *squares = line_aligned(w.squares.get());
    std::int32_t *missing = skip ? line_aligned(w.missing.get()) : nullptr;
    const T *row = x.at<std::conditional_t<std::is_same_v<T, float>, Float32, Float64>>(0, j0);
#if defined(TAVRIK_HOST_X86_VECTORS)
    if (plan.wide_lanes && has_avx512()) {
      add_rows_avx512(row, x.is, bw, stride, labels, m, k, skip, sums, squares, missing, w.counts.get());
    } else if (has_avx2()) {
      add_rows_avx2(row, x.is, bw, stride, labels, m, k, skip, sums, squares, missing, w.counts.get());
    } else
#endif
    {
      add_rows(row, x.is, bw, stride, labels, m, k, skip, sums, squares, missing, w.counts.get());
    }
    // The block's group rows out as the library's columns, then finished.
    float *mb = means + j0 * k, *vb = vars + j0 * k;
    for (std::int64_t j = 0; j < bw; ++j)
      for (std::int64_t g = 0; g < k; ++g) {
        mb[j * k + g] = sums[g * stride + j];
        vb[j * k + g] = squares[g * stride + j];
      }
    // Every block counts every item (one increment a row, beside its
    // values); the first block's counts are the results'.
    const std::int32_t *group_counts = w.counts.get();
    if (b == 0) {
      *counted = 0;
      for (std::int64_t g = 0; g < k; ++g) *counted += group_counts[g];
      if (!skip) std::copy(group_counts, group_counts + k, counts);
    }
    if (skip) {
      std::int32_t *cb = counts + j0 * k;
      for (std::int64_t j = 0; j < bw; ++j)
        for (std::int64_t g = 0; g < k; ++g) cb[j * k + g] = group_counts[g] - missing[g * stride + j];
      finish_by_library(f, k, bw, cb, true, mb, vb);
    } else {
      finish_by_library(f, k, bw, w.counts.get(), false, mb, vb);
    }
    return true;
  });
  return ok ? TAVRIK_OK : TAVRIK_NO_MEMORY;
}

}  // namespace

int rows_group_stats(tavrik_group_mh_fn *f, int type, const Matrix &x, const std::int32_t *labels,
                     std::int32_t k, bool skip, const WorkPlan &plan, std::int32_t *counts,
                     float *means, float *vars, std::int64_t *counted) {
  if (type == TAVRIK_FLOAT64)
    return run<double>(f, x, labels, k, skip, plan, counts, means, vars, counted);
  return run<float>(f, x, labels, k, skip, plan, counts, means, vars, counted);
}

}  // namespace tavrik_host
