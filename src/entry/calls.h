// How a call runs: the exported routines run the widest back end the CPU
// supports as plan_group_mh says, with this core's tuning (run_group_mh),
// and nullsum on that back end (run_nullsum).
#pragma once

#include "back_ends/back_ends.h"
#include "cpu/cpu_features.h"
#include "plan/plan.h"
#include "plan/tuning.h"
#include "routes/plain.h"

namespace tavrik {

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
  const Tuning &tune = tuning(core);
  const Plan plan = plan_group_mh(k, n, m, labels, isa, tune);
  if (plan.route == Route::fused_one_variable) {
    group_mh_fused_one_variable(x, labels, k, m, means, vars, counts);
    return;
  }
  back_end(plan.code).group_mh(plan.route, x, labels, k, n, m, means, vars, counts, tune);
}

// Reads n through its address and runs nullsum on isa's back end.
inline void run_nullsum(Isa isa, const float *values, const int *labels, const int *n,
                        float *sums) {
  back_end(isa).nullsum(values, labels, *n, sums);
}

}  // namespace tavrik
