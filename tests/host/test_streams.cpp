// Data given a block at a time gives the whole matrix's results: bit for
// bit in the default mode (blocks of items or of variables) and by variable
// in every mode; by item the accurate mode's moments within double
// precision's reach. Blocks of uneven sizes, an empty one and one of a
// single item; items left out, NaN values, stored zeros, a group of one and
// one of none; and the faults a reader can make.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core_call.h"

namespace {

// Medians are left out because blocks of items refuse them; the test adds that flag itself for the
// cases cut by variable.
constexpr int kSummary = TAVRIK_STAT_COUNT | TAVRIK_STAT_SUM | TAVRIK_STAT_MEAN | TAVRIK_STAT_VAR |
                         TAVRIK_STAT_DETECTED | TAVRIK_STAT_FRACTION;

// Compares the bytes, so 0.0 and -0.0 differ, while two NaN values match whatever their payload
// bits.
bool same(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Serves float and double results alike: widening a float to double is exact, so equal bits after
// the cast mean equal floats. The size check comes first because the loop indexes both vectors by
// the size of `want`.
template <typename T>
void expect_same(const std::vector<T> &got, const std::vector<T> &want, const std::string &what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t c = 0; c < want.size(); ++c)
    ASSERT_TRUE(same(static_cast<double>(got[c]), static_cast<double>(want[c])))
        << what << " " << c << ": " << got[c] << " against " << want[c];
}

void expect_same_results(const CoreResults &got, const CoreResults &want, const std::string &how) {
  // The reference call's own status is tested first, so that its failure is not taken for one of
  // the blocks. A failed ASSERT leaves only this function, and the caller goes on to its next
  // comparison.
  ASSERT_EQ(want.status, TAVRIK_OK) << how << ": " << want.message;
  ASSERT_EQ(got.status, TAVRIK_OK) << how << ": " << got.message;
  EXPECT_EQ(got.counts, want.counts) << how;
  EXPECT_EQ(got.detected, want.detected) << how;
  expect_same(got.means, want.means, how + ", means");
  expect_same(got.vars, want.vars, how + ", variances");
  expect_same(got.means64, want.means64, how + ", means");
  expect_same(got.vars64, want.vars64, how + ", variances");
  expect_same(got.cell_sums, want.cell_sums, how + ", sums");
  expect_same(got.fractions, want.fractions, how + ", fractions");
  expect_same(got.medians, want.medians, how + ", medians");
}

// Within a relative 1e-12 (and NaN where NaN).
void expect_close(const std::vector<double> &got, const std::vector<double> &want, const std::string &what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t c = 0; c < want.size(); ++c) {
    // NaN needs its own branch: EXPECT_NEAR fails when either side is NaN, even if both are.
    if (std::isnan(want[c])) {
      EXPECT_TRUE(std::isnan(got[c])) << what << " " << c;
      continue;
    }
    // The bound is relative above 1 and absolute below it: a wanted 1000 allows a difference of
    // 1e-9, a wanted 0.01 still allows 1e-12.
    EXPECT_NEAR(got[c], want[c], 1e-12 * std::max(1.0, std::fabs(want[c]))) << what << " " << c;
  }
}

// 6 groups (group 5 of one item, group 6 of none), items left out; values
// of two levels (around 1000 and around 0) with zeros, ties and NaN.
struct Fixture {
  static constexpr int k = 6;
  std::int64_t m = 211, n = 9;
  // Groups are numbered from 1; label 0 leaves the item out.
  std::vector<std::int32_t> labels;
  std::vector<double> rows;  // C order
  std::vector<float> rows32;
  std::vector<double> fortran;
  // Compressed by item and by variable: the nonzero values, and every
  // seventh zero stored.
  std::vector<std::int64_t> csr_p, csc_p;
  std::vector<std::int32_t> csr_i, csc_i;
  std::vector<double> csr_v, csc_v;

