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
// and the finalisation is the library's own formulas, each operation rounded
// as it documents. Where a variable holds many entries, it is cheaper to
// make it dense and hand it to the library: both give the same bits.
//
// Duplicate entries of one item are summed first, in storage order, in the
// data's type, as a dense copy would sum them. The accurate mode works in
// double on the stored entries: the mean from their sum, the squared
// deviations from the stored entries and, for each implicit zero, the
// mean's square.
#include "no_contraction.h"

#include "sparse.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "parallel.h"
#include "scratch.h"

namespace tavrik_host {
namespace {

// Entries a block of variables holds per item and variable, at least, for
// it to be made dense and handed to the library: below, adding the stored
// entries one by one is cheaper than the library's pass over every item
// (20,000 items x 2,000 variables on Zen 5: at 30% the same, at 50% 1.1x
// faster made dense).
constexpr double kDenseShare = 0.4;
// Dense values per block of variables (1 MiB).
constexpr std::int64_t kDenseFloats = std::int64_t{1} << 18;

struct Entry {
  std::int64_t item;
  double value;  // in the data's type, widened exactly
};

// Visits a variable's entries (item, value) in item order: in place where
// its items rise (the usual canonical form), else sorted stably into
// `scratch` with the duplicates of an item summed in storage order in the
// data's type T.
template <typename T, typename I, typename Visit>
void for_each_in_column(const I *indices, const T *data, std::int64_t p0, std::int64_t p1,
                        std::vector<Entry> &scratch, Visit &&visit) {
  bool ordered = true;
  for (std::int64_t e = p0 + 1; e < p1; ++e) ordered &= indices[e] > indices[e - 1];
  if (ordered) {
    for (std::int64_t e = p0; e < p1; ++e)
      visit(static_cast<std::int64_t>(indices[e]), static_cast<double>(data[e]));
    return;
  }
  std::vector<Entry> &out = scratch;
  out.clear();
  for (std::int64_t e = p0; e < p1; ++e)
    out.push_back({static_cast<std::int64_t>(indices[e]), static_cast<double>(data[e])});
  std::stable_sort(out.begin(), out.end(),
                   [](const Entry &a, const Entry &b) { return a.item < b.item; });
  std::size_t w = 0;
  for (std::size_t r = 0; r < out.size(); ++r) {
    if (w > 0 && out[w - 1].item == out[r].item) {
      // In T: float data add in single, double data in double.
      out[w - 1].value = static_cast<double>(static_cast<T>(out[w - 1].value) +
                                             static_cast<T>(out[r].value));
    } else {
      out[w++] = out[r];
    }
  }
  out.resize(w);
  for (const Entry &e : out) visit(e.item, e.value);
}

// The library's finalisation of one cell, as it documents it.
inline void finalise_cell(float sum, float squares, std::int32_t n, float *mean, float *var) {
  float m = sum / static_cast<float>(n);
  *mean = m;
  if (n > 1) {
    double f = 1.0 / (static_cast<double>(n) - 1.0);
    double mm = static_cast<double>(m) * static_cast<double>(m);
    *var = static_cast<float>(f * (static_cast<double>(squares) - mm * static_cast<double>(n)));
  } else {
    *var = std::numeric_limits<float>::quiet_NaN();  // the hosts' NaN for fewer than two
  }
}

struct Sizes {
  std::int64_t m, n;
  std::int32_t k;
};

// The group of item i, 0-based, or -1.
inline std::int32_t group_of(const std::int32_t *labels, std::int64_t i, std::int32_t k) {
  std::int32_t l = labels[i];
  return (l >= 1 && l <= k) ? l - 1 : -1;
}

// One variable's default-mode results from its entries (in item order).
// `each(visit)` visits the variable's entries in item order.
template <typename Each>
void default_column(Each &&each, const std::int32_t *labels, Sizes s,
                    const std::int32_t *group_counts, bool skip, float *sums, float *squares,
                    std::int32_t *missing, std::int32_t *counts, float *means, float *vars) {
  std::fill(sums, sums + s.k, 0.0f);
  std::fill(squares, squares + s.k, 0.0f);
  std::fill(missing, missing + s.k, 0);
  each([&](std::int64_t item, double value) {
    std::int32_t g = group_of(labels, item, s.k);
    if (g < 0) return;
    float v = static_cast<float>(value);
    if (skip && std::isnan(v)) {
      ++missing[g];
      return;
    }
    sums[g] += v;
    squares[g] += static_cast<float>(static_cast<double>(v) * static_cast<double>(v));
  });
  for (std::int32_t g = 0; g < s.k; ++g) {
    std::int32_t n = group_counts[g] - missing[g];
    if (counts) counts[g] = n;
    finalise_cell(sums[g], squares[g], n, means + g, vars + g);
  }
}

// One variable's accurate results: in double, the stored entries' sum and
// squared deviations, the implicit zeros' squared deviations counted too.
template <typename Each>
void accurate_column(Each &&each, const std::int32_t *labels, Sizes s,
                     const std::int32_t *group_counts, bool skip, double *sums, double *stored,
                     std::int32_t *missing, std::int32_t *counts, double *means, double *vars) {
  std::fill(sums, sums + s.k, 0.0);
  std::fill(stored, stored + s.k, 0.0);
  std::fill(missing, missing + s.k, 0);
  each([&](std::int64_t item, double value) {
    std::int32_t g = group_of(labels, item, s.k);
    if (g < 0) return;
    if (skip && std::isnan(value)) {
      ++missing[g];
      return;
    }
    sums[g] += value;
    stored[g] += 1;
  });
  for (std::int32_t g = 0; g < s.k; ++g) {
    std::int32_t n = group_counts[g] - missing[g];
    if (counts) counts[g] = n;
    means[g] = n > 0 ? sums[g] / n : std::numeric_limits<double>::quiet_NaN();
    sums[g] = 0;  // now the squared deviations
  }
  each([&](std::int64_t item, double value) {
    std::int32_t g = group_of(labels, item, s.k);
    if (g < 0 || (skip && std::isnan(value))) return;
    double d = value - means[g];
    sums[g] += d * d;
  });
  for (std::int32_t g = 0; g < s.k; ++g) {
    std::int32_t n = group_counts[g] - missing[g];
    double zeros = static_cast<double>(n) - stored[g];
    double m2 = sums[g] + zeros * (means[g] * means[g]);
    vars[g] = n > 1 && std::isfinite(means[g]) ? m2 / (n - 1) : std::numeric_limits<double>::quiet_NaN();
  }
}

template <typename T, typename I>
int by_variable(tavrik_group_mh_fn *f, Sizes s, const I *indptr, const I *indices,
                const T *data, const std::int32_t *labels, bool accurate, bool skip, int threads,
                const std::int32_t *group_counts, std::int32_t *counts, void *means, void *vars) {
  struct Worker {
    std::vector<Entry> entries;
    Scratch<float> fs, fq, dense, lm, lv;
    Scratch<double> ds, dq;
    Scratch<std::int32_t> missing, lc;
  };
  std::vector<Worker> workers(static_cast<std::size_t>(std::max(threads, 1)));
  const std::int64_t k = s.k;
  // Variables in blocks of about kDenseFloats dense values: a block whose
  // entries are dense enough is made dense and handed to the library in one
  // call; the others' variables are added entry by entry.
  const std::int64_t width = std::clamp<std::int64_t>(kDenseFloats / std::max<std::int64_t>(s.m, 1), 1, s.n);
  const std::int64_t blocks = (s.n + width - 1) / width;
  bool ok = run_tasks(threads, blocks, [&](std::int64_t b, int slot) {
    Worker &w = workers[static_cast<std::size_t>(slot)];
    const std::int64_t j0 = b * width, j1 = std::min(s.n, j0 + width);
    const double entries = static_cast<double>(indptr[j1]) - static_cast<double>(indptr[j0]);
    if (!w.missing.reserve(k)) return false;
    if (!accurate && !skip && entries >= kDenseShare * static_cast<double>(s.m * (j1 - j0)) &&
        s.m <= std::numeric_limits<int>::max() &&
        (j1 - j0 - 1) * std::max<std::int64_t>(s.m, k) <= std::numeric_limits<int>::max()) {
      // Dense enough for the library: the block made dense, one call.
      if (!w.dense.zeroed(s.m * (j1 - j0)) || !w.lc.zeroed(k)) return false;
      for (std::int64_t j = j0; j < j1; ++j) {
        float *column = w.dense.get() + (j - j0) * s.m;
        for_each_in_column(indices, data, static_cast<std::int64_t>(indptr[j]),
                           static_cast<std::int64_t>(indptr[j + 1]), w.entries,
                           [&](std::int64_t item, double value) { column[item] = static_cast<float>(value); });
      }
      float *mj = static_cast<float *>(means) + j0 * k, *vj = static_cast<float *>(vars) + j0 * k;
      std::fill(mj, mj + (j1 - j0) * k, 0.0f);
      std::fill(vj, vj + (j1 - j0) * k, 0.0f);
      int kk = s.k, nv = static_cast<int>(j1 - j0), mm = static_cast<int>(s.m);
      f(w.dense.get(), labels, &kk, &nv, &mm, mj, vj, w.lc.get());
      for (std::int64_t c = 0; c < (j1 - j0) * k; ++c)
        if (w.lc[c % k] < 2) vj[c] = std::numeric_limits<float>::quiet_NaN();
      return true;
    }
    for (std::int64_t j = j0; j < j1; ++j) {
      auto each = [&](auto &&visit) {
        for_each_in_column(indices, data, static_cast<std::int64_t>(indptr[j]),
                           static_cast<std::int64_t>(indptr[j + 1]), w.entries, visit);
      };
      std::int32_t *cj = skip ? counts + j * k : nullptr;
      if (accurate) {
        if (!w.ds.reserve(k) || !w.dq.reserve(k)) return false;
        accurate_column(each, labels, s, group_counts, skip, w.ds.get(), w.dq.get(),
                        w.missing.get(), cj, static_cast<double *>(means) + j * k,
                        static_cast<double *>(vars) + j * k);
        continue;
      }
      if (!w.fs.reserve(k) || !w.fq.reserve(k)) return false;
      default_column(each, labels, s, group_counts, skip, w.fs.get(), w.fq.get(),
                     w.missing.get(), cj, static_cast<float *>(means) + j * k,
                     static_cast<float *>(vars) + j * k);
    }
    return true;
  });
  return ok ? TAVRIK_HOST_OK : TAVRIK_HOST_NO_MEMORY;
}

// By item (CSR): items in order, each item's entries into their cells. The
// sums are gathered in the results' own arrays (means: sums; variances:
// squares, or in the accurate mode the squared deviations), the values left
// out in `counts` (per cell with skip), so that the only scratch is, in the
// accurate mode, the number of stored entries of each cell.
template <typename T, typename I>
int by_item(Sizes s, const I *indptr, const I *indices, const T *data, const std::int32_t *labels,
            bool accurate, bool skip, const std::int32_t *group_counts, std::int32_t *counts,
            void *means, void *vars) {
  const std::int64_t k = s.k, cells = k * s.n;
  float *fs = static_cast<float *>(means), *fq = static_cast<float *>(vars);
  double *mean = static_cast<double *>(means), *m2 = static_cast<double *>(vars);
  Scratch<std::int32_t> stored;
  if (accurate) {
    if (!stored.zeroed(cells)) return TAVRIK_HOST_NO_MEMORY;
    std::fill(mean, mean + cells, 0.0);
    std::fill(m2, m2 + cells, 0.0);
  } else {
    std::fill(fs, fs + cells, 0.0f);
    std::fill(fq, fq + cells, 0.0f);
  }
  std::int32_t *missing = skip ? counts : nullptr;  // values left out, per cell
  if (skip) std::fill(counts, counts + cells, 0);
  std::vector<std::pair<std::int64_t, double>> row;
  // Item i's entries, (variable, value) in variable order, to visit: read
  // in place where its variables rise (the usual canonical form), else
  // sorted stably and duplicates summed in storage order in T.
  auto for_each_entry = [&](std::int64_t i, auto &&visit) {
    const std::int64_t p0 = static_cast<std::int64_t>(indptr[i]), p1 = static_cast<std::int64_t>(indptr[i + 1]);
    bool ordered = true;
    for (std::int64_t e = p0 + 1; e < p1; ++e) ordered &= indices[e] > indices[e - 1];
    if (ordered) {
      for (std::int64_t e = p0; e < p1; ++e) visit(static_cast<std::int64_t>(indices[e]), static_cast<double>(data[e]));
      return;
    }
    row.clear();
    for (std::int64_t e = p0; e < p1; ++e) row.emplace_back(static_cast<std::int64_t>(indices[e]), static_cast<double>(data[e]));
    std::stable_sort(row.begin(), row.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::size_t w = 0;
    for (std::size_t r = 0; r < row.size(); ++r) {
      if (w > 0 && row[w - 1].first == row[r].first) {
        row[w - 1].second = static_cast<double>(static_cast<T>(row[w - 1].second) + static_cast<T>(row[r].second));
      } else {
        row[w++] = row[r];
      }
    }
    row.resize(w);
    for (const auto &[j, value] : row) visit(j, value);
  };
  // Pass 1: sums (and, in the default mode, squares), item by item.
  for (std::int64_t i = 0; i < s.m; ++i) {
    std::int32_t g = group_of(labels, i, s.k);
    if (g < 0 || indptr[i] == indptr[i + 1]) continue;
    for_each_entry(i, [&](std::int64_t j, double value) {
      std::int64_t c = j * k + g;
      if (skip && std::isnan(value)) {
        ++missing[c];
        return;
      }
      if (accurate) {
        mean[c] += value;
        ++stored[c];
      } else {
        float v = static_cast<float>(value);
        fs[c] += v;
        fq[c] += static_cast<float>(static_cast<double>(v) * static_cast<double>(v));
      }
    });
  }
  auto present = [&](std::int64_t c) {
    return group_counts[c % k] - (skip ? missing[c] : 0);
  };
  if (!accurate) {
    for (std::int64_t c = 0; c < cells; ++c) {
      std::int32_t n = present(c);
      if (skip) counts[c] = n;
      finalise_cell(fs[c], fq[c], n, fs + c, fq + c);
    }
    return TAVRIK_HOST_OK;
  }
  for (std::int64_t c = 0; c < cells; ++c) {
    std::int32_t n = present(c);
    mean[c] = n > 0 ? mean[c] / n : std::numeric_limits<double>::quiet_NaN();
  }
  // Pass 2: squared deviations of the stored entries.
  for (std::int64_t i = 0; i < s.m; ++i) {
    std::int32_t g = group_of(labels, i, s.k);
    if (g < 0 || indptr[i] == indptr[i + 1]) continue;
    for_each_entry(i, [&](std::int64_t j, double value) {
      std::int64_t c = j * k + g;
      if (skip && std::isnan(value)) return;
      double d = value - mean[c];
      m2[c] += d * d;
    });
  }
  for (std::int64_t c = 0; c < cells; ++c) {
    std::int32_t n = present(c);
    if (skip) counts[c] = n;
    double zeros = static_cast<double>(n) - stored[c];
    double sum = m2[c] + zeros * (mean[c] * mean[c]);
    m2[c] = n > 1 && std::isfinite(mean[c]) ? sum / (n - 1) : std::numeric_limits<double>::quiet_NaN();
  }
  return TAVRIK_HOST_OK;
}

template <typename T, typename I>
int dispatch(tavrik_group_mh_fn *f, int by_items, Sizes s, const void *indptr,
             const void *indices, const void *data, const std::int32_t *labels, bool accurate,
             bool skip, int threads, const std::int32_t *group_counts, std::int32_t *counts,
             void *means, void *vars) {
  const I *ip = static_cast<const I *>(indptr), *ix = static_cast<const I *>(indices);
  const T *d = static_cast<const T *>(data);
  if (by_items)
    return by_item(s, ip, ix, d, labels, accurate, skip, group_counts, counts, means, vars);
  return by_variable(f, s, ip, ix, d, labels, accurate, skip, threads, group_counts, counts,
                     means, vars);
}

// Whether the index pointers of `majors` rows or columns run from 0 without
// falling and end within the nnz entries, and every entry's index lies in
// 0..minors-1: what is read below stays within the caller's arrays.
template <typename I>
bool well_formed(const I *indptr, const I *indices, std::int64_t majors, std::int64_t minors,
                 std::int64_t nnz) {
  if (indptr[0] != 0) return false;
  for (std::int64_t j = 0; j < majors; ++j)
    if (indptr[j + 1] < indptr[j]) return false;
  if (static_cast<std::int64_t>(indptr[majors]) > nnz) return false;
  I bad = 0;
  const std::int64_t end = static_cast<std::int64_t>(indptr[majors]);
  const I top = static_cast<I>(minors);
  for (std::int64_t e = 0; e < end; ++e) bad |= static_cast<I>(indices[e] < 0) | static_cast<I>(indices[e] >= top);
  return bad == 0;
}

bool well_formed(const void *indptr, const void *indices, int index_type, std::int64_t majors,
                 std::int64_t minors, std::int64_t nnz) {
  if (index_type == TAVRIK_INT64)
    return well_formed(static_cast<const std::int64_t *>(indptr),
                       static_cast<const std::int64_t *>(indices), majors, minors, nnz);
  return minors - 1 <= std::numeric_limits<std::int32_t>::max() &&
         well_formed(static_cast<const std::int32_t *>(indptr),
                     static_cast<const std::int32_t *>(indices), majors, minors, nnz);
}

// One variable's per-label totals from its entries in item order: in the
// default mode through nullsum (the dense vector's bits, as the matrix's
// sums above), in the accurate mode summed in double.
template <typename T, typename I>
int column_sums(tavrik_nullsum_fn *f, std::int64_t nnz, const I *indices, const T *data,
                const std::int32_t *labels, std::int32_t k, bool accurate, bool skip,
                void *sums) {
  std::vector<Entry> scratch;
  if (accurate) {
    double *out = static_cast<double *>(sums);
    std::fill(out, out + k, 0.0);
    for_each_in_column(indices, data, 0, nnz, scratch, [&](std::int64_t item, double value) {
      std::int32_t g = group_of(labels, item, k);
      if (g >= 0 && !(skip && std::isnan(value))) out[g] += value;
    });
    return TAVRIK_HOST_OK;
  }
  float *out = static_cast<float *>(sums);
  std::fill(out, out + k, 0.0f);
  // Blocks of entries for nullsum, which adds into the sums in order.
  constexpr std::size_t kBlock = 1 << 16;
  std::vector<float> values(kBlock);
  std::vector<std::int32_t> own(kBlock);
  std::size_t len = 0;
  auto flush = [&] {
    int n = static_cast<int>(len);
    if (n > 0) f(values.data(), own.data(), &n, nullptr, out);
    len = 0;
  };
  for_each_in_column(indices, data, 0, nnz, scratch, [&](std::int64_t item, double value) {
    float v = static_cast<float>(value);
    // nullsum is not told k: a label past it, or a NaN left out, is 0.
    std::int32_t g = group_of(labels, item, k);
    values[len] = v;
    own[len] = (g < 0 || (skip && std::isnan(v))) ? 0 : g + 1;
    if (++len == kBlock) flush();
  });
  flush();
  return TAVRIK_HOST_OK;
}

}  // namespace

int sparse_labelled_sums(tavrik_nullsum_fn *f, std::int64_t m, std::int64_t nnz,
                         const void *indices, int index_type, const void *data, int type,
                         const std::int32_t *labels, std::int32_t k, bool accurate, bool skip,
                         void *sums) {
  const std::int64_t ptr64[2] = {0, nnz};
  const std::int32_t ptr32[2] = {0, static_cast<std::int32_t>(std::min<std::int64_t>(nnz, std::numeric_limits<std::int32_t>::max()))};
  bool i64 = index_type == TAVRIK_INT64;
  if (!well_formed(i64 ? static_cast<const void *>(ptr64) : ptr32, indices, index_type, 1, m, nnz) ||
      (!i64 && nnz > std::numeric_limits<std::int32_t>::max()))
    return TAVRIK_SPARSE_MALFORMED;
  try {
    if (type == TAVRIK_FLOAT32)
      return i64 ? column_sums(f, nnz, static_cast<const std::int64_t *>(indices), static_cast<const float *>(data), labels, k, accurate, skip, sums)
                 : column_sums(f, nnz, static_cast<const std::int32_t *>(indices), static_cast<const float *>(data), labels, k, accurate, skip, sums);
    return i64 ? column_sums(f, nnz, static_cast<const std::int64_t *>(indices), static_cast<const double *>(data), labels, k, accurate, skip, sums)
               : column_sums(f, nnz, static_cast<const std::int32_t *>(indices), static_cast<const double *>(data), labels, k, accurate, skip, sums);
  } catch (const std::bad_alloc &) {
    return TAVRIK_HOST_NO_MEMORY;
  }
}

int sparse_group_stats(tavrik_group_mh_fn *f, int by_items, std::int64_t m, std::int64_t n,
                       const void *indptr, const void *indices, int index_type, std::int64_t nnz,
                       const void *data, int type, const std::int32_t *labels, std::int32_t k,
                       bool accurate, bool skip, int threads, std::int32_t *counts, void *means,
                       void *vars) {
  if (!well_formed(indptr, indices, index_type, by_items ? m : n, by_items ? n : m, nnz))
    return TAVRIK_SPARSE_MALFORMED;
  Scratch<std::int32_t> group_counts;
  if (!group_counts.zeroed(k)) return TAVRIK_HOST_NO_MEMORY;
  for (std::int64_t i = 0; i < m; ++i) {
    std::int32_t g = group_of(labels, i, k);
    if (g >= 0) ++group_counts[g];
  }
  if (!skip) std::copy(group_counts.get(), group_counts.get() + k, counts);
  if (k == 0 || n == 0) return TAVRIK_HOST_OK;
  Sizes s{m, n, k};
  bool i64 = index_type == TAVRIK_INT64;
  try {
    if (type == TAVRIK_FLOAT32)
      return i64 ? dispatch<float, std::int64_t>(f, by_items, s, indptr, indices, data, labels, accurate, skip, threads, group_counts.get(), counts, means, vars)
                 : dispatch<float, std::int32_t>(f, by_items, s, indptr, indices, data, labels, accurate, skip, threads, group_counts.get(), counts, means, vars);
    return i64 ? dispatch<double, std::int64_t>(f, by_items, s, indptr, indices, data, labels, accurate, skip, threads, group_counts.get(), counts, means, vars)
               : dispatch<double, std::int32_t>(f, by_items, s, indptr, indices, data, labels, accurate, skip, threads, group_counts.get(), counts, means, vars);
  } catch (const std::bad_alloc &) {  // the entries of a row or column
    return TAVRIK_HOST_NO_MEMORY;
  }
}

}  // namespace tavrik_host
