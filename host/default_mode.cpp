// The default mode: the library's single-precision results, bit for bit,
// on the hosts' data as they are. Float32 data in Fortran order go to the
// library as they lie; anything else is converted a block of variables at a
// time, so that the block is still in cache when the library reads it.
// Splitting the variables into calls changes no bit: every cell is summed
// by itself, in item order.
#include "no_contraction.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "convert.h"
#include "default_mode.h"
#include "elements.h"
#include "parallel.h"
#include "partition.h"
#include "scratch.h"

namespace tavrik_host {

namespace {

constexpr std::int64_t kIntMax = std::numeric_limits<std::int32_t>::max();
// Converted values per block: 256 KiB, which stays in a core's own cache
// between the conversion and the library's pass.
constexpr std::int64_t kBlockFloats = 1 << 16;
// Where the items lie far apart (C order), a block narrower than this reads
// each cache line of the source for a few of its values only: the whole of x
// is converted at once instead, a tile of rows at a time.
constexpr std::int64_t kNarrowestGather = 16;
// The library's vector paths take 8 variables at a time: blocks for threads
// start at multiples of 8.
constexpr std::int64_t kThreadUnit = 8;
// Rows per share when a whole matrix is converted on several threads.
constexpr std::int64_t kRowsPerShare = 4096;

}  // namespace

// The most variables one call may take: the routine's data model bounds
// (variables - 1) * max(items, groups) by 2^31 - 1.
std::int64_t widest_call(std::int64_t m, std::int64_t k) {
  return 1 + kIntMax / std::max<std::int64_t>({m, k, 1});
}

// Bounds of up to `parts` blocks of variables, starting at multiples of 8
// where that keeps every block within `widest`.
std::vector<std::int64_t> variable_blocks(std::int64_t n, std::int64_t parts,
                                          std::int64_t widest) {
  std::int64_t units = (n + kThreadUnit - 1) / kThreadUnit;
  std::int64_t blocks = std::max<std::int64_t>({1, std::min(parts, units), (n + widest - 1) / widest});
  std::vector<std::int64_t> bounds(static_cast<std::size_t>(blocks + 1));
  bool fits = blocks <= units;
  if (fits) {
    for (std::int64_t b = 0; b <= blocks; ++b)
      bounds[static_cast<std::size_t>(b)] = std::min(n, kThreadUnit * (units * b / blocks));
    for (std::int64_t b = 0; b < blocks && fits; ++b)
      fits = bounds[static_cast<std::size_t>(b + 1)] - bounds[static_cast<std::size_t>(b)] <= widest;
  }
  if (!fits)
    for (std::int64_t b = 0; b <= blocks; ++b) bounds[static_cast<std::size_t>(b)] = n * b / blocks;
  return bounds;
}

namespace {

struct Call {
  tavrik_group_mh_fn *f;
  const std::int32_t *labels;
  int k, m;
  float *means, *vars;
};

// One library call on variables j0..j0+w-1, whose values are at x.
void call_block(const Call &c, const float *x, std::int64_t j0, std::int64_t w, int *counts) {
  int nv = static_cast<int>(w);
  c.f(x, c.labels, &c.k, &nv, &c.m, c.means + j0 * c.k, c.vars + j0 * c.k, counts);
}

// Calls on float32 Fortran-order values, blocks of variables side by side.
// Block 0 counts into `counts`; the others count into scratch of their own.
bool direct(const Call &c, const float *x, std::int64_t n, int threads, int *counts) {
  std::vector<std::int64_t> bounds = variable_blocks(n, threads, widest_call(c.m, c.k));
  std::int64_t blocks = static_cast<std::int64_t>(bounds.size()) - 1;
  std::vector<Scratch<int>> spare(static_cast<std::size_t>(std::max(threads, 1)));
  return run_tasks(threads, blocks, [&](std::int64_t b, int slot) {
    std::int64_t j0 = bounds[static_cast<std::size_t>(b)], j1 = bounds[static_cast<std::size_t>(b + 1)];
    int *cnt = counts;
    if (b != 0) {
      Scratch<int> &s = spare[static_cast<std::size_t>(slot)];
      if (!s.zeroed(c.k)) return false;
      cnt = s.get();
    }
    call_block(c, x + j0 * c.m, j0, j1 - j0, cnt);
    return true;
  });
}

template <typename E>
bool converted(const Call &c, const Matrix &x, int threads, int *counts) {
  std::int64_t m = x.m, n = x.n;
  std::int64_t w = std::clamp<std::int64_t>(kBlockFloats / std::max<std::int64_t>(m, 1), 1, n);
  w = std::min(w, widest_call(m, c.k));
  if (x.is != 1 && w < kNarrowestGather && n > w) {
    // The whole matrix, a tile of rows at a time, rows split across threads.
    Scratch<float> all;
    if (!all.reserve(m * n)) return false;
    float *dst = all.get();
    std::int64_t shares = std::clamp<std::int64_t>(m / kRowsPerShare, 1, std::max(threads, 1));
    run_tasks(threads, shares, [&](std::int64_t s, int) {
      std::int64_t i0 = m * s / shares;
      convert_block<E>(x, i0, m * (s + 1) / shares, 0, n, dst + i0, m);
      return true;
    });
    return direct(c, dst, n, threads, counts);
  }
  std::int64_t blocks = (n + w - 1) / w;
  int slots = std::max(threads, 1);
  std::vector<Scratch<float>> buffers(static_cast<std::size_t>(slots));
  std::vector<Scratch<int>> spare(static_cast<std::size_t>(slots));
  return run_tasks(threads, blocks, [&](std::int64_t b, int slot) {
    std::int64_t j0 = b * w, j1 = std::min(n, j0 + w);
    Scratch<float> &buf = buffers[static_cast<std::size_t>(slot)];
    if (!buf.reserve(m * w)) return false;
    convert_block<E>(x, 0, m, j0, j1, buf.get(), m);
    int *cnt = counts;
    if (b != 0) {
      Scratch<int> &s = spare[static_cast<std::size_t>(slot)];
      if (!s.zeroed(c.k)) return false;
      cnt = s.get();
    }
    call_block(c, buf.get(), j0, j1 - j0, cnt);
    return true;
  });
}

// The library leaves the sum of squares where a group has one item or none.
void unset_variances(float *vars, const int *counts, std::int64_t k) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (std::int64_t g = 0; g < k; ++g)
    if (counts[g] < 2) vars[g] = nan;
}

// A variable holds a NaN value, among items the library counted, exactly
// when one of its group sums is NaN: NaN stays NaN through every addition.
// (A sum can also be NaN from infinities of both signs; such a variable is
// computed again for nothing.)
bool may_hold_nan(const float *means, const int *counts, std::int64_t k) {
  for (std::int64_t g = 0; g < k; ++g)
    if (counts[g] > 0 && std::isnan(means[g])) return true;
  return false;
}

// Variable j again, alone, its NaN values' items given label 0 (which the
// library skips): the library's results on the variable's present items.
template <typename E>
bool without_missing(const Call &c, const Matrix &x, std::int64_t j, float *column,
                     std::int32_t *labels, int *counts) {
  std::int64_t m = x.m, k = c.k;
  convert_block<E>(x, 0, m, j, j + 1, column, m);
  for (std::int64_t i = 0; i < m; ++i) labels[i] = std::isnan(column[i]) ? 0 : c.labels[i];
  std::fill(c.means + j * k, c.means + (j + 1) * k, 0.0f);
  std::fill(c.vars + j * k, c.vars + (j + 1) * k, 0.0f);
  std::fill(counts, counts + k, 0);
  Call alone = c;
  alone.labels = labels;
  call_block(alone, column, j, 1, counts);
  return true;
}

template <typename E>
int run(tavrik_group_mh_fn *f, const Matrix &x, const std::int32_t *labels, std::int32_t k,
        bool skip, int threads, std::int32_t *counts, float *means, float *vars,
        std::int64_t *counted) {
  std::int64_t m = x.m, n = x.n;
  if (m > kIntMax) return TAVRIK_HOST_BAD_ARGUMENT;
  std::fill(means, means + k * n, 0.0f);
  std::fill(vars, vars + k * n, 0.0f);
  *counted = 0;
  if (k == 0) return TAVRIK_HOST_OK;
  Scratch<int> group_counts;
  if (!group_counts.zeroed(k)) return TAVRIK_HOST_NO_MEMORY;
  int *gc = group_counts.get();
  Call c{f, labels, static_cast<int>(k), static_cast<int>(m), means, vars};
  bool ok = true;
  // Up to 8 variables (one block of the library's: splitting the variables
  // gives the threads nothing), the items are split instead.
  if (n >= 1 && n <= kThreadUnit && threads > 1 && (!skip || n == 1) &&
      partitioned_group_stats(f, type_of<E>(), x, labels, k, skip, threads, gc, means, vars, &ok)) {
    if (!ok) return TAVRIK_HOST_NO_MEMORY;
    // (With NaN values left out these are not all the items with labels:
    // the caller checks unchecked labels itself there.)
    for (std::int64_t g = 0; g < k; ++g) *counted += gc[g];
    unset_variances(vars, gc, k);
    for (std::int64_t j = 1; j < n; ++j) unset_variances(vars + j * k, gc, k);
    for (std::int64_t j = 0; j < (skip ? n : 1); ++j) std::copy(gc, gc + k, counts + j * k);
    return TAVRIK_HOST_OK;
  }
  if (n == 0) {
    int none = 0;
    float unused = 0;
    f(&unused, labels, &c.k, &none, &c.m, &unused, &unused, gc);
    ok = true;
  } else if (std::is_same_v<E, Float32> && x.is == 1 && (x.js == m || n == 1)) {
    ok = direct(c, static_cast<const float *>(x.data), n, threads, gc);
  } else {
    ok = converted<E>(c, x, threads, gc);
  }
  if (!ok) return TAVRIK_HOST_NO_MEMORY;
  *counted = 0;
  for (std::int64_t g = 0; g < k; ++g) *counted += gc[g];
  for (std::int64_t j = 0; j < n; ++j) unset_variances(vars + j * k, gc, k);
  if (!skip) {
    std::copy(gc, gc + k, counts);
    return TAVRIK_HOST_OK;
  }
  for (std::int64_t j = 0; j < n; ++j) std::copy(gc, gc + k, counts + j * k);
  std::vector<std::int64_t> again;
  for (std::int64_t j = 0; j < n; ++j)
    if (may_hold_nan(means + j * k, gc, k)) again.push_back(j);
  int slots = std::max(threads, 1);
  std::vector<Scratch<float>> columns(static_cast<std::size_t>(slots));
  std::vector<Scratch<std::int32_t>> relabelled(static_cast<std::size_t>(slots));
  ok = run_tasks(threads, static_cast<std::int64_t>(again.size()), [&](std::int64_t t, int slot) {
    std::int64_t j = again[static_cast<std::size_t>(t)];
    Scratch<float> &col = columns[static_cast<std::size_t>(slot)];
    Scratch<std::int32_t> &lab = relabelled[static_cast<std::size_t>(slot)];
    if (!col.reserve(m) || !lab.reserve(m)) return false;
    int *cj = counts + j * k;
    without_missing<E>(c, x, j, col.get(), lab.get(), cj);
    unset_variances(vars + j * k, cj, k);
    return true;
  });
  return ok ? TAVRIK_HOST_OK : TAVRIK_HOST_NO_MEMORY;
}

}  // namespace

int default_group_stats(tavrik_group_mh_fn *f, int type, const Matrix &x,
                        const std::int32_t *labels, std::int32_t k, bool skip, int threads,
                        std::int32_t *counts, float *means, float *vars, std::int64_t *counted) {
  int status = TAVRIK_HOST_BAD_ARGUMENT;
  with_data_type(type, [&](auto e) {
    status = run<decltype(e)>(f, x, labels, k, skip, threads, counts, means, vars, counted);
  });
  return status;
}

}  // namespace tavrik_host
