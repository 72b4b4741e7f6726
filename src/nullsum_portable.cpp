// nullsum in plain C++: one pass in item order, for any platform.
#include "kernels.h"

namespace tavrik {

void nullsum_portable(const float *values, const int *labels, int n, float *sums) {
  for (int i = 0; i < n; ++i) {
    const int g = labels[i];
    // Labels below 1 have no slot; labels beyond the array are the caller's
    // duty, since its length is not passed.
    if (g >= 1) sums[g - 1] += values[i];
  }
}

}  // namespace tavrik
