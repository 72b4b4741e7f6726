// Blocks of items into their cells. The default mode's sums and squares are
// those the library would make on the whole matrix, one single-precision
// addition a value, from +0.0, in item order (sparse data's implicit zeros
// add nothing, as in host/modes/sparse.cpp); the library finishes them.
#include "base/no_contraction.h"

#include "modes/item_blocks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "modes/finish_cells.h"
#include "modes/sparse_entries.h"

namespace tavrik_host {

// Every later call works on the state set up here: the cells are zeroed, add_dense or add_sparse
// adds each block to them, and finish turns the sums into results in place. Labels and output
// arrays are kept as pointers, so they must stay alive and untouched until finish returns. Blocks
// have to come in ascending item order, each item once, because single-precision sums round in
// that order and finish finds implicit zeros by subtracting the stored values from the group
// counts.
bool ItemBlocks::start(const std::int32_t *labels, std::int64_t items, std::int32_t k,
                       std::int64_t n, bool accurate, bool skip, bool sparse, const Wanted &wanted,
                       float *sums_out, float *squares_out, double *means_out, double *m2_out) {
  labels_ = labels;
  items_ = items;
  k_ = k;
  n_ = n;
  accurate_ = accurate;
  skip_ = skip;
  sparse_ = sparse;
  wanted_ = wanted;
  const std::int64_t cells = std::int64_t{k} * n;
  if (!group_counts_.zeroed(k, "the groups' counts")) return false;
  // Group sizes come from the labels of all items before a block arrives, so finish can also count
  // items whose rows store nothing.
  for (std::int64_t i = 0; i < items; ++i) {
    const std::int32_t g = group_of(labels, i, k);
    if (g >= 0) ++group_counts_[g];
  }
  if (skip && !missing_.zeroed(cells, "the missing values of each cell")) return false;
  // Stored values per cell: the accurate mode's counts, and the implicit
  // zeros a negative threshold detects.
  const bool zeros_detected = sparse && wanted.detected && 0.0 > wanted.threshold;
  // Only these two uses allocate stored_; otherwise its null pointer tells add_value not to count.
  // The threshold test is strict, so at threshold 0 an implicit zero is not detected.
  if (((wanted.moments && accurate) || zeros_detected) &&
      !stored_.zeroed(cells, "the stored values of each cell"))
    return false;
  if (wanted.sums) std::fill(wanted.sums, wanted.sums + cells, 0.0);
  if (wanted.detected) std::fill(wanted.detected, wanted.detected + cells, 0);
  moments_only_ = wanted.moments && !accurate && !wanted.sums && !wanted.detected && !stored_.get();
  if (wanted.moments) {
    if (accurate) {
      means_ = means_out;
      m2_ = m2_out;
      std::fill(means_, means_ + cells, 0.0);
      std::fill(m2_, m2_ + cells, 0.0);
    } else {
      sums_ = sums_out;
      squares_ = squares_out;
      std::fill(sums_, sums_ + cells, 0.0f);
      std::fill(squares_, squares_ + cells, 0.0f);
    }
  }
  return true;
}

// One value of a cell: wide as the host gave it, narrow as the library
// would read it.
inline void ItemBlocks::add_value(std::int64_t cell, double wide, float narrow) {
  // A skipped NaN leaves before a sum or stored count sees it, since finish takes whatever is
  // neither missing nor stored for an implicit zero.
  if (skip_ && std::isnan(wide)) {
    ++missing_[cell];
    return;
  }
  if (wanted_.sums) wanted_.sums[cell] += wide;
  if (wanted_.detected) wanted_.detected[cell] += wide > wanted_.threshold;
  // This must come before the mean's update, which divides by a count that includes the present
  // value: the first value would otherwise divide by 0.
  if (stored_.get()) ++stored_[cell];
  if (!wanted_.moments) return;
  if (accurate_) {
    // Values 2 then 4 give mean 2 and m2 0, then mean 2 + 2/2 = 3 and m2 2 * 1 = 2.
    const double old = means_[cell];
    means_[cell] = old + (wide - old) / static_cast<double>(stored_[cell]);
    m2_[cell] += (wide - old) * (wide - means_[cell]);
  } else {
    sums_[cell] += narrow;
    // The product of two floats is exact in double, so the square is rounded just once, to single,
    // before it is added.
    squares_[cell] += static_cast<float>(static_cast<double>(narrow) * static_cast<double>(narrow));
  }
}

// The default mode's moments alone (group statistics): the loop with no
// other cell to keep, compiled for skipping and not.
template <bool Skip>
inline void ItemBlocks::add_moment(std::int64_t cell, float v) {
  if (Skip && std::isnan(v)) {
    ++missing_[cell];
    return;
  }
  sums_[cell] += v;
  squares_[cell] += static_cast<float>(static_cast<double>(v) * static_cast<double>(v));
}

void ItemBlocks::add_dense(int type, const Matrix &x, std::int64_t first) {
  const std::int64_t k = k_;
  if (moments_only_) {
    with_data_type(type, [&](auto e) {
      using E = decltype(e);
      auto pass = [&](auto skip) {
        for (std::int64_t i = 0; i < x.m; ++i) {
          // Labels cover the whole data while i counts within the block, hence first + i.
          const std::int32_t g = group_of(labels_, first + i, k_);
          if (g < 0) continue;
          for (std::int64_t j = 0; j < x.n; ++j)
            add_moment<decltype(skip)::value>(j * k + g, E::narrow(*x.template at<E>(i, j)));
        }
      };
      skip_ ? pass(std::true_type{}) : pass(std::false_type{});
    });
    return;
  }
  with_data_type(type, [&](auto e) {
    using E = decltype(e);
    for (std::int64_t i = 0; i < x.m; ++i) {
      const std::int32_t g = group_of(labels_, first + i, k_);
      if (g < 0) continue;
      for (std::int64_t j = 0; j < x.n; ++j) {
        const auto raw = *x.template at<E>(i, j);
        add_value(j * k + g, E::wide(raw), E::narrow(raw));
      }
    }
  });
}

void ItemBlocks::add_sparse(const SparseMatrix &x, std::int64_t first) {
  const std::int64_t k = k_;
  std::vector<Entry> row;
  if (moments_only_) {
    with_arrays(x, [&](auto a) {
      auto pass = [&](auto skip) {
        for (std::int64_t i = 0; i < x.m; ++i) {
          const std::int32_t g = group_of(labels_, first + i, k_);
          // A row without entries can be passed over: its item is already in group_counts_.
          if (g < 0 || a.begin(i) == a.end(i)) continue;
          for_each_entry(a.indices, a.data, a.begin(i), a.end(i), row, [&](std::int64_t j, double value) {
            add_moment<decltype(skip)::value>(j * k + g, static_cast<float>(value));
          });
        }
      };
      skip_ ? pass(std::true_type{}) : pass(std::false_type{});
      return 0;
    });
    return;
  }
  with_arrays(x, [&](auto a) {
    for (std::int64_t i = 0; i < x.m; ++i) {
      const std::int32_t g = group_of(labels_, first + i, k_);
      if (g < 0 || a.begin(i) == a.end(i)) continue;
      for_each_entry(a.indices, a.data, a.begin(i), a.end(i), row, [&](std::int64_t j, double value) {
        add_value(j * k + g, value, static_cast<float>(value));
      });
    }
    return 0;
  });
}

bool ItemBlocks::finish(tavrik_group_mh_fn *f, std::int32_t *counts) {
  const std::int64_t k = k_, cells = k * n_;
  // Cell c is j * k + g, so c % k recovers the group: with k = 3, cell 7 is group 1 of variable 2.
  auto present = [&](std::int64_t c) { return group_counts_[c % k] - (skip_ ? missing_[c] : 0); };
  if (skip_) {
    for (std::int64_t c = 0; c < cells; ++c) counts[c] = present(c);
  } else {
    std::copy(group_counts_.get(), group_counts_.get() + k, counts);
  }
  // Implicit zeros above a negative threshold.
  if (sparse_ && wanted_.detected && 0.0 > wanted_.threshold)
    for (std::int64_t c = 0; c < cells; ++c) wanted_.detected[c] += present(c) - stored_[c];
  // Without moments the accumulator pointers were not set by start, so nothing below may run;
  // counts and detections are already complete.
  if (!wanted_.moments || cells == 0) return true;
  if (!accurate_)
    return finish_variables(f, k_, 0, n_, group_counts_.get(), skip_ ? counts : nullptr, sums_, squares_);
  for (std::int64_t c = 0; c < cells; ++c) {
    // The stored values' moments, then the implicit zeros' joined to them.
    const double all = present(c), kept = stored_[c], zeros = all - kept;
    double mean = means_[c], m2 = m2_[c];
    // Stored 2 and 4 (mean 3, m2 2) joined by two zeros give m2 = 2 + 9 * (2 * 2 / 4) = 11 and
    // mean 3 * 2/4 = 1.5. The m2 step needs the stored values' mean, so it precedes the scaling.
    if (zeros > 0 && kept > 0) {
      m2 += mean * mean * (kept * zeros / all);
      mean *= kept / all;
    } else if (zeros > 0) {
      mean = 0;
    }
    means_[c] = all > 0 ? mean : std::numeric_limits<double>::quiet_NaN();
    // The variance replaces the squared deviations in the same array, so finish can run only once
    // per start.
    m2_[c] = accurate_variance(all, means_[c], m2);
  }
  return true;
}

}  // namespace tavrik_host
