// Group statistics and labelled sums of sparse data, from their stored
// entries.
#pragma once

#include <cstdint>

#include "plan/plan.h"
#include "tavrik_host.h"

namespace tavrik_host {

// Items x variables compressed by variable (CSC: variable j's entries at
// pointers[j]..pointers[j+1]-1, their items in indices) or by item (CSR).
// values: float or double; pointers and indices: int32 or int64.
struct SparseMatrix {
  bool by_item;
  std::int64_t m, n;
  const void *pointers, *indices;
  bool wide_indices;  // int64
  std::int64_t stored;
  const void *values;
  bool double_values;
  bool sorted_indices;  // promised: rising in each major, pointers ending at stored
  bool rising = false;  // found by sparse_well_formed: every major's indices rise
};

// Whether the pointers of every major run from 0 without falling and end
// within the stored entries, and every index lies within the other
// dimension: what the modes read then stays within the caller's arrays.
// Where sorted indices are promised, they must also rise within each major
// and the pointers end at the stored entries.
// Sets x.rising as it finds them.
bool sparse_well_formed(SparseMatrix &x);

// The default mode: the library's results on the dense matrix (means and
// vars as it leaves them), the accurate mode: double. counts: k, or k x n
// with skip. counted: the items whose label lies in 1..k.
int sparse_group_stats(tavrik_group_mh_fn *f, const SparseMatrix &x, const std::int32_t *labels,
                       std::int32_t k, bool accurate, bool skip, const WorkPlan &plan,
                       std::int32_t *counts, void *means, void *vars, std::int64_t *counted);

// One variable's per-label totals: nullsum's on the dense vector (float),
// or in double.
int sparse_labelled_sums(tavrik_nullsum_fn *f, const SparseMatrix &x, const std::int32_t *labels,
                         std::int32_t k, bool accurate, bool skip, const WorkPlan &plan,
                         void *sums);

}  // namespace tavrik_host
