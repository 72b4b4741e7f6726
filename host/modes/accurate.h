// The accurate mode: double-precision results, which depend on the data only.
#pragma once

#include <cstdint>

#include "inputs/data.h"
#include "plan/plan.h"

namespace tavrik_host {

// Counts (k, or k x n with skip), means and variances (k x n; NaN below two
// items or for a non-finite mean) of x, as the plan's chunks and waves say.
int accurate_group_stats(int type, const Matrix &x, const std::int32_t *labels, std::int32_t k,
                         bool skip, const WorkPlan &plan, std::int32_t *counts, double *means,
                         double *vars);

// Partials of the chunks of x (starting at a chunk boundary): chunk c's
// counts, means and sums of squared deviations at partials + c * 3 * k * n.
int accurate_partials(int type, const Matrix &x, const std::int32_t *labels, std::int32_t k,
                      bool skip, const WorkPlan &plan, double *partials);

// The chunks' partials combined in the fixed tree, then finalised.
int accurate_combine(const double *partials, std::int64_t chunks, std::int32_t k,
                     std::int64_t n, bool skip, std::int32_t *counts, double *means,
                     double *vars);

}  // namespace tavrik_host
