// The library against the plain reference loops on many seeded random cases,
// compared bit for bit.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "float_bits.h"
#include "random_cases.h"
#include "reference.h"
#include "implementations.h"

namespace {

// Each test adds its own offset and traces the sum, so a failing run names the seed it used.
constexpr std::uint64_t kSeed = 20261222;

const LabelPattern kPatterns[] = {LabelPattern::random,    LabelPattern::sorted,
                                  LabelPattern::runs,      LabelPattern::one_group,
                                  LabelPattern::round_robin, LabelPattern::some_out_of_range};
const ValueKind kValues[] = {ValueKind::ordinary, ValueKind::large_mean, ValueKind::special,
                             ValueKind::small_integers};
const Start kStarts[] = {Start::zeros, Start::random, Start::counts_near_wrap};

class GroupMHDifferential : public ::testing::TestWithParam<Implementation> {};
class NullsumDifferential : public ::testing::TestWithParam<Implementation> {};

// Takes the case by value because both routines write into its arrays. The copy for the reference
// is made before either runs, so both start from the same contents. A failed ASSERT leaves only
// this function, so callers must check HasFatalFailure to stop.
void check_group_case(const Implementation &impl, GroupCase c) {
  GroupCase want = c;
  reference_group_mh(want.x.data(), want.labels.data(), want.k, want.n, want.m,
                     want.means.data(), want.vars.data(), want.counts.data());
  impl.group_mh(c.x.data(), c.labels.data(), &c.k, &c.n, &c.m, c.means.data(),
                            c.vars.data(), c.counts.data());
  ASSERT_TRUE(same_vector("counts", c.counts, want.counts)) << c.description;
  ASSERT_TRUE(same_vector("means", c.means, want.means)) << c.description;
  ASSERT_TRUE(same_vector("vars", c.vars, want.vars)) << c.description;
}

// Crosses 14 group counts, 13 variable counts and 20 item counts, 3640 cases in all, including
// zero and negative sizes. Pattern, values and start are drawn for each case instead of being
// crossed as well.
TEST_P(GroupMHDifferential, SmallAndAwkwardSizes) {
  SCOPED_TRACE(::testing::Message() << "seed " << kSeed);
  CaseGenerator gen(kSeed);
  const int ks[] = {-1, 0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 33, 100};
  const int ns[] = {-2, 0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17};
  const int ms[] = {-3, 0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 130};
  std::uniform_int_distribution<int> pick_pattern(0, 5), pick_value(0, 3), pick_start(0, 2);
  std::mt19937 choose(kSeed);
  for (int k : ks)
    for (int n : ns)
      for (int m : ms) {
        const GroupCase c =
            gen.group_case(k, n, m, kPatterns[pick_pattern(choose)], kValues[pick_value(choose)],
                           kStarts[pick_start(choose)]);
        check_group_case(GetParam(), c);
        if (HasFatalFailure()) return;
      }
}

// Crosses what the test above only samples, at one shape: 6 patterns, 4 kinds of values, 3 starts
// and 3 group counts make 216 cases. With 1000 groups for 1001 items, there is about one item per
// group.
TEST_P(GroupMHDifferential, EveryPatternValueAndStart) {
  SCOPED_TRACE(::testing::Message() << "seed " << kSeed + 1);
  CaseGenerator gen(kSeed + 1);
  for (LabelPattern p : kPatterns)
    for (ValueKind v : kValues)
      for (Start s : kStarts)
        for (int k : {1, 4, 1000}) {
          check_group_case(GetParam(), gen.group_case(k, 5, 1001, p, v, s));
          if (HasFatalFailure()) return;
        }
}

TEST_P(GroupMHDifferential, LargerShapes) {
  SCOPED_TRACE(::testing::Message() << "seed " << kSeed + 2);
  CaseGenerator gen(kSeed + 2);
  struct Shape { int k, n, m; };
  // Each shape stretches a different size: many variables, many items in few groups, two items per
  // group on average over 20000 groups, or far more variables than items.
  const Shape shapes[] = {{4, 300, 200}, {8, 1, 100003}, {1, 2, 50001}, {20000, 3, 40000},
                          {3, 1000, 7}, {64, 37, 999}};
  for (const Shape &s : shapes)
    for (LabelPattern p : {LabelPattern::random, LabelPattern::sorted,
                           LabelPattern::some_out_of_range}) {
      check_group_case(GetParam(), gen.group_case(s.k, s.n, s.m, p, ValueKind::ordinary, Start::random));
      if (HasFatalFailure()) return;
    }
}

// Works as check_group_case does, on a copy for each side; n may be zero or negative.
void check_sum_case(const Implementation &impl, SumCase c) {
  SumCase want = c;
  reference_nullsum(want.values.data(), want.labels.data(), want.n, want.sums.data());
  impl.nullsum(c.values.data(), c.labels.data(), &c.n, nullptr, c.sums.data());
  ASSERT_TRUE(same_vector("sums", c.sums, want.sums)) << c.description;
}

TEST_P(NullsumDifferential, ManyCases) {
  SCOPED_TRACE(::testing::Message() << "seed " << kSeed + 3);
  CaseGenerator gen(kSeed + 3);
  for (int slots : {1, 2, 3, 8, 17, 100, 5000})
    for (int n : {-1, 0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 65, 1000, 100001})
      for (LabelPattern p : kPatterns)
        for (ValueKind v : kValues) {
          // Odd n starts from random sums and even n from zeros. -1 counts as odd, since -1 % 2 is
          // -1 and so true.
          check_sum_case(GetParam(), gen.sum_case(n, slots, p, v, n % 2 ? Start::random : Start::zeros));
          if (HasFatalFailure()) return;
        }
}

// GoogleTest needs these names to be unique within a suite and made of letters, digits and
// underscores only, which binds whoever names an implementation.
std::string implementation_name(const ::testing::TestParamInfo<Implementation> &p) {
  return p.param.name;
}
INSTANTIATE_TEST_SUITE_P(All, GroupMHDifferential, ::testing::ValuesIn(implementations()),
                         implementation_name);
INSTANTIATE_TEST_SUITE_P(All, NullsumDifferential, ::testing::ValuesIn(implementations()),
                         implementation_name);

}  // namespace
