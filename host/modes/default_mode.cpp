// The default mode: the library's single-precision results, bit for bit, on
// the hosts' data as they are. Float32 data the library can read go to it as
// they lie; anything else is converted a block of variables at a time, or a
// tile of items at a time, so that it is still in cache when the library
// reads it. Splitting the variables, or the items into tiles that go on
// adding to one cell's sums, changes no bit: every cell is summed by itself,
// in item order.
#include "base/no_contraction.h"

#include "modes/default_mode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/scratch.h"
#include "inputs/convert.h"
#include "modes/finish_cells.h"
#include "modes/rows.h"
#include "plan/limits.h"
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

// The library's call on one tile of items i0..i1-1, whose values are at
// tile, into sums that later tiles go on adding to: each group's starting
// count is 1 less its items in the tile, so that the library's count comes
// to 1, its mean is the sum divided by 1.0 (exact) and its variance cell
// keeps the sum of squares, where the documented finish leaves them. Every
// cell so receives its values in item order across the tiles, as in one
// call; `total` adds up the true counts. labels: those of the tile's items.
void call_tile(const Call &c, const float *tile, const std::int32_t *labels, std::int64_t items,
               std::int64_t j0, std::int64_t w, int *starting, int *total) {
  // The tile's counts first, by the library's own counting pass (no
  // variables: it only counts).
  std::fill(starting, starting + c.k, 0);
  const int none = 0, len = static_cast<int>(items);
  float unused = 0;
  c.f(tile, labels, &c.k, &none, &len, &unused, &unused, starting);
  for (std::int64_t g = 0; g < c.k; ++g) {
    total[g] += starting[g];
    starting[g] = 1 - starting[g];
  }
  Call part = c;
  part.labels = labels;
  part.m = static_cast<int>(items);
  call_block(part, tile, j0, w, starting);
}

// Tiles of items x variables converted in turn (rows of variables side by
// side where the items lie apart), blocks of variables on threads; each
// block's sums finished by the library with its true counts. Only the first
// block's counts are the results'.
template <typename E>
bool tiles(const Call &c, const Matrix &x, const WorkPlan &plan, int *counts) {
  const std::int64_t m = x.m, n = x.n, w = plan.block, ti = plan.tile_items;
  const std::int64_t blocks = (n + w - 1) / w;
  struct Worker {
    Scratch<float> tile;
    Scratch<int> starting, total;
  };
  std::vector<Worker> workers(static_cast<std::size_t>(std::max(plan.threads, 1)));
  return run_tasks(plan.threads, blocks, [&](std::int64_t b, int slot) {
    Worker &wk = workers[static_cast<std::size_t>(slot)];
    const std::int64_t j0 = b * w, j1 = std::min(n, j0 + w);
    if (!wk.tile.reserve(ti * w, "a tile of items converted to single precision") ||
        !wk.starting.reserve(c.k, "a tile's starting counts") ||
        !wk.total.zeroed(c.k, "a block's group counts"))
      return false;
    for (std::int64_t i0 = 0; i0 < m; i0 += ti) {
      const std::int64_t i1 = std::min(m, i0 + ti);
      convert_block<E>(x, i0, i1, j0, j1, wk.tile.get(), i1 - i0);
      call_tile(c, wk.tile.get(), c.labels + i0, i1 - i0, j0, j1 - j0, wk.starting.get(), wk.total.get());
    }
    finish_by_library(c.f, c.k, j1 - j0, wk.total.get(), false, c.means + j0 * c.k, c.vars + j0 * c.k);
    if (b == 0) std::copy(wk.total.get(), wk.total.get() + c.k, counts);
    return true;
  });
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
// library skips): the library's results on the variable's present items, a
// tile of items at a time.
template <typename E>
bool without_missing(const Call &c, const Matrix &x, std::int64_t j, std::int64_t tile_items,
                     float *column, std::int32_t *labels, int *starting, int *counts) {
  const std::int64_t m = x.m, k = c.k;
  std::fill(c.means + j * k, c.means + (j + 1) * k, 0.0f);
  std::fill(c.vars + j * k, c.vars + (j + 1) * k, 0.0f);
  std::fill(counts, counts + k, 0);
  for (std::int64_t i0 = 0; i0 < m; i0 += tile_items) {
    const std::int64_t len = std::min(tile_items, m - i0);
    convert_block<E>(x, i0, i0 + len, j, j + 1, column, len);
    for (std::int64_t i = 0; i < len; ++i) labels[i] = std::isnan(column[i]) ? 0 : c.labels[i0 + i];
    call_tile(c, column, labels, len, j, 1, starting, counts);
  }
  std::copy(counts, counts + k, starting);
  finish_by_library(c.f, c.k, 1, starting, false, c.means + j * k, c.vars + j * k);
  return true;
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
      case Work::converted_tiles: ok = tiles<E>(c, x, plan, gc); break;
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
  struct Again {
    Scratch<float> column;
    Scratch<std::int32_t> labels, starting;
  };
  std::vector<Again> spare(static_cast<std::size_t>(std::max(threads, 1)));
  const std::int64_t tile = std::max<std::int64_t>(1, std::min(m, plan.again_tile_items));
  ok = run_tasks(threads, static_cast<std::int64_t>(again.size()), [&](std::int64_t t, int slot) {
    std::int64_t j = again[static_cast<std::size_t>(t)];
    Again &a = spare[static_cast<std::size_t>(slot)];
    if (!a.column.reserve(tile, "a tile of a variable with missing values") ||
        !a.labels.reserve(tile, "the labels of a tile's present values") ||
        !a.starting.reserve(k, "a tile's starting counts"))
      return false;
    return without_missing<E>(c, x, j, tile, a.column.get(), a.labels.get(), a.starting.get(),
                              counts + j * k);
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
