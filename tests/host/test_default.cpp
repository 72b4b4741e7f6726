// The host core's default mode: whatever the layout, type, thread count or
// missing values, the results are the library's, bit for bit, on the values
// rounded to single.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core_call.h"
#include "float_bits.h"

namespace {

struct Results {
  std::vector<std::int32_t> counts;
  std::vector<float> means, vars;
};

// One library call on float32 Fortran-order values, with the core's finish:
// a NaN variance where a group has fewer than two items.
Results library_call(const std::vector<float> &x, const std::vector<std::int32_t> &labels,
                     int k, int n) {
  int m = static_cast<int>(labels.size());
  Results r{std::vector<std::int32_t>(static_cast<std::size_t>(k)),
            std::vector<float>(static_cast<std::size_t>(k) * n),
            std::vector<float>(static_cast<std::size_t>(k) * n)};
  tavrik_library().group_mh(x.data(), labels.data(), &k, &n, &m, r.means.data(), r.vars.data(),
                            r.counts.data());
  for (int j = 0; j < n; ++j)
    for (int g = 0; g < k; ++g)
      if (r.counts[g] < 2) r.vars[j * k + g] = std::numeric_limits<float>::quiet_NaN();
  return r;
}

Results core_call(const void *x, int type, std::int64_t m, std::int64_t n, std::int64_t is,
                  std::int64_t js, const std::vector<std::int32_t> &labels, int k, int skip,
                  int threads) {
  CoreResults c = CoreCall().dense(x, type, m, n, is, js).checked(labels, k).skip(skip).threads(threads).group_stats();
  EXPECT_EQ(c.status, TAVRIK_OK) << c.message;
  return Results{c.counts, c.means, c.vars};
}

void expect_same(const Results &got, const Results &want) {
  EXPECT_TRUE(same_vector("counts", got.counts, want.counts));
  EXPECT_TRUE(same_vector("means", got.means, want.means));
  EXPECT_TRUE(same_vector("vars", got.vars, want.vars));
}

struct Shape {
  int m, n, k;
};

// C and Fortran order, float32, float64 and integers, on one and several
// threads, at shapes that take the direct call, blocks of variables and the
// whole-matrix gather.
TEST(HostDefault, LibraryBitsForEveryLayoutAndType) {
  std::mt19937_64 rng(11);
  for (Shape s : {Shape{200, 3000, 4}, Shape{70000, 5, 9}, Shape{37, 1, 3}, Shape{1000, 40, 300}}) {
    SCOPED_TRACE(testing::Message() << s.m << " x " << s.n << ", " << s.k << " groups");
    std::int64_t cells = std::int64_t{s.m} * s.n;
    std::normal_distribution<double> normal(100.0, 3.0);
    std::vector<double> f64(static_cast<std::size_t>(cells));  // Fortran order
    for (double &v : f64) v = normal(rng);
    f64[5] = std::nan("");
    std::vector<std::int32_t> labels(static_cast<std::size_t>(s.m));
    for (auto &l : labels) l = static_cast<std::int32_t>(rng() % static_cast<unsigned>(s.k + 1));
    // f32: f64 rounded; c32 and c64: the same in C order; ints
    std::vector<float> f32(f64.begin(), f64.end()), c32(f32.size());
    std::vector<double> c64(f64.size());
    std::vector<std::int32_t> ints(f64.size());
    std::vector<float> from_ints(f64.size());
    for (std::int64_t i = 0; i < s.m; ++i)
      for (std::int64_t j = 0; j < s.n; ++j) {
        c32[i * s.n + j] = f32[j * s.m + i];
        c64[i * s.n + j] = f64[j * s.m + i];
      }
    for (std::size_t i = 0; i < ints.size(); ++i) {
      ints[i] = std::isnan(f64[i]) ? -3 : static_cast<std::int32_t>(f64[i] * 1000);
      from_ints[i] = static_cast<float>(ints[i]);
    }
    Results want = library_call(f32, labels, s.k, s.n);
    Results want_ints = library_call(from_ints, labels, s.k, s.n);
    for (int threads : {1, 3}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      expect_same(core_call(f32.data(), TAVRIK_FLOAT32, s.m, s.n, 1, s.m, labels, s.k, 0, threads), want);
      expect_same(core_call(c32.data(), TAVRIK_FLOAT32, s.m, s.n, s.n, 1, labels, s.k, 0, threads), want);
      expect_same(core_call(f64.data(), TAVRIK_FLOAT64, s.m, s.n, 1, s.m, labels, s.k, 0, threads), want);
      expect_same(core_call(c64.data(), TAVRIK_FLOAT64, s.m, s.n, s.n, 1, labels, s.k, 0, threads), want);
      expect_same(core_call(ints.data(), TAVRIK_INT32, s.m, s.n, 1, s.m, labels, s.k, 0, threads),
                  want_ints);
    }
  }
}

// R's NA among integers is NaN; a strided column (every other element) reads
// as its own values.
TEST(HostDefault, RIntegersAndStridedColumns) {
  std::vector<std::int32_t> labels = {1, 2, 1, 2, 1};
  std::vector<std::int32_t> r_ints = {4, std::numeric_limits<std::int32_t>::min(), 6, 1, 5};
  Results got = core_call(r_ints.data(), TAVRIK_R_INT, 5, 1, 1, 5, labels, 2, 0, 1);
  Results want = library_call({4, std::nanf(""), 6, 1, 5}, labels, 2, 1);
  expect_same(got, want);
  std::vector<float> interleaved = {1, -1, 2, -1, 3, -1, 4, -1, 5, -1};
  expect_same(core_call(interleaved.data(), TAVRIK_FLOAT32, 5, 1, 2, 10, labels, 2, 0, 1),
              library_call({1, 2, 3, 4, 5}, labels, 2, 1));
}

// Missing values left out: each variable's results are the library's on
// that variable's present items, and counts are per group and variable.
TEST(HostDefault, MissingValuesLeftOutPerVariable) {
  std::mt19937_64 rng(5);
  const int m = 5000, n = 20, k = 6;
  std::vector<float> x(static_cast<std::size_t>(m) * n);
  std::normal_distribution<float> normal(10.0f, 2.0f);
  for (float &v : x) v = normal(rng);
  for (int j : {0, 7, 19})
    for (int t = 0; t < 30; ++t) x[static_cast<std::size_t>(j) * m + rng() % m] = std::nanf("");
  // Infinities of both signs give a NaN sum without a NaN value.
  x[3 * m + 1] = HUGE_VALF;
  x[3 * m + 2] = -HUGE_VALF;
  std::vector<std::int32_t> labels(m);
  for (auto &l : labels) l = static_cast<std::int32_t>(1 + rng() % k);
  // The same values in C order (rows summed where they lie) and as float64.
  std::vector<float> c(x.size());
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) c[static_cast<std::size_t>(i) * n + j] = x[static_cast<std::size_t>(j) * m + i];
  std::vector<double> c64(c.begin(), c.end());
  for (int layout = 0; layout < 3; ++layout)
  for (int threads : {1, 4}) {
    Results got = layout == 0 ? core_call(x.data(), TAVRIK_FLOAT32, m, n, 1, m, labels, k, 1, threads)
                  : layout == 1 ? core_call(c.data(), TAVRIK_FLOAT32, m, n, n, 1, labels, k, 1, threads)
                                : core_call(c64.data(), TAVRIK_FLOAT64, m, n, n, 1, labels, k, 1, threads);
    for (int j = 0; j < n; ++j) {
      std::vector<float> col(x.begin() + j * m, x.begin() + (j + 1) * m);
      std::vector<std::int32_t> present(labels);
      for (int i = 0; i < m; ++i)
        if (std::isnan(col[i])) present[i] = 0;
      Results want = library_call(col, present, k, 1);
      SCOPED_TRACE(testing::Message() << "variable " << j << ", layout " << layout << ", "
                                      << threads << " threads");
      EXPECT_TRUE(same_array("counts", got.counts.data() + j * k, want.counts.data(), k));
      EXPECT_TRUE(same_array("means", got.means.data() + j * k, want.means.data(), k));
      EXPECT_TRUE(same_array("vars", got.vars.data() + j * k, want.vars.data(), k));
    }
  }
}

