// Sparse data in the host core: the default mode gives the library's results
// on the dense matrix bit for bit, compressed by variable or by item,
// whatever the density, with duplicate and unsorted entries, NaN and -0.0;
// the accurate mode is within its targets of double precision.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "float_bits.h"
#include "tavrik_host.h"
#include "tavrik_library.h"

namespace {

// A sparse matrix in both compressions, and the dense matrix a dense copy of
// it gives (duplicates summed in storage order in T).
template <typename T>
struct Sparse {
  std::int64_t m, n;
  // Offsets into the index and data arrays: column j owns entries col_ptr[j] up to but excluding
  // col_ptr[j + 1], so there are n + 1 offsets, and m + 1 for rows.
  std::vector<std::int64_t> col_ptr, row_ptr;
  std::vector<std::int64_t> col_items, row_vars;
  std::vector<T> col_data, row_data;
  std::vector<T> dense;  // Fortran order
};

// Draws the entries column by column, and from the same list fills the column form, the dense
// matrix and per-row lists, which are flattened into the row form at the end. All three therefore
// describe the same data, and a given seed repeats it.
template <typename T>
Sparse<T> make(std::int64_t m, std::int64_t n, double density, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(3.0, 2.0);
  std::uniform_real_distribution<double> u(0, 1);
  // Column offsets start with their leading 0 here, while row offsets stay empty until the rows
  // are flattened. The dense matrix starts as positive zeros.
  Sparse<T> s{m, n, {0}, {}, {}, {}, {}, {}, std::vector<T>(static_cast<std::size_t>(m * n))};
  std::vector<std::vector<std::pair<std::int32_t, T>>> by_row(static_cast<std::size_t>(m));
  for (std::int64_t j = 0; j < n; ++j) {
    std::vector<std::pair<std::int32_t, T>> entries;
    for (std::int64_t i = 0; i < m; ++i)
      if (u(rng) < density) {
        double v = normal(rng);
        if (rng() % 50 == 0) v = std::nan("");
        // This draw comes after the NaN one and can replace its result. Both special values are
        // stored as explicit entries.
        if (rng() % 40 == 0) v = -0.0;
        entries.emplace_back(static_cast<std::int32_t>(i), static_cast<T>(v));
        // A duplicate repeats the row index right after the first entry; the shuffle can later
        // separate the two.
        if (rng() % 30 == 0) entries.emplace_back(static_cast<std::int32_t>(i), static_cast<T>(normal(rng)));
      }
    // Unsorted in some columns.
    if (j % 3 == 1) std::shuffle(entries.begin(), entries.end(), rng);
    for (auto &[i, v] : entries) {
      s.col_items.push_back(static_cast<std::int64_t>(i));
      s.col_data.push_back(v);
      T &d = s.dense[static_cast<std::size_t>(j * m + i)];
      // Adding rather than assigning is what merges duplicates. Rounding to T at each step makes
      // the order matter. A lone -0.0 becomes +0.0 here, because 0.0 + -0.0 is +0.0, although the
      // sparse arrays keep the negative zero.
      d = static_cast<T>(d + v);
      // Filled after the shuffle, so duplicates have the same relative order in the row form as in
      // the column form, and both add up to the same rounded value. Columns arrive in ascending
      // order, so row entries are sorted by variable.
      by_row[static_cast<std::size_t>(i)].emplace_back(static_cast<std::int32_t>(j), v);
    }
    s.col_ptr.push_back(static_cast<std::int64_t>(s.col_items.size()));
  }
  s.row_ptr.push_back(0);
  for (auto &row : by_row) {
    for (auto &[j, v] : row) {
      s.row_vars.push_back(static_cast<std::int64_t>(j));
      s.row_data.push_back(v);
    }
    s.row_ptr.push_back(static_cast<std::int64_t>(s.row_vars.size()));
  }
  return s;
}

template <typename T>
constexpr int type_code() {
  // Any type other than float is reported as 64-bit, so instantiate only with float or double.
  return std::is_same_v<T, float> ? TAVRIK_FLOAT32 : TAVRIK_FLOAT64;
}

// Results for k groups by n variables, with group g (from 0) of variable j at j * k + g.
struct Out32 {
  std::vector<std::int32_t> counts;
  std::vector<float> means, vars;
};

template <typename T>
Out32 dense_call(const Sparse<T> &s, const std::vector<std::int32_t> &labels, int k, int skip) {
  // With skip set, counts need a value per group and variable instead of one per group: for k = 7
  // and n = 17, 119 instead of 7.
  Out32 o{std::vector<std::int32_t>(static_cast<std::size_t>(skip ? k * s.n : k)),
          std::vector<float>(static_cast<std::size_t>(k * s.n)), std::vector<float>(static_cast<std::size_t>(k * s.n))};
  EXPECT_EQ(tavrik_group_stats(tavrik_library().group_mh, s.dense.data(), type_code<T>(), s.m, s.n,
                               1, s.m, labels.data(), k, 0, skip, 1, o.counts.data(),
                               o.means.data(), o.vars.data()),
            TAVRIK_HOST_OK);
  return o;
}

// Selects the row or column arrays together; offsets, indices and data must come from the same
// compression. The indices are 64-bit, matching TAVRIK_INT64.
template <typename T>
Out32 sparse_call(const Sparse<T> &s, bool by_items, const std::vector<std::int32_t> &labels,
                  int k, int skip, int threads) {
  Out32 o{std::vector<std::int32_t>(static_cast<std::size_t>(skip ? k * s.n : k)),
          std::vector<float>(static_cast<std::size_t>(k * s.n)), std::vector<float>(static_cast<std::size_t>(k * s.n))};
  EXPECT_EQ(tavrik_group_stats_sparse(
                tavrik_library().group_mh, by_items, s.m, s.n,
                by_items ? s.row_ptr.data() : s.col_ptr.data(),
                by_items ? s.row_vars.data() : s.col_items.data(), TAVRIK_INT64,
                by_items ? static_cast<const void *>(s.row_data.data()) : s.col_data.data(),
                type_code<T>(), labels.data(), k, 0, skip, threads, o.counts.data(),
                o.means.data(), o.vars.data()),
            TAVRIK_HOST_OK);
  return o;
}

// Takes the dense result once per skip setting as the expected value, then compares four sparse
// runs with it: two compressions, each with 1 and 3 threads. Agreement thus also shows that the
// thread count does not alter the result.
template <typename T>
void check_default(double density) {
  const std::int64_t m = 3000, n = 17;
  const int k = 7;
  Sparse<T> s = make<T>(m, n, density, 41);
  std::vector<std::int32_t> labels(m);
  std::mt19937_64 rng(5);
  // Labels run from 0 to 7, and 0 belongs to no group.
  for (auto &l : labels) l = static_cast<std::int32_t>(rng() % (k + 1));  // some left out
  for (int skip : {0, 1}) {
    Out32 want = dense_call(s, labels, k, skip);
    for (bool by_items : {false, true})
      for (int threads : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "density " << density << (by_items ? ", by item" : ", by variable")
                                        << ", skip " << skip << ", threads " << threads);
        Out32 got = sparse_call(s, by_items, labels, k, skip, threads);
        EXPECT_TRUE(same_vector("counts", got.counts, want.counts));
        EXPECT_TRUE(same_vector("means", got.means, want.means));
        EXPECT_TRUE(same_vector("vars", got.vars, want.vars));
      }
  }
}

