// Sparse data: items x variables compressed by variable (CSC: each
// variable's stored entries, their items in `indices`) or by item (CSR).
//
// The default mode gives what the library gives on the dense matrix, bit for
// bit. A cell's sum starts at +0.0 and adds its values in item order; an
// implicit zero adds +0.0, which changes no sum that is not -0.0, and a sum
// that starts at +0.0 is never -0.0 (+0.0 + -0.0 is +0.0, and x + y is -0.0
// only for two -0.0s or, in rounding downwards, an exact cancellation). A
// square is never negative. So the stored entries alone, added in item order,
// give the dense sums; the counts come from the labels, every item counted;
// and the library itself finalises them (finish_cells.h). Where a block of
// variables holds many entries, it is cheaper to make it dense and hand it to
// the library: both give the same bits.
//
// Duplicate entries of one item are summed first, in storage order, in the
// data's type, as a dense copy would sum them. The accurate mode works in
// double on the stored entries: the mean from their sum, the squared
// deviations from the stored entries and, for each implicit zero, the
// mean's square.
#include "base/no_contraction.h"

#include "modes/sparse.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "base/scratch.h"
#include "modes/finish_cells.h"
#include "modes/sparse_entries.h"
#include "plan/limits.h"
#include "base/run_tasks.h"

