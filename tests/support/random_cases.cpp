/*
 * Builds random test inputs for grouped statistics and for labelled sums. The two case builders
 * draw labels first, then values, then any nonzero starting contents, and record the parameters in
 * a description. All draws come from the shared rng_, so a case depends on every draw made before
 * it, and reordering the steps changes the cases that follow.
 */
#include "random_cases.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <sstream>

namespace {
const char *name(LabelPattern p) {
  switch (p) {
    case LabelPattern::random: return "random";
    case LabelPattern::sorted: return "sorted";
    case LabelPattern::runs: return "runs";
    case LabelPattern::one_group: return "one_group";
    case LabelPattern::round_robin: return "round_robin";
    case LabelPattern::some_out_of_range: return "some_out_of_range";
  }
  // Reached only for a value that is none of the enumerators.
  return "?";
}
const char *name(ValueKind v) {
  switch (v) {
    case ValueKind::ordinary: return "ordinary";
    case ValueKind::large_mean: return "large_mean";
    case ValueKind::special: return "special";
    case ValueKind::small_integers: return "small_integers";
  }
  return "?";
}
const char *name(Start s) {
  switch (s) {
    case Start::zeros: return "zeros";
    case Start::random: return "random";
    case Start::counts_near_wrap: return "counts_near_wrap";
  }
  return "?";
}
}  // namespace

std::vector<int> CaseGenerator::labels(int m, int k, LabelPattern pattern) {
  std::vector<int> out(static_cast<std::size_t>(std::max(m, 0)));
  // A distribution over 1..0 would be invalid, so k of zero or less still draws label 1, which
  // then lies above k.
  const int groups = std::max(k, 1);
  std::uniform_int_distribution<int> group(1, groups);
  switch (pattern) {
    case LabelPattern::random:
      for (int &l : out) l = group(rng_);
      break;
    case LabelPattern::sorted:
      for (int &l : out) l = group(rng_);
      std::sort(out.begin(), out.end());
      break;
    case LabelPattern::runs: {
      std::uniform_int_distribution<int> run(1, 9);
      std::size_t i = 0;
      while (i < out.size()) {
        const int l = group(rng_);
        // The second condition cuts the last run short at the end of the array.
        for (int r = run(rng_); r > 0 && i < out.size(); --r) out[i++] = l;
      }
      break;
    }
    case LabelPattern::one_group:
      // The group is drawn once, before the fill, so all items share it.
      std::fill(out.begin(), out.end(), group(rng_));
      break;
    case LabelPattern::round_robin:
      // With three groups this gives 1, 2, 3, 1, 2 and so on.
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int>(i % groups) + 1;
      break;
    case LabelPattern::some_out_of_range: {
      // For k = 2 these are 0, -1, 3, INT_MIN, INT_MAX and -2: both neighbours of the valid range
      // and its extremes.
      const int bad[] = {0, -1, groups + 1, INT_MIN, INT_MAX, -groups};
      std::uniform_int_distribution<int> pick(0, 5), coin(0, 3);
      // One coin value in four picks a bad label, so about three quarters stay valid.
      for (int &l : out) l = coin(rng_) == 0 ? bad[pick(rng_)] : group(rng_);
      break;
    }
  }
  return out;
}

float CaseGenerator::value(ValueKind kind) {
  // A normal distribution may hold back a spare value; a local one drops it, so each result
  // depends on rng_ alone.
  std::normal_distribution<float> normal(0.0f, 1.0f);
  switch (kind) {
    case ValueKind::ordinary:
      return normal(rng_) * 10.0f;
    case ValueKind::large_mean:
      // Floats near 10000 are about 0.001 apart, so the spread of 0.01 covers only some ten steps.
      // Squares near 1e8 are 8 apart, which would swamp a variance of about 1e-4.
      return 1.0e4f + normal(rng_) * 1.0e-2f;
    case ValueKind::small_integers:
      return static_cast<float>(std::uniform_int_distribution<int>(-8, 8)(rng_));
    case ValueKind::special: {
      const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(),
                                -0.0f,
                                0.0f,
                                std::numeric_limits<float>::denorm_min(),
                                -3.0e-39f,
                                std::numeric_limits<float>::min(),
                                2.0e19f,   // square overflows single
                                -3.0e38f,
                                std::numeric_limits<float>::max(),
                                1.0e-23f};  // square underflows single
      // Draws 0 to 23: the lower half indexes the 12 specials and the rest gives ordinary values.
      // Both 12s must follow the length of the table.
      std::uniform_int_distribution<int> pick(0, 2 * 12 - 1);
      const int i = pick(rng_);
      return i < 12 ? specials[i] : normal(rng_);
    }
  }
  return 0.0f;
}

GroupCase CaseGenerator::group_case(int k, int n, int m, LabelPattern pattern, ValueKind kind,
                                    Start start) {
  GroupCase c;
  c.k = k;
  c.n = n;
  c.m = m;
  // Negative sizes are clamped for the arrays only; c.k, c.n and c.m keep the values as given.
  const std::size_t items = static_cast<std::size_t>(std::max(m, 0));
  const std::size_t groups = static_cast<std::size_t>(std::max(k, 0));
  const std::size_t vars = static_cast<std::size_t>(std::max(n, 0));
  c.labels = labels(m, k, pattern);
  c.x.resize(vars * items);
  for (float &v : c.x) v = value(kind);
  c.means.assign(vars * groups, 0.0f);
  c.vars.assign(vars * groups, 0.0f);
  c.counts.assign(groups, 0);
  // Zero starts draw nothing from rng_, so the choice of start also affects later cases.
  if (start != Start::zeros) {
    std::uniform_int_distribution<int> count(0, 5);
    for (float &v : c.means) v = value(ValueKind::ordinary);
    // A variance cannot be negative, so neither can its starting value.
    for (float &v : c.vars) v = std::fabs(value(ValueKind::ordinary));
    for (int &v : c.counts) v = count(rng_);
    // Counts become INT_MAX - 5 to INT_MAX: one starting at INT_MAX - 2 has room for two more
    // items, and a third passes the limit.
    if (start == Start::counts_near_wrap)
      for (int &v : c.counts) v = INT_MAX - v;
  }
  std::ostringstream d;
  d << "K=" << k << " N=" << n << " M=" << m << " labels=" << name(pattern)
    << " values=" << name(kind) << " start=" << name(start);
  c.description = d.str();
  return c;
}

SumCase CaseGenerator::sum_case(int n, int slots, LabelPattern pattern, ValueKind kind,
                                Start start) {
  SumCase c;
  c.n = n;
  c.slots = slots;
  // labels uses at least one group, so slots = 0 yields label 1, which the loop below turns into
  // 0. Zero and negative labels stay as they are.
  c.labels = labels(n, slots, pattern);
  // Labels above the array are the caller's duty: keep the large ones out.
  for (int &l : c.labels)
    if (l > slots) l = 0;
  c.values.resize(c.labels.size());
  for (float &v : c.values) v = value(kind);
  // slots must not be negative: the cast would turn it into a huge size.
  c.sums.assign(static_cast<std::size_t>(slots), 0.0f);
  if (start != Start::zeros)
    for (float &v : c.sums) v = value(ValueKind::ordinary);
  std::ostringstream d;
  d << "n=" << n << " slots=" << slots << " labels=" << name(pattern) << " values=" << name(kind)
    << " start=" << name(start);
  c.description = d.str();
  return c;
}
