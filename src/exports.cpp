// The two exported routines: the widest back end this CPU supports.
#include "tavrik.h"

#include "kernels.h"

extern "C" void GroupMH(const float *x, const int *labels, const int *ngroups, const int *nvar,
                        const int *nobs, float *means, float *vars, int *counts) {
  tavrik::group_mh(tavrik::best_isa(), x, labels, ngroups, nvar, nobs, means, vars, counts);
}

extern "C" void nullsum(const float *values, const int *labels, const int *n,
                        const void * /*spare*/, float *sums) {
  tavrik::nullsum(tavrik::best_isa(), values, labels, n, sums);
}
