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

// A group summary's sums in double and values above the threshold (k x n
// cells, either null), taken in the same pass as the means and variances.
struct SparseExtras {
  double *sums = nullptr;
  std::int32_t *detected = nullptr;
  double threshold = 0;
  bool any() const { return sums || detected; }
  void zero(std::int64_t at, std::int64_t len) const;
  void add(std::int64_t cell, double v) const {
    if (sums) sums[cell] += v;
    if (detected) detected[cell] += v > threshold;
  }
};

// The default mode: the library's results on the dense matrix (means and
// vars as it leaves them), the accurate mode: double. counts: k, or k x n
// with skip. counted: the items whose label lies in 1..k. With extras, their
// cells too (values left out skipped as the mode's).
int sparse_group_stats(tavrik_group_mh_fn *f, const SparseMatrix &x, const std::int32_t *labels,
                       std::int32_t k, bool accurate, bool skip, const WorkPlan &plan,
                       std::int32_t *counts, void *means, void *vars, std::int64_t *counted,
                       const SparseExtras &extras = SparseExtras{});

// One variable's per-label totals: nullsum's on the dense vector (float),
// or in double.
int sparse_labelled_sums(tavrik_nullsum_fn *f, const SparseMatrix &x, const std::int32_t *labels,
                         std::int32_t k, bool accurate, bool skip, const WorkPlan &plan,
                         void *sums);

}  // namespace tavrik_host
