// Which back end serves each instruction set.
#include "kernels.h"

namespace tavrik {

namespace {

struct BackEnd {
  GroupMHKernel group_mh;
  NullsumKernel nullsum;
};

// Indexed by Isa; constant-initialised, so nothing runs at load time.
constexpr BackEnd kBackEnds[kIsaCount] = {
    {group_mh_portable, nullsum_portable},
#if defined(TAVRIK_X86_KERNELS)
    {group_mh_sse2, nullsum_sse2},
    {group_mh_avx2, nullsum_avx2},
    {group_mh_avx512, nullsum_avx512},
#else
    {group_mh_portable, nullsum_portable},
    {group_mh_portable, nullsum_portable},
    {group_mh_portable, nullsum_portable},
#endif
};

}  // namespace

GroupMHKernel group_mh_kernel(Isa isa) { return kBackEnds[static_cast<int>(isa)].group_mh; }

// Few labels in lanes (one item of each label per vector add) against
// through memory as the plain loop, timed side by side on 8 random labels:
// 1.1x to 1.2x faster on AMD Zen 4, whose loads wait longer on the store
// before them; 0.6x to 0.85x on Intel Ice Lake, which forwards a store to
// the load after it quickly enough that memory wins.
bool few_labels_in_lanes() { return cpu_vendor() == Vendor::amd; }

NullsumKernel nullsum_kernel(Isa isa) {
#if defined(TAVRIK_X86_KERNELS)
  if (isa == Isa::avx512 && few_labels_in_lanes()) return nullsum_avx512_rows;
#endif
  return kBackEnds[static_cast<int>(isa)].nullsum;
}

void group_mh_tuned_for(Vendor vendor, Isa isa, const float *x, const int *labels,
                        const int *ngroups, const int *nvar, const int *nobs, float *means,
                        float *vars, int *counts) {
  const int k = *ngroups;
  const int m = *nobs;
  // Non-positive K or M mean empty loops; clamping them here keeps every
  // back end's pointer arithmetic inside the caller's arrays.
  group_mh_kernel(isa)(x, labels, k > 0 ? k : 0, *nvar, m > 0 ? m : 0, means, vars, counts,
                       vendor);
}

void group_mh(Isa isa, const float *x, const int *labels, const int *ngroups, const int *nvar,
              const int *nobs, float *means, float *vars, int *counts) {
  group_mh_tuned_for(cpu_vendor(), isa, x, labels, ngroups, nvar, nobs, means, vars, counts);
}

void nullsum(Isa isa, const float *values, const int *labels, const int *n, float *sums) {
  nullsum_kernel(isa)(values, labels, *n, sums);
}

}  // namespace tavrik
