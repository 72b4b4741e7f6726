// nullsum for any platform: the label blocks of the 4-lane back ends on the
// compiler's generic vectors (GCC and Clang); elsewhere the plain loop.
#include "back_ends/back_ends.h"
#include "routes/plain.h"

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
  nullsum_plain(values, labels, n, sums);
#endif
}

}  // namespace tavrik
