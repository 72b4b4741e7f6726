// Which back end serves each instruction set.
#include "kernels.h"

namespace tavrik {

GroupMHKernel group_mh_kernel(Isa isa) {
  switch (isa) {
    case Isa::portable:
      break;
#if defined(TAVRIK_X86_KERNELS)
    case Isa::sse2:
      return group_mh_sse2;
    case Isa::avx2:
      return group_mh_avx2;
    case Isa::avx512:
      return group_mh_avx512;
#else
    case Isa::sse2:
    case Isa::avx2:
    case Isa::avx512:
      break;
#endif
  }
  return group_mh_portable;
}

NullsumKernel nullsum_kernel(Isa isa) {
  switch (isa) {
    case Isa::portable: break;
#if defined(TAVRIK_X86_KERNELS)
    case Isa::sse2: return nullsum_sse2;
    case Isa::avx2: return nullsum_avx2;
    case Isa::avx512: return nullsum_avx512;
#else
    case Isa::sse2:
    case Isa::avx2:
    case Isa::avx512:
      break;
#endif
  }
  return nullsum_portable;
}

void group_mh(Isa isa, const float *x, const int *labels, const int *ngroups, const int *nvar,
              const int *nobs, float *means, float *vars, int *counts) {
  const int k = *ngroups;
  const int m = *nobs;
  // Non-positive K or M mean empty loops; clamping them here keeps every
  // back end's pointer arithmetic inside the caller's arrays.
  group_mh_kernel(isa)(x, labels, k > 0 ? k : 0, *nvar, m > 0 ? m : 0, means, vars, counts);
}

void nullsum(Isa isa, const float *values, const int *labels, const int *n, float *sums) {
  nullsum_kernel(isa)(values, labels, *n, sums);
}

}  // namespace tavrik
