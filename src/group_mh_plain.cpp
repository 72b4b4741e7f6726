// GroupMH in plain C++: the three passes as written, for any platform; the
// plain route of every back end, and the reference every route matches.
#include <cstddef>
#include <cstdint>

#include "kernels.h"

namespace tavrik {
namespace {

// counts wrap modulo 2^32; going through unsigned keeps that free of
// signed-overflow undefined behaviour.
inline int wrapping_increment(int c) {
  const std::uint32_t u = static_cast<std::uint32_t>(c) + 1u;
  return u <= 0x7fffffffu ? static_cast<int>(u) : -static_cast<int>(~u) - 1;
}

// True when label is a group of 1..k; one unsigned compare covers both ends
// without forming label - 1 in signed arithmetic.
inline bool in_groups(int label, int k) {
  return static_cast<std::uint32_t>(label) - 1u < static_cast<std::uint32_t>(k);
}

// The mean, then the variance where the count exceeds 1.
inline void finalize_plain(int count, float *mean_cell, float *var_cell) {
  const float mean = *mean_cell / static_cast<float>(count);
  *mean_cell = mean;
  if (count > 1) {
    const double dn = count;
    const double dm = mean;
    const double f = 1.0 / (dn - 1.0);
    *var_cell = static_cast<float>(f * (static_cast<double>(*var_cell) - (dm * dm) * dn));
  }
}

}  // namespace

// k and m arrive clamped at zero, so every pointer formed stays inside the
// caller's arrays.
void group_mh_plain(const float *x, const int *labels, int k, int n, int m, float *means,
                    float *vars, int *counts) {
  for (int i = 0; i < m; ++i) {
    const int g = labels[i];
    if (in_groups(g, k)) counts[g - 1] = wrapping_increment(counts[g - 1]);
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
    for (int g = 0; g < k; ++g) finalize_plain(counts[g], mj + g, vj + g);
  }
}

void group_mh_fused_one_variable(const float *x, const int *labels, int k, int m, float *means,
                                 float *vars, int *counts) {
  for (int i = 0; i < m; ++i) {
    const int g = labels[i];
    if (!in_groups(g, k)) continue;
    const float v = x[i];
    means[g - 1] += v;
    vars[g - 1] += static_cast<float>(static_cast<double>(v) * v);
    counts[g - 1] = wrapping_increment(counts[g - 1]);
  }
  for (int g = 0; g < k; ++g) finalize_plain(counts[g], means + g, vars + g);
}

}  // namespace tavrik
