// Per-label totals of one dense variable.
#pragma once

#include <cstdint>

#include "inputs/data.h"
#include "plan/plan.h"

namespace tavrik_host {

// nullsum's single-precision totals in item order, as the plan says.
int default_labelled_sums(tavrik_nullsum_fn *f, int type, const Matrix &x,
                          const std::int32_t *labels, std::int32_t k, bool skip,
                          const WorkPlan &plan, float *sums);

// In double: each label's count times its accurate mean (0 where it has no
// items).
int accurate_labelled_sums(int type, const Matrix &x, const std::int32_t *labels,
                           std::int32_t k, bool skip, const WorkPlan &plan, double *sums);

}  // namespace tavrik_host
