/*
 * Computes group counts, means and variances, and sums by label, with sequential loops and a fixed
 * rounding at each step. Output arrays are added to, not cleared, so their starting contents enter
 * the result. Labels are 1-based, and those below 1 are skipped. The group routine counts first,
 * then accumulates sums and squares, and finally divides in place.
 */
#include "reference.h"

#include <cstdint>
#include <cstring>

namespace {
// Counts through unsigned arithmetic, since signed overflow is undefined in C++: INT_MAX becomes
// INT_MIN.
int add_one_wrapping(int c) {
  std::uint32_t u;
  std::memcpy(&u, &c, sizeof u);
  u += 1;
  std::memcpy(&c, &u, sizeof c);
  return c;
}
}  // namespace

void reference_group_mh(const float *x, const int *labels, int k, int n, int m, float *means,
                        float *vars, int *counts) {
  for (long long i = 0; i < m; ++i) {
    const long long g = labels[i];
    if (g >= 1 && g <= k) counts[g - 1] = add_one_wrapping(counts[g - 1]);
  }
  // Counts are already updated here, even with no variables.
  if (n <= 0) return;
  for (long long j = 0; j < n; ++j) {
    for (long long i = 0; i < m; ++i) {
      const long long g = labels[i];
      if (g < 1 || g > k) continue;
      const long long c = j * k + g - 1;
      const float v = x[j * m + i];
      const double square = static_cast<double>(v) * static_cast<double>(v);
      means[c] = means[c] + v;
      vars[c] = vars[c] + static_cast<float>(square);
    }
  }
  for (long long j = 0; j < n; ++j) {
    for (long long g = 1; g <= k; ++g) {
      const long long c = j * k + g - 1;
      const int count = counts[g - 1];
      const float mean = means[c] / static_cast<float>(count);
      means[c] = mean;
      // For 2 and 4 from zeroed arrays, the sums are 6 and 20, the mean 3, and the variance (20 -
      // 9 * 2) / 1 = 2. A count of 1 leaves the sum of squares in place.
      if (count > 1) {
        const double f = 1.0 / (static_cast<double>(count) - 1.0);
        const double mm = static_cast<double>(mean) * static_cast<double>(mean);
        const double nmm = mm * static_cast<double>(count);
        const double diff = static_cast<double>(vars[c]) - nmm;
        vars[c] = static_cast<float>(f * diff);
      }
    }
  }
}

void reference_nullsum(const float *values, const int *labels, int n, float *sums) {
  for (long long i = 0; i < n; ++i) {
    if (labels[i] >= 1) sums[labels[i] - 1] = sums[labels[i] - 1] + values[i];
  }
}
