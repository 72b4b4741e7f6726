// The host core's accurate mode against float64 two-pass results on the same
// data, on the data where single precision fails: groups at different
// levels, a large mean beside a small spread, many tiny groups, an outlier
// first, float64 input finer than single precision, millions of items. And
// its results depend on the data only.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core_call.h"

namespace {

struct Stats {
  std::vector<std::int32_t> counts;
  std::vector<double> means, vars;
};

// Float64 two-pass results of x (m items x n, Fortran order).
Stats two_pass(const std::vector<double> &x, const std::vector<std::int32_t> &labels, int k,
               int n) {
  std::size_t m = labels.size();
  Stats s{std::vector<std::int32_t>(static_cast<std::size_t>(k)),
          std::vector<double>(static_cast<std::size_t>(k) * n),
          std::vector<double>(static_cast<std::size_t>(k) * n)};
  for (std::int32_t l : labels)
    if (l >= 1) ++s.counts[l - 1];
  for (int j = 0; j < n; ++j) {
    std::vector<double> sum(k), dev(k);
    for (std::size_t i = 0; i < m; ++i)
      if (labels[i] >= 1) sum[labels[i] - 1] += x[j * m + i];
    for (int g = 0; g < k; ++g) s.means[j * k + g] = sum[g] / s.counts[g];
    // The mean corrected by the mean deviation from it: the sum's own
    // rounding is below 1e-6 standard deviations only where the spread is
    // not far below double precision's resolution at the mean.
    std::vector<double> off(k);
    for (std::size_t i = 0; i < m; ++i)
      if (labels[i] >= 1) off[labels[i] - 1] += x[j * m + i] - s.means[j * k + labels[i] - 1];
    for (int g = 0; g < k; ++g) s.means[j * k + g] += off[g] / s.counts[g];
    for (std::size_t i = 0; i < m; ++i)
      if (labels[i] >= 1) {
        double d = x[j * m + i] - s.means[j * k + labels[i] - 1];
        dev[labels[i] - 1] += d * d;
      }
    for (int g = 0; g < k; ++g)
      s.vars[j * k + g] = s.counts[g] > 1 ? dev[g] / (s.counts[g] - 1) : std::nan("");
  }
  return s;
}

Stats accurate(const void *x, int type, std::int64_t m, std::int64_t n, std::int64_t is,
               std::int64_t js, const std::vector<std::int32_t> &labels, int k, int threads = 1,
               int skip = 0) {
  CoreResults r = CoreCall()
                      .dense(x, type, m, n, is, js)
                      .checked(labels, k)
                      .accurate()
                      .skip(skip)
                      .threads(threads)
                      .without_routines()  // the accurate mode needs none of the library's
                      .group_stats();
  EXPECT_EQ(r.status, TAVRIK_OK) << r.message;
  return Stats{r.counts, r.means64, r.vars64};
}

// The chunks' partials combined, as a host holding chunks of items does.
Stats combined(const std::vector<double> &partials, std::int64_t chunks, int k, std::int64_t n) {
  struct Into {
    static int allocate(tavrik_results *r) {
      Stats *s = static_cast<Stats *>(r->context);
      s->counts.assign(static_cast<std::size_t>(r->counts_length), -1);
      s->means.assign(static_cast<std::size_t>(r->groups * r->variables), -1);
      s->vars.assign(static_cast<std::size_t>(r->groups * r->variables), -1);
      r->counts = s->counts.data();
      r->means = s->means.data();
      r->variances = s->vars.data();
      return 0;
    }
  };
  Stats s;
  tavrik_results results{};
  results.type = TAVRIK_FLOAT64;
  results.no_variance = std::nan("");
  results.allocate = Into::allocate;
  results.context = &s;
  tavrik_options options{};
  options.threads = 1;
  tavrik_error e;
  EXPECT_EQ(tavrik_accurate_combine(partials.data(), chunks, k, n, &options, &results, &e),
            TAVRIK_OK)
      << e.message;
  return s;
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Largest relative variance error and largest mean error in standard
// deviations, over groups of two items or more.
void expect_accurate(const Stats &got, const Stats &want, double var_tol, double mean_tol) {
  ASSERT_EQ(got.counts, want.counts);
  double worst_var = 0, worst_mean = 0;
  for (std::size_t c = 0; c < want.means.size(); ++c) {
    if (!(want.vars[c] > 0)) continue;
    worst_var = std::max(worst_var, std::fabs(got.vars[c] - want.vars[c]) / want.vars[c]);
    worst_mean = std::max(worst_mean, std::fabs(got.means[c] - want.means[c]) / std::sqrt(want.vars[c]));
  }
  EXPECT_LE(worst_var, var_tol);
  EXPECT_LE(worst_mean, mean_tol);
}

struct Data {
  std::string name;
  std::vector<double> x;  // Fortran order; float32 values unless wide
  std::vector<std::int32_t> labels;
  int k, n;
  bool wide;              // float64 values, not single-precision ones
  double var_tol = 1e-5;
};

// One data set per kind of data where single precision fails.
std::vector<Data> hard_data() {
  std::mt19937_64 rng(2027);
  std::normal_distribution<double> normal(0.0, 1.0);
  auto single = [](double v) { return static_cast<double>(static_cast<float>(v)); };
  std::vector<Data> all;
  {
    // Two groups at different levels: N(0, 1) and N(1000, 0.1); sorted, then shuffled.
    Data d{"two levels, sorted", {}, {}, 2, 1, false};
    for (int i = 0; i < 20000; ++i) {
      bool second = i >= 10000;
      d.labels.push_back(second ? 2 : 1);
      d.x.push_back(single(second ? 1000 + 0.1 * normal(rng) : normal(rng)));
    }
    all.push_back(d);
    std::vector<std::size_t> order(d.labels.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    Data s{"two levels, shuffled", {}, {}, 2, 1, false};
    for (std::size_t i : order) {
      s.labels.push_back(d.labels[i]);
      s.x.push_back(d.x[i]);
    }
    all.push_back(s);
  }
  {
    // Six groups at levels spread over +-10^4, three variables.
    Data d{"six levels far apart", {}, {}, 6, 3, false};
    const double level[] = {-1e4, -3e3, 0.5, 40, 2.5e3, 1e4};
    const int m = 30000;
    for (int i = 0; i < m; ++i) d.labels.push_back(static_cast<std::int32_t>(1 + rng() % 6));
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < m; ++i) d.x.push_back(single(level[d.labels[i] - 1] * (j + 1) + (0.01 + j) * normal(rng)));
    all.push_back(d);
  }
  {
    // 50,000 groups of 4 items, each at its own level, shuffled.
    Data d{"many tiny groups", {}, {}, 50000, 1, false};
    std::vector<double> level(50000);
    for (double &l : level) l = 2e4 * (static_cast<double>(rng() % 1000000) / 1e6 - 0.5);
    for (int g = 0; g < 50000; ++g)
      for (int t = 0; t < 4; ++t) d.labels.push_back(g + 1);
    std::shuffle(d.labels.begin(), d.labels.end(), rng);
    for (std::int32_t l : d.labels) d.x.push_back(single(level[l - 1] + 0.01 * normal(rng)));
    all.push_back(d);
  }
  {
    Data d{"large mean, small spread", {}, {}, 4, 2, false};
    for (int i = 0; i < 200000; ++i) d.labels.push_back(static_cast<std::int32_t>(1 + rng() % 4));
    for (int i = 0; i < 400000; ++i) d.x.push_back(single(1e4 + 0.01 * normal(rng)));
    all.push_back(d);
  }
  {
    // Each group's first item far out.
    Data d{"an outlier first", {}, {}, 3, 1, false};
    d.var_tol = 1e-4;
    for (int i = 0; i < 30000; ++i) {
      d.labels.push_back(static_cast<std::int32_t>(1 + i % 3));
      d.x.push_back(single(i < 3 ? 1e6 : 5 + normal(rng)));
    }
    all.push_back(d);
  }
  {
    // Doubles whose spread is below single precision's resolution at the mean.
    Data d{"float64 finer than single", {}, {}, 3, 1, true};
    for (int i = 0; i < 100000; ++i) {
      d.labels.push_back(static_cast<std::int32_t>(1 + rng() % 3));
      d.x.push_back(1e4 * d.labels.back() + 1e-5 * normal(rng));
    }
    all.push_back(d);
  }
  {
    // Mean / sd 10^13: one group of a block's 4,096 values.
    Data d{"float64 at 10^7, spread 10^-6", {}, {}, 1, 1, true};
    for (int i = 0; i < 4096; ++i) {
      d.labels.push_back(1);
      d.x.push_back(1e7 + 1e-6 * normal(rng));
    }
    all.push_back(d);
  }
  {
    Data d{"millions of items", {}, {}, 8, 1, false};
    for (int i = 0; i < 4000000; ++i) {
      d.labels.push_back(static_cast<std::int32_t>(1 + rng() % 8));
      d.x.push_back(single(100 + d.labels.back() + normal(rng)));
    }
    all.push_back(d);
  }
  {
    // Where one reference per variable made a variance negative.
    Data d{"close levels", {1000, 1000.5, 1001, 0.001, 0.002}, {1, 1, 1, 2, 2}, 2, 1, false};
    for (double &v : d.x) v = single(v);
    all.push_back(d);
  }
  return all;
}

TEST(HostAccurate, MeetsItsTargetsOnHardData) {
  for (const Data &d : hard_data()) {
    SCOPED_TRACE(d.name);
    std::int64_t m = static_cast<std::int64_t>(d.labels.size());
    Stats want = two_pass(d.x, d.labels, d.k, d.n);
    if (d.wide) {
      expect_accurate(accurate(d.x.data(), TAVRIK_FLOAT64, m, d.n, 1, m, d.labels, d.k), want,
                      d.var_tol, 1e-6);
    } else {
      std::vector<float> x(d.x.begin(), d.x.end());
      expect_accurate(accurate(x.data(), TAVRIK_FLOAT32, m, d.n, 1, m, d.labels, d.k), want,
                      d.var_tol, 1e-6);
    }
  }
}

// Threads, layout and the element type of the same values change no bit.
TEST(HostAccurate, ResultsDependOnTheDataOnly) {
  std::mt19937_64 rng(8);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (int k : {5, 3000}) {
    SCOPED_TRACE(testing::Message() << k << " groups");
    const std::int64_t m = 700000, n = 3;
    std::vector<std::int32_t> labels(m);
    for (auto &l : labels) l = static_cast<std::int32_t>(rng() % (k + 1));
    std::vector<float> f(m * n), c(m * n);
    for (std::int64_t j = 0; j < n; ++j)
      for (std::int64_t i = 0; i < m; ++i) {
        float v = static_cast<float>(static_cast<double>(50 * j + (labels[i] % 7) * 10) + normal(rng));
        f[j * m + i] = v;
        c[i * n + j] = v;
      }
    std::vector<double> wide(f.begin(), f.end());
    Stats one = accurate(f.data(), TAVRIK_FLOAT32, m, n, 1, m, labels, k, 1);
    for (int threads : {2, 7}) {
      Stats t = accurate(f.data(), TAVRIK_FLOAT32, m, n, 1, m, labels, k, threads);
      EXPECT_TRUE(same_bits(t.means, one.means) && same_bits(t.vars, one.vars)) << threads;
    }
    Stats cs = accurate(c.data(), TAVRIK_FLOAT32, m, n, n, 1, labels, k, 3);
    Stats ws = accurate(wide.data(), TAVRIK_FLOAT64, m, n, 1, m, labels, k, 2);
    EXPECT_TRUE(same_bits(cs.means, one.means) && same_bits(cs.vars, one.vars));
    EXPECT_TRUE(same_bits(ws.means, one.means) && same_bits(ws.vars, one.vars));
    EXPECT_EQ(cs.counts, one.counts);

    // In parts, as a host holding chunks of items computes them.
    std::int64_t chunk = tavrik_accurate_chunk_items(k);
    std::int64_t chunks = (m + chunk - 1) / chunk;
    ASSERT_GE(chunks, 2);
    std::vector<double> partials(static_cast<std::size_t>(chunks * 3 * k * n));
    for (std::int64_t c0 = 0; c0 < chunks; c0 += 2) {
      std::int64_t i0 = c0 * chunk, i1 = std::min(m, (c0 + 2) * chunk);
      std::vector<std::int32_t> part(labels.begin() + i0, labels.begin() + i1);
      CoreCall call;
      call.dense(f.data() + i0, TAVRIK_FLOAT32, i1 - i0, n, 1, m).checked(part, k).threads(2);
      tavrik_error e;
      ASSERT_EQ(tavrik_accurate_partials(&call.raw(), partials.data() + c0 * 3 * k * n, &e),
                TAVRIK_OK)
          << e.message;
    }
    Stats parts = combined(partials, chunks, k, n);
    EXPECT_TRUE(same_bits(parts.means, one.means) && same_bits(parts.vars, one.vars));
    EXPECT_EQ(parts.counts, one.counts);
  }
}

// The accurate mode's arithmetic, each operation rounded by itself: for
// each chunk of tavrik_accurate_chunk_items and each block of 4,096 items
// in it, each cell's values in item order less its shift (its first value
// in the block, where finite, else 0), their sum in one chain, the offset
// a = sum / n, the sum of ((x - shift) - a)^2 in one chain, the mean
// shift + a; merged block after block into the chunk, the chunks pairwise
// in a fixed tree. Its bits are the core's, whatever the layout.
struct Cell {
  double n = 0, mean = 0, m2 = 0;
};

void reference_merge(Cell &a, const Cell &b) {
  if (b.n == 0) return;
  if (a.n == 0) {
    a = b;
    return;
  }
  volatile double n = a.n + b.n, w = b.n / n, d = b.mean - a.mean;
  if (std::isfinite(d)) {
    volatile double dw = d * w;
    a.mean = a.mean + dw;
  } else {
    volatile double l = a.mean * (a.n / n), r = b.mean * w;
    a.mean = l + r;
  }
  volatile double q = a.m2 + b.m2, dd = d * d, naw = a.n * w, extra = dd * naw;
  a.m2 = q + extra;
  a.n = n;
}

Stats reference(const std::vector<double> &x, const std::vector<std::int32_t> &labels, int k,
                int n, bool skip) {
  const std::int64_t m = static_cast<std::int64_t>(labels.size());
  const std::int64_t chunk = tavrik_accurate_chunk_items(k), chunks = (m + chunk - 1) / chunk;
  Stats s{std::vector<std::int32_t>(static_cast<std::size_t>(skip ? k * n : k)),
          std::vector<double>(static_cast<std::size_t>(k) * n),
          std::vector<double>(static_cast<std::size_t>(k) * n)};
  for (int j = 0; j < n; ++j) {
    std::vector<std::vector<Cell>> parts(static_cast<std::size_t>(chunks), std::vector<Cell>(k));
    for (std::int64_t c = 0; c < chunks; ++c)
      for (std::int64_t b0 = c * chunk; b0 < std::min(m, (c + 1) * chunk); b0 += 4096) {
        const std::int64_t b1 = std::min({m, (c + 1) * chunk, b0 + 4096});
        std::vector<double> shift(k), sum(k), count(k), dev(k);
        std::vector<bool> seen(k);
        auto taken = [&](std::int64_t i) { return !skip || !std::isnan(x[j * m + i]); };
        for (std::int64_t i = b0; i < b1; ++i) {
          const int g = labels[i] - 1;
          if (g < 0 || g >= k) continue;
          const double v = x[j * m + i];
          if (!seen[g]) shift[g] = std::isfinite(v) ? v : 0.0;
          seen[g] = true;
          if (!taken(i)) continue;
          volatile double y = v - shift[g];
          sum[g] = sum[g] + y;
          count[g] += 1;
        }
        for (int g = 0; g < k; ++g) sum[g] = sum[g] / count[g];
        for (std::int64_t i = b0; i < b1; ++i) {
          const int g = labels[i] - 1;
          if (g < 0 || g >= k || !taken(i)) continue;
          volatile double y = x[j * m + i] - shift[g], d = y - sum[g], dd = d * d;
          dev[g] = dev[g] + dd;
        }
        for (int g = 0; g < k; ++g)
          if (count[g] > 0) reference_merge(parts[c][g], Cell{count[g], shift[g] + sum[g], dev[g]});
      }
    for (std::int64_t step = 1; step < chunks; step *= 2)
      for (std::int64_t c = 0; c + step < chunks; c += 2 * step)
        for (int g = 0; g < k; ++g) reference_merge(parts[c][g], parts[c + step][g]);
    for (int g = 0; g < k; ++g) {
      const Cell cell = chunks ? parts[0][g] : Cell{};
      const std::size_t at = static_cast<std::size_t>(j) * k + g;
      s.means[at] = cell.n > 0 ? cell.mean : std::nan("");
      s.vars[at] = cell.n > 1 && std::isfinite(cell.mean) ? cell.m2 / (cell.n - 1) : std::nan("");
      if (skip || j == 0) s.counts[skip ? at : g] = static_cast<std::int32_t>(cell.n);
    }
  }
  return s;
}

// The core against the reference, bit for bit: every count of variables up
// to 17 (each lane of a strip and every tail), few and many groups a block,
// several chunks, missing values; from Fortran order, C order, columns
// apart, float32 as float64, and on threads.
TEST(HostAccurate, TheArithmeticsBits) {
  struct Case {
    const char *what;
    std::int64_t m;
    int k;
    bool skip;
  } cases[] = {
      {"3 groups, 3 blocks and a part", 3 * 4096 + 777, 3, false},
      {"20 groups, missing values left out", 9000, 20, true},
      {"3,000 groups: thousands a block", 20000, 3000, false},
      {"three chunks, the last short", 2 * 262144 + 5000, 5, true},
  };
  std::mt19937_64 rng(31);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (const Case &c : cases) {
    const int n = c.m > 100000 ? 9 : 17;
    std::vector<std::int32_t> labels(static_cast<std::size_t>(c.m));
    for (auto &l : labels) l = static_cast<std::int32_t>(rng() % static_cast<unsigned>(c.k + 1));
    std::vector<float> f(static_cast<std::size_t>(c.m * n));
    for (std::int64_t j = 0; j < n; ++j)
      for (std::int64_t i = 0; i < c.m; ++i) {
        double v = 1e4 * (labels[i] % 4) + static_cast<double>(j + 1) * normal(rng);
        if (c.skip && rng() % 53 == 0) v = std::nan("");
        f[j * c.m + i] = static_cast<float>(v);
      }
    for (int nv = 1; nv <= n; ++nv) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << nv << " variables");
      std::vector<double> wide(f.begin(), f.begin() + nv * c.m);
      const Stats want = reference(wide, labels, c.k, nv, c.skip);
      auto same = [&](const Stats &got, const char *how) {
        EXPECT_EQ(got.counts, want.counts) << how;
        EXPECT_TRUE(same_bits(got.means, want.means) && same_bits(got.vars, want.vars)) << how;
      };
      same(accurate(f.data(), TAVRIK_FLOAT32, c.m, nv, 1, c.m, labels, c.k, 1, c.skip), "Fortran order");
      if (nv != 1 && nv != 8 && nv != 13 && nv != n) continue;
      same(accurate(wide.data(), TAVRIK_FLOAT64, c.m, nv, 1, c.m, labels, c.k, 3, c.skip), "float64, 3 threads");
      std::vector<float> rows(static_cast<std::size_t>(c.m * nv));
      std::vector<const void *> columns(static_cast<std::size_t>(nv));
      for (std::int64_t j = 0; j < nv; ++j) {
        columns[j] = f.data() + j * c.m;
        for (std::int64_t i = 0; i < c.m; ++i) rows[i * nv + j] = f[j * c.m + i];
      }
      same(accurate(rows.data(), TAVRIK_FLOAT32, c.m, nv, nv, 1, labels, c.k, 1, c.skip), "C order");
      CoreResults r = CoreCall()
                          .columns(columns.data(), nullptr, TAVRIK_FLOAT32, c.m, nv)
                          .checked(labels, c.k)
                          .accurate()
                          .skip(c.skip)
                          .without_routines()
                          .group_stats();
      ASSERT_EQ(r.status, TAVRIK_OK) << r.message;
      same(Stats{r.counts, r.means64, r.vars64}, "columns apart");
    }
  }
}

