// The back ends behind the two exported routines. Every back end and every
// route gives bit-identical results; the exported routines run the widest
// back end the CPU supports as plan_group_mh says, with this core's tuning.
// Tests and benchmarks call each back end, and each route, directly.
#pragma once

#include "entry/cpu_features.h"
#include "plan/plan.h"
#include "plan/tuning.h"

namespace tavrik {

// One back end's GroupMH, on the given route (one that route_fits accepts
// for its instruction set). K and M arrive clamped at zero.
using GroupMHKernel = void (*)(Route route, const float *x, const int *labels, int k, int n, int m,
                               float *means, float *vars, int *counts, const Tuning &tune);
using NullsumKernel = void (*)(const float *values, const int *labels, int n, float *sums);

// The plain passes: the plain route of every back end.
void group_mh_plain(const float *x, const int *labels, int k, int n, int m, float *means,
                    float *vars, int *counts);
// fused_one_variable: the fused route for one variable, its cells
// finalised one by one, in plain C++.
void group_mh_fused_one_variable(const float *x, const int *labels, int k, int m, float *means,
                                 float *vars, int *counts);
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

// Reads the sizes through their addresses and runs GroupMH on isa with the
// tuning of core, as the plan says. Non-positive K or M mean empty loops;
// clamping them here keeps every route's pointer arithmetic inside the
// caller's arrays. Inline, so that the exported routine makes one call,
// into the back end.
inline void run_group_mh(Isa isa, Core core, const float *x, const int *labels,
                         const int *ngroups, const int *nvar, const int *nobs, float *means,
                         float *vars, int *counts) {
  const int k = *ngroups > 0 ? *ngroups : 0;
  const int m = *nobs > 0 ? *nobs : 0;
  const int n = *nvar;
  const Tuning &tune = tuning(isa, core);
  const Plan plan = plan_group_mh(k, n, m, labels, isa, tune);
  if (plan.route == Route::fused_one_variable) {
    group_mh_fused_one_variable(x, labels, k, m, means, vars, counts);
    return;
  }
  back_end(plan.code).group_mh(plan.route, x, labels, k, n, m, means, vars, counts, tune);
}

// For tests and benchmarks. Call each only with a supported isa.
// GroupMH on isa, planned for this CPU's core.
void group_mh(Isa isa, const float *x, const int *labels, const int *ngroups, const int *nvar,
              const int *nobs, float *means, float *vars, int *counts);
// As group_mh, planned and tuned for another core family's.
void group_mh_for_core(Core core, Isa isa, const float *x, const int *labels, const int *ngroups,
                       const int *nvar, const int *nobs, float *means, float *vars, int *counts);
// GroupMH by the given route on isa's own code, with this core's tuning;
// false, with nothing touched, where the route does not fit the sizes on isa.
bool group_mh_route(Route route, Isa isa, const float *x, const int *labels, const int *ngroups,
                    const int *nvar, const int *nobs, float *means, float *vars, int *counts);
// The plan the exported routine follows on isa, on this CPU's core, for
// these sizes and labels (read only where the plan reads them).
Plan planned(Isa isa, int k, int n, int m, const int *labels);

void nullsum(Isa isa, const float *values, const int *labels, const int *n, float *sums);

}  // namespace tavrik
