// The default mode on dense data: the library's own single-precision results.
#pragma once

#include <cstdint>

#include "inputs/data.h"
#include "plan/plan.h"

namespace tavrik_host {

// GroupMH's results on the matrix, as the plan says: counts (k, or k x n
// with skip) and means and vars (k x n) as the library leaves them (sums of
// squares where a group has fewer than two items). counted: the items whose
// label lies in 1..k. Returns TAVRIK_OK or TAVRIK_NO_MEMORY.
int default_group_stats(tavrik_group_mh_fn *f, int type, const Matrix &x,
                        const std::int32_t *labels, std::int32_t k, bool skip,
                        const WorkPlan &plan, std::int32_t *counts, float *means, float *vars,
                        std::int64_t *counted);

}  // namespace tavrik_host
