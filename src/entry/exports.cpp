// The two exported routines: the widest back end this CPU supports.
#include "tavrik.h"

#include "entry/calls.h"

namespace {

// The first calls in the process: detect the CPU, then run.
[[gnu::noinline, gnu::cold]] void group_mh_first_call(const float *x, const int *labels,
                                                      const int *ngroups, const int *nvar,
                                                      const int *nobs, float *means, float *vars,
                                                      int *counts) {
  const int f = tavrik::detail::detect_features();
  tavrik::run_group_mh(tavrik::detail::isa_of(f), tavrik::detail::core_of(f), x, labels, ngroups,
                       nvar, nobs, means, vars, counts);
}

[[gnu::noinline, gnu::cold]] void nullsum_first_call(const float *values, const int *labels,
                                                     const int *n, float *sums) {
  const int f = tavrik::detail::detect_features();
  tavrik::run_nullsum(tavrik::detail::isa_of(f), tavrik::detail::core_of(f), values, labels, n,
                      sums);
}

}  // namespace

// Every later call reads the cached features once and makes one call, into
// the back end (a few nanoseconds saved on small calls).
extern "C" void GroupMH(const float *x, const int *labels, const int *ngroups, const int *nvar,
                        const int *nobs, float *means, float *vars, int *counts) {
  const int f = tavrik::detail::cached_features.load(std::memory_order_relaxed);
  if (f < 0) {
    group_mh_first_call(x, labels, ngroups, nvar, nobs, means, vars, counts);
    return;
  }
  tavrik::run_group_mh(tavrik::detail::isa_of(f), tavrik::detail::core_of(f), x, labels, ngroups,
                       nvar, nobs, means, vars, counts);
}

extern "C" void nullsum(const float *values, const int *labels, const int *n,
                        const void * /*spare*/, float *sums) {
  const int f = tavrik::detail::cached_features.load(std::memory_order_relaxed);
  if (f < 0) {
    nullsum_first_call(values, labels, n, sums);
    return;
  }
  tavrik::run_nullsum(tavrik::detail::isa_of(f), tavrik::detail::core_of(f), values, labels, n,
                      sums);
}
