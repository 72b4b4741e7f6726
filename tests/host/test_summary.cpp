// Group summaries against a plain reference on the dense float64 matrix
// (sums in item order, values above the threshold, medians as numpy gives
// them), on every layout, with the hard cases in the data: empty groups and
// groups of one, ties and even counts, negative values and thresholds,
// stored zeros, NaN values, items left out. And keys combined.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core_call.h"

namespace {

// Means and variances are absent because the reference does not compute them; a run can add them
// through its `more` argument.
constexpr int kAll = TAVRIK_STAT_COUNT | TAVRIK_STAT_SUM | TAVRIK_STAT_DETECTED |
                     TAVRIK_STAT_FRACTION | TAVRIK_STAT_MEDIAN;

// The reference's results. All but the counts have one cell per group and variable, at j * k + g;
// the counts do so only when NaN values are skipped, and otherwise hold one number per group.
struct Summary {
  std::vector<std::int32_t> counts, detected;
  std::vector<double> sums, fractions, medians;
};

// Takes its values by copy, since it removes and sorts them. {3, 1, 2} gives 2, and {1, 2, 4, 8}
// gives (2 + 4) / 2 = 3.
double numpy_median(std::vector<double> v, bool skip) {
  // Without skipping, one NaN makes the whole median NaN. The NaN values must be gone before the
  // sort, because they have no place in the order that std::sort requires.
  if (!skip && std::any_of(v.begin(), v.end(), [](double x) { return std::isnan(x); })) return NAN;
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
  // Reached by a group of no items, and by one whose values are all NaN and skipped.
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// x: m x n, Fortran order; labels 1..k, others left out.
Summary reference(const std::vector<double> &x, const std::vector<std::int32_t> &labels, int k,
                  std::int64_t n, bool skip, double threshold) {
  const std::int64_t m = static_cast<std::int64_t>(labels.size());
  Summary r;
  // Skipping NaN makes the count depend on the variable, so there is one per cell; otherwise one
  // per group is enough.
  r.counts.assign(skip ? k * n : k, 0);
  const std::size_t cells = static_cast<std::size_t>(k * n);
  r.detected.assign(cells, 0);
  r.sums.assign(cells, 0.0);
  r.fractions.assign(cells, 0.0);
  r.medians.assign(cells, 0.0);
  for (std::int64_t j = 0; j < n; ++j)
    for (int g = 0; g < k; ++g) {
      std::vector<double> values;
      double sum = 0;
      std::int32_t count = 0, detected = 0;
      for (std::int64_t i = 0; i < m; ++i) {
        // Label 0, or one above k, equals no g + 1 and so drops out of every group.
        if (labels[i] != g + 1) continue;
        const double v = x[j * m + i];
        // Added before the NaN test, so that numpy_median applies its own rule for NaN.
        values.push_back(v);
        if (skip && std::isnan(v)) continue;
        // When NaN is not skipped it comes through here: the sum turns NaN and the item is
        // counted, but it is not detected, as NaN > threshold is false. Adding in item order fixes
        // the rounding that the results are held to.
        sum += v;
        ++count;
        detected += v > threshold;
      }
      // Groups vary fastest: with k = 6, group index 3 of variable 2 is cell 2 * 6 + 3 = 15.
      const std::size_t c = static_cast<std::size_t>(j * k + g);
      if (skip) r.counts[c] = count;
      // The count is the same for each variable here, so the first one records it.
      if (!skip && j == 0) r.counts[g] = count;
      r.sums[c] = sum;
      r.detected[c] = detected;
      // A group with nothing counted has no fraction, so its cell is NaN, while its sum stays 0.0.
      r.fractions[c] = count > 0 ? static_cast<double>(detected) / count : NAN;
      r.medians[c] = numpy_median(values, skip);
    }
  return r;
}

// Bit for bit, so a sum of -0.0 does not pass for 0.0; NaN values match whatever their payload.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

void expect_summary(const CoreResults &got, const Summary &want, const std::string &how) {
  // Stops here on a failed call, before the loop indexes its results.
  ASSERT_EQ(got.status, TAVRIK_OK) << how << ": " << got.message;
  EXPECT_EQ(got.counts, want.counts) << how;
  EXPECT_EQ(got.detected, want.detected) << how;
  for (std::size_t c = 0; c < want.sums.size(); ++c) {
    EXPECT_TRUE(same_bits(got.cell_sums[c], want.sums[c])) << how << ": sum " << c << " " << got.cell_sums[c] << " " << want.sums[c];
    EXPECT_TRUE(same_bits(got.fractions[c], want.fractions[c])) << how << ": fraction " << c;
    EXPECT_TRUE(same_bits(got.medians[c], want.medians[c])) << how << ": median " << c << " " << got.medians[c] << " " << want.medians[c];
  }
}

// Counts-like data with ties, negative values, zeros (many), NaN values;
// 6 groups, group 5 of one item, group 6 of none, some items left out.
struct Fixture {
  static constexpr int k = 6;
  std::int64_t m = 203, n = 11;
  std::vector<std::int32_t> labels;
  std::vector<double> x;  // Fortran order
  Fixture() {
    std::mt19937_64 rng(5);
    labels.resize(static_cast<std::size_t>(m));
    // Draws labels 1 to 4 only; group 5 gets its one item just below, and group 6 stays empty.
    for (auto &l : labels) l = 1 + static_cast<std::int32_t>(rng() % 4);
    labels[17] = 5;
    labels[3] = labels[99] = 0;  // left out
    x.resize(static_cast<std::size_t>(m * n));
    // The first variables mostly distinct values (medians between two of
    // them), the others mostly zeros with ties.
    for (std::int64_t j = 0; j < n; ++j)
      for (std::int64_t i = 0; i < m; ++i) {
        const unsigned r = static_cast<unsigned>(rng() % 10);
        double &v = x[static_cast<std::size_t>(j * m + i)];
        if (j < 3) {
          // Multiples of 1/8 from -40 to 84.875, with about one value in ten forced to zero.
          v = r == 0 ? 0.0 : static_cast<double>(rng() % 1000) / 8 - 40;
        } else {
          // Six in ten are zero, three in ten are whole numbers from -2 to 4, and the rest are
          // quarters from 0 to 2. So few distinct values make many ties, and all of them are exact
          // in float32.
          v = r < 6 ? 0.0 : r < 9 ? static_cast<double>(rng() % 7) - 2.0 : 0.25 * static_cast<double>(rng() % 9);
        }
      }
    for (int t = 0; t < 12; ++t) x[rng() % x.size()] = NAN;
    // Must follow the NaN draws, which could have hit this place. It gives group 5 a real value in
    // the last variable, above every threshold tested.
    x[10 * m + 17] = 3.0;  // the single item's last value
  }
};

TEST(HostSummary, MatchesTheReferenceOnEveryLayout) {
  const Fixture f;
  const std::int64_t m = f.m, n = f.n;
  // C order, float32 (the values are exact in float32), and CSC / CSR of
  // the nonzero values (stored zeros kept where one is stored).
  std::vector<double> c64(static_cast<std::size_t>(m * n));
  for (std::int64_t i = 0; i < m; ++i)
    for (std::int64_t j = 0; j < n; ++j) c64[i * n + j] = f.x[j * m + i];
  // Keeps the Fortran order of x; only the type changes.
  std::vector<float> f32(f.x.begin(), f.x.end());
  std::vector<std::int64_t> csc_p{0}, csr_p{0};
  std::vector<std::int32_t> csc_i, csr_i;
  std::vector<double> csc_v, csr_v;
  // An entry is stored where it is not zero, and every fifth zero too.
  auto stored = [&](std::int64_t i, std::int64_t j) { return f.x[j * m + i] != 0.0 || (i + j) % 5 == 0; };
  // NaN is stored as well, because it compares unequal to 0.0. Going through the items in
  // ascending order leaves the indices of each variable sorted.
  for (std::int64_t j = 0; j < n; ++j) {
    for (std::int64_t i = 0; i < m; ++i)
      if (stored(i, j)) {
        csc_i.push_back(static_cast<std::int32_t>(i));
        csc_v.push_back(f.x[j * m + i]);
      }
    csc_p.push_back(static_cast<std::int64_t>(csc_i.size()));
  }
  for (std::int64_t i = 0; i < m; ++i) {
    for (std::int64_t j = 0; j < n; ++j)
      if (stored(i, j)) {
        csr_i.push_back(static_cast<std::int32_t>(j));
        csr_v.push_back(f.x[j * m + i]);
      }
    csr_p.push_back(static_cast<std::int64_t>(csr_i.size()));
  }
  // The matrix by variable is passed with 64-bit pointers and indices, the one by item with 32-bit
  // ones, so both index types are exercised.
  std::vector<std::int64_t> csc_i64(csc_i.begin(), csc_i.end());
  std::vector<std::int32_t> csr_p32(csr_p.begin(), csr_p.end());
  // The thresholds treat zeros differently: at 0.0 and 1.5 a zero is not detected, at -0.5 it is,
  // and then the zeros that are not stored must be counted as well.
  for (bool skip : {false, true})
    for (double threshold : {0.0, -0.5, 1.5}) {
      // One reference serves all the layouts below, so they are also held equal to one another.
      const Summary want = reference(f.x, f.labels, f.k, n, skip, threshold);
      const std::string how = std::string(skip ? "skipping, " : "") + "threshold " + std::to_string(threshold);
      // The call is taken by value, so these settings do not reach the caller's object. Statistics
      // in `more` are computed but not compared; they are there to change the path taken.
      auto run = [&](CoreCall c, int threads, int more = 0) {
        return c.checked(f.labels, f.k).skip(skip).threads(threads).summary(kAll | more, threshold);
      };
      // With the means and variances, sparse data's sums and values above
      // the threshold come from the moments' own pass.
      constexpr int kMoments = TAVRIK_STAT_MEAN | TAVRIK_STAT_VAR;
      // The moments' mode must not alter the sums, counts, fractions or medians, so both modes are
      // held to the same reference.
      for (bool accurate : {false, true}) {
        const std::string with = how + (accurate ? ", accurate moments" : ", moments");
        expect_summary(run(CoreCall().sparse(TAVRIK_BY_VARIABLE, m, n, csc_p.data(), csc_i64.data(), TAVRIK_INT64,
                                             static_cast<std::int64_t>(csc_v.size()), csc_v.data(), TAVRIK_FLOAT64)
                               .accurate(accurate), 2, kMoments),
                       want, with + ", by variable");
        expect_summary(run(CoreCall().sparse(TAVRIK_BY_ITEM, m, n, csr_p32.data(), csr_i.data(), TAVRIK_INT32,
                                             static_cast<std::int64_t>(csr_v.size()), csr_v.data(), TAVRIK_FLOAT64)
                               .accurate(accurate), 1, kMoments),
                       want, with + ", by item");
      }
      expect_summary(run(CoreCall().dense(f.x.data(), TAVRIK_FLOAT64, m, n, 1, m), 1), want, how + ", Fortran order");
      // The values survive float32 exactly, so the sums must still equal the double reference to
      // the last bit, whatever the number of threads.
      expect_summary(run(CoreCall().dense(f32.data(), TAVRIK_FLOAT32, m, n, 1, m), 3), want, how + ", float32, 3 threads");
      expect_summary(run(CoreCall().dense(c64.data(), TAVRIK_FLOAT64, m, n, n, 1), 2), want, how + ", C order");
      expect_summary(run(CoreCall().sparse(TAVRIK_BY_VARIABLE, m, n, csc_p.data(), csc_i64.data(), TAVRIK_INT64,
                                           static_cast<std::int64_t>(csc_v.size()), csc_v.data(), TAVRIK_FLOAT64), 2),
                     want, how + ", by variable");
      // Sums and values above the threshold alone take a plainer loop.
      const CoreResults plain =
          CoreCall()
              .sparse(TAVRIK_BY_VARIABLE, m, n, csc_p.data(), csc_i64.data(), TAVRIK_INT64,
                      static_cast<std::int64_t>(csc_v.size()), csc_v.data(), TAVRIK_FLOAT64)
              .checked(f.labels, f.k)
              .skip(skip)
              .summary(TAVRIK_STAT_SUM | TAVRIK_STAT_DETECTED, threshold);
      ASSERT_EQ(plain.status, TAVRIK_OK) << plain.message;
      // Only the two requested statistics are compared; medians and fractions were not asked for.
      EXPECT_EQ(plain.detected, want.detected) << how << ", by variable, sums alone";
      for (std::size_t c = 0; c < want.sums.size(); ++c)
        EXPECT_TRUE(same_bits(plain.cell_sums[c], want.sums[c])) << how << ", by variable, sums alone: " << c;
      expect_summary(run(CoreCall().sparse(TAVRIK_BY_ITEM, m, n, csr_p32.data(), csr_i.data(), TAVRIK_INT32,
                                           static_cast<std::int64_t>(csr_v.size()), csr_v.data(), TAVRIK_FLOAT64), 1),
                     want, how + ", by item");
    }
}

// Means and variances are group_stats's bits; sums of integer counts stay
// exact far past float32's 2^24.
TEST(HostSummary, MomentsAreGroupStatsAndSumsAreExact) {
  const Fixture f;
  std::vector<float> f32(f.x.begin(), f.x.end());
  for (bool accurate : {false, true}) {
    CoreCall c;
    // Skipping NaN gives each cell its own count, so the comparison of counts covers every group
    // in every variable.
    c.dense(f32.data(), TAVRIK_FLOAT32, f.m, f.n, 1, f.m).checked(f.labels, f.k).skip().accurate(accurate);
    const CoreResults stats = c.group_stats();
    const CoreResults summary = c.summary(TAVRIK_STAT_MEAN | TAVRIK_STAT_VAR | TAVRIK_STAT_SUM);
    ASSERT_EQ(summary.status, TAVRIK_OK) << summary.message;
    EXPECT_EQ(summary.counts, stats.counts);
    // The accurate mode's moments are read as doubles and the default mode's as floats, hence the
    // 8 and 4 bytes per value. memcmp is stricter than same_bits: even the payload of a NaN has to
    // agree.
    if (accurate) {
      EXPECT_EQ(0, std::memcmp(summary.means64.data(), stats.means64.data(), 8 * stats.means64.size()));
      EXPECT_EQ(0, std::memcmp(summary.vars64.data(), stats.vars64.data(), 8 * stats.vars64.size()));
    } else {
      EXPECT_EQ(0, std::memcmp(summary.means.data(), stats.means.data(), 4 * stats.means.size()));
      EXPECT_EQ(0, std::memcmp(summary.vars.data(), stats.vars.data(), 4 * stats.vars.size()));
    }
  }
  // 3,000 items of 2^24 + 1 in one group: the sum is 3,000 (2^24 + 1) exactly.
  std::vector<double> big(3000, 16777217.0);
  std::vector<std::int32_t> one(3000, 1);
  const CoreResults r = CoreCall().dense(big.data(), TAVRIK_FLOAT64, 3000, 1, 1, 3000).labels(one.data(), TAVRIK_INT32, 3000, 1).summary(TAVRIK_STAT_SUM);
  ASSERT_EQ(r.status, TAVRIK_OK) << r.message;
  EXPECT_EQ(r.cell_sums[0], 3000.0 * 16777217.0);
}

TEST(HostSummary, RefusesWhatItCannotGive) {
  std::vector<double> x = {1, 2};
  std::vector<std::int32_t> labels = {1, 2};
  CoreCall c;
  c.dense(x.data(), TAVRIK_FLOAT64, 2, 1, 1, 2).labels(labels.data(), TAVRIK_INT32, 2, 2);
  // A mask with just bit 12 set must be refused as a bad argument.
  EXPECT_EQ(c.summary(1 << 12).status, TAVRIK_BAD_ARGUMENT);
  // Label 9 with two groups declared: the message has to give the position, counted from 0, and
  // the value found.
  std::vector<std::int32_t> stray = {1, 9};
  const CoreResults r = CoreCall().dense(x.data(), TAVRIK_FLOAT64, 2, 1, 1, 2).labels(stray.data(), TAVRIK_INT32, 2, 2).summary(TAVRIK_STAT_SUM);
  EXPECT_EQ(r.status, TAVRIK_LABEL_OUT_OF_RANGE);
  EXPECT_NE(r.message.find("labels[1] = 9"), std::string::npos) << r.message;
}

// Status and groups start at -1, so a field that the call did not fill shows up in the checks.
struct Combined {
  int status = -1;
  std::string message;
  std::vector<std::int32_t> labels, codes;
  std::int32_t groups = -1;
};

// The number of combinations is known only during the call, so the codes are sized here, from
// inside it. The vector belongs to the Combined behind `context`, which keeps the buffer alive
// after the call.
int keys_allocate(tavrik_keys *k) {
  auto *out = static_cast<Combined *>(k->context);
  out->codes.assign(static_cast<std::size_t>(k->groups) * static_cast<std::size_t>(k->nkeys), -1);
  k->codes = out->codes.data();
  return 0;
}

// Needs at least one key and one entry of `levels` for each; three names are listed below, so it
// takes at most three keys.
Combined combine(const std::vector<std::vector<std::int32_t>> &keys, const std::vector<std::int64_t> &levels,
                 bool drop) {
  Combined out;
  std::vector<tavrik_labels> d;
  for (std::size_t k = 0; k < keys.size(); ++k)
    d.push_back(tavrik_labels{keys[k].data(), TAVRIK_R_INT, nullptr, static_cast<std::int64_t>(keys[k].size()), levels[k]});
  // One label per item, sized before the call, unlike the codes.
  out.labels.assign(keys[0].size(), -1);
  const char *names[] = {"cluster", "sample", "batch"};
  tavrik_keys t{};
  t.keys = d.data();
  t.nkeys = static_cast<std::int32_t>(d.size());
  t.key_names = names;
  t.drop_missing = drop;
  t.labels = out.labels.data();
  t.allocate = keys_allocate;
  // keys_allocate casts this back to Combined, so it must point to exactly that type.
  t.context = &out;
  tavrik_error e;
  out.status = tavrik_combine_keys(&t, nullptr, &e);
  out.message = e.message;
  out.groups = t.groups;
  return out;
}

TEST(HostSummary, KeysCombineIntoTheCombinationsThatOccurInOrder) {
  // INT32_MIN is how R stores a missing integer, in line with the TAVRIK_R_INT type that combine()
  // passes.
  const std::int32_t na = INT32_MIN;
  const std::vector<std::vector<std::int32_t>> keys = {{2, 1, 2, 3, 1, 2, na}, {4, 1, 4, 2, 1, 1, 1}};
  // With scale 1 there are 3 * 4 = 12 possible combinations; with 2^22 there are 3 * 2^24, about
  // 50 million, of which four occur. Both must give the same answer.
  for (std::int64_t scale : {1, 1 << 22}) {  // a table of the codes, and sorting them
    SCOPED_TRACE(scale);
    const Combined c = combine(keys, {3, 4 * scale}, true);
    ASSERT_EQ(c.status, TAVRIK_OK) << c.message;
    // (1,1) (2,1) (2,4) (3,2): in the keys' order, first key slowest.
    EXPECT_EQ(c.groups, 4);
    // Item 0 is (2,4), the third combination, so its label is 3. The last item's first key is
    // missing, so it is dropped with label 0.
    EXPECT_EQ(c.labels, (std::vector<std::int32_t>{3, 1, 3, 4, 1, 2, 0}));
    // Codes count from 0 and lie combination by combination: (2,4), the third, is the pair 1, 3.
    EXPECT_EQ(c.codes, (std::vector<std::int32_t>{0, 0, 1, 0, 1, 3, 2, 1}));
  }
  // The same keys without dropping: the missing value is now an error, named by its key and its
  // position 6.
  const Combined refused = combine(keys, {3, 4}, false);
  EXPECT_EQ(refused.status, TAVRIK_LABEL_MISSING);
  EXPECT_NE(refused.message.find("cluster[6] is missing"), std::string::npos) << refused.message;
  // Dropping missing values does not excuse a stray one: 5 in a key of 4 levels is refused.
  const Combined outside = combine({{1, 2}, {1, 5}}, {2, 4}, true);
  EXPECT_EQ(outside.status, TAVRIK_LABEL_OUT_OF_RANGE);
  EXPECT_NE(outside.message.find("sample[1] = 5"), std::string::npos) << outside.message;
}

}  // namespace
