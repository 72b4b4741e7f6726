// Finalisation: each cell's mean, then its variance where the count exceeds
// 1, exactly as the scalar formula; cell by cell, with lanes as groups, or
// with lanes as variables.
#pragma once

#include <cstddef>

#include "routes/finalize_cell.h"
#include "routes/labels.h"
#include "vectors/vectors.h"

namespace tavrik {
namespace TAVRIK_ISA_NS {

// Lanes are groups: V::W cells of one variable at a time, the rest one by one.
template <class V>
void finalize(int k, int n, const int *counts, float *means, float *vars) {
  for (int j = 0; j < n; ++j) {
    float *mj = means + static_cast<ptrdiff_t>(j) * k;
    float *vj = vars + static_cast<ptrdiff_t>(j) * k;
    int g = 0;
    for (; g + V::W <= k; g += V::W) V::finalize_cells(counts + g, mj + g, vj + g);
    // The groups past the last full vector in narrower ones: one by one,
    // 12 groups took twice as long as in three vectors of four.
#if defined(__AVX2__)
    if constexpr (V::W > 8) {
      if (g + 8 <= k) {
        Vec256::finalize_cells(counts + g, mj + g, vj + g);
        g += 8;
      }
    }
#endif
    if constexpr (V::W > 4) {
      if (g + 4 <= k) {
        Vec128::finalize_cells(counts + g, mj + g, vj + g);
        g += 4;
      }
    }
    for (; g < k; ++g) finalize_cell(counts[g], mj + g, vj + g);
  }
}

// Where lanes are variables: one group's sums of a block of nv variables,
// finalised (every lane shares the group's count) and written to the cells,
// the first at mean0 and var0, the next k further on.
template <class V>
inline void finalize_lanes(typename V::F s, typename V::F q, int count, float *mean0, float *var0,
                           int k, int nv, float *lane) {
  s = V::div(s, V::set1(static_cast<float>(count)));
  if (count > 1) {
    const double dn = count;
    q = V::variance(q, s, dn, 1.0 / (dn - 1.0));
  }
  V::store(lane, s);
  for (int l = 0; l < nv; ++l) mean0[static_cast<ptrdiff_t>(l) * k] = lane[l];
  V::store(lane, q);
  for (int l = 0; l < nv; ++l) var0[static_cast<ptrdiff_t>(l) * k] = lane[l];
}

}  // namespace TAVRIK_ISA_NS
}  // namespace tavrik
