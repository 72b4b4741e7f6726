// The entry points that tests, the benchmark and the fuzzer drive each back
// end and route by, in a library of their own (tavrik_for_tests): the
// shipped library holds none of them.
#pragma once

#include "cpu/cpu_features.h"
#include "plan/plan.h"
#include "plan/routes.h"

namespace tavrik {
namespace for_tests {

// Call each only with a supported isa.
// GroupMH on isa, planned and tuned for core's family.
void group_mh_for_core(Core core, Isa isa, const float *x, const int *labels, const int *ngroups,
                       const int *nvar, const int *nobs, float *means, float *vars, int *counts);
// GroupMH by the given route on isa's own code, with this core's tuning;
// false, with nothing touched, where the route does not fit the sizes on isa.
bool group_mh_route(Route route, Isa isa, const float *x, const int *labels, const int *ngroups,
                    const int *nvar, const int *nobs, float *means, float *vars, int *counts);
// The plan the exported routine follows on isa, on this CPU's core, for
// these sizes and labels (read only where the plan reads them).
Plan planned(Isa isa, int k, int n, int m, const int *labels);

// nullsum on isa, planned and tuned for core's family.
void nullsum_for_core(Core core, Isa isa, const float *values, const int *labels, const int *n,
                      float *sums);
// nullsum by the given route on isa's code; false, with nothing touched,
// where isa's back end has no such route.
bool nullsum_route(NullsumRoute route, Isa isa, const float *values, const int *labels,
                   const int *n, float *sums);

}  // namespace for_tests
}  // namespace tavrik
