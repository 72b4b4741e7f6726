// Small worked cases whose results are known by hand.
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "float_bits.h"
#include "implementations.h"
#include "tavrik_library.h"

namespace {

const float nan_f = std::numeric_limits<float>::quiet_NaN();

// Values lie variable by variable, and so do the results, with k cells for each variable. In
// "layout", the first variable is {1, 2} with labels {2, 1}, so its means are 2 for group 1 and 1
// for group 2.
struct GroupExample {
  std::string name;
  int k, n, m;
  std::vector<float> x;
  std::vector<int> labels;
  // On entry these hold sums and sums of squares, not means and variances; the call adds the items
  // and then finalises in place.
  std::vector<float> means, vars;  // starting contents
  std::vector<int> counts;
  std::vector<float> want_means, want_vars;
  std::vector<int> want_counts;
};

// Name the case, not its bytes, in test listings.
void PrintTo(const GroupExample &e, std::ostream *os) { *os << e.name; }

// The product of two floats is exact in double, so the result is rounded only once.
float single_square(float v) { return static_cast<float>(static_cast<double>(v) * v); }

// The variance is (sum of squares - count * mean^2) / (count - 1). In "eight_items" the sum is 40
// and the squares add up to 232, so the mean is 5 and the variance (232 - 8 * 25) / 7 = 32 / 7. A
// group with one item keeps its sum of squares, as the 3 and 9 in "no_items" show, and an empty
// group has a NaN mean.
std::vector<GroupExample> group_examples() {
  // Neither value is exact in binary. In "equal_inexact" rounding leaves a tiny negative variance,
  // which is expected as it comes and not raised to 0; 1.5f has an exact square and gives 0.
  const float v = 0.1f, p3 = 0.3f;
  return {
      {"layout", 2, 3, 2, {1, 2, 3, 4, 5, 6}, {2, 1}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0},
       {0, 0}, {2, 1, 4, 3, 6, 5}, {4, 1, 16, 9, 36, 25}, {1, 1}},
      {"two_items", 1, 1, 2, {1, 3}, {1, 1}, {0}, {0}, {0}, {2}, {2}, {2}},
      {"three_items", 1, 1, 3, {1, 2, 6}, {1, 1, 1}, {0}, {0}, {0}, {3}, {7}, {3}},
      {"eight_items", 1, 1, 8, {2, 4, 4, 4, 5, 5, 7, 9}, {1, 1, 1, 1, 1, 1, 1, 1}, {0}, {0}, {0},
       {5}, {4.5714287757873535f}, {8}},
      {"one_item_keeps_square", 1, 1, 1, {v}, {1}, {0}, {0}, {0}, {v}, {single_square(v)}, {1}},
      {"empty_group", 2, 1, 2, {1, 3}, {1, 1}, {0, 0}, {0, 0}, {0, 0}, {2, nan_f}, {2, 0}, {2, 0}},
      {"equal_exact", 1, 1, 2, {1.5f, 1.5f}, {1, 1}, {0}, {0}, {0}, {1.5f}, {0}, {2}},
      {"equal_inexact", 1, 1, 2, {p3, p3}, {1, 1}, {0}, {0}, {0}, {p3},
       {static_cast<float>(-7.152557657263969e-9)}, {2}},
      // Starting count 1, sum 2 and sum of squares 4, then items 1 and 3.
      {"starting_contents", 1, 1, 2, {1, 3}, {1, 1}, {2}, {4}, {1}, {2}, {1}, {3}},
      {"no_variables", 2, 0, 3, {}, {1, 2, 2}, {7, 7}, {7, 7}, {5, 0}, {7, 7}, {7, 7}, {6, 2}},
      {"negative_variables", 1, -1, 2, {}, {1, 1}, {7}, {7}, {0}, {7}, {7}, {2}},
      // No items: finalised from the starting contents alone.
      {"no_items", 2, 2, 0, {}, {}, {4, 5, 6, 8}, {10, 3, 20, 9}, {2, 1}, {2, 5, 3, 8},
       {2, 3, 2, 9}, {2, 1}},
      {"negative_items", 1, 1, -4, {}, {}, {6}, {20}, {3}, {2}, {4}, {3}},
      {"no_groups", 0, 1, 0, {}, {}, {}, {}, {}, {}, {}, {}},
      // Labels without a group are neither counted nor summed.
      {"labels_out_of_range", 2, 1, 7, {1, 100, 200, 300, 3, 400, 500},
       {1, 0, 3, -5, 2, INT_MIN, INT_MAX}, {0, 0}, {0, 0}, {0, 0}, {1, 3}, {1, 9}, {1, 1}},
      {"no_groups_with_items", 0, 1, 2, {1, 2}, {1, 0}, {}, {}, {}, {}, {}, {}},
      // A count at INT_MAX wraps to INT_MIN, and a non-positive count keeps
      // the sum of squares.
      {"count_wraps", 1, 1, 1, {2}, {1}, {0}, {0}, {INT_MAX}, {2.0f / static_cast<float>(INT_MIN)},
       {4}, {INT_MIN}},
  };
}

class GroupMHExample
    : public ::testing::TestWithParam<std::tuple<Implementation, GroupExample>> {};

