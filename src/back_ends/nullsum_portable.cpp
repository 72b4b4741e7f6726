// nullsum for any platform: the label blocks of the 4-lane back ends on the
// compiler's generic vectors (GCC and Clang); elsewhere one pass in item
// order, labels checked a block at a time, so that the adds of a block with
// every label at least 1 run without a branch per item.
#include "back_ends/back_ends.h"

#if TAVRIK_PORTABLE_VECTORS
#define TAVRIK_ISA_NS nullsum_portable_blocks
#define TAVRIK_GENERIC_VECTORS 1
#include "nullsum/label_blocks.h"
#endif

namespace tavrik {

void nullsum_portable(const float *values, const int *labels, int n, float *sums) {
#if TAVRIK_PORTABLE_VECTORS
  nullsum_portable_blocks::nullsum_blocks<nullsum_portable_blocks::Vec128Labels>(values, labels, n,
                                                                                  sums);
#else
  constexpr int kBlock = 8;
  int i = 0;
  for (; i <= n - kBlock; i += kBlock) {
    bool all_valid = true;
    for (int t = 0; t < kBlock; ++t) all_valid &= labels[i + t] >= 1;
    if (all_valid) {
      for (int t = 0; t < kBlock; ++t) sums[labels[i + t] - 1] += values[i + t];
    } else {
      for (int t = 0; t < kBlock; ++t)
        if (labels[i + t] >= 1) sums[labels[i + t] - 1] += values[i + t];
    }
  }
  // Labels below 1 have no slot; labels beyond the array are the caller's
  // duty, since its length is not passed.
  for (; i < n; ++i)
    if (labels[i] >= 1) sums[labels[i] - 1] += values[i];
#endif
}

}  // namespace tavrik
