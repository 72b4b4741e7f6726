// The back ends: each instruction set's GroupMH and nullsum, and the table
// of them by Isa. Every back end and every route gives bit-identical
// results.
#pragma once

#include "cpu/cpu_features.h"
#include "plan/routes.h"
#include "plan/tuning.h"

namespace tavrik {


// One back end's GroupMH, on the given route (one that route_fits accepts
// for its instruction set). K and M arrive clamped at zero.
using GroupMHKernel = void (*)(Route route, const float *x, const int *labels, int k, int n, int m,
                               float *means, float *vars, int *counts, const Tuning &tune);
using NullsumKernel = void (*)(const float *values, const int *labels, int n, float *sums);

void group_mh_portable(Route route, const float *x, const int *labels, int k, int n, int m,
                       float *means, float *vars, int *counts, const Tuning &tune);
void nullsum_portable(const float *values, const int *labels, int n, float *sums);

#if defined(TAVRIK_X86_KERNELS)
// x86-64 back ends: call only when the CPU supports their instruction set.
void nullsum_sse2(const float *values, const int *labels, int n, float *sums);
void nullsum_avx2(const float *values, const int *labels, int n, float *sums);
void nullsum_avx512(const float *values, const int *labels, int n, float *sums);
void group_mh_sse2(Route route, const float *x, const int *labels, int k, int n, int m,
                   float *means, float *vars, int *counts, const Tuning &tune);
void group_mh_avx2(Route route, const float *x, const int *labels, int k, int n, int m,
                   float *means, float *vars, int *counts, const Tuning &tune);
void group_mh_avx512(Route route, const float *x, const int *labels, int k, int n, int m,
                     float *means, float *vars, int *counts, const Tuning &tune);
#endif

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

inline const BackEnd &back_end(Isa isa) { return kBackEnds[static_cast<int>(isa)]; }

}  // namespace tavrik
