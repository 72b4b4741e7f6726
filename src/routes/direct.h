// direct: lanes are variables, for more items or groups than the tile
// takes. Each transposed item is added straight onto its group's running
// sums, kept in stack scratch for the whole pass over a block of W
// variables; items are taken in order, so every cell still sees its values
// in item order.
#pragma once

#include <cstddef>

#include "plan/plan.h"
#include "routes/finalize.h"
#include "routes/labels.h"
#include "routes/lane_blocks.h"
#include "vectors/vectors.h"

namespace tavrik {
namespace TAVRIK_ISA_NS {

// Kept out of line so that its scratch never shares a frame with another
// route's.
template <class V>
[[gnu::noinline]] void direct_route(const float *x, const int *labels, int k, int n, int m, float *means,
                     float *vars, const int *counts) {
  using F = typename V::F;
  constexpr int W = V::W;
  // Group g's sums at acc + 2Wg, its sums of squares W further; group k
  // takes the items out of range and is never read back.
  alignas(64) float acc[kDirectBytes / sizeof(float)];
  alignas(64) float lane[W];
  alignas(64) int cell_index[W];

  for (int j0 = 0; j0 < n; j0 += W) {
    const int nv = min_int(W, n - j0);
    const float *rows[W];
    block_rows<W>(x, j0, nv, m, k, rows, cell_index);
    const ptrdiff_t block_cells = static_cast<ptrdiff_t>(j0) * k;
    for (int g = 0; g < k; ++g) {
      V::store(acc + 2 * W * g, V::gather(means + block_cells + g, cell_index));
      V::store(acc + 2 * W * g + W, V::gather(vars + block_cells + g, cell_index));
    }
    V::store(acc + 2 * W * k, V::set1(0.0f));
    V::store(acc + 2 * W * k + W, V::set1(0.0f));

    int i = 0;
    for (; i + W <= m; i += W) {
      F r[W];
      for (int l = 0; l < W; ++l) r[l] = V::loadu(rows[l] + i);
      V::transpose(r);
      // W items of one group (runs of a label) are summed in registers, in
      // the same order: each item's sums would otherwise wait for the
      // previous item's store.
      int same = 1;
      while (same < W && labels[i + same] == labels[i]) ++same;
      if (same == W) {
        float *a = acc + 2 * W * static_cast<int>(bucket_of(labels[i], k));
        F sum = V::load(a), sq = V::load(a + W);
        for (int q = 0; q < W; ++q) {
          sum = V::add(sum, r[q]);
          sq = V::add(sq, V::mul(r[q], r[q]));
        }
        V::store(a, sum);
        V::store(a + W, sq);
        continue;
      }
      for (int q = 0; q < W; ++q) {
        float *a = acc + 2 * W * static_cast<int>(bucket_of(labels[i + q], k));
        V::store(a, V::add(V::load(a), r[q]));
        V::store(a + W, V::add(V::load(a + W), V::mul(r[q], r[q])));
      }
    }
    if (i < m) {
      const int rest = m - i;
      F r[W];
      for (int l = 0; l < W; ++l) r[l] = V::load_first(rows[l] + i, rest);
      V::transpose(r);
      for (int q = 0; q < rest; ++q) {
        float *a = acc + 2 * W * static_cast<int>(bucket_of(labels[i + q], k));
        V::store(a, V::add(V::load(a), r[q]));
        V::store(a + W, V::add(V::load(a + W), V::mul(r[q], r[q])));
      }
    }

    for (int g = 0; g < k; ++g)
      finalize_lanes<V>(V::load(acc + 2 * W * g), V::load(acc + 2 * W * g + W), counts[g],
                        means + block_cells + g, vars + block_cells + g, k, nv, lane);
  }
}

}  // namespace TAVRIK_ISA_NS
}  // namespace tavrik
