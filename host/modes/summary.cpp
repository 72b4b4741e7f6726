// Group summaries: sums in double, values above a threshold, medians. Each
// cell's sum adds its values in item order from +0.0 (sparse data: its
// stored entries in index order, duplicates summed as the dense matrix
// holds them), so integer-valued data sum exactly up to 2^53 whatever the
// layout. Medians gather each group's values of a block of variables into
// scratch; sparse data's implicit zeros are counted, never stored.
#include "base/no_contraction.h"

#include "modes/summary.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/run_tasks.h"
#include "base/scratch.h"
#include "modes/sparse_entries.h"
#include "plan/limits.h"

namespace tavrik_host {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The group of label l (1..k), 0-based, or -1.
inline std::int32_t group_index(std::int32_t l, std::int32_t k) {
  return static_cast<std::uint32_t>(l) - 1u < static_cast<std::uint32_t>(k) ? l - 1 : -1;
}

// One value into its cell's sum, detected count and missing count.
inline void add_value(double v, bool skip, double threshold, double *sum, std::int32_t *detected,
                      std::int32_t *missing) {
  if (skip && v != v) {
    ++*missing;
    return;
  }
  if (sum) *sum += v;
  if (detected) *detected += v > threshold;
}

void zero_cells(const SummaryCells &c, std::int64_t at, std::int64_t len) {
  if (c.sums) std::fill(c.sums + at, c.sums + at + len, 0.0);
  if (c.detected) std::fill(c.detected + at, c.detected + at + len, 0);
  if (c.missing) std::fill(c.missing + at, c.missing + at + len, 0);
}

// Sums, detected and missing counts of variables j0..j1-1: column by column
// where each variable's items lie side by side, else item by item across
// the block (its cells stay in cache).
template <typename E>
void dense_sums(const Matrix &x, const std::int32_t *labels, std::int32_t k, bool skip,
                double threshold, std::int64_t j0, std::int64_t j1, const SummaryCells &c) {
  zero_cells(c, j0 * k, (j1 - j0) * k);
  std::int32_t unused = 0;
  auto cell = [&](std::int64_t j, std::int32_t g, double v) {
    const std::int64_t at = j * k + g;
    add_value(v, skip, threshold, c.sums ? c.sums + at : nullptr, c.detected ? c.detected + at : nullptr,
              c.missing ? c.missing + at : &unused);
  };
  if (x.is == 1) {
    for (std::int64_t j = j0; j < j1; ++j) {
      const typename E::raw *col = x.at<E>(0, j);
      for (std::int64_t i = 0; i < x.m; ++i) {
        const std::int32_t g = group_index(labels[i], k);
        if (g >= 0) cell(j, g, E::wide(col[i]));
      }
    }
    return;
  }
  for (std::int64_t i = 0; i < x.m; ++i) {
    const std::int32_t g = group_index(labels[i], k);
    if (g < 0) continue;
    for (std::int64_t j = j0; j < j1; ++j) cell(j, g, E::wide(*x.at<E>(i, j)));
  }
}

// The items of each group in item order: order[start[g]..start[g + 1]).
struct GroupOrder {
  Scratch<std::int64_t> start, order;
  std::int64_t largest = 0;