namespace tavrik_host {
namespace {

// One variable's default-mode sums (in sums, squares) from its entries in
// item order; with skip, its NaN values counted per group in missing.
template <typename Each>
void default_column(Each &&each, const std::int32_t *labels, std::int32_t k, bool skip,
                    float *sums, float *squares, std::int32_t *missing, const SparseExtras &extras,
                    std::int64_t at) {
  std::fill(sums, sums + k, 0.0f);
  std::fill(squares, squares + k, 0.0f);
  if (skip) std::fill(missing, missing + k, 0);
  const bool more = extras.any();
  if (more) extras.zero(at, k);
  each([&](std::int64_t item, double value) {
    std::int32_t g = group_of(labels, item, k);
    if (g < 0) return;
    float v = static_cast<float>(value);
    if (skip && std::isnan(v)) {
      ++missing[g];
      return;
    }
    if (more) extras.add(at + g, value);
    sums[g] += v;
    squares[g] += static_cast<float>(static_cast<double>(v) * static_cast<double>(v));
  });
}

// One variable's accurate results: in double, the stored entries' sum and
// squared deviations, the implicit zeros' squared deviations counted too.
template <typename Each>
void accurate_column(Each &&each, const std::int32_t *labels, std::int32_t k,
                     const std::int32_t *group_counts, bool skip, double *sums, double *stored,
                     std::int32_t *missing, std::int32_t *counts, double *means, double *vars,
                     const SparseExtras &extras, std::int64_t at) {
  std::fill(sums, sums + k, 0.0);
  std::fill(stored, stored + k, 0.0);
  std::fill(missing, missing + k, 0);
  const bool more = extras.any();
  if (more) extras.zero(at, k);
  each([&](std::int64_t item, double value) {
    std::int32_t g = group_of(labels, item, k);
    if (g < 0) return;
    if (skip && std::isnan(value)) {
      ++missing[g];
      return;
    }
    if (more) extras.add(at + g, value);
    sums[g] += value;
    stored[g] += 1;
  });
  for (std::int32_t g = 0; g < k; ++g) {
    std::int32_t n = group_counts[g] - missing[g];
    if (counts) counts[g] = n;
    means[g] = accurate_mean(n, sums[g]);
    sums[g] = 0;  // now the squared deviations
  }
  each([&](std::int64_t item, double value) {
    std::int32_t g = group_of(labels, item, k);
    if (g < 0 || (skip && std::isnan(value))) return;
    double d = value - means[g];
    sums[g] += d * d;
  });
  for (std::int32_t g = 0; g < k; ++g) {
    std::int32_t n = group_counts[g] - missing[g];
    double zeros = static_cast<double>(n) - stored[g];
    vars[g] = accurate_variance(n, means[g], sums[g] + zeros * (means[g] * means[g]));
  }
}

struct Sizes {
  std::int64_t m, n;
  std::int32_t k;
};

// Variables summed by the core and finished by the library in one call, at
// most: their cells stay in cache between the two.
constexpr std::int64_t kFinishedTogether = 64;

template <typename T, typename I>
int by_variable(tavrik_group_mh_fn *f, Sizes s, Arrays<T, I> a, const std::int32_t *labels,
                bool accurate, bool skip, const WorkPlan &plan, const std::int32_t *group_counts,
                std::int32_t *counts, void *means, void *vars, const SparseExtras &extras) {
  struct Worker {
    std::vector<Entry> entries;
    Scratch<float> dense;
    Scratch<double> sums, stored;
    Scratch<std::int32_t> missing, counts;
    std::int64_t pending0 = 0, pending1 = 0;  // variables summed, not finished yet
  };
  std::vector<Worker> workers(static_cast<std::size_t>(std::max(plan.threads, 1)));
  const std::int64_t k = s.k, width = plan.block;
  const std::int64_t blocks = (s.n + width - 1) / width;
  // Variables the core summed are finished by the library a run of them at
  // a time, while still in cache, in few calls.
  auto finish = [&](Worker &w) {
    bool done = w.pending1 == w.pending0 ||
                finish_variables(f, s.k, w.pending0, w.pending1, group_counts,
                                 skip ? counts : nullptr, static_cast<float *>(means),
                                 static_cast<float *>(vars));
    w.pending0 = w.pending1 = 0;
    return done;
  };
  bool ok = run_tasks(plan.threads, blocks, [&](std::int64_t b, int slot) {
    Worker &w = workers[static_cast<std::size_t>(slot)];
    const std::int64_t j0 = b * width, j1 = std::min(s.n, j0 + width);
    if (!w.missing.reserve(k, "a variable's missing values per group")) return false;
    float *mj = static_cast<float *>(means) + j0 * k, *vj = static_cast<float *>(vars) + j0 * k;
    if (!accurate && !skip && j1 - j0 <= plan.widest &&
        sparse_block_dense(static_cast<double>(a.end(j1 - 1)) - static_cast<double>(a.begin(j0)),
                           static_cast<double>(s.m) * static_cast<double>(j1 - j0))) {
      // Dense enough for the library: the block made dense, one call.
      if (!w.dense.zeroed(s.m * (j1 - j0), "a block of variables made dense") ||
          !w.counts.zeroed(k, "a thread's group counts"))
        return false;
      for (std::int64_t j = j0; j < j1; ++j) {
        float *column = w.dense.get() + (j - j0) * s.m;
        for_each_entry(a.indices, a.data, a.begin(j), a.end(j), w.entries,
                       [&](std::int64_t item, double value) { column[item] = static_cast<float>(value); });
      }
      std::fill(mj, mj + (j1 - j0) * k, 0.0f);
      std::fill(vj, vj + (j1 - j0) * k, 0.0f);
      int kk = s.k, nv = static_cast<int>(j1 - j0), mm = static_cast<int>(s.m);
      f(w.dense.get(), labels, &kk, &nv, &mm, mj, vj, w.counts.get());
      if (extras.any())
        for (std::int64_t j = j0; j < j1; ++j) {
          // The block's entries again, while in cache.
          extras.zero(j * k, k);
          for_each_entry(a.indices, a.data, a.begin(j), a.end(j), w.entries, [&](std::int64_t item, double value) {
            const std::int32_t g = group_of(labels, item, s.k);
            if (g >= 0) extras.add(j * k + g, value);
          });
        }
      return true;
    }
    for (std::int64_t j = j0; j < j1; ++j) {
      auto each = [&](auto &&visit) {
        for_each_entry(a.indices, a.data, a.begin(j), a.end(j), w.entries, visit);
      };
      std::int32_t *cj = skip ? counts + j * k : nullptr;
      if (accurate) {
        if (!w.sums.reserve(k, "a variable's sums") || !w.stored.reserve(k, "a variable's sums"))
          return false;
        accurate_column(each, labels, s.k, group_counts, skip, w.sums.get(), w.stored.get(),
                        w.missing.get(), cj, static_cast<double *>(means) + j * k,
                        static_cast<double *>(vars) + j * k, extras, j * k);
        continue;
      }
      default_column(each, labels, s.k, skip, mj + (j - j0) * k, vj + (j - j0) * k, w.missing.get(),
                     extras, j * k);
      if (skip)
        for (std::int64_t g = 0; g < k; ++g) cj[g] = group_counts[g] - w.missing[g];
    }
    if (accurate) return true;
    if (w.pending1 != j0 || w.pending1 - w.pending0 >= kFinishedTogether) {
      if (!finish(w)) return false;
      w.pending0 = j0;
    }
    w.pending1 = j1;
    return true;
  });
  for (Worker &w : workers) ok = ok && finish(w);
  return ok ? TAVRIK_OK : TAVRIK_NO_MEMORY;
}

// By item (CSR): items in order, each item's entries into their cells. The
// sums are gathered in the results' own arrays (means: sums; variances:
// squares, or in the accurate mode the squared deviations), the values left
// out in `counts` (per cell with skip), so that the only scratch is, in the
// accurate mode, the number of stored entries of each cell.
template <typename T, typename I>
int by_item(tavrik_group_mh_fn *f, Sizes s, Arrays<T, I> a, const std::int32_t *labels,
            bool accurate, bool skip, const std::int32_t *group_counts, std::int32_t *counts,
            void *means, void *vars, const SparseExtras &extras) {
  const std::int64_t k = s.k, cells = k * s.n;
  const bool more = extras.any();
  if (more) extras.zero(0, cells);
  float *fs = static_cast<float *>(means), *fq = static_cast<float *>(vars);
  double *mean = static_cast<double *>(means), *m2 = static_cast<double *>(vars);
  Scratch<std::int32_t> stored;
  if (accurate) {
    if (!stored.zeroed(cells, "the stored entries of each cell")) return TAVRIK_NO_MEMORY;
    std::fill(mean, mean + cells, 0.0);
    std::fill(m2, m2 + cells, 0.0);
  } else {
    std::fill(fs, fs + cells, 0.0f);
    std::fill(fq, fq + cells, 0.0f);
  }
  std::int32_t *missing = skip ? counts : nullptr;  // values left out, per cell
  if (skip) std::fill(counts, counts + cells, 0);
  std::vector<Entry> row;
  // visit(cell, value) for every entry of every item counted, item by item.
  auto each = [&](auto &&visit) {
    for (std::int64_t i = 0; i < s.m; ++i) {
      std::int32_t g = group_of(labels, i, s.k);
      if (g < 0 || a.begin(i) == a.end(i)) continue;
      for_each_entry(a.indices, a.data, a.begin(i), a.end(i), row,
                     [&](std::int64_t j, double value) { visit(j * k + g, value); });
    }
  };
  if (!accurate && more) {
    // A summary's moments, sums and detected values: each cell's four
    // side by side, one cache line an entry rather than four.
    struct Cell {
      float sum, square;
      std::int32_t detected, unused;
      double total;
    };
    Scratch<Cell> together;
    if (together.zeroed(cells, "the cells of a summary")) {
      Cell *cell = together.get();
      const double threshold = extras.threshold;
      auto joint = [&](auto skipping) {
        each([&](std::int64_t c, double value) {
          if (skipping && std::isnan(value)) {
            ++missing[c];
            return;
          }
          Cell &x = cell[c];
          const float v = static_cast<float>(value);
          x.sum += v;
          x.square += static_cast<float>(static_cast<double>(v) * static_cast<double>(v));
          x.detected += value > threshold;
          x.total += value;
        });
      };
      skip ? joint(std::true_type{}) : joint(std::false_type{});
      for (std::int64_t c = 0; c < cells; ++c) {
        fs[c] = cell[c].sum;
        fq[c] = cell[c].square;
        if (extras.sums) extras.sums[c] = cell[c].total;
        if (extras.detected) extras.detected[c] = cell[c].detected;
      }
      if (skip)
        for (std::int64_t c = 0; c < cells; ++c) counts[c] = group_counts[c % k] - missing[c];
      return finish_variables(f, s.k, 0, s.n, group_counts, skip ? counts : nullptr, fs, fq)
                 ? TAVRIK_OK
                 : TAVRIK_NO_MEMORY;
    }
  }
  // Pass 1: sums (and, in the default mode, squares), item by item; the
  // loop compiled for each mode and skipping.
  auto pass = [&](auto accurate_mode, auto skipping) {
    each([&](std::int64_t c, double value) {
      if (skipping && std::isnan(value)) {
        ++missing[c];
        return;
      }
      if (more) extras.add(c, value);
      if (accurate_mode) {
        mean[c] += value;
        ++stored[c];
      } else {
        float v = static_cast<float>(value);
        fs[c] += v;
        fq[c] += static_cast<float>(static_cast<double>(v) * static_cast<double>(v));
      }
    });
  };
  using Yes = std::true_type;
  using No = std::false_type;
  if (accurate) {
    skip ? pass(Yes{}, Yes{}) : pass(Yes{}, No{});
  } else {
    skip ? pass(No{}, Yes{}) : pass(No{}, No{});
  }
  auto present = [&](std::int64_t c) { return group_counts[c % k] - (skip ? missing[c] : 0); };
  if (!accurate) {
    if (skip)
      for (std::int64_t c = 0; c < cells; ++c) counts[c] = present(c);
    return finish_variables(f, s.k, 0, s.n, group_counts, skip ? counts : nullptr, fs, fq)
               ? TAVRIK_OK
               : TAVRIK_NO_MEMORY;
  }
  for (std::int64_t c = 0; c < cells; ++c) mean[c] = accurate_mean(present(c), mean[c]);
  // Pass 2: squared deviations of the stored entries.
  each([&](std::int64_t c, double value) {
    if (skip && std::isnan(value)) return;
    double d = value - mean[c];
    m2[c] += d * d;
  });
  for (std::int64_t c = 0; c < cells; ++c) {
    std::int32_t n = present(c);
    if (skip) counts[c] = n;
    double zeros = static_cast<double>(n) - stored[c];
    m2[c] = accurate_variance(n, mean[c], m2[c] + zeros * (mean[c] * mean[c]));
  }
  return TAVRIK_OK;
}

template <typename I>
bool well_formed(const I *pointers, const I *indices, std::int64_t majors, std::int64_t minors,
                 std::int64_t stored, bool sorted, bool &rising) {
  if (pointers[0] != 0) return false;
  for (std::int64_t j = 0; j < majors; ++j)
    if (pointers[j + 1] < pointers[j]) return false;
  const std::int64_t end = static_cast<std::int64_t>(pointers[majors]);
  if (end > stored || (sorted && end != stored)) return false;
  I bad = 0;
  const I top = static_cast<I>(minors);
  if (!sorted) {
    // Within bounds; and whether each major's indices rise, in the same pass.
    I falls = 0;
    for (std::int64_t j = 0; j < majors; ++j) {
      const std::int64_t e0 = static_cast<std::int64_t>(pointers[j]), e1 = static_cast<std::int64_t>(pointers[j + 1]);
      for (std::int64_t e = e0; e < e1; ++e) bad |= static_cast<I>(indices[e] < 0) | static_cast<I>(indices[e] >= top);
      for (std::int64_t e = e0 + 1; e < e1; ++e) falls |= static_cast<I>(indices[e] <= indices[e - 1]);
    }
    rising = falls == 0;
    return bad == 0;
  }
  rising = true;
  // Rising within each major: then only each major's first index can be
  // below 0 and its last at or past the bound. One pass, as above.
  for (std::int64_t j = 0; j < majors; ++j) {
    const std::int64_t e0 = static_cast<std::int64_t>(pointers[j]), e1 = static_cast<std::int64_t>(pointers[j + 1]);
    if (e0 == e1) continue;
    bad |= static_cast<I>(indices[e0] < 0) | static_cast<I>(indices[e1 - 1] >= top);
    for (std::int64_t e = e0 + 1; e < e1; ++e) bad |= static_cast<I>(indices[e] <= indices[e - 1]);
  }
  return bad == 0;
}

// One variable's per-label totals from its entries in item order: in the
// default mode through nullsum (the dense vector's bits, as the matrix's
// sums above), in the accurate mode summed in double.
template <typename T, typename I>
int column_sums(tavrik_nullsum_fn *f, Arrays<T, I> a, const std::int32_t *labels,
                std::int32_t k, bool accurate, bool skip, std::int64_t block, void *sums) {
  std::vector<Entry> scratch;
  if (accurate) {
    double *out = static_cast<double *>(sums);
    std::fill(out, out + k, 0.0);
    for_each_entry(a.indices, a.data, a.begin(0), a.end(0), scratch, [&](std::int64_t item, double value) {
      std::int32_t g = group_of(labels, item, k);
      if (g >= 0 && !(skip && std::isnan(value))) out[g] += value;
    });
    return TAVRIK_OK;
  }
  float *out = static_cast<float *>(sums);
  std::fill(out, out + k, 0.0f);
  // Blocks of entries for nullsum, which adds into the sums in order.
  Scratch<float> values;
  Scratch<std::int32_t> own;
  if (!values.reserve(block, "a block of stored values") ||
      !own.reserve(block, "a block of stored values' labels"))
    return TAVRIK_NO_MEMORY;
  std::int64_t len = 0;
  auto flush = [&] {
    int n = static_cast<int>(len);
    if (n > 0) f(values.get(), own.get(), &n, nullptr, out);
    len = 0;
  };
  for_each_entry(a.indices, a.data, a.begin(0), a.end(0), scratch, [&](std::int64_t item, double value) {
    float v = static_cast<float>(value);
    // nullsum is not told k: a label past it, or a NaN left out, is 0.
    std::int32_t g = group_of(labels, item, k);
    values[len] = v;
    own[len] = (g < 0 || (skip && std::isnan(v))) ? 0 : g + 1;
    if (++len == block) flush();
  });
  flush();
  return TAVRIK_OK;
}

}  // namespace

bool sparse_well_formed(SparseMatrix &x) {
  const std::int64_t majors = x.by_item ? x.m : x.n, minors = x.by_item ? x.n : x.m;
  if (!x.wide_indices && (minors - 1 > kIntMax || x.stored > kIntMax)) return false;
  return with_arrays(x, [&](auto a) {
    return well_formed(a.pointers, a.indices, majors, minors, x.stored, x.sorted_indices, x.rising);
  });
}

void SparseExtras::zero(std::int64_t at, std::int64_t len) const {
  if (sums) std::fill(sums + at, sums + at + len, 0.0);
  if (detected) std::fill(detected + at, detected + at + len, 0);
}

int sparse_group_stats(tavrik_group_mh_fn *f, const SparseMatrix &x, const std::int32_t *labels,
                       std::int32_t k, bool accurate, bool skip, const WorkPlan &plan,
                       std::int32_t *counts, void *means, void *vars, std::int64_t *counted,
                       const SparseExtras &extras) {
  Scratch<std::int32_t> group_counts;
  if (!group_counts.zeroed(k, "the group counts")) return TAVRIK_NO_MEMORY;
  for (std::int64_t i = 0; i < x.m; ++i) {
    std::int32_t g = group_of(labels, i, k);
    if (g >= 0) ++group_counts[g];
  }
  *counted = 0;
  for (std::int32_t g = 0; g < k; ++g) *counted += group_counts[g];
  if (!skip) std::copy(group_counts.get(), group_counts.get() + k, counts);
  Sizes s{x.m, x.n, k};
  return with_arrays(x, [&](auto a) {
    if (x.by_item) return by_item(f, s, a, labels, accurate, skip, group_counts.get(), counts, means, vars, extras);
    return by_variable(f, s, a, labels, accurate, skip, plan, group_counts.get(), counts, means, vars, extras);
  });
}

int sparse_labelled_sums(tavrik_nullsum_fn *f, const SparseMatrix &x, const std::int32_t *labels,
                         std::int32_t k, bool accurate, bool skip, const WorkPlan &plan,
                         void *sums) {
  return with_arrays(x, [&](auto a) { return column_sums(f, a, labels, k, accurate, skip, plan.block, sums); });
}

}  // namespace tavrik_host
