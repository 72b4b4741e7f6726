/*
 * Runs a nullsum call by the route plan_nullsum picks after looking at its labels.
 */
#include "entry/calls.h"

namespace tavrik {

void run_nullsum_looked(Isa isa, const Tuning &t, const float *values, const int *labels, int n,
                        float *sums) {
  run_nullsum_route(plan_nullsum(n, labels, isa, t), isa, values, labels, n, sums);
}

}  // namespace tavrik
