// nullsum: per-label totals of one variable, accumulated in place.
#include "tavrik.h"

extern "C" void nullsum(const float *values, const int *labels, const int *n,
                        const void * /*spare*/, float *sums) {
  const int count = *n;
  for (int i = 0; i < count; ++i) {
    const int g = labels[i];
    // Labels below 1 have no slot; labels beyond the array are the caller's
    // duty, since its length is not passed.
    if (g >= 1) sums[g - 1] += values[i];
  }
}
