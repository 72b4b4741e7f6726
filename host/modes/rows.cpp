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
#include "base/run_tasks.h"
#include "vectors/cpu.h"

namespace tavrik_host {
namespace {

#if defined(__GNUC__)
// Eight lanes as the compiler's own vectors: AVX2's registers where the loop
// is compiled for it, two halves elsewhere (inlined: no call passes them).
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float Float8 __attribute__((vector_size(32)));
typedef double Double8 __attribute__((vector_size(64)));
typedef std::int32_t Int8 __attribute__((vector_size(32)));

TAVRIK_ALWAYS_INLINE Float8 load8(const float *p) {
  Float8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
TAVRIK_ALWAYS_INLINE Float8 load8(const double *p) {
  Double8 d;
  std::memcpy(&d, p, sizeof d);
  return __builtin_convertvector(d, Float8);
}
#endif

// Items' rows of `width` values from row + i * is into the group rows of
// sums and squares (each k x width); with skip, NaN values counted per cell
// in missing (k x width) instead. The vector loop and the scalar one add
// each cell's values in item order alike.
template <typename T>
TAVRIK_ALWAYS_INLINE void add_rows_body(const T *row, std::int64_t is,
                                                         std::int64_t width,
                                                         const std::int32_t *labels,
                                                         std::int64_t m, std::int32_t k,
                                                         bool skip, float *sums,
                                                         float *squares,
                                                         std::int32_t *missing) {
  const std::uint32_t top = static_cast<std::uint32_t>(k);
  // Rows this many items ahead are fetched: some 8 KiB of rows in flight,
  // whose latency a short row's work alone would not cover.
  const std::int64_t ahead = std::max<std::int64_t>(4, 8192 / (width * static_cast<std::int64_t>(sizeof(T))));
  for (std::int64_t i = 0; i < m; ++i) {
    const std::uint32_t g = static_cast<std::uint32_t>(labels[i]) - 1u;
    if (g >= top) continue;
    const T *r = row + i * is;
#if defined(__GNUC__)
    // The row a few items ahead, every line of it: rows lie far apart, and
    // the hardware's prefetcher finds each anew.
    if (i + ahead < m) {
      const char *next = reinterpret_cast<const char *>(row + (i + ahead) * is);
      for (std::int64_t at = 0; at < width * static_cast<std::int64_t>(sizeof(T)); at += 64)
        __builtin_prefetch(next + at);
    }
#endif
    float *s = sums + g * width, *q = squares + g * width;
    std::int32_t *miss = skip ? missing + g * width : nullptr;
    std::int64_t j = 0;
#if defined(__GNUC__)
    const Float8 none = {-0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f};
    for (; j + 8 <= width; j += 8) {
      Float8 v = load8(r + j);
      if (skip) {
        Int8 nan = v != v;
        v = nan ? none : v;
        Int8 mj;
        std::memcpy(&mj, miss + j, sizeof mj);
        mj -= nan;
        std::memcpy(miss + j, &mj, sizeof mj);
      }
      Double8 d = __builtin_convertvector(v, Double8);
      Float8 sj, qj;
      std::memcpy(&sj, s + j, sizeof sj);
      std::memcpy(&qj, q + j, sizeof qj);
      sj += v;
      qj += __builtin_convertvector(d * d, Float8);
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
void add_rows(const T *row, std::int64_t is, std::int64_t width, const std::int32_t *labels,
              std::int64_t m, std::int32_t k, bool skip, float *sums, float *squares,
              std::int32_t *missing) {
  add_rows_body(row, is, width, labels, m, k, skip, sums, squares, missing);
}

#if defined(TAVRIK_HOST_X86_VECTORS)
// The same loop in AVX2's registers: eight values at once in one register.
template <typename T>
__attribute__((target("avx2"))) void add_rows_avx2(const T *row, std::int64_t is,
                                                   std::int64_t width,
                                                   const std::int32_t *labels, std::int64_t m,
                                                   std::int32_t k, bool skip, float *sums,
                                                   float *squares, std::int32_t *missing) {
  add_rows_body(row, is, width, labels, m, k, skip, sums, squares, missing);
}
#endif

struct Worker {
  Scratch<float> sums, squares;
  Scratch<std::int32_t> missing, counts;
};

template <typename T>
int run(tavrik_group_mh_fn *f, const Matrix &x, const std::int32_t *labels, std::int32_t k,
        bool skip, const WorkPlan &plan, std::int32_t *counts, float *means, float *vars,
        std::int64_t *counted) {
  const std::int64_t m = x.m, n = x.n, width = plan.block;
  Scratch<std::int32_t> group_counts;
  if (!group_counts.zeroed(k, "the group counts")) return TAVRIK_NO_MEMORY;
  const std::uint32_t top = static_cast<std::uint32_t>(k);
  *counted = 0;
  for (std::int64_t i = 0; i < m; ++i) {
    const std::uint32_t g = static_cast<std::uint32_t>(labels[i]) - 1u;
    if (g < top) ++group_counts[g], ++*counted;
  }
  if (!skip) std::copy(group_counts.get(), group_counts.get() + k, counts);
  const std::int64_t blocks = (n + width - 1) / width;
  std::vector<Worker> workers(static_cast<std::size_t>(std::max(plan.threads, 1)));
  bool ok = run_tasks(plan.threads, blocks, [&](std::int64_t b, int slot) {
    Worker &w = workers[static_cast<std::size_t>(slot)];
    const std::int64_t j0 = b * width, bw = std::min(width, n - j0), cells = k * bw;
    if (!w.sums.zeroed(cells, "a block's group rows of sums") ||
        !w.squares.zeroed(cells, "a block's group rows of sums") ||
        (skip && !w.missing.zeroed(cells, "a block's missing values")) ||
        !w.counts.reserve(k, "a thread's group counts"))
      return false;
    const T *row = x.at<std::conditional_t<std::is_same_v<T, float>, Float32, Float64>>(0, j0);
#if defined(TAVRIK_HOST_X86_VECTORS)
    if (has_avx2()) {
      add_rows_avx2(row, x.is, bw, labels, m, k, skip, w.sums.get(), w.squares.get(), w.missing.get());
    } else
#endif
    {
      add_rows(row, x.is, bw, labels, m, k, skip, w.sums.get(), w.squares.get(), w.missing.get());
    }
    // The block's group rows out as the library's columns, then finished.
    float *mb = means + j0 * k, *vb = vars + j0 * k;
    for (std::int64_t j = 0; j < bw; ++j)
      for (std::int64_t g = 0; g < k; ++g) {
        mb[j * k + g] = w.sums[g * bw + j];
        vb[j * k + g] = w.squares[g * bw + j];
      }
    if (skip) {
      std::int32_t *cb = counts + j0 * k;
      for (std::int64_t j = 0; j < bw; ++j)
        for (std::int64_t g = 0; g < k; ++g) cb[j * k + g] = group_counts[g] - w.missing[g * bw + j];
      finish_by_library(f, k, bw, cb, true, mb, vb);
    } else {
      std::copy(group_counts.get(), group_counts.get() + k, w.counts.get());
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
