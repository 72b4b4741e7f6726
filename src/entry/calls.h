// How a call runs: the exported routines run the widest back end the CPU
// supports as plan_group_mh and plan_nullsum say, with this core's tuning
// (run_group_mh, run_nullsum).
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

// nullsum by route on isa's code (one it has: nullsum_back_end_has).
inline void run_nullsum_route(NullsumRoute route, Isa isa, const float *values, const int *labels,
                              int n, float *sums) {
  if (route == NullsumRoute::plain) {
    nullsum_plain(values, labels, n, sums);
    return;
  }
  back_end(isa).nullsum(values, labels, n, sums);
}

// A call whose labels the plan looks at, as the plan says. Out of line
// (calls.cpp), so that the exported routine's other calls save no
// registers around the look.
void run_nullsum_looked(Isa isa, const Tuning &t, const float *values, const int *labels, int n,
                        float *sums);

// Reads n through its address and runs nullsum on isa with the tuning of
// core, as plan_nullsum says: the plain loop, or isa's label blocks.
inline void run_nullsum(Isa isa, Core core, const float *values, const int *labels, const int *n,
                        float *sums) {
  const int items = *n;
  const Tuning &t = tuning(core);
  if (nullsum_looks(items, isa, t)) {
    run_nullsum_looked(isa, t, values, labels, items, sums);
    return;
  }
  run_nullsum_route(plan_nullsum(items, labels, isa, t), isa, values, labels, items, sums);
}

}  // namespace tavrik