  bool make(const std::int32_t *labels, std::int64_t m, std::int32_t k) {
    if (!start.zeroed(k + 1, "the items of each group") || !order.reserve(m, "the items of each group"))
      return false;
    std::int64_t *st = start.get();
    for (std::int64_t i = 0; i < m; ++i) {
      const std::int32_t g = group_index(labels[i], k);
      if (g >= 0) ++st[g + 1];
    }
    for (std::int32_t g = 0; g < k; ++g) {
      largest = std::max(largest, st[g + 1]);
      st[g + 1] += st[g];
    }
    std::vector<std::int64_t> at(st, st + k);
    for (std::int64_t i = 0; i < m; ++i) {
      const std::int32_t g = group_index(labels[i], k);
      if (g >= 0) order[at[static_cast<std::size_t>(g)]++] = i;
    }
    return true;
  }
};

// Medians of variables j0..j1-1: each group's values of the block gathered
// variable by variable into v (width x the group's items).
template <typename E>
void dense_medians(const Matrix &x, const GroupOrder &o, std::int32_t k, bool skip,
                   std::int64_t j0, std::int64_t j1, double *v, double *medians) {
  const std::int64_t *st = o.start.get(), *order = o.order.get();
  for (std::int32_t g = 0; g < k; ++g) {
    const std::int64_t n = st[g + 1] - st[g];
    for (std::int64_t p = 0; p < n; ++p) {
      const std::int64_t i = order[st[g] + p];
      for (std::int64_t j = j0; j < j1; ++j) v[(j - j0) * n + p] = E::wide(*x.at<E>(i, j));
    }
    for (std::int64_t j = j0; j < j1; ++j) medians[j * k + g] = median_of(v + (j - j0) * n, n, skip);
  }
}

// The kth smallest (0-based) of a group's values: its stored ones, the
// negative first (v[0..negative)), with `zeros` implicit zeros among them.
// Selects in place, in linear time.
double with_zeros(double *v, std::int64_t stored, std::int64_t negative, std::int64_t zeros,
                  std::int64_t kth) {
  if (kth < negative) {
    std::nth_element(v, v + kth, v + negative);
    return v[kth];
  }
  if (kth < negative + zeros) return 0.0;
  std::nth_element(v + negative, v + kth - zeros, v + stored);
  return v[kth - zeros];
}

// A sparse variable's entries (group, value) for its medians: each group's
// values selected among its implicit zeros (count less stored).
struct SparseMedians {
  std::vector<std::int64_t> at, stored, nans;
  std::vector<double> values;

  void cells(const std::int32_t *groups, const double *vals, std::int64_t len,
             const std::int32_t *counts, std::int32_t k, bool skip, double *medians) {
    const std::size_t kk = static_cast<std::size_t>(k);
    at.assign(kk + 1, 0);
    stored.assign(kk, 0);
    nans.assign(kk, 0);
    for (std::int64_t e = 0; e < len; ++e) {
      const std::size_t g = static_cast<std::size_t>(groups[e]);
      if (vals[e] != vals[e]) {
        ++nans[g];
      } else {
        ++at[g + 1];
      }
    }
    for (std::size_t g = 0; g < kk; ++g) at[g + 1] += at[g];
    values.resize(static_cast<std::size_t>(at[kk]));
    for (std::int64_t e = 0; e < len; ++e) {
      const std::size_t g = static_cast<std::size_t>(groups[e]);
      if (vals[e] == vals[e]) values[static_cast<std::size_t>(at[g] + stored[g]++)] = vals[e];
    }
    for (std::size_t g = 0; g < kk; ++g) {
      double *v = values.data() + at[g];
      const std::int64_t s = stored[g];
      if (nans[g] > 0 && !skip) {
        medians[g] = kNaN;
        continue;
      }
      // The cell's values: its stored ones and the zeros it does not store
      // (its items less its stored entries, NaN ones included).
      const std::int64_t n = counts[g] - nans[g];
      const std::int64_t zeros = counts[g] - s - nans[g];
      if (n <= 0) {
        medians[g] = kNaN;
        continue;
      }
      const std::int64_t negative = std::partition(v, v + s, [](double y) { return y < 0; }) - v;
      const std::int64_t mid = (n - 1) / 2;
      const double a = with_zeros(v, s, negative, zeros, mid);
      medians[g] = n % 2 ? a : (a + with_zeros(v, s, negative, zeros, mid + 1)) / 2;
    }
  }
};

// A sparse variable's cells: sums, detected and missing counts as its
// entries come (each (group, value), in index order), then the implicit
// zeros detected where zero is above the threshold (its stored entries
// counted per group).
struct SparseSums {
  const SummaryCells &c;
  std::int32_t k;
  bool skip, zeros_detected;
  double threshold;
  std::vector<std::int64_t> present;
  std::int32_t unused = 0;

  SparseSums(const SummaryCells &cells, std::int32_t groups, bool skip_, double threshold_)
      : c(cells), k(groups), skip(skip_), zeros_detected(0.0 > threshold_ && cells.detected),
        threshold(threshold_) {}

