// pairs: the plain per-variable loop's shape, with a group's sum and
// square side by side in stack scratch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plan/plan.h"
#include "routes/labels.h"
#include "vectors/vectors.h"

namespace tavrik {
namespace TAVRIK_ISA_NS {

// pairs: up to kPairsMaxK groups with at least pairs_min_items items each,
// where lanes are not variables. A variable's sum and sum of squares
// of each group sit side by side in stack scratch, so that an item is one
// 8-byte load, add and store instead of two of each, and the first
// variable's pass counts the items too, sparing the labels a pass of their
// own (measured on the adds alone: 1.2x to 1.4x faster from 8 to 3,000
// groups; with 4 items per group the copies in and out cost what they
// saved).

// Not inlined: its 28 KiB of scratch must not share a frame with another
// route's.
template <bool Count>
[[gnu::noinline]] void paired_variable(const float *xj, const int *labels, int k, int m, float *mj,
                                       float *vj, int *counts) {
  // Pair and tally k take the items out of range and are never read back.
  alignas(16) float pair[2 * (kPairsMaxK + 1)];
  std::uint32_t tally[Count ? kPairsMaxK + 1 : 1];
  for (int g = 0; g < k; ++g) {
    pair[2 * g] = mj[g];
    pair[2 * g + 1] = vj[g];
  }
  pair[2 * k] = 0.0f;
  pair[2 * k + 1] = 0.0f;
  if (Count)
    for (int g = 0; g <= k; ++g) tally[g] = 0;
  for (int i = 0; i < m; ++i) {
    const float v = xj[i];
    const Vec128::F2 add = Vec128::make2(v, v * v);
    const std::uint32_t b = bucket_of(labels[i], k);
    float *cell = pair + 2 * b;
    Vec128::store2(cell, Vec128::add2(Vec128::load2(cell), add));
    if (Count) ++tally[b];
  }
  for (int g = 0; g < k; ++g) {
    mj[g] = pair[2 * g];
    vj[g] = pair[2 * g + 1];
  }
  if (Count)
    for (int g = 0; g < k; ++g) counts[g] = wrap_add(counts[g], tally[g]);
}

inline void pairs_route(const float *x, const int *labels, int k, int n, int m, float *means,
                            float *vars, int *counts) {
  for (int j = 0; j < n; ++j) {
    const float *xj = x + static_cast<ptrdiff_t>(j) * m;
    float *mj = means + static_cast<ptrdiff_t>(j) * k;
    float *vj = vars + static_cast<ptrdiff_t>(j) * k;
    if (j == 0)
      paired_variable<true>(xj, labels, k, m, mj, vj, counts);
    else
      paired_variable<false>(xj, labels, k, m, mj, vj, counts);
  }
}

}  // namespace TAVRIK_ISA_NS
}  // namespace tavrik