// NaN values left out of their variable only; empty and single-item groups
// and infinities as in double precision.
TEST(HostAccurate, MissingValuesEmptyGroupsAndInfinities) {
  std::mt19937_64 rng(4);
  std::normal_distribution<double> normal(0.0, 1.0);
  const std::int64_t m = 20000, n = 2;
  const int k = 5;  // group 5 has no items, group 4 one
  std::vector<std::int32_t> labels(m);
  for (auto &l : labels) l = static_cast<std::int32_t>(1 + rng() % 3);
  labels[77] = 4;
  std::vector<double> x(m * n);
  for (std::int64_t i = 0; i < m * n; ++i) x[i] = 1e3 * labels[i % m] + normal(rng);
  for (int t = 0; t < 50; ++t) x[rng() % m] = std::nan("");
  Stats got = accurate(x.data(), TAVRIK_FLOAT64, m, n, 1, m, labels, k, 2, 1);
  for (std::int64_t j = 0; j < n; ++j) {
    std::vector<double> col(x.begin() + j * m, x.begin() + (j + 1) * m);
    std::vector<std::int32_t> present(labels);
    for (std::int64_t i = 0; i < m; ++i)
      if (std::isnan(col[i])) present[i] = 0;
    Stats want = two_pass(col, present, k, 1);
    Stats mine{std::vector<std::int32_t>(got.counts.begin() + j * k, got.counts.begin() + (j + 1) * k),
               std::vector<double>(got.means.begin() + j * k, got.means.begin() + (j + 1) * k),
               std::vector<double>(got.vars.begin() + j * k, got.vars.begin() + (j + 1) * k)};
    SCOPED_TRACE(testing::Message() << "variable " << j);
    expect_accurate(mine, want, 1e-5, 1e-6);
    EXPECT_EQ(mine.means[3], x[j * m + 77]);
    EXPECT_TRUE(std::isnan(mine.vars[3]));
    EXPECT_TRUE(std::isnan(mine.means[4]) && std::isnan(mine.vars[4]));
  }
  // Without leaving them out, NaN propagates; +inf stays +inf, both signs give NaN.
  Stats kept = accurate(x.data(), TAVRIK_FLOAT64, m, n, 1, m, labels, k, 1, 0);
  EXPECT_TRUE(std::isnan(kept.means[0]) || std::isnan(kept.means[1]) || std::isnan(kept.means[2]));
  // One variable (scalar code) and two (the lanes' code).
  std::vector<float> inf = {1, HUGE_VALF, 3, 4, -HUGE_VALF, HUGE_VALF, 1, HUGE_VALF, 3, 4, -HUGE_VALF, HUGE_VALF};
  std::vector<std::int32_t> inf_labels = {1, 1, 1, 2, 2, 2};
  for (std::int64_t nv : {1, 2}) {
    Stats s = accurate(inf.data(), TAVRIK_FLOAT32, 6, nv, 1, 6, inf_labels, 2);
    for (std::int64_t j = 0; j < nv; ++j) {
      EXPECT_EQ(s.means[2 * j], HUGE_VAL);
      EXPECT_TRUE(std::isnan(s.vars[2 * j]));
      EXPECT_TRUE(std::isnan(s.means[2 * j + 1]));
    }
  }
}

