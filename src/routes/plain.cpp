// GroupMH in plain C++: the three passes as written, for any platform; the
// plain route of every back end, and the reference every route matches.
// nullsum's plain loop likewise.
#include <cstddef>
#include <cstdint>

#include "routes/plain.h"

#define TAVRIK_ISA_NS gmh_plain
#include "routes/finalize_cell.h"
#include "routes/fused.h"
#include "routes/labels.h"

namespace tavrik {
using gmh_plain::finalize_cell;
using gmh_plain::in_groups;
using gmh_plain::wrap_add;

// k and m arrive clamped at zero, so every pointer formed stays inside the
// caller's arrays.
void group_mh_plain(const float *x, const int *labels, int k, int n, int m, float *means,
                    float *vars, int *counts) {
  for (int i = 0; i < m; ++i) {
    const int g = labels[i];
    if (in_groups(g, k)) counts[g - 1] = wrap_add(counts[g - 1], 1u);
  }
  if (n <= 0) return;

  for (int j = 0; j < n; ++j) {
    const float *xj = x + static_cast<std::ptrdiff_t>(j) * m;
    float *mj = means + static_cast<std::ptrdiff_t>(j) * k;
    float *vj = vars + static_cast<std::ptrdiff_t>(j) * k;
    for (int i = 0; i < m; ++i) {
      const int g = labels[i];
      if (!in_groups(g, k)) continue;
      const float v = xj[i];
      mj[g - 1] += v;
      // The double product of two floats is exact, so this is v*v rounded
      // once to single.
      vj[g - 1] += static_cast<float>(static_cast<double>(v) * v);
    }
  }

  for (int j = 0; j < n; ++j) {
    float *mj = means + static_cast<std::ptrdiff_t>(j) * k;
    float *vj = vars + static_cast<std::ptrdiff_t>(j) * k;
    for (int g = 0; g < k; ++g) finalize_cell(counts[g], mj + g, vj + g);
  }
}

void group_mh_fused_one_variable(const float *x, const int *labels, int k, int m, float *means,
                                 float *vars, int *counts) {
  gmh_plain::fused_one_variable(x, labels, k, m, means, vars, counts);
}

// One pass in item order, each label checked as it is read. Labels below 1
// have no slot; labels beyond the array are the caller's duty, since its
// length is not passed.
void nullsum_plain(const float *values, const int *labels, int n, float *sums) {
  for (int i = 0; i < n; ++i) {
    const int label = labels[i];
    if (label >= 1) sums[label - 1] += values[i];
  }
}

}  // namespace tavrik
