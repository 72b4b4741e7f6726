// The default mode on threads: a variable's items split by ranges of groups,
// each range one library call, give one call's results bit for bit, for
// every label pattern, and labelled sums the same. The items are enough, and
// most patterns' groups many enough, for the partition.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core_call.h"
#include "float_bits.h"

namespace {

// One label per item for k groups. A label may lie outside 1..k, as some of the last pattern's do
// on purpose.
struct Pattern {
  std::string name;
  std::int32_t k;
  std::vector<std::int32_t> labels;
};

// The fixed seed makes each call with the same m give the same labels, so the runs with 1 and 3
// variables see the same patterns. One generator feeds the random patterns in turn, so adding or
// moving one changes the labels of those drawn after it.
std::vector<Pattern> patterns(std::int64_t m) {
  std::mt19937_64 rng(26);
  std::vector<Pattern> all;
  auto make = [&](std::string name, std::int32_t k, auto label) {
    Pattern p{std::move(name), k, std::vector<std::int32_t>(static_cast<std::size_t>(m))};
    for (std::int64_t i = 0; i < m; ++i) p.labels[static_cast<std::size_t>(i)] = label(i);
    all.push_back(std::move(p));
  };
  make("random, 8 groups", 8, [&](std::int64_t) { return static_cast<std::int32_t>(1 + rng() % 8); });
  // Labels never fall as i grows: item 0 gets 1, and item m - 1 gets 1 + 99999 = 100000. The
  // product reaches about 2 * 10^11, so i must stay 64 bits wide.
  make("sorted, 10^5 groups", 100000,
       [&](std::int64_t i) { return static_cast<std::int32_t>(1 + i * 100000 / m); });
  make("10^6 groups", 1000000, [&](std::int64_t) { return static_cast<std::int32_t>(1 + rng() % 1000000); });
  // Nine draws in ten give label 3; the tenth takes a second draw spread over all 65536 groups. A
  // split by groups therefore leaves one range with most of the items.
  make("one group holds most", 1 << 16, [&](std::int64_t) {
    return static_cast<std::int32_t>(rng() % 10 ? 3 : 1 + rng() % (1 << 16));
  });
  make("out of range and left out", 1 << 16, [&](std::int64_t) {
    std::uint64_t r = rng() % 12;
    // Of the twelve values of r, nine give a label in 1..65536. The others give 0, 65537 and -4:
    // just below the range, just above it, and negative.
    return r == 9 ? 0 : r == 10 ? (1 << 16) + 1 : r == 11 ? -4 : static_cast<std::int32_t>(1 + rng() % (1 << 16));
  });
  return all;
}

TEST(HostThreads, OneCallsBitsForEveryPattern) {
  const std::int64_t m = (std::int64_t{1} << 21) + 4321;
  std::mt19937_64 rng(3);
  std::normal_distribution<double> normal(100.0, 5.0);
  for (std::int64_t n : {1, 3}) {
    std::vector<double> x(static_cast<std::size_t>(m * n));
    for (double &v : x) v = normal(rng);
    // Only the first variable gets NaNs, at items 0, 997, 1994 and so on, because i stops at m and
    // each variable fills m cells in a row. With three variables the other two have no missing
    // values.
    for (std::int64_t i = 0; i < m; i += 997) x[static_cast<std::size_t>(i)] = std::nan("");
    for (const Pattern &p : patterns(m)) {
      for (int skip : {0, 1}) {
        SCOPED_TRACE(testing::Message() << p.name << ", " << n << " variables, skip " << skip);
        auto call = [&](int threads) {
          CoreResults r = CoreCall()
                              .dense(x.data(), TAVRIK_FLOAT64, m, n, 1, m)
                              .checked(p.labels, p.k)
                              .skip(skip)
                              .threads(threads)
                              .group_stats();
          // EXPECT, not ASSERT, because ASSERT returns without a value and cannot be used in a
          // lambda that returns one. The caller goes on to compare whatever came back.
          EXPECT_EQ(r.status, TAVRIK_OK) << r.message;
          return r;
        };
        // The call on one thread is the yardstick: the test shows that the thread count does not
        // change the bits, not that the values are right.
        CoreResults one = call(1);
        for (int threads : {2, 3, 8}) {
          CoreResults t = call(threads);
          EXPECT_TRUE(same_vector("counts", t.counts, one.counts)) << threads;
          EXPECT_TRUE(same_vector("means", t.means, one.means)) << threads;
          EXPECT_TRUE(same_vector("vars", t.vars, one.vars)) << threads;
        }
        if (n == 1) {
          auto sums = [&](int threads) {
            return CoreCall()
                .dense(x.data(), TAVRIK_FLOAT64, m, 1, 1, m)
                .checked(p.labels, p.k)
                .skip(skip)
                .threads(threads)
                .labelled_sums();
          };
          // Labelled sums are compared for the single variable only, on one thread against eight.
          CoreResults s1 = sums(1), s8 = sums(8);
          ASSERT_EQ(s1.status, TAVRIK_OK) << s1.message;
          EXPECT_TRUE(same_vector("sums", s8.sums, s1.sums));
        }
      }
    }
  }
}

// Calls side by side on threads of the host's own share nothing but the
// recycled scratch (int64 labels narrowed into 8 MB of it), and give the
// results each gives alone.
TEST(HostThreads, CallsSideBySide) {
  // Narrowed to 4 bytes each, 2,000,000 labels fill the 8 MB of scratch.
  const std::int64_t m = 2000000;
  std::mt19937_64 rng(12);
  std::vector<float> x(static_cast<std::size_t>(m));
  std::vector<std::int64_t> labels(static_cast<std::size_t>(m));
  for (std::int64_t i = 0; i < m; ++i) {
    // Eighths from 0 to 124.875, which a float holds exactly. Values and labels take turns drawing
    // from one generator, so the order of these two lines fixes the data.
    x[static_cast<std::size_t>(i)] = static_cast<float>(rng() % 1000) / 8.0f;
    labels[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(1 + rng() % 50);
  }
  auto call = [&](bool accurate) {
    return CoreCall().fortran(x, m, 1).labels(labels.data(), TAVRIK_INT64, m, 50).accurate(accurate).group_stats();
  };
  // Both calls finish before any thread starts. Index 0 is the default mode and index 1 the
  // accurate one, matching t % 2 below.
  const CoreResults alone[2] = {call(false), call(true)};
  ASSERT_EQ(alone[0].status, TAVRIK_OK) << alone[0].message;
  std::vector<CoreResults> got(6);
  std::vector<std::thread> threads;
  // Even t runs the default mode and odd t the accurate one, three of each at once. t is captured
  // by value because the loop changes it; got has its full size already, so each thread writes an
  // element of its own that does not move. Results are read only after the joins.
  for (std::size_t t = 0; t < got.size(); ++t) threads.emplace_back([&, t] { got[t] = call(t % 2 == 1); });
  for (std::thread &t : threads) t.join();
  for (std::size_t t = 0; t < got.size(); ++t) {
    const CoreResults &want = alone[t % 2];
    EXPECT_EQ(got[t].status, TAVRIK_OK) << got[t].message;
    EXPECT_TRUE(same_vector("means", got[t].means, want.means) && same_vector("means", got[t].means64, want.means64)) << t;
    EXPECT_TRUE(same_vector("vars", got[t].vars, want.vars) && same_vector("vars", got[t].vars64, want.vars64)) << t;
  }
}

}  // namespace
