// The default mode: the library's single-precision results, bit for bit, on
// the hosts' data as they are. Float32 data the library can read go to it as
// they lie; anything else is converted a block of variables at a time, so
// that the block is still in cache when the library reads it. Splitting the
// variables into calls changes no bit: every cell is summed by itself, in
// item order.
#include "base/no_contraction.h"

#include "modes/default_mode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/scratch.h"
#include "inputs/convert.h"
#include "modes/rows.h"
#include "threads/partition.h"
#include "base/run_tasks.h"

namespace tavrik_host {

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

// Counts of a block other than the first go to scratch of its thread's own:
// every call counts, and the first call's counts are the results.
struct SpareCounts {
  std::vector<Scratch<int>> spare;
  explicit SpareCounts(int threads) : spare(static_cast<std::size_t>(std::max(threads, 1))) {}
  int *get(std::int64_t block, int slot, int k, int *counts) {
    if (block == 0) return counts;
    Scratch<int> &s = spare[static_cast<std::size_t>(slot)];
    return s.zeroed(k, "a thread's group counts") ? s.get() : nullptr;
  }
};

// Calls on float32 values as the library reads them (variables side by
// side, or columns apart), blocks of variables on threads, into the
// results' variables from out0 on.
bool as_lies(const Call &c, const Matrix &x, const WorkPlan &plan, int *counts,
             std::int64_t out0) {
  std::vector<std::int64_t> bounds;
  if (x.columns) {
    bounds.resize(static_cast<std::size_t>(x.n + 1));
    for (std::int64_t j = 0; j <= x.n; ++j) bounds[static_cast<std::size_t>(j)] = j;
  } else {
    bounds = variable_blocks(x.n, plan.parts, plan.widest);
  }
  const std::int64_t blocks = static_cast<std::int64_t>(bounds.size()) - 1;
  SpareCounts spare(plan.threads);
  return run_tasks(plan.threads, blocks, [&](std::int64_t b, int slot) {
    std::int64_t j0 = bounds[static_cast<std::size_t>(b)], j1 = bounds[static_cast<std::size_t>(b + 1)];
    int *cnt = spare.get(b, slot, c.k, counts);
    if (!cnt) return false;
    call_block(c, x.at<Float32>(0, j0), out0 + j0, j1 - j0, cnt);
    return true;
  });
}

// Blocks of variables converted to float32 Fortran order, a call each.
template <typename E>
bool converted(const Call &c, const Matrix &x, const WorkPlan &plan, int *counts) {
  const std::int64_t m = x.m, n = x.n, w = plan.block;
  const std::int64_t blocks = (n + w - 1) / w;
  std::vector<Scratch<float>> buffers(static_cast<std::size_t>(std::max(plan.threads, 1)));
  SpareCounts spare(plan.threads);
  return run_tasks(plan.threads, blocks, [&](std::int64_t b, int slot) {
    std::int64_t j0 = b * w, j1 = std::min(n, j0 + w);
    Scratch<float> &buf = buffers[static_cast<std::size_t>(slot)];
    if (!buf.reserve(m * w, "a block of variables converted to single precision")) return false;
    convert_block<E>(x, 0, m, j0, j1, buf.get(), m);
    int *cnt = spare.get(b, slot, c.k, counts);
    if (!cnt) return false;
    call_block(c, buf.get(), j0, j1 - j0, cnt);
    return true;
  });
}

// Items far apart: slabs of variables gathered a tile of rows at a time,
// rows split across threads, each slab then as the library reads it. Only
// the first slab's calls count into counts.
template <typename E>
bool gathered(const Call &c, const Matrix &x, const WorkPlan &plan, int *counts) {
  const std::int64_t m = x.m, width = plan.block;
  Scratch<float> slab;
  if (!slab.reserve(m * std::min(width, x.n), "a slab of variables gathered to single precision"))
    return false;
  Scratch<int> later;
  for (std::int64_t j0 = 0; j0 < x.n; j0 += width) {
    const std::int64_t j1 = std::min(x.n, j0 + width);
    float *dst = slab.get();
    const std::int64_t shares = plan.row_shares;
    run_tasks(plan.threads, shares, [&](std::int64_t s, int) {
      std::int64_t i0 = m * s / shares;
      convert_block<E>(x, i0, m * (s + 1) / shares, j0, j1, dst + i0, m);
      return true;
    });
    int *cnt = counts;
    if (j0 > 0) {
      if (!later.zeroed(c.k, "a slab's group counts")) return false;
      cnt = later.get();
    }
    if (!as_lies(c, Matrix{dst, m, j1 - j0, 1, m}, plan, cnt, j0)) return false;
  }
  return true;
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
void without_missing(const Call &c, const Matrix &x, std::int64_t j, float *column,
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
}

template <typename E>
int run(tavrik_group_mh_fn *f, int type, const Matrix &x, const std::int32_t *labels, std::int32_t k,
        bool skip, const WorkPlan &plan, std::int32_t *counts, float *means, float *vars,
        std::int64_t *counted) {
  const std::int64_t m = x.m, n = x.n;
  std::fill(means, means + k * n, 0.0f);
  std::fill(vars, vars + k * n, 0.0f);
  Scratch<int> group_counts;
  if (!group_counts.zeroed(k, "the group counts")) return TAVRIK_NO_MEMORY;
  int *gc = group_counts.get();
  Call c{f, labels, static_cast<int>(k), static_cast<int>(m), means, vars};
  bool ok = true;
  bool partitioned = false;
  if (plan.partition) {
    partitioned = partitioned_group_stats(f, type, x, labels, k, skip, plan.partition_threads, gc,
                                          means, vars, &ok);
    if (!ok) return TAVRIK_NO_MEMORY;
  }
  if (!partitioned && plan.work == Work::summed_rows)
    return rows_group_stats(f, type, x, labels, k, skip, plan, counts, means, vars, counted);
  if (!partitioned) {
    switch (plan.work) {
      case Work::library_as_lies: ok = as_lies(c, x, plan, gc, 0); break;
      case Work::gathered_slabs: ok = gathered<E>(c, x, plan, gc); break;
      default: ok = converted<E>(c, x, plan, gc); break;
    }
    if (!ok) return TAVRIK_NO_MEMORY;
  }
  // (With NaN values left out of a partition these are not all the items
  // with labels: a vouched call then reads its labels again.)
  *counted = 0;
  for (std::int64_t g = 0; g < k; ++g) *counted += gc[g];
  for (std::int64_t j = 0; j < (skip ? n : 1); ++j) std::copy(gc, gc + k, counts + j * k);
  if (!skip || partitioned) return TAVRIK_OK;
  std::vector<std::int64_t> again;
  for (std::int64_t j = 0; j < n; ++j)
    if (may_hold_nan(means + j * k, gc, k)) again.push_back(j);
  const int threads = static_cast<int>(std::min<std::int64_t>(plan.threads, static_cast<std::int64_t>(again.size())));
  std::vector<Scratch<float>> columns(static_cast<std::size_t>(std::max(threads, 1)));
  std::vector<Scratch<std::int32_t>> relabelled(static_cast<std::size_t>(std::max(threads, 1)));
  ok = run_tasks(threads, static_cast<std::int64_t>(again.size()), [&](std::int64_t t, int slot) {
    std::int64_t j = again[static_cast<std::size_t>(t)];
    Scratch<float> &col = columns[static_cast<std::size_t>(slot)];
    Scratch<std::int32_t> &lab = relabelled[static_cast<std::size_t>(slot)];
    if (!col.reserve(m, "a variable with missing values, in single precision") ||
        !lab.reserve(m, "the labels of a variable's present values"))
      return false;
    without_missing<E>(c, x, j, col.get(), lab.get(), counts + j * k);
    return true;
  });
  return ok ? TAVRIK_OK : TAVRIK_NO_MEMORY;
}

}  // namespace

int default_group_stats(tavrik_group_mh_fn *f, int type, const Matrix &x,
                        const std::int32_t *labels, std::int32_t k, bool skip,
                        const WorkPlan &plan, std::int32_t *counts, float *means, float *vars,
                        std::int64_t *counted) {
  int status = TAVRIK_BAD_ARGUMENT;
  with_data_type(type, [&](auto e) {
    status = run<decltype(e)>(f, type, x, labels, k, skip, plan, counts, means, vars, counted);
  });
  return status;
}

}  // namespace tavrik_host
