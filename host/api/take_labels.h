// A call's labels as the plan says to read them: the library's int32 labels
// and the number of groups, or the first faulty label named.
#pragma once

#include <cstdint>

#include "api/request.h"
#include "base/scratch.h"
#include "plan/plan.h"

namespace tavrik_host {

struct TakenLabels {
  const std::int32_t *labels = nullptr;  // labels outside 1..k are left out
  std::int32_t k = 0;
  Scratch<std::int32_t> copy;  // where they were narrowed
};

// Reads (or only checks) the labels, infers the groups where not given, and
// refuses a stray label for results of bytes_per_group a group. With out,
// the labels are narrowed into it whatever the plan.
int take_labels(const Request &r, const LabelsPlan &plan, double bytes_per_group,
                std::int32_t *out, TakenLabels &taken, tavrik_error *error);

// After a call whose counts did not add up to the items: the labels read
// again to name the first one outside 1..k (TAVRIK_OK where every label not
// in range was a missing one, dropped).
int recheck_labels(const Request &r, const LabelsPlan &plan, std::int32_t k,
                   tavrik_error *error);

}  // namespace tavrik_host