  bool wanted() const { return c.sums || c.detected || c.missing; }
  void begin(std::int64_t j) {
    zero_cells(c, j * k, k);
    if (zeros_detected) present.assign(static_cast<std::size_t>(k), 0);
  }
  void add(std::int64_t j, std::int32_t g, double v) {
    const std::int64_t at = j * k + g;
    add_value(v, skip, threshold, c.sums ? c.sums + at : nullptr,
              c.detected ? c.detected + at : nullptr, c.missing ? c.missing + at : &unused);
  }
  // Every item of a group without a stored entry holds a zero.
  void end(std::int64_t j, const std::int32_t *counts) {
    if (!zeros_detected) return;
    for (std::int32_t g = 0; g < k; ++g)
      c.detected[j * k + g] += static_cast<std::int32_t>(counts[g] - present[static_cast<std::size_t>(g)]);
  }
};

// A variable's entries in index order as (group, value), for its medians.
struct VariableEntries {
  std::vector<std::int32_t> groups;
  std::vector<double> values;
  std::vector<Entry> scratch;
  SparseMedians medians;

  void clear() {
    groups.clear();
    values.clear();
  }
  void add(std::int32_t g, double v) {
    groups.push_back(g);
    values.push_back(v);
  }
};

// The common case in a plain loop: a variable's entries in index order, no
// value left out, sums and values above the threshold only.
template <bool Sum, bool Detected, typename T, typename I>
void plain_sums(const I *indices, const T *data, std::int64_t e0, std::int64_t e1,
                const std::int32_t *labels, std::int32_t k, double threshold, double *sum,
                std::int32_t *detected) {
  const std::uint32_t top = static_cast<std::uint32_t>(k);
  for (std::int64_t e = e0; e < e1; ++e) {
    const std::uint32_t g = static_cast<std::uint32_t>(labels[indices[e]]) - 1u;
    if (g >= top) continue;
    const double v = static_cast<double>(data[e]);
    if (Sum) sum[g] += v;
    if (Detected) detected[g] += v > threshold;
  }
}

template <typename T, typename I>
bool by_variable(const SparseMatrix &x, Arrays<T, I> a, const std::int32_t *labels, std::int32_t k,
                 bool skip, double threshold, const std::int32_t *counts, int threads,
                 const SummaryCells &c) {
  std::vector<VariableEntries> workers(static_cast<std::size_t>(std::max(threads, 1)));
  std::vector<SparseSums> sums(static_cast<std::size_t>(std::max(threads, 1)), SparseSums(c, k, skip, threshold));
  const std::int64_t tasks = std::min<std::int64_t>(x.n, std::int64_t{threads} * 8);
  return run_tasks(threads, tasks, [&](std::int64_t t, int slot) {
    VariableEntries &w = workers[static_cast<std::size_t>(slot)];
    SparseSums &ss = sums[static_cast<std::size_t>(slot)];
    const bool summed = ss.wanted();
    for (std::int64_t j = x.n * t / tasks; j < x.n * (t + 1) / tasks; ++j) {
      w.clear();
      if (summed) ss.begin(j);
      // The variable's cells in locals, held in registers through the loop.
      double *sum = c.sums ? c.sums + j * k : nullptr;
      std::int32_t *detected = c.detected ? c.detected + j * k : nullptr;
      std::int32_t *missing = c.missing ? c.missing + j * k : nullptr;
      std::int64_t *present = ss.zeros_detected ? ss.present.data() : nullptr;
      const bool medians = c.medians != nullptr;
      if (!medians && !present && !missing && x.rising) {
        if (sum && detected) {
          plain_sums<true, true>(a.indices, a.data, a.begin(j), a.end(j), labels, k, threshold, sum, detected);
        } else if (sum) {
          plain_sums<true, false>(a.indices, a.data, a.begin(j), a.end(j), labels, k, threshold, sum, detected);
        } else if (detected) {
          plain_sums<false, true>(a.indices, a.data, a.begin(j), a.end(j), labels, k, threshold, sum, detected);
        }
        continue;
      }
      for_each_entry(a.indices, a.data, a.begin(j), a.end(j), w.scratch, [&, sum, detected, missing, present](std::int64_t i, double v) {
        const std::int32_t g = group_index(labels[i], k);
        if (g < 0) return;
        if (medians) w.add(g, v);
        if (present) ++present[g];
        if (skip && v != v) {
          if (missing) ++missing[g];
          return;
        }
        if (sum) sum[g] += v;
        if (detected) detected[g] += v > threshold;
      });
      if (summed) ss.end(j, counts);
      if (c.medians)
        w.medians.cells(w.groups.data(), w.values.data(), static_cast<std::int64_t>(w.groups.size()), counts,
                        k, skip, c.medians + j * k);
    }
    return true;
  });
}

// By item: the sums in one pass over the items; for medians, each item's
// entries into per-variable lists, a block of variables at a time
// (kSummaryBlockEntries entries at most, or one variable's).
template <typename T, typename I>
bool by_item(const SparseMatrix &x, Arrays<T, I> a, const std::int32_t *labels, std::int32_t k,
             bool skip, double threshold, const std::int32_t *counts, const SummaryCells &c) {
  std::vector<Entry> scratch;
  SparseSums ss(c, k, skip, threshold);
  if (ss.wanted()) {
    zero_cells(c, 0, x.n * k);
    // The stored entries of each cell, for the zeros detected.
    std::vector<std::int32_t> present(ss.zeros_detected ? static_cast<std::size_t>(x.n * k) : 0);
    const bool plain = x.rising && !skip && !ss.zeros_detected;
    for (std::int64_t i = 0; i < x.m; ++i) {
      const std::int32_t g = group_index(labels[i], k);
      if (g < 0) continue;
      if (plain) {
        // Each item's entries in index order already: its cells directly.
        double *sum = c.sums ? c.sums + g : nullptr;
        std::int32_t *detected = c.detected ? c.detected + g : nullptr;
        for (std::int64_t e = a.begin(i); e < a.end(i); ++e) {
          const std::int64_t at = static_cast<std::int64_t>(a.indices[e]) * k;
          const double v = static_cast<double>(a.data[e]);
          if (sum) sum[at] += v;
          if (detected) detected[at] += v > threshold;
        }
        continue;
      }
      for_each_entry(a.indices, a.data, a.begin(i), a.end(i), scratch, [&](std::int64_t j, double v) {
        ss.add(j, g, v);
        if (ss.zeros_detected) ++present[static_cast<std::size_t>(j * k + g)];
      });
    }
    if (ss.zeros_detected)
      for (std::int64_t cell = 0; cell < x.n * k; ++cell)
        c.detected[cell] += counts[cell % k] - present[static_cast<std::size_t>(cell)];
  }
  if (!c.medians) return true;
  std::vector<std::int64_t> per_variable(static_cast<std::size_t>(x.n), 0);
  for (std::int64_t i = 0; i < x.m; ++i)
    if (group_index(labels[i], k) >= 0)
      for_each_entry(a.indices, a.data, a.begin(i), a.end(i), scratch,
                     [&](std::int64_t j, double) { ++per_variable[static_cast<std::size_t>(j)]; });
  // A block's entries by variable, each variable's in item order: its
  // groups and values from offset[j - j0].
  std::vector<std::int64_t> offset;
  std::vector<std::int32_t> groups;
  std::vector<double> values;
  SparseMedians medians;
  for (std::int64_t j0 = 0; j0 < x.n;) {
    std::int64_t j1 = j0 + 1, entries = per_variable[static_cast<std::size_t>(j0)];
    while (j1 < x.n && entries + per_variable[static_cast<std::size_t>(j1)] <= kSummaryBlockEntries)
      entries += per_variable[static_cast<std::size_t>(j1++)];
    offset.assign(static_cast<std::size_t>(j1 - j0 + 1), 0);
    for (std::int64_t j = j0; j < j1; ++j)
      offset[static_cast<std::size_t>(j - j0 + 1)] = offset[static_cast<std::size_t>(j - j0)] + per_variable[static_cast<std::size_t>(j)];
    std::vector<std::int64_t> at(offset.begin(), offset.end() - 1);
    groups.resize(static_cast<std::size_t>(entries));
    values.resize(static_cast<std::size_t>(entries));
    for (std::int64_t i = 0; i < x.m; ++i) {
      const std::int32_t g = group_index(labels[i], k);
      if (g < 0) continue;
      for_each_entry(a.indices, a.data, a.begin(i), a.end(i), scratch, [&](std::int64_t j, double v) {
        if (j < j0 || j >= j1) return;
        const std::size_t p = static_cast<std::size_t>(at[static_cast<std::size_t>(j - j0)]++);
        groups[p] = g;
        values[p] = v;
      });
    }
    for (std::int64_t j = j0; j < j1; ++j) {
      const std::int64_t o = offset[static_cast<std::size_t>(j - j0)];
      medians.cells(groups.data() + o, values.data() + o, offset[static_cast<std::size_t>(j - j0 + 1)] - o,
                    counts, k, skip, c.medians + j * k);
    }
    j0 = j1;
  }
  return true;
}

}  // namespace

