// Sparse data in the host core: the default mode gives the library's results
// on the dense matrix bit for bit, compressed by variable or by item,
// whatever the density, with duplicate and unsorted entries, NaN and -0.0;
// the accurate mode is within its targets of double precision. Malformed
// structures are refused without a read outside the arrays.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core_call.h"
#include "float_bits.h"

namespace {

// A sparse matrix in both compressions, and the dense matrix a dense copy of
// it gives (duplicates summed in storage order in T).
template <typename T>
struct Sparse {
  std::int64_t m, n;
  std::vector<std::int64_t> col_ptr, row_ptr;
  std::vector<std::int64_t> col_items, row_vars;
  std::vector<T> col_data, row_data;
  std::vector<T> dense;  // Fortran order
};

// Variable j's entries at density(j): a share of its items.
template <typename T, typename Density>
Sparse<T> make(std::int64_t m, std::int64_t n, Density density, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(3.0, 2.0);
  std::uniform_real_distribution<double> u(0, 1);
  Sparse<T> s{m, n, {0}, {}, {}, {}, {}, {}, std::vector<T>(static_cast<std::size_t>(m * n))};
  std::vector<std::vector<std::pair<std::int32_t, T>>> by_row(static_cast<std::size_t>(m));
  for (std::int64_t j = 0; j < n; ++j) {
    std::vector<std::pair<std::int32_t, T>> entries;
    for (std::int64_t i = 0; i < m; ++i)
      if (u(rng) < density(j)) {
        double v = normal(rng);
        if (rng() % 50 == 0) v = std::nan("");
        if (rng() % 40 == 0) v = -0.0;
        entries.emplace_back(static_cast<std::int32_t>(i), static_cast<T>(v));
        if (rng() % 30 == 0) entries.emplace_back(static_cast<std::int32_t>(i), static_cast<T>(normal(rng)));
      }
    // Unsorted in some columns.
    if (j % 3 == 1) std::shuffle(entries.begin(), entries.end(), rng);
    for (auto &[i, v] : entries) {
      s.col_items.push_back(static_cast<std::int64_t>(i));
      s.col_data.push_back(v);
      T &d = s.dense[static_cast<std::size_t>(j * m + i)];
      d = static_cast<T>(d + v);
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
  return std::is_same_v<T, float> ? TAVRIK_FLOAT32 : TAVRIK_FLOAT64;
}

template <typename T>
CoreResults dense_call(const Sparse<T> &s, const std::vector<std::int32_t> &labels, int k, int skip) {
  CoreResults r = CoreCall().dense(s.dense.data(), type_code<T>(), s.m, s.n, 1, s.m).checked(labels, k).skip(skip).group_stats();
  EXPECT_EQ(r.status, TAVRIK_OK) << r.message;
  return r;
}

template <typename T>
CoreCall sparse_of(const Sparse<T> &s, bool by_items) {
  CoreCall c;
  c.sparse(by_items ? TAVRIK_BY_ITEM : TAVRIK_BY_VARIABLE, s.m, s.n,
           by_items ? s.row_ptr.data() : s.col_ptr.data(),
           by_items ? s.row_vars.data() : s.col_items.data(), TAVRIK_INT64,
           static_cast<std::int64_t>(by_items ? s.row_vars.size() : s.col_items.size()),
           by_items ? static_cast<const void *>(s.row_data.data()) : s.col_data.data(),
           type_code<T>());
  return c;
}

template <typename T>
CoreResults sparse_call(const Sparse<T> &s, bool by_items, const std::vector<std::int32_t> &labels,
                        int k, int skip, int threads) {
  CoreResults r = sparse_of(s, by_items).checked(labels, k).skip(skip).threads(threads).group_stats();
  EXPECT_EQ(r.status, TAVRIK_OK) << r.message;
  return r;
}

template <typename T>
void check_default(double density) {
  const std::int64_t m = 3000, n = 17;
  const int k = 7;
  Sparse<T> s = make<T>(m, n, [&](std::int64_t) { return density; }, 41);
  std::vector<std::int32_t> labels(m);
  std::mt19937_64 rng(5);
  for (auto &l : labels) l = static_cast<std::int32_t>(rng() % (k + 1));  // some left out
  for (int skip : {0, 1}) {
    CoreResults want = dense_call(s, labels, k, skip);
    for (bool by_items : {false, true})
      for (int threads : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "density " << density << (by_items ? ", by item" : ", by variable")
                                        << ", skip " << skip << ", threads " << threads);
        CoreResults got = sparse_call(s, by_items, labels, k, skip, threads);
        EXPECT_TRUE(same_vector("counts", got.counts, want.counts));
        EXPECT_TRUE(same_vector("means", got.means, want.means));
        EXPECT_TRUE(same_vector("vars", got.vars, want.vars));
      }
  }
}

// Below and above the density where whole variables go to the library.
TEST(HostSparse, DefaultModeIsTheDenseMatrixsBitsFloat32) {
  for (double density : {0.02, 0.6}) check_default<float>(density);
}

TEST(HostSparse, DefaultModeIsTheDenseMatrixsBitsFloat64) {
  for (double density : {0.02, 0.6}) check_default<double>(density);
}

// Blocks of variables made dense for the library between blocks summed by
// the core, on threads: every block's cells finished once.
TEST(HostSparse, DenseAndSparseBlocksSideBySide) {
  const std::int64_t m = 3000, n = 700;  // blocks of 87 variables
  const int k = 6;
  Sparse<float> s = make<float>(m, n, [](std::int64_t j) { return (j / 87) % 3 == 1 ? 0.7 : 0.03; }, 8);
  std::vector<std::int32_t> labels(m);
  std::mt19937_64 rng(2);
  for (auto &l : labels) l = static_cast<std::int32_t>(1 + rng() % k);
  CoreResults want = dense_call(s, labels, k, 0);
  for (int threads : {1, 4}) {
    CoreResults got = sparse_call(s, false, labels, k, 0, threads);
    EXPECT_TRUE(same_vector("means", got.means, want.means)) << threads;
    EXPECT_TRUE(same_vector("vars", got.vars, want.vars)) << threads;
  }
}

TEST(HostSparse, AccurateModeAgainstDoublePrecision) {
  // Large means beside small spreads: sparsely stored, and every item stored.
  const std::int64_t m = 20000, n = 4;
  const int k = 5;
  std::mt19937_64 rng(9);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<std::int32_t> labels(m);
  for (auto &l : labels) l = static_cast<std::int32_t>(1 + rng() % k);
  std::vector<std::int64_t> ptr = {0};
  std::vector<std::int64_t> items;
  std::vector<double> data, dense(static_cast<std::size_t>(m * n));
  for (std::int64_t j = 0; j < n; ++j) {
    for (std::int64_t i = 0; i < m; ++i)
      if (j % 2 == 1 || rng() % 10 < 3) {  // odd variables: every item stored
        double v = 1e4 * static_cast<double>(labels[i] + j) + 1e-3 * normal(rng);
        items.push_back(i);
        data.push_back(v);
        dense[static_cast<std::size_t>(j * m + i)] = v;
      }
    ptr.push_back(static_cast<std::int64_t>(items.size()));
  }
  // The same entries by item.
  std::vector<std::int64_t> row_ptr = {0}, row_vars;
  std::vector<double> row_data;
  for (std::int64_t i = 0; i < m; ++i) {
    for (std::int64_t j = 0; j < n; ++j)
      if (double v = dense[static_cast<std::size_t>(j * m + i)]; v != 0) {
        row_vars.push_back(j);
        row_data.push_back(v);
      }
    row_ptr.push_back(static_cast<std::int64_t>(row_vars.size()));
  }
  for (int by_items : {0, 1}) {
    SCOPED_TRACE(by_items ? "by item" : "by variable");
    CoreCall call;
    call.sparse(by_items ? TAVRIK_BY_ITEM : TAVRIK_BY_VARIABLE, m, n,
                by_items ? row_ptr.data() : ptr.data(), by_items ? row_vars.data() : items.data(),
                TAVRIK_INT64, static_cast<std::int64_t>(data.size()),
                by_items ? row_data.data() : data.data(), TAVRIK_FLOAT64);
    CoreResults r = call.checked(labels, k).accurate().threads(2).group_stats();
    ASSERT_EQ(r.status, TAVRIK_OK) << r.message;
    const std::vector<std::int32_t> &counts = r.counts;
    const std::vector<double> &means = r.means64, &vars = r.vars64;
    for (std::int64_t j = 0; j < n; ++j)
      for (int g = 0; g < k; ++g) {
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
        EXPECT_LE(std::fabs(means[j * k + g] - mean), 1e-12 * std::sqrt(var));
        EXPECT_LE(std::fabs(vars[j * k + g] / var - 1), 1e-12);
      }
  }
}

// One variable's totals: nullsum's bits on the dense vector, from the stored
// entries (unsorted and duplicate, NaN and -0.0 among them), 32- and 64-bit
// indices; the accurate sums against double sums of the dense vector.
TEST(HostSparse, LabelledSumsAreTheDenseVectorsBits) {
  const std::int64_t m = 150000;  // more entries than one block of nullsum's
  const int k = 9;
  for (double density : {0.05, 0.9}) {
    Sparse<float> s = make<float>(m, 1, [&](std::int64_t) { return density; }, 77);
    std::vector<std::int32_t> labels(m), items32(s.col_items.begin(), s.col_items.end());
    std::mt19937_64 rng(3);
    for (auto &l : labels) l = static_cast<std::int32_t>(rng() % (k + 1));
    const std::int64_t nnz = static_cast<std::int64_t>(s.col_items.size());
    for (int skip : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "density " << density << ", skip " << skip);
      auto one_variable = [&](const void *items, int index_type, bool accurate) {
        CoreCall c;
        c.sparse(TAVRIK_BY_VARIABLE, m, 1, nullptr, items, index_type, nnz, s.col_data.data(),
                 TAVRIK_FLOAT32);
        CoreResults r = c.checked(labels, k).skip(skip).accurate(accurate).labelled_sums();
        EXPECT_EQ(r.status, TAVRIK_OK) << r.message;
        return r;
      };
      CoreResults dense = CoreCall()
                              .dense(s.dense.data(), TAVRIK_FLOAT32, m, 1, 1, m)
                              .checked(labels, k)
                              .skip(skip)
                              .labelled_sums();
      ASSERT_EQ(dense.status, TAVRIK_OK) << dense.message;
      const std::vector<float> &want = dense.sums;
      std::vector<float> got = one_variable(s.col_items.data(), TAVRIK_INT64, false).sums;
      std::vector<float> got32 = one_variable(items32.data(), TAVRIK_INT32, false).sums;
      EXPECT_TRUE(same_vector("sums", got, want));
      EXPECT_TRUE(same_vector("sums, 32-bit indices", got32, want));
      std::vector<double> exact(k);
      for (std::int64_t i = 0; i < m; ++i) {
        double v = s.dense[static_cast<std::size_t>(i)];
        if (labels[i] > 0 && !(skip && std::isnan(v))) exact[labels[i] - 1] += v;
      }
      std::vector<double> accurate = one_variable(s.col_items.data(), TAVRIK_INT64, true).sums64;
      for (int g = 0; g < k; ++g) {
        if (std::isnan(exact[g])) {
          EXPECT_TRUE(std::isnan(accurate[g])) << g;
        } else {
          EXPECT_NEAR(accurate[g], exact[g], 1e-12 * std::fabs(exact[g])) << g;
        }
      }
    }
  }
}

// Index pointers that start elsewhere than 0, fall, or end past the entries,
// and indices outside the matrix, are refused; nothing outside the arrays
// is read (the sanitizers' builds run this).
TEST(HostSparse, MalformedStructuresAreRefused) {
  const std::int64_t m = 4, n = 3;
  std::vector<std::int32_t> labels = {1, 2, 1, 2};
  std::vector<double> data = {1, 2, 3, 4};
  struct Case {
    const char *what;
    std::vector<std::int64_t> ptr, idx;
    int status;
  };
  const Case cases[] = {
      {"well formed", {0, 1, 3, 4}, {0, 3, 1, 2}, TAVRIK_OK},
      {"pointers start past 0", {1, 1, 3, 4}, {0, 3, 1, 2}, TAVRIK_SPARSE_MALFORMED},
      {"pointers fall", {0, 3, 1, 4}, {0, 3, 1, 2}, TAVRIK_SPARSE_MALFORMED},
      {"pointers end past the entries", {0, 1, 3, 5}, {0, 3, 1, 2}, TAVRIK_SPARSE_MALFORMED},
      {"an index past the items", {0, 1, 3, 4}, {0, 4, 1, 2}, TAVRIK_SPARSE_MALFORMED},
      {"a negative index", {0, 1, 3, 4}, {0, 3, -1, 2}, TAVRIK_SPARSE_MALFORMED},
  };
  for (const Case &c : cases) {
    for (int accurate : {0, 1}) {
      SCOPED_TRACE(testing::Message() << c.what << ", accurate " << accurate);
      CoreCall call;
      call.sparse(TAVRIK_BY_VARIABLE, m, n, c.ptr.data(), c.idx.data(), TAVRIK_INT64, 4,
                  data.data(), TAVRIK_FLOAT64);
      CoreResults r = call.checked(labels, 2).accurate(accurate).group_stats();
      EXPECT_EQ(r.status, c.status) << r.message;
      if (c.status == TAVRIK_SPARSE_MALFORMED) {
        EXPECT_NE(r.message.find("malformed sparse matrix"), std::string::npos) << r.message;
        EXPECT_EQ(r.allocations, 0);  // refused before the results are asked for
      }
    }
    // The same entries by item: n is then the bound of the indices.
    std::vector<std::int32_t> ptr32(c.ptr.begin(), c.ptr.end()), idx32(c.idx.begin(), c.idx.end());
    for (auto &i : idx32) i = i == 3 ? 2 : i == 4 ? 3 : i;
    CoreCall call;
    call.sparse(TAVRIK_BY_ITEM, 3, n, ptr32.data(), idx32.data(), TAVRIK_INT32, 4, data.data(),
                TAVRIK_FLOAT64);
    std::vector<std::int32_t> three(labels.begin(), labels.begin() + 3);
    EXPECT_EQ(call.checked(three, 2).group_stats().status, c.status) << c.what << ", by item";
  }
  // Where the host's format promises rising indices and pointers that end
  // at the stored entries, a matrix that breaks the promise is malformed;
  // elsewhere indices may come in any order.
  struct Promise {
    const char *what;
    std::vector<std::int64_t> ptr, idx;
    int promised, free;
  } promises[] = {
      {"rising", {0, 1, 3, 4}, {0, 1, 3, 2}, TAVRIK_OK, TAVRIK_OK},
      {"falling within a variable", {0, 1, 3, 4}, {0, 3, 1, 2}, TAVRIK_SPARSE_MALFORMED, TAVRIK_OK},
      {"a duplicate", {0, 1, 3, 4}, {0, 1, 1, 2}, TAVRIK_SPARSE_MALFORMED, TAVRIK_OK},
      {"pointers ending before the entries", {0, 1, 3, 3}, {0, 1, 3, 2}, TAVRIK_SPARSE_MALFORMED, TAVRIK_OK},
  };
  for (const Promise &c : promises)
    for (int sorted : {1, 0}) {
      CoreCall call;
      call.sparse(TAVRIK_BY_VARIABLE, m, n, c.ptr.data(), c.idx.data(), TAVRIK_INT64, 4,
                  data.data(), TAVRIK_FLOAT64);
      call.raw().data.sorted_indices = sorted;
      CoreResults r = call.checked(labels, 2).group_stats();
      EXPECT_EQ(r.status, sorted ? c.promised : c.free) << c.what << ", sorted " << sorted << ": " << r.message;
      if (r.status == TAVRIK_SPARSE_MALFORMED) {
        EXPECT_NE(r.message.find("rise within each row or column"), std::string::npos) << r.message;
      }
    }
  std::vector<std::int64_t> past = {0, 4};
  CoreCall sums;
  sums.sparse(TAVRIK_BY_VARIABLE, m, 1, nullptr, past.data(), TAVRIK_INT64, 2, data.data(),
              TAVRIK_FLOAT64);
  EXPECT_EQ(sums.checked(labels, 2).labelled_sums().status, TAVRIK_SPARSE_MALFORMED);
}

}  // namespace
