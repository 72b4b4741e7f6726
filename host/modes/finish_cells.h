// The finish of a cell's accumulated sums, written once: the default mode's
// through the library itself, the accurate mode's in one definition.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/scratch.h"
#include "plan/plan.h"
#include "tavrik_host.h"

namespace tavrik_host {

// GroupMH with no items adds nothing and finalises what its outputs hold:
// the sums in means become means, the sums of squares in vars variances
// (where a count exceeds 1), by the library's own formulas. counts: k, the
// counts of every variable's groups (copied, as the library may write its
// counts), or with per_variable k x n, each variable's own.
inline void finish_by_library(tavrik_group_mh_fn *f, std::int32_t k, std::int64_t n,
                              std::int32_t *counts, bool per_variable, float *means,
                              float *vars) {
  const float no_value = 0;
  const int no_label = 0, none = 0, kk = k;
  const std::int64_t widest = per_variable ? 1 : widest_call(0, k);
  for (std::int64_t j0 = 0; j0 < n; j0 += widest) {
    const int nv = static_cast<int>(std::min(widest, n - j0));
    f(&no_value, &no_label, &kk, &nv, &none, means + j0 * k, vars + j0 * k,
      per_variable ? counts + j0 * k : counts);
  }
}

// Variables j0..j1-1 finished by the library, as few calls as their counts
// allow: with per_cell (k x n, each variable's own counts), those whose
// counts are the groups' go together, the others one by one.
inline bool finish_variables(tavrik_group_mh_fn *f, std::int32_t k, std::int64_t j0,
                             std::int64_t j1, const std::int32_t *group_counts,
                             std::int32_t *per_cell, float *means, float *vars) {
  Scratch<std::int32_t> copy;
  if (!copy.reserve(k, "the group counts")) return false;
  std::copy(group_counts, group_counts + k, copy.get());
  std::int64_t run = j0;  // the first variable of the run with the groups' counts
  auto flush = [&](std::int64_t end) {
    if (end > run) finish_by_library(f, k, end - run, copy.get(), false, means + run * k, vars + run * k);
  };
  for (std::int64_t j = j0; per_cell && j < j1; ++j) {
    std::int32_t *cj = per_cell + j * k;
    if (std::equal(cj, cj + k, group_counts)) continue;
    flush(j);
    finish_by_library(f, k, 1, cj, true, means + j * k, vars + j * k);
    run = j + 1;
  }
  flush(j1);
  return true;
}

// The accurate mode's mean of n values of sum `sum`, and variance from their
// sum of squared deviations m2: none below one and two values, or for a
// mean that is not finite.
inline double accurate_mean(double n, double sum) {
  return n > 0 ? sum / n : std::numeric_limits<double>::quiet_NaN();
}
inline double accurate_variance(double n, double mean, double m2) {
  return n > 1 && std::isfinite(mean) ? m2 / (n - 1) : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace tavrik_host