  Fixture() {
    // A fixed seed, and remainders in place of the library's distributions, give the same data
    // with each standard library. An added or removed draw shifts every value after it.
    std::mt19937_64 rng(11);
    labels.resize(static_cast<std::size_t>(m));
    for (auto &l : labels) l = 1 + static_cast<std::int32_t>(rng() % 4);
    // Set after the random labels, which only reach 4, so item 40 is alone in group 5 and no item
    // has label 6.
    labels[40] = 5;
    // Item 0 is also the whole first block that cuts() makes, so that block holds no item of any
    // group.
    labels[0] = labels[150] = 0;
    rows.resize(static_cast<std::size_t>(m * n));
    for (std::int64_t i = 0; i < m; ++i)
      for (std::int64_t j = 0; j < n; ++j) {
        const unsigned r = static_cast<unsigned>(rng() % 10);
        // Variables 0, 3 and 6 lie around 1000, the others around 0.
        const double level = j % 3 == 0 ? 1000.0 : 0.0;
        // The steps are multiples of 1/64, from -3 to 12.5625 about the level, so even 1012.5625
        // is exact in float32 and the copy in rows32 loses nothing.
        rows[i * n + j] = r < 4 ? 0.0 : level + static_cast<double>(rng() % 997) / 64.0 - 3.0;
      }
    // At most nine values, since a place can be drawn twice. This must come before the copies
    // below, so that all the layouts hold the same NaN values.
    for (int t = 0; t < 9; ++t) rows[rng() % rows.size()] = NAN;
    rows32.assign(rows.begin(), rows.end());
    fortran.resize(rows.size());
    for (std::int64_t i = 0; i < m; ++i)
      for (std::int64_t j = 0; j < n; ++j) fortran[j * m + i] = rows[i * n + j];
    // NaN compares unequal to 0.0, so it is kept as an entry. A zero is stored only where i + j is
    // a multiple of 7, which gives both stored and implied zeros.
    auto kept = [&](std::int64_t i, std::int64_t j) { return rows[i * n + j] != 0.0 || (i + j) % 7 == 0; };
    csr_p = {0};
    for (std::int64_t i = 0; i < m; ++i) {
      // Walking j upwards leaves the indices within each item in ascending order.
      for (std::int64_t j = 0; j < n; ++j)
        if (kept(i, j)) {
          csr_i.push_back(static_cast<std::int32_t>(j));
          csr_v.push_back(rows[i * n + j]);
        }
      csr_p.push_back(static_cast<std::int64_t>(csr_i.size()));
    }
    csc_p = {0};
    for (std::int64_t j = 0; j < n; ++j) {
      for (std::int64_t i = 0; i < m; ++i)
        if (kept(i, j)) {
          csc_i.push_back(static_cast<std::int32_t>(i));
          csc_v.push_back(rows[i * n + j]);
        }
      csc_p.push_back(static_cast<std::int64_t>(csc_i.size()));
    }
  }
};

// Blocks cut at these majors: one of a single major, one empty.
std::vector<std::int64_t> cuts(std::int64_t total) {
  // For 211 items the cuts are 0, 1, 1, 70, 72, 211, which gives blocks of 1, 0, 69, 2 and 139;
  // for 9 variables, blocks of 1, 0, 2, 2 and 4. The total must be at least 3, or the cuts would
  // run backwards or past the end.
  std::vector<std::int64_t> c{0, 1, 1, total / 3, total / 3 + 2, total};
  return c;
}

// Strides count elements, not bytes: C order passes (n, 1) and Fortran order (1, m). A block keeps
// the whole matrix's strides, and it points into the caller's values, which have to outlive it.
tavrik_data dense_block(const void *values, int type, std::int64_t m, std::int64_t n, std::int64_t is,
                        std::int64_t js) {
  tavrik_data d{};
  d.layout = TAVRIK_DENSE;
  d.type = type;
  d.items = m;
  d.variables = n;
  d.values = values;
  d.item_stride = is;
  d.variable_stride = js;
  return d;
}

// Majors p0..p1 of a compressed matrix, its pointers rebased (int32, as its
// indices) into `keep`.
tavrik_data sparse_block(int layout, const std::vector<std::int64_t> &p, const std::vector<std::int32_t> &idx,
                         const std::vector<double> &v, std::int64_t p0, std::int64_t p1, std::int64_t minors,
                         std::vector<std::vector<std::int32_t>> &keep) {
  // Growing `keep` moves the inner vectors but not their heap buffers, so the pointers handed to
  // earlier blocks stay valid.
  keep.emplace_back();
  // Both ends are included, as n majors need n + 1 pointers. With p = {0, 4, 9}, majors 1..2 give
  // {0, 5}, and an empty block gives {0}.
  for (std::int64_t q = p0; q <= p1; ++q) keep.back().push_back(static_cast<std::int32_t>(p[q] - p[p0]));
  tavrik_data d{};
  d.layout = layout;
  d.type = TAVRIK_FLOAT64;
  d.items = layout == TAVRIK_BY_ITEM ? p1 - p0 : minors;
  d.variables = layout == TAVRIK_BY_ITEM ? minors : p1 - p0;
  // Values and indices start at the same offset p[p0], to agree with pointers that now begin at 0.
  // The indices name minors, which the cut leaves alone, so they need no rebasing.
  d.values = v.data() + p[p0];
  d.pointers = keep.back().data();
  d.indices = idx.data() + p[p0];
  d.index_type = TAVRIK_INT32;
  d.stored = p[p1] - p[p0];
  return d;
}

