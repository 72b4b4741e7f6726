// one_group: K = 1, both chains in scalar registers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plan/limits.h"
#include "routes/labels.h"
#include "vectors/vectors.h"

namespace tavrik {
namespace TAVRIK_ISA_NS {

// One group: both chains in registers, one add each per item, the count as
// well. The branch only skips items out of range, so it is predictable
// whenever they are rare. Both streams are fetched kOneGroupAhead items
// ahead, a line of each per 16 items: with the hardware prefetcher alone
// the chains waited on memory.

template <bool Count>
inline void one_group_items(const float *xj, const int *labels, int m, float &s, float &q,
                            std::uint32_t &count) {
  // Blocks of 16 counted down from m, so that no index passes m.
  for (int i0 = 0, rest = m; rest > 0; i0 += min_int(rest, 16), rest -= 16) {
    if (rest > kOneGroupAhead) {
      prefetch_l1(xj + i0 + kOneGroupAhead);
      prefetch_l1(labels + i0 + kOneGroupAhead);
    }
    const int end = i0 + min_int(rest, 16);
    for (int i = i0; i < end; ++i) {
      if (labels[i] != 1) continue;
      const float v = xj[i];
      s += v;
      q += v * v;
      if (Count) ++count;
    }
  }
}

inline void one_group_route(const float *x, const int *labels, int n, int m, float *means,
                               float *vars, int *counts) {
  std::uint32_t count = 0;
  for (int j = 0; j < n; ++j) {
    const float *xj = x + static_cast<ptrdiff_t>(j) * m;
    float s = means[j], q = vars[j];
    if (j == 0)
      one_group_items<true>(xj, labels, m, s, q, count);
    else
      one_group_items<false>(xj, labels, m, s, q, count);
    means[j] = s;
    vars[j] = q;
  }
  counts[0] = wrap_add(counts[0], count);
}

}  // namespace TAVRIK_ISA_NS
}  // namespace tavrik