double median_of(double *v, std::int64_t n, bool skip) {
  std::int64_t kept = 0;
  for (std::int64_t p = 0; p < n; ++p) {
    if (v[p] != v[p]) {
      if (!skip) return kNaN;
      continue;
    }
    v[kept++] = v[p];
  }
  if (kept == 0) return kNaN;
  const std::int64_t mid = (kept - 1) / 2;
  std::nth_element(v, v + mid, v + kept);
  const double a = v[mid];
  if (kept % 2) return a;
  return (a + *std::min_element(v + mid + 1, v + kept)) / 2;
}

int summary_dense(int type, const Matrix &x, const std::int32_t *labels, std::int32_t k,
                  bool skip, double threshold, int threads, const SummaryCells &cells) {
  bool ok = true;
  with_data_type(type, [&](auto e) {
    using E = decltype(e);
    if (cells.sums || cells.detected || cells.missing) {
      // Blocks whose cells stay in a core's caches.
      const std::int64_t width = std::max<std::int64_t>(1, kSummaryCellsBytes / (16 * std::int64_t{k}));
      const std::int64_t blocks = (x.n + width - 1) / width;
      ok = ok && run_tasks(threads, blocks, [&](std::int64_t b, int) {
        dense_sums<E>(x, labels, k, skip, threshold, b * width, std::min(x.n, (b + 1) * width), cells);
        return true;
      });
    }
    if (cells.medians && ok) {
      GroupOrder order;
      if (!order.make(labels, x.m, k)) {
        ok = false;
        return;
      }
      const std::int64_t largest = std::max<std::int64_t>(order.largest, 1);
      const std::int64_t width =
          std::clamp<std::int64_t>(kSummaryMedianValues / largest, 1, kSummaryMedianWidth);
      const std::int64_t blocks = (x.n + width - 1) / width;
      std::vector<Scratch<double>> values(static_cast<std::size_t>(std::max(threads, 1)));
      ok = run_tasks(threads, blocks, [&](std::int64_t b, int slot) {
        Scratch<double> &v = values[static_cast<std::size_t>(slot)];
        const std::int64_t j0 = b * width, j1 = std::min(x.n, j0 + width);
        if (!v.reserve((j1 - j0) * largest, "a block's values of a group, for its medians")) return false;
        dense_medians<E>(x, order, k, skip, j0, j1, v.get(), cells.medians);
        return true;
      });
    }
  });
  return ok ? TAVRIK_OK : TAVRIK_NO_MEMORY;
}

int summary_sparse(const SparseMatrix &x, const std::int32_t *labels, std::int32_t k, bool skip,
                   double threshold, const std::int32_t *group_counts, int threads,
                   const SummaryCells &cells) {
  const bool ok = with_arrays(x, [&](auto a) {
    return x.by_item ? by_item(x, a, labels, k, skip, threshold, group_counts, cells)
                     : by_variable(x, a, labels, k, skip, threshold, group_counts, threads, cells);
  });
  return ok ? TAVRIK_OK : TAVRIK_NO_MEMORY;
}

}  // namespace tavrik_host
