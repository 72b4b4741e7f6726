// scatter: the plain per-variable loop, on labels checked by the counting
// pass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plan/plan.h"
#include "plan/tuning.h"
#include "routes/labels.h"
#include "routes/prefetch_cells.h"
#include "vectors/vectors.h"

namespace tavrik {
namespace TAVRIK_ISA_NS {

template <bool Checked>
void scatter_variable(const float *xj, const int *labels, int k, int m, float *mj, float *vj,
                      const Tuning &tune) {
  int i = 0;
  if (prefetch_cells(k, 2 * sizeof(float), tune)) {  // a sum and a sum of squares
    for (; i + kPrefetchAhead < m; ++i) {
      const int ahead = labels[i + kPrefetchAhead];
      const int cell = Checked && !in_groups(ahead, k) ? 0 : ahead - 1;
      prefetch_l2(mj + cell);
      prefetch_l2(vj + cell);
      const int l = labels[i];
      if (Checked && !in_groups(l, k)) continue;
      const float v = xj[i];
      mj[l - 1] += v;
      vj[l - 1] += v * v;
    }
  }
  for (; i < m; ++i) {
    const int l = labels[i];
    if (Checked && !in_groups(l, k)) continue;
    const float v = xj[i];
    mj[l - 1] += v;
    vj[l - 1] += v * v;
  }
}

// scatter: the plain per-variable loop; labels checked again only where the
// counting pass found some out of range.
inline void scatter_route(const float *x, const int *labels, int k, int n, int m, float *means,
                          float *vars, bool all_in, const Tuning &tune) {
  for (int j = 0; j < n; ++j) {
    const float *xj = x + static_cast<ptrdiff_t>(j) * m;
    float *mj = means + static_cast<ptrdiff_t>(j) * k;
    float *vj = vars + static_cast<ptrdiff_t>(j) * k;
    if (all_in)
      scatter_variable<false>(xj, labels, k, m, mj, vj, tune);
    else
      scatter_variable<true>(xj, labels, k, m, mj, vj, tune);
  }
}

}  // namespace TAVRIK_ISA_NS
}  // namespace tavrik