// Labels outside 1..k are found, whether the library's counts vouch for
// them or a pass reads them, in every mode.
TEST(HostDefault, LabelsOutsideTheGroupsAreFound) {
  const std::int64_t m = 3 << 20;
  std::vector<float> x(m, 1.5f);
  x[11] = std::nanf("");
  const std::int32_t k = 1 << 16;
  std::vector<std::int32_t> labels(m);
  for (std::int64_t i = 0; i < m; ++i) labels[i] = static_cast<std::int32_t>(1 + i % k);
  for (int accurate : {0, 1})
    for (int skip : {0, 1})
      for (int threads : {1, 4})
        for (std::int32_t bad : {std::int32_t{0}, k + 1, std::int32_t{1}}) {
          SCOPED_TRACE(testing::Message() << "accurate " << accurate << ", skip " << skip
                                          << ", threads " << threads << ", label " << bad);
          labels[777] = bad;
          CoreResults r = CoreCall()
                              .fortran(x, m, 1)
                              .labels(labels.data(), TAVRIK_INT32, m, k)
                              .accurate(accurate)
                              .skip(skip)
                              .threads(threads)
                              .group_stats();
          EXPECT_EQ(r.status, bad == 1 ? TAVRIK_OK : TAVRIK_LABEL_OUT_OF_RANGE) << r.message;
          EXPECT_EQ(r.position, bad == 1 ? -1 : 777);
        }
}

