// nullsum on SSE2, the x86-64 baseline: label blocks of 16 as four 4-lane
// compares.
#define TAVRIK_ISA_NS nullsum_sse2_blocks
#include "back_ends/back_ends.h"
#include "nullsum/label_blocks.h"

namespace tavrik {

void nullsum_sse2(const float *values, const int *labels, int n, float *sums) {
  nullsum_sse2_blocks::nullsum_blocks<nullsum_sse2_blocks::Vec128Labels>(values, labels, n, sums);
}

}  // namespace tavrik
