// fused: the plain per-variable loop with the count in the first
// variable's pass, for calls too small for any set-up. No vectors, so the
// plain back end runs it too.
#pragma once

#include <cstddef>

#include "routes/finalize_cell.h"
#include "routes/labels.h"

namespace tavrik {
namespace TAVRIK_ISA_NS {

// The labels are read N times instead of N + 1.
inline void fused_scatter(const float *x, const int *labels, int k, int n, int m, float *means,
                          float *vars, int *counts) {
  for (int j = 0; j < n; ++j) {
    const float *xj = x + static_cast<ptrdiff_t>(j) * m;
    float *mj = means + static_cast<ptrdiff_t>(j) * k;
    float *vj = vars + static_cast<ptrdiff_t>(j) * k;
    for (int i = 0; i < m; ++i) {
      const int l = labels[i];
      if (!in_groups(l, k)) continue;
      const float v = xj[i];
      mj[l - 1] += v;
      vj[l - 1] += v * v;
      if (j == 0) counts[l - 1] = wrap_add(counts[l - 1], 1u);
    }
  }
}

// One variable, its few cells finalised one by one: they were just written
// one by one, and a vector load of them would wait for those stores.
inline void fused_one_variable(const float *x, const int *labels, int k, int m, float *means,
                               float *vars, int *counts) {
  fused_scatter(x, labels, k, 1, m, means, vars, counts);
  for (int g = 0; g < k; ++g) finalize_cell(counts[g], means + g, vars + g);
}

}  // namespace TAVRIK_ISA_NS
}  // namespace tavrik
