// The two exported routines: the widest back end this CPU supports.
#include "tavrik.h"

#include "kernels.h"

namespace {

// The first calls in the process: detect the CPU, then run.
[[gnu::noinline, gnu::cold]] void group_mh_first_call(const float *x, const int *labels,
                                                      const int *ngroups, const int *nvar,
                                                      const int *nobs, float *means, float *vars,
                                                      int *counts) {
  tavrik::group_mh(tavrik::best_isa(), x, labels, ngroups, nvar, nobs, means, vars, counts);
}

[[gnu::noinline, gnu::cold]] void nullsum_first_call(const float *values, const int *labels,
                                                     const int *n, float *sums) {
  tavrik::nullsum(tavrik::best_isa(), values, labels, n, sums);
}

}  // namespace

// Every later call reads the cached features once and makes one call, into
// the back end: through group_mh, which saved and restored registers around
// the detection it might have run, an empty call (2 groups, 1 variable, no
// items) took 15.3 ns on Zen 3, now 12.4 ns (the plain loops 6.6 ns), and
// calls of 8 to 20 items run 1.01x-1.15x faster.
extern "C" void GroupMH(const float *x, const int *labels, const int *ngroups, const int *nvar,
                        const int *nobs, float *means, float *vars, int *counts) {
  const int f = tavrik::detail::cached_features.load(std::memory_order_relaxed);
  if (f < 0) {
    group_mh_first_call(x, labels, ngroups, nvar, nobs, means, vars, counts);
    return;
  }
  tavrik::run_group_mh(tavrik::group_mh_kernel(tavrik::detail::isa_of(f)),
                       tavrik::detail::vendor_of(f), x, labels, ngroups, nvar, nobs, means, vars,
                       counts);
}

extern "C" void nullsum(const float *values, const int *labels, const int *n,
                        const void * /*spare*/, float *sums) {
  const int f = tavrik::detail::cached_features.load(std::memory_order_relaxed);
  if (f < 0) {
    nullsum_first_call(values, labels, n, sums);
    return;
  }
  tavrik::nullsum_kernel(tavrik::detail::isa_of(f), tavrik::detail::vendor_of(f))(values, labels,
                                                                                  *n, sums);
}
