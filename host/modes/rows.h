// The default mode on rows that lie side by side (C order): summed where
// they lie, finished by the library.
#pragma once

#include <cstdint>

#include "inputs/data.h"
#include "plan/plan.h"

namespace tavrik_host {

// GroupMH's results on float32 or float64 rows (variable stride 1), as
// default_group_stats gives them, a block of plan.block variables at a time.
int rows_group_stats(tavrik_group_mh_fn *f, int type, const Matrix &x, const std::int32_t *labels,
                     std::int32_t k, bool skip, const WorkPlan &plan, std::int32_t *counts,
                     float *means, float *vars, std::int64_t *counted);

}  // namespace tavrik_host