// Owns the int32 pointer arrays that the cases refer to, and holds the fixture by reference, so
// both this object and the fixture must outlive the cases.
struct Layouts {
  const Fixture &f;
  std::vector<std::vector<std::int32_t>> keep;
  std::vector<std::int32_t> p32_csr, p32_csc;

  // The whole matrix as a call, and its blocks, for each layout.
  struct Case {
    std::string name;
    CoreCall whole;
    std::vector<tavrik_data> blocks;
    // True where the blocks cut the items, false where they cut the variables; the tests choose
    // the streaming direction and the strictness of the comparison by it.
    bool by_item;
  };

  std::vector<Case> cases() {
    std::vector<Case> out;
    const std::int64_t m = f.m, n = f.n;
    const auto items = cuts(m), variables = cuts(n);
    // One index type is passed for pointers and indices together, so the 64-bit pointers are
    // narrowed to match the int32 indices.
    p32_csr.assign(f.csr_p.begin(), f.csr_p.end());
    p32_csc.assign(f.csc_p.begin(), f.csc_p.end());
    {
      Case c{"C-order float32 by item", CoreCall(), {}, true};
      c.whole.dense(f.rows32.data(), TAVRIK_FLOAT32, m, n, n, 1);
      for (std::size_t b = 0; b + 1 < items.size(); ++b)
        c.blocks.push_back(dense_block(f.rows32.data() + items[b] * n, TAVRIK_FLOAT32, items[b + 1] - items[b], n, n, 1));
      out.push_back(std::move(c));
    }
    {
      Case c{"Fortran-order float64 by item", CoreCall(), {}, true};
      c.whole.dense(f.fortran.data(), TAVRIK_FLOAT64, m, n, 1, m);
      // Consecutive items are neighbours in Fortran order, so a block starts items[b] elements in,
      // yet the step between variables stays m, not the block's own item count.
      for (std::size_t b = 0; b + 1 < items.size(); ++b)
        c.blocks.push_back(dense_block(f.fortran.data() + items[b], TAVRIK_FLOAT64, items[b + 1] - items[b], n, 1, m));
      out.push_back(std::move(c));
    }
    {
      Case c{"compressed by item", CoreCall(), {}, true};
      c.whole.sparse(TAVRIK_BY_ITEM, m, n, p32_csr.data(), f.csr_i.data(), TAVRIK_INT32,
                     static_cast<std::int64_t>(f.csr_v.size()), f.csr_v.data(), TAVRIK_FLOAT64);
      for (std::size_t b = 0; b + 1 < items.size(); ++b)
        c.blocks.push_back(sparse_block(TAVRIK_BY_ITEM, f.csr_p, f.csr_i, f.csr_v, items[b], items[b + 1], n, keep));
      out.push_back(std::move(c));
    }
    {
      Case c{"compressed by variable", CoreCall(), {}, false};
      c.whole.sparse(TAVRIK_BY_VARIABLE, m, n, p32_csc.data(), f.csc_i.data(), TAVRIK_INT32,
                     static_cast<std::int64_t>(f.csc_v.size()), f.csc_v.data(), TAVRIK_FLOAT64);
      for (std::size_t b = 0; b + 1 < variables.size(); ++b)
        c.blocks.push_back(sparse_block(TAVRIK_BY_VARIABLE, f.csc_p, f.csc_i, f.csc_v, variables[b], variables[b + 1], m, keep));
      out.push_back(std::move(c));
    }
    {
      // The same whole matrix as the Fortran-order case above, but cut between columns, so that
      // each block holds complete variables.
      Case c{"dense blocks of variables", CoreCall(), {}, false};
      c.whole.dense(f.fortran.data(), TAVRIK_FLOAT64, m, n, 1, m);
      for (std::size_t b = 0; b + 1 < variables.size(); ++b)
        c.blocks.push_back(dense_block(f.fortran.data() + variables[b] * m, TAVRIK_FLOAT64, m,
                                       variables[b + 1] - variables[b], 1, m));
      out.push_back(std::move(c));
    }
    return out;
  }
};