// Labelled sums in double: count times the accurate mean.
TEST(HostAccurate, LabelledSums) {
  std::vector<float> v = {1e8f, 1, -1e8f, 2.5f, 0.5f};
  std::vector<std::int32_t> labels = {1, 1, 1, 3, 3};
  CoreResults r = CoreCall()
                      .dense(v.data(), TAVRIK_FLOAT32, 5, 1, 1, 5)
                      .checked(labels, 4)
                      .accurate()
                      .without_routines()
                      .labelled_sums();
  ASSERT_EQ(r.status, TAVRIK_OK) << r.message;
  const std::vector<double> &sums = r.sums64;
  EXPECT_NEAR(sums[0], 1.0, 1e-6);
  EXPECT_EQ(sums[1], 0.0);
  EXPECT_EQ(sums[2], 3.0);
  EXPECT_EQ(sums[3], 0.0);
}

// The merge formulas, each operation rounded by itself, however the core
// was compiled (GCC contracts a*b+c into one rounding by default on aarch64
// unless the sources forbid it).
TEST(HostAccurate, NoContractionInTheMerges) {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> u(0.1, 10.0);
  const int k = 1000;
  const std::int64_t chunks = 2;
  std::vector<double> p(chunks * 3 * k);
  for (std::int64_t c = 0; c < chunks; ++c)
    for (int g = 0; g < k; ++g) {
      p[c * 3 * k + g] = static_cast<double>(1 + rng() % 1000);
      p[c * 3 * k + k + g] = u(rng) * 100;
      p[c * 3 * k + 2 * k + g] = u(rng) * 1000;
    }
  Stats s = combined(p, chunks, k, 1);
  const std::vector<double> &means = s.means, &vars = s.vars;
  int differ = 0;
  for (int g = 0; g < k; ++g) {
    double na = p[g], ma = p[k + g], m2a = p[2 * k + g];
    double nb = p[3 * k + g], mb = p[4 * k + g], m2b = p[5 * k + g];
    volatile double n = na + nb;
    volatile double w = nb / n;
    volatile double d = mb - ma;
    volatile double dw = d * w;
    volatile double mean = ma + dw;
    volatile double dd = d * d;
    volatile double naw = na * w;
    volatile double extra = dd * naw;
    volatile double sum2 = m2a + m2b;
    volatile double m2 = sum2 + extra;
    volatile double var = m2 / (n - 1);
    differ += means[g] != mean || vars[g] != var;
  }
  EXPECT_EQ(differ, 0);
}

}  // namespace
