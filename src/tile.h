// tile: lanes are variables. The items of W variables are loaded row by
// row, transposed so that each vector holds one item's W values, and stored
// into scratch grouped by label (a stable counting sort of the items, once
// for all variables); each group's run is then summed in registers in item
// order, four or two groups at a time, and the block finalised from
// registers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cells.h"
#include "finalize.h"
#include "group_mh_vec.h"
#include "lane_blocks.h"
#include "plan.h"

namespace tavrik {
namespace TAVRIK_GMH_NS {

// Sums one group's run of transposed items onto its running sums.
template <class V>
inline void sum_run(const float *p, const float *e, float *acc_s, float *acc_q) {
  using F = typename V::F;
  F s = V::load(acc_s), q = V::load(acc_q);
  for (; p != e; p += V::W) {
    const F v = V::load(p);
    s = V::add(s, v);
    q = V::add(q, V::mul(v, v));
  }
  V::store(acc_s, s);
  V::store(acc_q, q);
}

// Two groups' runs side by side: four independent chains in flight. The
// fetching runs on a copy of ahead, which stays in registers.
template <class V>
inline void sum_two_runs(const float *pa, const float *ea, const float *pb, const float *eb,
                         float *acc_a_s, float *acc_a_q, float *acc_b_s, float *acc_b_q,
                         Ahead &ahead) {
  using F = typename V::F;
  F as = V::load(acc_a_s), aq = V::load(acc_a_q);
  F bs = V::load(acc_b_s), bq = V::load(acc_b_q);
  Ahead fetching = ahead;
  for (; pa != ea && pb != eb; pa += V::W, pb += V::W) {
    fetching.fetch(1);
    const F va = V::load(pa), vb = V::load(pb);
    as = V::add(as, va);
    aq = V::add(aq, V::mul(va, va));
    bs = V::add(bs, vb);
    bq = V::add(bq, V::mul(vb, vb));
  }
  ahead = fetching;
  V::store(acc_a_s, as);
  V::store(acc_a_q, aq);
  V::store(acc_b_s, bs);
  V::store(acc_b_q, bq);
  sum_run<V>(pa, ea, acc_a_s, acc_a_q);
  sum_run<V>(pb, eb, acc_b_s, acc_b_q);
}

// Four groups' runs side by side until the shortest ends (eight chains in
// flight), then the rest two by two.
template <class V>
inline void sum_four_runs(const float *scratch, const int *start, float *acc_s, float *acc_q,
                          Ahead &ahead) {
  using F = typename V::F;
  constexpr int W = V::W;
  const float *p[4], *e[4];
  F s[4], q[4];
  for (int r = 0; r < 4; ++r) {
    p[r] = scratch + start[r] * W;
    e[r] = scratch + start[r + 1] * W;
    s[r] = V::load(acc_s + r * W);
    q[r] = V::load(acc_q + r * W);
  }
  int rows = static_cast<int>(e[0] - p[0]);
  for (int r = 1; r < 4; ++r) rows = min_int(rows, static_cast<int>(e[r] - p[r]));
  Ahead fetching = ahead;
  for (int t = 0; t < rows; t += W) {
    fetching.fetch(1);
    for (int r = 0; r < 4; ++r) {
      const F v = V::load(p[r] + t);
      s[r] = V::add(s[r], v);
      q[r] = V::add(q[r], V::mul(v, v));
    }
  }
  for (int r = 0; r < 4; ++r) {
    V::store(acc_s + r * W, s[r]);
    V::store(acc_q + r * W, q[r]);
  }
  sum_two_runs<V>(p[0] + rows, e[0], p[1] + rows, e[1], acc_s, acc_q, acc_s + W, acc_q + W,
                  fetching);
  sum_two_runs<V>(p[2] + rows, e[2], p[3] + rows, e[3], acc_s + 2 * W, acc_q + 2 * W,
                  acc_s + 3 * W, acc_q + 3 * W, fetching);
  ahead = fetching;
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
void tile_strategy(const float *x, const int *labels, int k, int n, int m, float *means,
                   float *vars, const int *counts) {
  using F = typename V::F;
  constexpr int W = V::W;
  // 16 KiB of transposed items for 16 lanes, 4 KiB of running sums.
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
    int g = 0;
    for (; g + 3 < k; g += 4)
      sum_four_runs<V>(scratch, start + g, acc_s + g * W, acc_q + g * W, during_runs);
    for (; g + 1 < k; g += 2)
      sum_two_runs<V>(scratch + start[g] * W, scratch + start[g + 1] * W,
                      scratch + start[g + 1] * W, scratch + start[g + 2] * W, acc_s + g * W,
                      acc_q + g * W, acc_s + (g + 1) * W, acc_q + (g + 1) * W, during_runs);
    if (g < k)
      sum_run<V>(scratch + start[g] * W, scratch + start[g + 1] * W, acc_s + g * W,
                 acc_q + g * W);
    ahead.fetch(block_lines);  // what the runs left

    for (g = 0; g < k; ++g)
      finalize_lanes<V>(V::load(acc_s + g * W), V::load(acc_q + g * W), counts[g],
                        means + block_cells + g, vars + block_cells + g, k, nv, lane);
  }
}

}  // namespace TAVRIK_GMH_NS
}  // namespace tavrik
