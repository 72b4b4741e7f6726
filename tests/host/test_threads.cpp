// The default mode on threads: a variable's items split by ranges of groups,
// each range one library call, give one call's results bit for bit, for
// every label pattern, and labelled sums the same.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "float_bits.h"
#include "tavrik_host.h"
#include "tavrik_library.h"

namespace {

struct Pattern {
  std::string name;
  std::int32_t k;
  std::vector<std::int32_t> labels;
};

std::vector<Pattern> patterns(std::int64_t m) {
  std::mt19937_64 rng(26);
  std::vector<Pattern> all;
  auto make = [&](std::string name, std::int32_t k, auto label) {
    Pattern p{std::move(name), k, std::vector<std::int32_t>(static_cast<std::size_t>(m))};
    for (std::int64_t i = 0; i < m; ++i) p.labels[static_cast<std::size_t>(i)] = label(i);
    all.push_back(std::move(p));
  };
  make("random, 8 groups", 8, [&](std::int64_t) { return static_cast<std::int32_t>(1 + rng() % 8); });
  make("sorted, 50 groups", 50, [&](std::int64_t i) { return static_cast<std::int32_t>(1 + i * 50 / m); });
  make("one group", 1, [&](std::int64_t) { return 1; });
  make("10^6 groups", 1000000, [&](std::int64_t) { return static_cast<std::int32_t>(1 + rng() % 1000000); });
  make("one group holds most", 16, [&](std::int64_t) {
    return static_cast<std::int32_t>(rng() % 10 ? 3 : 1 + rng() % 16);
  });
  make("out of range and left out", 9, [&](std::int64_t) {
    std::uint64_t r = rng() % 12;
    return r == 9 ? 0 : r == 10 ? 10 : r == 11 ? -4 : static_cast<std::int32_t>(1 + r);
  });
  return all;
}

TEST(HostThreads, OneCallsBitsForEveryPattern) {
  const std::int64_t m = 700000;
  std::mt19937_64 rng(3);
  std::normal_distribution<double> normal(100.0, 5.0);
  for (std::int64_t n : {1, 3}) {
    std::vector<double> x(static_cast<std::size_t>(m * n));
    for (double &v : x) v = normal(rng);
    for (std::int64_t i = 0; i < m; i += 997) x[static_cast<std::size_t>(i)] = std::nan("");
    for (const Pattern &p : patterns(m)) {
      for (int skip : {0, 1}) {
        SCOPED_TRACE(testing::Message() << p.name << ", " << n << " variables, skip " << skip);
        const std::size_t cells = static_cast<std::size_t>(p.k * n);
        std::vector<std::int32_t> c1(skip ? cells : static_cast<std::size_t>(p.k)), ct(c1.size());
        std::vector<float> m1(cells), v1(cells), mt(cells), vt(cells);
        auto call = [&](int threads, std::vector<std::int32_t> &c, std::vector<float> &mm,
                        std::vector<float> &vv) {
          ASSERT_EQ(tavrik_group_stats(tavrik_library().group_mh, x.data(), TAVRIK_FLOAT64, m, n, 1,
                                       m, p.labels.data(), p.k, 0, skip, threads, c.data(),
                                       mm.data(), vv.data()),
                    TAVRIK_HOST_OK);
        };
        call(1, c1, m1, v1);
        for (int threads : {2, 3, 8}) {
          call(threads, ct, mt, vt);
          EXPECT_TRUE(same_vector("counts", ct, c1)) << threads;
          EXPECT_TRUE(same_vector("means", mt, m1)) << threads;
          EXPECT_TRUE(same_vector("vars", vt, v1)) << threads;
        }
        if (n == 1) {
          std::vector<float> s1(static_cast<std::size_t>(p.k)), st(s1.size());
          ASSERT_EQ(tavrik_labelled_sums(tavrik_library().nullsum, nullptr, x.data(), TAVRIK_FLOAT64,
                                         m, 1, p.labels.data(), p.k, 0, skip, 1, s1.data()),
                    TAVRIK_HOST_OK);
          ASSERT_EQ(tavrik_labelled_sums(tavrik_library().nullsum, nullptr, x.data(), TAVRIK_FLOAT64,
                                         m, 1, p.labels.data(), p.k, 0, skip, 8, st.data()),
                    TAVRIK_HOST_OK);
          EXPECT_TRUE(same_vector("sums", st, s1));
        }
      }
    }
  }
}

}  // namespace
