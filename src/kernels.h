// The back ends behind the two exported routines. Every back end gives
// bit-identical results; the exported routines pick the widest one the CPU
// supports. Tests and benchmarks call each back end directly.
#pragma once

#include "cpu_features.h"

namespace tavrik {

// vendor picks the choices that depend on the core (group_mh_body.h); any
// value gives the same results.
using GroupMHKernel = void (*)(const float *x, const int *labels, int k, int n, int m,
                               float *means, float *vars, int *counts, Vendor vendor);
using NullsumKernel = void (*)(const float *values, const int *labels, int n, float *sums);

void group_mh_portable(const float *x, const int *labels, int k, int n, int m, float *means,
                       float *vars, int *counts, Vendor vendor);
void nullsum_portable(const float *values, const int *labels, int n, float *sums);

#if defined(TAVRIK_X86_KERNELS)
// x86-64 back ends: call only when the CPU supports their instruction set.
void nullsum_sse2(const float *values, const int *labels, int n, float *sums);
void nullsum_avx2(const float *values, const int *labels, int n, float *sums);
void nullsum_avx512(const float *values, const int *labels, int n, float *sums);
void nullsum_avx512_rows(const float *values, const int *labels, int n, float *sums);
void group_mh_sse2(const float *x, const int *labels, int k, int n, int m, float *means,
                   float *vars, int *counts, Vendor vendor);
void group_mh_avx2(const float *x, const int *labels, int k, int n, int m, float *means,
                   float *vars, int *counts, Vendor vendor);
void group_mh_avx512(const float *x, const int *labels, int k, int n, int m, float *means,
                     float *vars, int *counts, Vendor vendor);
#endif

// Reads the sizes through their addresses, clamps them and runs kernel.
// Non-positive K or M mean empty loops; clamping them here keeps every back
// end's pointer arithmetic inside the caller's arrays. Inline, so that the
// exported routine is one call into the back end.
inline void run_group_mh(GroupMHKernel kernel, Vendor vendor, const float *x, const int *labels,
                         const int *ngroups, const int *nvar, const int *nobs, float *means,
                         float *vars, int *counts) {
  const int k = *ngroups;
  const int m = *nobs;
  kernel(x, labels, k > 0 ? k : 0, *nvar, m > 0 ? m : 0, means, vars, counts, vendor);
}

// The exported routines' work on one back end: read the sizes through their
// addresses, clamp them, run. Call only with a supported isa.
void group_mh(Isa isa, const float *x, const int *labels, const int *ngroups, const int *nvar,
              const int *nobs, float *means, float *vars, int *counts);
// As group_mh, tuned for vendor's cores instead of this CPU's.
void group_mh_tuned_for(Vendor vendor, Isa isa, const float *x, const int *labels,
                        const int *ngroups, const int *nvar, const int *nobs, float *means,
                        float *vars, int *counts);
void nullsum(Isa isa, const float *values, const int *labels, const int *n, float *sums);

// Each instruction set's back ends, indexed by Isa: the portable ones where
// the platform has no vector back ends.
struct BackEnd {
  GroupMHKernel group_mh;
  NullsumKernel nullsum;
};
// Constant-initialised, so nothing runs at load time.
inline constexpr BackEnd kBackEnds[kIsaCount] = {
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

// The back end for isa. Call only with a supported isa.
inline GroupMHKernel group_mh_kernel(Isa isa) { return kBackEnds[static_cast<int>(isa)].group_mh; }

// Whether AVX-512 nullsum keeps few labels in lanes (one item of each label
// per vector add) on the vendor's cores rather than adding through memory
// as the plain loop. Timed side by side on 8 random labels: 1.1x to 1.2x
// faster on AMD Zen 4, whose loads wait longer on the store before them;
// 0.6x to 0.85x on Intel Ice Lake, which forwards a store to the load after
// it quickly enough that memory wins.
inline bool few_labels_in_lanes(Vendor vendor) { return vendor == Vendor::amd; }
inline bool few_labels_in_lanes() { return few_labels_in_lanes(cpu_vendor()); }

// nullsum's back end for isa on the vendor's cores: for AVX-512, the
// variant that suits them. Call only with a supported isa.
inline NullsumKernel nullsum_kernel(Isa isa, Vendor vendor) {
#if defined(TAVRIK_X86_KERNELS)
  if (isa == Isa::avx512 && few_labels_in_lanes(vendor)) return nullsum_avx512_rows;
#endif
  return kBackEnds[static_cast<int>(isa)].nullsum;
}
inline NullsumKernel nullsum_kernel(Isa isa) { return nullsum_kernel(isa, cpu_vendor()); }

}  // namespace tavrik