TEST(HostDefault, CountsWithoutVariablesAndNothingWithoutGroups) {
  std::vector<std::int32_t> labels = {2, 2, 1, 0, 3};
  float unused = 0;
  CoreResults r = CoreCall().dense(&unused, TAVRIK_FLOAT32, 5, 0, 1, 5).checked(labels, 3).group_stats();
  ASSERT_EQ(r.status, TAVRIK_OK) << r.message;
  EXPECT_EQ(r.counts, (std::vector<std::int32_t>{1, 2, 1}));
  std::vector<std::int32_t> none = {0, 0};
  r = CoreCall().dense(&unused, TAVRIK_FLOAT32, 2, 1, 1, 2).checked(none, 0).group_stats();
  EXPECT_EQ(r.status, TAVRIK_OK) << r.message;
  EXPECT_EQ(r.groups, 0);
  r = CoreCall().dense(&unused, 99, 2, 1, 1, 2).checked(none, 1).group_stats();
  EXPECT_EQ(r.status, TAVRIK_BAD_ARGUMENT);
}

// nullsum is not told the length of the sums: a label past it is left out
// by the core, and blocks of items change no bit.
TEST(HostDefault, LabelledSumsAreTheLibrarysAndStayInTheirArray) {
  std::mt19937_64 rng(3);
  const int m = 200000, k = 50;
  std::vector<double> values(m);
  std::vector<std::int32_t> labels(m);
  for (int i = 0; i < m; ++i) {
    values[i] = static_cast<double>(rng() % 100000) / 7.0;
    labels[i] = static_cast<std::int32_t>(1 + rng() % k);
  }
  std::vector<float> single(values.begin(), values.end());
  std::vector<float> want(k);
  tavrik_library().nullsum(single.data(), labels.data(), &m, nullptr, want.data());
  CoreResults got = CoreCall()
                        .dense(values.data(), TAVRIK_FLOAT64, m, 1, 1, m)
                        .checked(labels, k)
                        .labelled_sums();
  ASSERT_EQ(got.status, TAVRIK_OK) << got.message;
  EXPECT_TRUE(same_vector("sums", got.sums, want));
  // Labels past the sums, left out (as checked labels may hold them).
  std::vector<std::int32_t> wide(labels);
  wide[17] = k + 1;
  wide[18] = 1 << 30;
  CoreCall past;
  past.dense(values.data(), TAVRIK_FLOAT64, m, 1, 1, m).checked(labels, k);
  past.raw().labels.values = wide.data();
  got = past.labelled_sums();
  ASSERT_EQ(got.status, TAVRIK_OK) << got.message;
  std::vector<std::int32_t> left_out(wide);
  left_out[17] = left_out[18] = 0;
  std::vector<float> want_left_out(k);
  tavrik_library().nullsum(single.data(), left_out.data(), &m, nullptr, want_left_out.data());
  EXPECT_TRUE(same_vector("sums", got.sums, want_left_out));
}

}  // namespace
