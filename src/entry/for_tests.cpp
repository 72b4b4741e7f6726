/*
 * Lets a caller fix the core, instruction set or route that the exported routines choose for
 * themselves, on top of the same planning and running functions. The two functions that take a
 * route check it first and return false if it can't run.
 */
#include "entry/for_tests.h"

#include "entry/calls.h"

namespace tavrik {
namespace for_tests {

void group_mh_for_core(Core core, Isa isa, const float *x, const int *labels, const int *ngroups,
                       const int *nvar, const int *nobs, float *means, float *vars, int *counts) {
  run_group_mh(isa, core, x, labels, ngroups, nvar, nobs, means, vars, counts);
}

bool group_mh_route(Route route, Isa isa, const float *x, const int *labels, const int *ngroups,
                    const int *nvar, const int *nobs, float *means, float *vars, int *counts) {
  // Clamped before route_fits, so the check and the back end see the same sizes: a group count of
  // -3 becomes 0 in both.
  const int k = *ngroups > 0 ? *ngroups : 0;
  const int m = *nobs > 0 ? *nobs : 0;
  const int n = *nvar;
  if (!route_fits(route, isa, k, n, m)) return false;
  back_end(isa).group_mh(route, x, labels, k, n, m, means, vars, counts, tuning(cpu_core()));
  return true;
}

Plan planned(Isa isa, int k, int n, int m, const int *labels) {
  return plan_group_mh(k > 0 ? k : 0, n, m > 0 ? m : 0, labels, isa, tuning(cpu_core()));
}

void nullsum_for_core(Core core, Isa isa, const float *values, const int *labels, const int *n,
                      float *sums) {
  run_nullsum(isa, core, values, labels, n, sums);
}

bool nullsum_route(NullsumRoute route, Isa isa, const float *values, const int *labels,
                   const int *n, float *sums) {
  // Checked before n is read or sums is passed on, so a refusal leaves the output as it was.
  if (!nullsum_back_end_has(isa, route)) return false;
  run_nullsum_route(route, isa, values, labels, *n, sums);
  return true;
}

}  // namespace for_tests
}  // namespace tavrik