TEST(HostStreams, GiveTheWholeMatrixResults) {
  const Fixture f;
  Layouts layouts{f, {}, {}, {}};
  // At threshold -0.5 every zero counts as detected, so zeros that a compressed block does not
  // store have to be counted too.
  for (auto &c : layouts.cases())
    for (bool skip : {false, true})
      for (int threads : {1, 3})
        for (double threshold : {0.0, -0.5}) {
          const std::string how = c.name + (skip ? ", skipping" : "") + ", " + std::to_string(threads) +
                                  " threads, threshold " + std::to_string(threshold);
          // The settings are made on a copy, so each round starts from the case's plain call.
          CoreCall call = c.whole;
          call.checked(f.labels, f.k).skip(skip).threads(threads);
          const bool by_variable = !c.by_item;
          // Statistics of 0 ask the stream for what group_stats() gives.
          expect_same_results(call.streamed(c.blocks, 0, 0, by_variable), call.group_stats(), how + ", group statistics");
          expect_same_results(call.streamed(c.blocks, kSummary, threshold, by_variable),
                              call.summary(kSummary, threshold), how + ", summary");
          CoreCall wide = call;
          wide.results_type(TAVRIK_FLOAT64);
          expect_same_results(wide.streamed(c.blocks, 0, 0, by_variable), wide.group_stats(), how + ", float64 results");
          // A median needs all of a variable's values at once, which blocks of items do not offer.
          if (by_variable)
            expect_same_results(call.streamed(c.blocks, kSummary | TAVRIK_STAT_MEDIAN, threshold, true),
                                call.summary(kSummary | TAVRIK_STAT_MEDIAN, threshold), how + ", medians");
          CoreCall accurate = call;
          accurate.accurate();
          const CoreResults got = accurate.streamed(c.blocks, 0, 0, by_variable), want = accurate.group_stats();
          // Blocks of variables hold all the items of each variable, so even the accurate mode
          // must agree bit for bit. Blocks of items split a variable's values, and its moments may
          // round differently, hence the looser check below.
          if (!c.by_item) {
            expect_same_results(got, want, how + ", accurate");
            continue;
          }
          ASSERT_EQ(got.status, TAVRIK_OK) << how << ": " << got.message;
          EXPECT_EQ(got.counts, want.counts) << how;
          expect_close(got.means64, want.means64, how + ", accurate means");
          expect_close(got.vars64, want.vars64, how + ", accurate variances");
        }
}

TEST(HostStreams, RefuseWhatTheyCannotGive) {
  const Fixture f;
  Layouts layouts{f, {}, {}, {}};
  auto cases = layouts.cases();
  // Relies on the order in cases(): entry 2 is the matrix compressed by item.
  const Layouts::Case &by_item = cases[2];
  CoreCall call = by_item.whole;
  tavrik_names names{};
  // Each refusal below must carry this name in its message.
  names.data = "X of cells.h5ad";
  call.checked(f.labels, f.k).names(names);
  struct Fault {
    const char *what;
    std::vector<tavrik_data> blocks;
    int statistics, status;
    const char *message;
  };
  std::vector<tavrik_data> missing_one(by_item.blocks.begin(), by_item.blocks.end() - 1);
  std::vector<tavrik_data> too_narrow = by_item.blocks;
  // Block 1 is the empty one, so a wrong number of variables must be refused even where there are
  // no items to read.
  too_narrow[1].variables -= 1;
  std::vector<tavrik_data> out_of_range = by_item.blocks;
  std::vector<std::int32_t> bad_indices(f.csr_i.begin(), f.csr_i.end());
  // Cut 4 is item 72, where the last block begins, so `at` is the place of that block's first
  // stored entry.
  const std::int64_t at = f.csr_p[static_cast<std::size_t>(cuts(f.m)[4])];
  // Valid indices run from 0 to 8, so 9 is the first one outside. Only the copy is altered, and
  // only block 4 is pointed at it.
  bad_indices[static_cast<std::size_t>(at)] = static_cast<std::int32_t>(f.n);
  out_of_range[4].indices = bad_indices.data() + at;
  const std::vector<Fault> faults = {
      {"medians by item", by_item.blocks, TAVRIK_STAT_MEDIAN, TAVRIK_BAD_ARGUMENT, "medians need each variable"},
      {"a block left out", missing_one, 0, TAVRIK_BAD_ARGUMENT, "a block is missing"},
      {"a block of fewer variables", too_narrow, 0, TAVRIK_BAD_ARGUMENT, "each of whole variables"},
      {"an index out of range", out_of_range, TAVRIK_STAT_SUM, TAVRIK_SPARSE_MALFORMED, "malformed sparse matrix"},
  };
  for (const Fault &fault : faults)
    for (int threads : {1, 2}) {
      // Run with one thread and with two, since a fault met on a worker thread has to reach the
      // caller with the same status and message.
      const CoreResults got = CoreCall(call).threads(threads).streamed(fault.blocks, fault.statistics);
      EXPECT_EQ(got.status, fault.status) << fault.what << ": " << got.message;
      EXPECT_NE(got.message.find(fault.message), std::string::npos) << fault.what << ": " << got.message;
      EXPECT_NE(got.message.find("X of cells.h5ad"), std::string::npos) << fault.what << ": " << got.message;
    }
}

}  // namespace
