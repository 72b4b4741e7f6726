// The checked C++ header: results are the routine's, every misuse is refused
// before the routine runs.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "float_bits.h"
#include "tavrik.hpp"

namespace {

TEST(TavrikHpp, GroupStatsGivesMeansAndVariancesWithNaNForSmallGroups) {
  // Variable 0: group 1 holds 2, 4, 4, 4, 5, 5, 7, 9; group 2 one item; group 3 none.
  const std::vector<float> x = {2, 4, 4, 4, 5, 5, 7, 9, 1,
                                1, 1, 1, 1, 1, 1, 1, 1, 3};
  // x holds the nine items of variable 0, then the nine of variable 1. One label per item serves
  // both variables, so the ninth item is group 2's only member in each.
  const int labels[] = {1, 1, 1, 1, 1, 1, 1, 1, 2};
  const tavrik::GroupStats s = tavrik::group_stats(x, labels, 3, 2);
  EXPECT_EQ(s.counts, (std::vector<int>{8, 1, 0}));
  EXPECT_EQ(s.mean(1, 0), 5.0f);
  // The eight values sum to 40, so the mean is 5. The squared deviations are 9 + 1 + 1 + 1 + 0 + 0
  // + 4 + 16 = 32, divided by count - 1 = 7.
  EXPECT_EQ(s.variance(1, 0), static_cast<float>(32.0 / 7.0));
  EXPECT_EQ(s.mean(2, 0), 1.0f);
  EXPECT_TRUE(std::isnan(s.variance(2, 0)));  // the routine leaves 1*1 there
  // Group 3 has no items, so neither a mean nor a variance exists and both read as NaN.
  EXPECT_TRUE(std::isnan(s.mean(3, 0)));
  EXPECT_TRUE(std::isnan(s.variance(3, 0)));
  EXPECT_EQ(s.mean(1, 1), 1.0f);
  EXPECT_EQ(s.variance(1, 1), 0.0f);
  EXPECT_EQ(s.mean(2, 1), 3.0f);
  // Groups count from 1, variables from 0.
  EXPECT_THROW(s.mean(0, 1), std::out_of_range);
  // With three groups and two variables, group 4 and variable 2 are the first indices past the
  // upper ends.
  EXPECT_THROW(s.variance(4, 0), std::out_of_range);
  EXPECT_THROW(s.mean(1, 2), std::out_of_range);
}

// Runs the checked wrappers and the plain routines on identical inputs and compares the bits,
// first on arrays with earlier contents and then from zero.
TEST(TavrikHpp, CheckedCallsAreTheRoutinesBitForBitAndAccumulate) {
  std::mt19937 rng(7);
  std::normal_distribution<float> normal(1.0f, 3.0f);
  const int k = 5, n = 3, m = 257;
  std::vector<float> x(static_cast<std::size_t>(n * m));
  std::vector<int> labels(static_cast<std::size_t>(m));
  for (float &v : x) v = normal(rng);
  // The remainder is 0 to 4, so adding 1 gives the 1-based labels 1 to 5 that the checked calls
  // accept.
  for (int &g : labels) g = static_cast<int>(rng() % k) + 1;

  // Starting contents, as a second call on the same arrays sees them.
  std::vector<float> means(static_cast<std::size_t>(n * k), 0.5f), vars(means);
  // Nonzero starts show that the wrapper accumulates: one that cleared its arrays first would end
  // with each count 3 below the routine's.
  std::vector<int> counts(static_cast<std::size_t>(k), 3);
  // The copies have to be taken before the checked call, which updates means, vars and counts in
  // place.
  std::vector<float> want_means(means), want_vars(vars);
  std::vector<int> want_counts(counts);
  tavrik::group_mh(x, labels, k, n, means, vars, counts);
  GroupMH(x.data(), labels.data(), &k, &n, &m, want_means.data(), want_vars.data(),
          want_counts.data());
  EXPECT_EQ(counts, want_counts);
  EXPECT_TRUE(same_vector("means", means, want_means));
  EXPECT_TRUE(same_vector("vars", vars, want_vars));

  const tavrik::GroupStats s = tavrik::group_stats(x, labels, k, n);
  // group_stats takes no output arrays, so its reference is the plain routine run on zeroed ones.
  // These vectors are zero because they are sized without a fill value.
  std::vector<float> zero_means(static_cast<std::size_t>(n * k)), zero_vars(zero_means);
  std::vector<int> zero_counts(static_cast<std::size_t>(k));
  GroupMH(x.data(), labels.data(), &k, &n, &m, zero_means.data(), zero_vars.data(),
          zero_counts.data());
  EXPECT_EQ(s.counts, zero_counts);
  EXPECT_TRUE(same_vector("s.means", s.means, zero_means));
  // NaN replaces the variance only in groups too small to have one, so with larger groups the
  // routine's bits must come through unchanged.
  EXPECT_TRUE(same_vector("s.variances", s.variances, zero_vars));  // every count > 1

  std::vector<float> sums(static_cast<std::size_t>(k), 1.0f), want_sums(sums);
  // x holds 3 * 257 = 771 values. The view cuts it to the first 257, variable 0, to give one value
  // per label.
  tavrik::nullsum(tavrik::view<const float>(x.data(), labels.size()), labels, sums);
  nullsum(x.data(), labels.data(), &m, nullptr, want_sums.data());
  EXPECT_TRUE(same_vector("sums", sums, want_sums));
  // Label 1 receives 2 and label 2 receives 1.5 + 4 = 5.5, both exact in float.
  EXPECT_EQ(tavrik::labelled_sums(std::array<float, 3>{1.5f, 2, 4}, std::array<int, 3>{2, 1, 2}, 2),
            (std::vector<float>{2, 5.5f}));
}

// One call that must be refused. The loop in the test below runs it inside a try block and looks
// for message anywhere in the exception's text, so an entry may quote just the part that matters.
struct Misuse {
  const char *what;
  // The lambdas capture the test's local arrays by reference, so they may run only while that
  // test's scope is alive.
  std::function<void()> call;
  const char *message;  // a part of the exception's text
};

TEST(TavrikHpp, RefusesEveryMisuseBeforeCallingTheRoutine) {
  const std::vector<float> x4 = {1, 2, 3, 4};
  const std::vector<int> ok = {1, 2, 1, 2};
  // The 7s are a marker: a refused call that had already written to an output would leave some
  // other value behind.
  std::vector<float> means(2, 7.0f), vars(2, 7.0f), sums(2, 7.0f);
  std::vector<int> counts(2, 7);
  const int big = INT_MAX;
  // Sizes too large to allocate: these views are refused before any element is read.
  const tavrik::view<const int> many_labels(ok.data(), static_cast<std::size_t>(big) + 1);
  // INT_MAX items are still within the item limit, so this view gets past that check and reaches
  // the one on offsets.
  const tavrik::view<const int> max_labels(ok.data(), static_cast<std::size_t>(big));
  // The length equals nvar * items for nvar = 3, so the size check passes and the offset limit has
  // to refuse: (3 - 1) * 2147483647 = 4294967294.
  const tavrik::view<const float> x_for_max(x4.data(), 3 * static_cast<std::size_t>(big));

  // Some entries break more than one rule, so the expected text also fixes the order of the
  // checks. The oversized labels come with four values and nvar = 0, a length mismatch too, yet
  // the item limit must be the one reported. Likewise, of the labels 0, 1, 0, 1 the first bad one,
  // at index 0, is named.
  const std::vector<Misuse> misuses = {
      {"0-based labels", [&] { tavrik::group_stats(x4, std::vector<int>{0, 1, 0, 1}, 2, 1); },
       "group_stats: labels[0] = 0 is outside 1..ngroups=2 (labels are 1-based: add 1"},
      {"label above K", [&] { tavrik::group_mh(x4, std::vector<int>{1, 2, 3, 1}, 2, 1, means, vars, counts); },
       "group_mh: labels[2] = 3 is outside 1..ngroups=2"},
      {"negative label", [&] { tavrik::group_stats(x4, std::vector<int>{1, 1, 1, -4}, 2, 1); },
       "labels[3] = -4"},
      {"x too short", [&] { tavrik::group_stats(x4, ok, 2, 2); },
       "x has 4 elements, nvar * labels.size() = 8"},
      {"labels too short", [&] { tavrik::group_stats(x4, std::vector<int>{1, 2}, 2, 1); },
       "x has 4 elements, nvar * labels.size() = 2"},
      {"negative ngroups", [&] { tavrik::group_stats(x4, ok, -1, 1); }, "ngroups = -1 is negative"},
      {"negative nvar", [&] { tavrik::group_mh(x4, ok, 2, -1, means, vars, counts); },
       "nvar = -1 is negative"},
      {"means too short", [&] { tavrik::group_mh(x4, ok, 2, 1, tavrik::view<float>(means.data(), 1), vars, counts); },
       "means has 1 elements, nvar * ngroups = 2"},
      {"vars too long", [&] { tavrik::group_mh(x4, ok, 2, 1, means, std::vector<float>(3), counts); },
       "vars has 3 elements, nvar * ngroups = 2"},
      {"counts too short", [&] { tavrik::group_mh(x4, ok, 2, 1, means, vars, tavrik::view<int>(counts.data(), 1)); },
       "counts has 1 elements, ngroups = 2"},
      {"items beyond 32 bits", [&] { tavrik::group_stats(x4, many_labels, 2, 0); },
       "labels has 2147483648 items; the library takes at most 2147483647"},
      {"offsets beyond 32 bits", [&] { tavrik::group_stats(x_for_max, max_labels, 2, 3); },
       "(nvar - 1) * max(items, ngroups) = 4294967294 exceeds 2147483647"},
      {"nullsum label above sums", [&] { tavrik::nullsum(x4, std::vector<int>{1, 3, 1, 1}, sums); },
       "nullsum: labels[1] = 3 is outside 1..sums.size()=2"},
      {"nullsum label 0", [&] { tavrik::nullsum(x4, std::vector<int>{1, 1, 1, 0}, sums); },
       "labels[3] = 0 is outside 1..sums.size()=2 (labels are 1-based"},
      {"nullsum values too short", [&] { tavrik::nullsum(std::vector<float>{1}, ok, sums); },
       "values has 1 elements, labels.size() = 4"},
      {"labelled_sums label above nlabels", [&] { tavrik::labelled_sums(x4, ok, 1); },
       "labelled_sums: labels[1] = 2 is outside 1..nlabels=1"},
      {"labelled_sums negative nlabels", [&] { tavrik::labelled_sums(x4, ok, -2); },
       "nlabels = -2 is negative"},
      // Null data with elements: refused before anything is read or written.
      {"null x", [&] { tavrik::group_stats(tavrik::view<const float>(nullptr, 4), ok, 2, 1); },
       "group_stats: x is a null pointer with 4 elements"},
      {"null labels", [&] { tavrik::group_mh(x4, tavrik::view<const int>(nullptr, 4), 2, 1, means, vars, counts); },
       "group_mh: labels is a null pointer with 4 elements"},
      {"null means", [&] { tavrik::group_mh(x4, ok, 2, 1, tavrik::view<float>(nullptr, 2), vars, counts); },
       "group_mh: means is a null pointer with 2 elements"},
      {"null vars", [&] { tavrik::group_mh(x4, ok, 2, 1, means, tavrik::view<float>(nullptr, 2), counts); },
       "group_mh: vars is a null pointer with 2 elements"},
      {"null counts", [&] { tavrik::group_mh(x4, ok, 2, 1, means, vars, tavrik::view<int>(nullptr, 2)); },
       "group_mh: counts is a null pointer with 2 elements"},
      {"nullsum null values", [&] { tavrik::nullsum(tavrik::view<const float>(nullptr, 4), ok, sums); },
       "nullsum: values is a null pointer with 4 elements"},
      {"nullsum null labels", [&] { tavrik::nullsum(x4, tavrik::view<const int>(nullptr, 4), sums); },
       "nullsum: labels is a null pointer with 4 elements"},
      {"nullsum null sums", [&] { tavrik::nullsum(x4, ok, tavrik::view<float>(nullptr, 2)); },
       "nullsum: sums is a null pointer with 2 elements"},
      {"labelled_sums null values", [&] { tavrik::labelled_sums(tavrik::view<const float>(nullptr, 4), ok, 2); },
       "labelled_sums: values is a null pointer with 4 elements"},
      {"labelled_sums null labels", [&] { tavrik::labelled_sums(x4, tavrik::view<const int>(nullptr, 4), 2); },
       "labelled_sums: labels is a null pointer with 4 elements"},
  };
  for (const Misuse &misuse : misuses) {
    SCOPED_TRACE(misuse.what);
    // Only invalid_argument counts as a refusal. An exception of another type is not caught here
    // and ends the test as a failure, with the later entries not run.
    try {
      misuse.call();
      // Reached only when the call returned normally, so the misuse went through.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument &e) {
      EXPECT_NE(std::string(e.what()).find(misuse.message), std::string::npos) << e.what();
    }
    // The arrays are shared by all entries and never refilled, so a stray write shows here and
    // again after each later entry.
    EXPECT_EQ(means, std::vector<float>(2, 7.0f));
    EXPECT_EQ(vars, std::vector<float>(2, 7.0f));
    EXPECT_EQ(counts, std::vector<int>(2, 7));
    EXPECT_EQ(sums, std::vector<float>(2, 7.0f));
  }
}

// A null pointer is refused only when it comes with elements. With a length of zero it is a valid
// empty input, and every call here has to succeed.
TEST(TavrikHpp, AcceptsNullViewsWithoutElements) {
  const tavrik::view<const float> no_values;
  const tavrik::view<const int> no_labels;
  const tavrik::GroupStats s = tavrik::group_stats(no_values, no_labels, 2, 1);
  EXPECT_EQ(s.counts, (std::vector<int>{0, 0}));
  // No items means every count is 0, and the mean of an empty group is NaN, not 0.
  EXPECT_TRUE(std::isnan(s.mean(1, 0)));
  // No variables: only counts, of two groups, are touched.
  std::vector<int> counts(2, 5);
  // With nvar = 0 the required length of means and vars is 0 * 2 = 0, so empty views fit. There
  // are no items to count, so counts keep their 5s.
  tavrik::group_mh(no_values, no_labels, 2, 0, tavrik::view<float>(), tavrik::view<float>(), counts);
  EXPECT_EQ(counts, (std::vector<int>{5, 5}));
  std::vector<float> sums(2, 1.5f);
  // Adding nothing must leave the earlier sums in place, not reset them to zero.
  tavrik::nullsum(no_values, no_labels, sums);
  EXPECT_EQ(sums, (std::vector<float>{1.5f, 1.5f}));
  // labelled_sums returns a new vector, so with nothing to add both slots are 0, unlike the 1.5s
  // kept above.
  EXPECT_EQ(tavrik::labelled_sums(no_values, no_labels, 2), (std::vector<float>{0, 0}));
}

}  // namespace
