// tile: lanes are variables. The items of W variables are loaded row by
// row, transposed so that each vector holds one item's W values, and stored
// into scratch grouped by label (a stable counting sort of the items, once
// for all variables); each group's run is then summed in registers in item
// order, four or two groups at a time, and the block finalised from
// registers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plan/plan.h"
#include "routes/finalize.h"
#include "routes/labels.h"
#include "routes/lane_blocks.h"
#include "vectors/vectors.h"

namespace tavrik {
namespace TAVRIK_ISA_NS {

// R groups' runs of transposed items, in item order, onto their running
// sums (acc_s and acc_q, a vector per group): side by side until the
// shortest ends, 2R independent chains in flight, then the rest R / 2 at a
// time. The fetching runs on a copy of ahead, which stays in registers; a
// run left alone fetches nothing.
template <class V, int R>
inline void sum_runs(const float *const *p, const float *const *e, float *acc_s, float *acc_q,
                     Ahead &ahead) {
  using F = typename V::F;
  constexpr int W = V::W;
  F s[R], q[R];
  int rows = static_cast<int>(e[0] - p[0]);
  for (int r = 0; r < R; ++r) {
    s[r] = V::load(acc_s + r * W);
    q[r] = V::load(acc_q + r * W);
    rows = min_int(rows, static_cast<int>(e[r] - p[r]));
  }
  Ahead fetching = ahead;
  for (int t = 0; t < rows; t += W) {
    if constexpr (R > 1) fetching.fetch(1);
    for (int r = 0; r < R; ++r) {
      const F v = V::load(p[r] + t);
      s[r] = V::add(s[r], v);
      q[r] = V::add(q[r], V::mul(v, v));
    }
  }
  for (int r = 0; r < R; ++r) {
    V::store(acc_s + r * W, s[r]);
    V::store(acc_q + r * W, q[r]);
  }
  if constexpr (R > 1) {
    constexpr int H = R / 2;
    const float *rest[R];
    for (int r = 0; r < R; ++r) rest[r] = p[r] + rows;
    sum_runs<V, H>(rest, e, acc_s, acc_q, fetching);
    sum_runs<V, H>(rest + H, e + H, acc_s + H * W, acc_q + H * W, fetching);
    ahead = fetching;
  }
}

// Fewer than W items of W rows, from rows[l] on, into scratch at their
// offsets.
template <class V>
inline void tile_partial(const float *const *rows, int count, const int *offset,
                         float *scratch) {
  typename V::F r[V::W];
  for (int l = 0; l < V::W; ++l) r[l] = V::load_first(rows[l], count);
  V::transpose(r);
  for (int q = 0; q < count; ++q) V::store(scratch + offset[q], r[q]);
}

// Blocks of W variables over all m <= kTileMaxItems items: the items are
// sorted by label once for all variables, and each block is summed and
// finalised in scratch and registers, then written once.
template <class V>
void tile_route(const float *x, const int *labels, int k, int n, int m, float *means,
                   float *vars, const int *counts) {
  using F = typename V::F;
  constexpr int W = V::W;
  // 8 KiB of transposed items on 8 lanes, 2 KiB of running sums.
  alignas(64) float scratch[kTileMaxItems * W];
  alignas(64) float acc_s[kTileMaxK * W], acc_q[kTileMaxK * W];
  alignas(64) float lane[W];
  alignas(64) int cell_index[W];
  // Where each item's vector goes in scratch, in floats: its slot times W,
  // so that each store takes its address as it is (slots of 16 bits, scaled
  // at every store, cost the transposes two instructions a vector).
  int offset[kTileMaxItems];
  unsigned char bucket[kTileMaxItems];
  int start[kTileMaxK + 2], fill[kTileMaxK + 1];

  if (m == 0) {
    finalize<V>(k, n, counts, means, vars);
    return;
  }

  // Stable counting sort of the items by label: item i goes to slot
  // offset[i] / W; group g occupies slots start[g] to start[g + 1] - 1,
  // and items out of range go after the last group, never to be read.
  for (int g = 0; g <= k; ++g) fill[g] = 0;
  for (int i = 0; i < m; ++i) {
    const std::uint32_t b = bucket_of(labels[i], k);
    bucket[i] = static_cast<unsigned char>(b);
    ++fill[b];
  }
  start[0] = 0;
  for (int g = 0; g <= k; ++g) {
    start[g + 1] = start[g] + fill[g];
    fill[g] = start[g];
  }
  for (int i = 0; i < m; ++i) offset[i] = fill[bucket[i]]++ * W;

  const int head = head_items<V>(x, m);
  const int tiles = (m - head) / W;
  // The block kTileAhead blocks on is fetched into the second-level cache
  // while this one is worked on, in address order, a line or a few at a
  // time: many short rows read side by side defeat the hardware prefetcher
  // (without these fetches genes took 1.9x as long), and all of a block's
  // lines at once were slower than spread. From 128 items on, half the
  // lines are fetched during the transposes and the rest while the runs are
  // summed. At most 16 KiB of block: the line count fits an int.
  const int block_lines = W * m * static_cast<int>(sizeof(float)) / 64 + 2;
  const int tile_lines = m >= 128 ? block_lines / 2 : block_lines;
  const int lines_per_tile = tiles > 0 ? (tile_lines + tiles - 1) / tiles : 0;

  for (int j0 = 0; j0 < n; j0 += W) {
    const int nv = min_int(W, n - j0);
    const float *rows[W];
    block_rows<W>(x, j0, nv, m, k, rows, cell_index);
    // The running sums start from the cells, lane l from variable j0 + l.
    const ptrdiff_t block_cells = static_cast<ptrdiff_t>(j0) * k;
    for (int g = 0; g < k; ++g) {
      V::store(acc_s + g * W, V::gather(means + block_cells + g, cell_index));
      V::store(acc_q + g * W, V::gather(vars + block_cells + g, cell_index));
    }

    Ahead ahead = block_ahead<W>(x, j0, n, m);

    if (head > 0) {
      tile_partial<V>(rows, head, offset, scratch);
      for (int l = 0; l < W; ++l) rows[l] += head;
    }
    const int *offset_from = offset + head;
    for (int t = 0; t < tiles; ++t) {
      const int i = t * W;
      F r[W];
      for (int l = 0; l < W; ++l) r[l] = V::loadu(rows[l] + i);
      ahead.fetch(lines_per_tile);
      V::transpose(r);
      for (int q = 0; q < W; ++q) V::store(scratch + offset_from[i + q], r[q]);
    }
    if (head + tiles * W < m) {
      const int i = tiles * W;
      const float *rest[W];
      for (int l = 0; l < W; ++l) rest[l] = rows[l] + i;
      tile_partial<V>(rest, m - head - i, offset_from + i, scratch);
    }

    // Each group's run in item order, four or two groups at a time (genes
    // on four groups 0.94x-0.97x the time of two at a time), fetching the
    // rest of the block ahead where the runs are long enough.
    Ahead none;
    Ahead &during_runs = tile_lines < block_lines ? ahead : none;
    const float *run[kTileMaxK + 1];
    for (int g = 0; g <= k; ++g) run[g] = scratch + start[g] * W;
    int g = 0;
    for (; g + 3 < k; g += 4)
      sum_runs<V, 4>(run + g, run + g + 1, acc_s + g * W, acc_q + g * W, during_runs);
    for (; g + 1 < k; g += 2)
      sum_runs<V, 2>(run + g, run + g + 1, acc_s + g * W, acc_q + g * W, during_runs);
    if (g < k) sum_runs<V, 1>(run + g, run + g + 1, acc_s + g * W, acc_q + g * W, during_runs);
    ahead.fetch(block_lines);  // what the runs left

    for (g = 0; g < k; ++g)
      finalize_lanes<V>(V::load(acc_s + g * W), V::load(acc_q + g * W), counts[g],
                        means + block_cells + g, vars + block_cells + g, k, nv, lane);
  }
}

}  // namespace TAVRIK_ISA_NS
}  // namespace tavrik
