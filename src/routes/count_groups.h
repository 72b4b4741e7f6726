// The counting pass on its own, for the routes that do not count while they
// sum.
#pragma once

#include <cstdint>

#include "plan/limits.h"
#include "routes/labels.h"
#include "routes/prefetch_cells.h"
#include "vectors/vectors.h"

namespace tavrik {
namespace TAVRIK_ISA_NS {

// Counting pass. Returns true when every label lies in 1..k.

inline bool count_groups(const int *labels, int k, int m, int *counts, const Tuning &tune) {
  // Histograms only for more items than groups: below that, zeroing and
  // summing them costs more than counting straight into the cells.
  if (k <= kHistogramMaxK && m > k) {
    // Four histograms, filled in turn, so that a run of one label is four
    // independent chains of increments instead of one; the last slot of each
    // counts labels out of range.
    std::uint32_t h[4][kHistogramMaxK + 1];
    for (int q = 0; q < 4; ++q)
      for (int g = 0; g <= k; ++g) h[q][g] = 0;
    int i = 0;
    for (; i + 4 <= m; i += 4) {
      ++h[0][bucket_of(labels[i], k)];
      ++h[1][bucket_of(labels[i + 1], k)];
      ++h[2][bucket_of(labels[i + 2], k)];
      ++h[3][bucket_of(labels[i + 3], k)];
    }
    for (; i < m; ++i) ++h[0][bucket_of(labels[i], k)];
    for (int g = 0; g < k; ++g)
      counts[g] = wrap_add(counts[g], h[0][g] + h[1][g] + h[2][g] + h[3][g]);
    return h[0][k] + h[1][k] + h[2][k] + h[3][k] == 0;
  }
  bool all_in = true;
  const bool prefetch = prefetch_cells(k, sizeof(int), tune);
  int i = 0;
  if (!prefetch) {
    // Spans of labels checked at once (the largest label - 1, unsigned, is
    // below k), then counted without a branch each: faster than the plain
    // loop, which checks nothing, from 1,000 to 10^6 groups.
    for (; i <= m - kCountSpan; i += kCountSpan) {
      std::uint32_t top = 0;
      for (int t = 0; t < kCountSpan; ++t) {
        const std::uint32_t b = static_cast<std::uint32_t>(labels[i + t]) - 1u;
        top = b > top ? b : top;
      }
      if (top >= static_cast<std::uint32_t>(k)) break;
      for (int t = 0; t < kCountSpan; ++t) {
        int &c = counts[labels[i + t] - 1];
        c = wrap_add(c, 1u);
      }
    }
  }
  for (; i < m; ++i) {
    if (prefetch && i + kPrefetchAhead < m) {
      const int ahead = labels[i + kPrefetchAhead];
      prefetch_l2(counts + (in_groups(ahead, k) ? ahead - 1 : 0));
    }
    const int l = labels[i];
    if (in_groups(l, k))
      counts[l - 1] = wrap_add(counts[l - 1], 1u);
    else
      all_in = false;
  }
  return all_in;
}

}  // namespace TAVRIK_ISA_NS
}  // namespace tavrik