// Below and above the density where whole variables go to the library.
TEST(HostSparse, DefaultModeIsTheDenseMatrixsBitsFloat32) {
  // With 3000 items, about 60 entries per variable are stored at 0.02 and about 1800 at 0.6.
  for (double density : {0.02, 0.6}) check_default<float>(density);
}

TEST(HostSparse, DefaultModeIsTheDenseMatrixsBitsFloat64) {
  for (double density : {0.02, 0.6}) check_default<double>(density);
}

TEST(HostSparse, AccurateModeAgainstDoublePrecision) {
  // Large means beside small spreads, stored sparsely.
  const std::int64_t m = 20000, n = 4;
  const int k = 5;
  std::mt19937_64 rng(9);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<std::int32_t> labels(m);
  // Labels run from 1 to k, so every item belongs to a group, with about 4000 items in each.
  for (auto &l : labels) l = static_cast<std::int32_t>(1 + rng() % k);
  std::vector<std::int64_t> ptr = {0};
  std::vector<std::int64_t> items;
  std::vector<double> data, dense(static_cast<std::size_t>(m * n));
  for (std::int64_t j = 0; j < n; ++j) {
    for (std::int64_t i = 0; i < m; ++i)
      if (rng() % 10 < 3) {
        // Stored values lie near 10000 times (label + j), from 10000 for label 1 in variable 0 to
        // 80000 for label 5 in variable 3, with noise of about 0.001.
        double v = 1e4 * static_cast<double>(labels[i] + j) + 1e-3 * normal(rng);
        items.push_back(i);
        data.push_back(v);
        // Plain assignment suffices, as each item is visited once per variable and no duplicates
        // arise.
        dense[static_cast<std::size_t>(j * m + i)] = v;
      }
    ptr.push_back(static_cast<std::int64_t>(items.size()));
  }
  std::vector<std::int32_t> counts(k);
  std::vector<double> means(k * n), vars(k * n);
  // ASSERT rather than EXPECT, so a failed call stops the test before its outputs are compared.
  ASSERT_EQ(tavrik_group_stats_sparse(tavrik_library().group_mh, 0, m, n, ptr.data(), items.data(),
                                      TAVRIK_INT64, data.data(), TAVRIK_FLOAT64, labels.data(), k, 1,
                                      0, 2, counts.data(), means.data(), vars.data()),
            TAVRIK_HOST_OK);
  for (std::int64_t j = 0; j < n; ++j)
    for (int g = 0; g < k; ++g) {
      // The check takes two passes over the dense column: the mean first, then squared deviations
      // from it. This avoids subtracting two large, nearly equal numbers. Items without a stored
      // entry take part as zeros.
      double sum = 0, dev = 0;
      std::int64_t c = 0;
      for (std::int64_t i = 0; i < m; ++i)
        if (labels[i] == g + 1) {
          sum += dense[static_cast<std::size_t>(j * m + i)];
          ++c;
        }
      double mean = sum / static_cast<double>(c);
      for (std::int64_t i = 0; i < m; ++i)
        if (labels[i] == g + 1) {
          double d = dense[static_cast<std::size_t>(j * m + i)] - mean;
          dev += d * d;
        }
      double var = dev / static_cast<double>(c - 1);
      EXPECT_EQ(counts[g], c);
      // The mean's error is measured against the group's standard deviation, the variance's
      // against the variance itself. With about 30% of values near 10000 and the rest zero, the
      // deviation is near 4600, allowing the mean an error of about 0.0046.
      EXPECT_LE(std::fabs(means[j * k + g] - mean), 1e-6 * std::sqrt(var));
      EXPECT_LE(std::fabs(vars[j * k + g] / var - 1), 1e-5);
    }
}

}  // namespace
