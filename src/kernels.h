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

// The exported routines' work on one back end: read the sizes through their
// addresses, clamp them, run. Call only with a supported isa.
void group_mh(Isa isa, const float *x, const int *labels, const int *ngroups, const int *nvar,
              const int *nobs, float *means, float *vars, int *counts);
// As group_mh, tuned for vendor's cores instead of this CPU's.
void group_mh_tuned_for(Vendor vendor, Isa isa, const float *x, const int *labels,
                        const int *ngroups, const int *nvar, const int *nobs, float *means,
                        float *vars, int *counts);
void nullsum(Isa isa, const float *values, const int *labels, const int *n, float *sums);

// The back end for isa: the portable one where the platform has no vector
// back ends. For AVX-512, nullsum's variant that suits this core. Call only
// with a supported isa.
GroupMHKernel group_mh_kernel(Isa isa);
NullsumKernel nullsum_kernel(Isa isa);

// Whether AVX-512 nullsum keeps few labels in lanes on this core.
bool few_labels_in_lanes();

}  // namespace tavrik