// Works on a copy of the example, because the call overwrites its starting contents and GetParam
// returns a const reference.
TEST_P(GroupMHExample, GivesHandWorkedResult) {
  const Implementation &impl = std::get<0>(GetParam());
  GroupExample e = std::get<1>(GetParam());
  impl.group_mh(e.x.data(), e.labels.data(), &e.k, &e.n, &e.m, e.means.data(),
                            e.vars.data(), e.counts.data());
  EXPECT_TRUE(same_vector("counts", e.counts, e.want_counts));
  EXPECT_TRUE(same_vector("means", e.means, e.want_means));
  EXPECT_TRUE(same_vector("vars", e.vars, e.want_vars));
}

// Joins both names, as in "library_two_items", so example names must also be unique and keep to
// letters, digits and underscores.
template <typename Example>
std::string case_name(
    const ::testing::TestParamInfo<std::tuple<Implementation, Example>> &p) {
  return std::get<0>(p.param).name + "_" + std::get<1>(p.param).name;
}

INSTANTIATE_TEST_SUITE_P(Examples, GroupMHExample,
                         ::testing::Combine(::testing::ValuesIn(implementations()),
                                            ::testing::ValuesIn(group_examples())),
                         case_name<GroupExample>);

// The second call reads the first one's mean 2 and variance 2 as a sum and a sum of squares. The
// outcome is therefore not the statistics of the four items, whose mean would be 2, not 1.5.
TEST(GroupMH, SecondCallAccumulatesOntoFirst) {
  const float x[] = {1, 3};
  const int labels[] = {1, 1};
  const int k = 1, n = 1, m = 2;
  float mean = 0, var = 0;
  int count = 0;
  tavrik_library().group_mh(x, labels, &k, &n, &m, &mean, &var, &count);
  ASSERT_EQ(count, 2);
  ASSERT_EQ(mean, 2.0f);
  ASSERT_EQ(var, 2.0f);
  tavrik_library().group_mh(x, labels, &k, &n, &m, &mean, &var, &count);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(mean, 1.5f);  // (2 + 1 + 3) / 4
  EXPECT_EQ(var, 1.0f);   // (2 + 1 + 9 - 4 * 1.5^2) / 3
}

TEST(GroupMH, SizesAreNotWritten) {
  const float x[] = {1, 2};
  const int labels[] = {1, 1};
  // Not const, unlike in the test above, so the checks read back memory the call could have
  // changed.
  int k = 1, n = 1, m = 2;
  float mean = 0, var = 0;
  int count = 0;
  tavrik_library().group_mh(x, labels, &k, &n, &m, &mean, &var, &count);
  EXPECT_EQ(k, 1);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(m, 2);
}

// sums holds the starting contents, and label L adds to sums[L - 1]. The routine is given no
// number of slots, so an example's labels must not exceed the size of sums.
struct SumExample {
  std::string name;
  int n;
  std::vector<float> values;
  std::vector<int> labels;
  std::vector<float> sums, want;
};

void PrintTo(const SumExample &e, std::ostream *os) { *os << e.name; }

// The two order cases require adding in item order in single precision. Floats near 1e8 are 8
// apart, so 1e8f + 1 stays 1e8f and the sum ends at 0; with the large values cancelling first, the
// 1 survives. In "negative_zero_kept", -0.0 plus -0.0 is -0.0, so a stray +0.0 added to the slot
// would show.
std::vector<SumExample> sum_examples() {
  return {
      {"plain", 3, {1.5f, 2, 4}, {2, 1, 2}, {0, 0}, {2, 5.5f}},
      {"accumulates", 3, {1.5f, 2, 4}, {2, 1, 2}, {1, 1}, {3, 6.5f}},
      {"zero_count", 0, {1}, {1}, {7}, {7}},
      {"negative_count", -3, {1}, {1}, {7}, {7}},
      {"order_absorbs", 3, {1e8f, 1, -1e8f}, {1, 1, 1}, {0}, {0}},
      {"order_keeps", 3, {1e8f, -1e8f, 1}, {1, 1, 1}, {0}, {1}},
      {"labels_below_one", 4, {1, 2, 4, 8}, {0, -1, INT_MIN, 1}, {0}, {8}},
      {"negative_zero_kept", 1, {-0.0f}, {1}, {-0.0f}, {-0.0f}},
  };
}

class NullsumExample
    : public ::testing::TestWithParam<std::tuple<Implementation, SumExample>> {};

// The fourth argument is null here; the other back ends' wrappers ignore it.
TEST_P(NullsumExample, GivesHandWorkedResult) {
  const Implementation &impl = std::get<0>(GetParam());
  SumExample e = std::get<1>(GetParam());
  impl.nullsum(e.values.data(), e.labels.data(), &e.n, nullptr, e.sums.data());
  EXPECT_TRUE(same_vector("sums", e.sums, e.want));
}

INSTANTIATE_TEST_SUITE_P(Examples, NullsumExample,
                         ::testing::Combine(::testing::ValuesIn(implementations()),
                                            ::testing::ValuesIn(sum_examples())),
                         case_name<SumExample>);

}  // namespace
