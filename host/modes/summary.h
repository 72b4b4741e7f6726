// Group statistics beyond means and variances: sums in double, the values
// above a threshold, and medians, for dense data of any layout and for
// sparse data from its stored entries (the implicit zeros counted, never
// stored).
#pragma once

#include <cstdint>

#include "inputs/data.h"
#include "modes/sparse.h"

namespace tavrik_host {

// Where a summary's cells go, each k x n column-major (group g of variable
// j at j * k + g), any of them null when not asked; missing (the NaN values
// of each cell) only where they are left out.
struct SummaryCells {
  double *sums = nullptr;
  std::int32_t *detected = nullptr;
  double *medians = nullptr;
  std::int32_t *missing = nullptr;
};

// The median of v[0..n) as numpy's median gives it in double: the middle
// value, or the mean of the two middle ones; NaN for none, and for any NaN
// unless skip (then left out). Reorders v.
double median_of(double *v, std::int64_t n, bool skip);

// Dense data of one element type (its variables 0..x.n-1 into the cells
// from `cells`, already offset to them). labels: 1..k, others left out.
int summary_dense(int type, const Matrix &x, const std::int32_t *labels, std::int32_t k,
                  bool skip, double threshold, int threads, const SummaryCells &cells);

// Sparse data: group_counts are the groups' items (labels in 1..k).
int summary_sparse(const SparseMatrix &x, const std::int32_t *labels, std::int32_t k, bool skip,
                   double threshold, const std::int32_t *group_counts, int threads,
                   const SummaryCells &cells);

}  // namespace tavrik_host
