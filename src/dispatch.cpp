// Which back end serves each instruction set.
#include "kernels.h"

namespace tavrik {

// The vendor comes from the caller, so it may differ from the running CPU's; isa alone picks the
// kernel.
void group_mh_tuned_for(Vendor vendor, Isa isa, const float *x, const int *labels,
                        const int *ngroups, const int *nvar, const int *nobs, float *means,
                        float *vars, int *counts) {
  run_group_mh(group_mh_kernel(isa), vendor, x, labels, ngroups, nvar, nobs, means, vars, counts);
}

// cpu_vendor detects on the first call and reads the cached value afterwards.
void group_mh(Isa isa, const float *x, const int *labels, const int *ngroups, const int *nvar,
              const int *nobs, float *means, float *vars, int *counts) {
  group_mh_tuned_for(cpu_vendor(), isa, x, labels, ngroups, nvar, nobs, means, vars, counts);
}

// n is read through its pointer here and reaches the kernel by value.
void nullsum(Isa isa, const float *values, const int *labels, const int *n, float *sums) {
  nullsum_kernel(isa)(values, labels, *n, sums);
}

}  // namespace tavrik
