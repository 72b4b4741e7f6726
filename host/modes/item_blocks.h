// Statistics of data that comes a block of items at a time: every cell's
// sums carried from block to block in item order, finished once the last
// block is in.
#pragma once

#include <cstdint>

#include "base/scratch.h"
#include "inputs/data.h"
#include "modes/sparse.h"
#include "tavrik_host.h"

namespace tavrik_host {

// The cells (k x n, group g of variable j at j * k + g) and what each
// block adds to them. The default mode keeps single-precision sums and
// squares, added as the library adds them (from +0.0, in item order): its
// finish is the library's. The accurate mode keeps each cell's stored
// values' count, mean and squared deviations in double, updated a value at
// a time (Welford's), so the results do not depend on where blocks end;
// sparse data's implicit zeros join them at the finish.
class ItemBlocks {
 public:
  struct Wanted {
    bool moments = false;    // means and variances
    double *sums = nullptr;  // double sums in item order
    std::int32_t *detected = nullptr;
    double threshold = 0;
  };

  // Sizes the cells; false when their memory cannot be had. labels: the
  // checked labels of every item (0 left out).
  bool start(const std::int32_t *labels, std::int64_t items, std::int32_t k, std::int64_t n,
             bool accurate, bool skip, bool sparse, const Wanted &wanted, float *sums_out,
             float *squares_out, double *means_out, double *m2_out);

  // Items first..first + block's items - 1: a Matrix of any strides of one
  // element type, or a sparse matrix by item.
  void add_dense(int type, const Matrix &x, std::int64_t first);
  void add_sparse(const SparseMatrix &x, std::int64_t first);

  // The counts (k, or k x n with skip) and, with the moments, the finished
  // means and variances (the default mode's through the library f). False
  // when scratch cannot be had.
  bool finish(tavrik_group_mh_fn *f, std::int32_t *counts);

 private:
  void add_value(std::int64_t cell, double wide, float narrow);
  template <bool Skip>
  void add_moment(std::int64_t cell, float v);

  const std::int32_t *labels_ = nullptr;
  std::int64_t items_ = 0, n_ = 0;
  std::int32_t k_ = 0;
  bool accurate_ = false, skip_ = false, sparse_ = false, moments_only_ = false;
  Wanted wanted_;
  float *sums_ = nullptr, *squares_ = nullptr;  // default mode
  double *means_ = nullptr, *m2_ = nullptr;     // accurate mode
  Scratch<std::int32_t> group_counts_, missing_, stored_;
};

}  // namespace tavrik_host
