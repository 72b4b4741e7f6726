// GroupMH sizes that reach every route of every back end, with every
// vector tail, on arrays shifted off their natural alignment, compared bit
// for bit with the reference loops.
//
// Which route each size takes is pinned in test_routes.cpp; these sizes
// sweep the planned routes of every back end (src/plan/plan.h) around their
// thresholds, through the implementations that plan as the exported
// routine does.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "float_bits.h"
#include "implementations.h"
#include "random_cases.h"
#include "reference.h"

namespace {

constexpr std::uint64_t kSeed = 20261223;

// A copy of v one element into its buffer, so that no array starts on the
// alignment its allocator gave it.
template <typename T>
struct Shifted {
  explicit Shifted(const std::vector<T> &v) : buf(v.size() + 1) {
    for (std::size_t i = 0; i < v.size(); ++i) buf[i + 1] = v[i];
  }
  T *data() { return buf.data() + 1; }
  std::vector<T> contents() const { return std::vector<T>(buf.begin() + 1, buf.end()); }
  std::vector<T> buf;
};

void check_shifted(const Implementation &impl, const GroupCase &c) {
  GroupCase want = c;
  reference_group_mh(want.x.data(), want.labels.data(), want.k, want.n, want.m, want.means.data(),
                     want.vars.data(), want.counts.data());
  Shifted<float> x(c.x), means(c.means), vars(c.vars);
  Shifted<int> labels(c.labels), counts(c.counts);
  impl.group_mh(x.data(), labels.data(), &c.k, &c.n, &c.m, means.data(), vars.data(),
                counts.data());
  ASSERT_TRUE(same_vector("counts", counts.contents(), want.counts)) << c.description;
  ASSERT_TRUE(same_vector("means", means.contents(), want.means)) << c.description;
  ASSERT_TRUE(same_vector("vars", vars.contents(), want.vars)) << c.description;
}

class GroupMHSizes : public ::testing::TestWithParam<Implementation> {};

// Round robin: labels that never repeat, which on SSE2 put up to four
// groups of eight variables on eight lanes (random labels only do so for
// four groups).
const LabelPattern kPatterns[] = {LabelPattern::random, LabelPattern::sorted,
                                  LabelPattern::some_out_of_range, LabelPattern::round_robin};

// Lanes are variables: every block remainder (N mod 4, 8, 16), every item
// remainder, up to one chunk of items (sorted by label) and past it (added
// straight onto the sums).
TEST_P(GroupMHSizes, VariablesAsLanes) {
  SCOPED_TRACE(::testing::Message() << "seed " << kSeed);
  CaseGenerator gen(kSeed);
  std::mt19937 choose(kSeed);
  std::uniform_int_distribution<int> pick_pattern(0, 3), pick_value(0, 3);
  const ValueKind values[] = {ValueKind::ordinary, ValueKind::special, ValueKind::large_mean,
                              ValueKind::small_integers};
  std::vector<int> ns, ms;
  for (int n = 4; n <= 17; ++n) ns.push_back(n);  // every remainder of 4, 8 and 16
  ns.push_back(33);
  for (int m = 0; m <= 17; ++m) ms.push_back(m);  // every item tail of 4, 8 and 16
  for (int m : {31, 33, 255, 256, 257, 600}) ms.push_back(m);
  for (int k : {1, 2, 3, 4, 5, 17, 32})
    for (int n : ns)
      for (int m : ms) {
        check_shifted(GetParam(), gen.group_case(k, n, m, kPatterns[pick_pattern(choose)],
                                                 values[pick_value(choose)], Start::random));
        if (HasFatalFailure()) return;
      }
  // Long runs of one label, one of them out of range (the sums of the
  // current group alone in registers, the others in memory).
  const int out_of_range[] = {0, -1, INT_MIN, 5};
  for (int k : {1, 2, 3, 4})
    for (int n : {5, 8, 12, 13, 17})
      for (int m : {16, 64, 200, 256}) {
        GroupCase c = gen.group_case(k, n, m, LabelPattern::sorted, ValueKind::special,
                                     Start::random);
        std::fill(c.labels.begin() + m / 3, c.labels.begin() + m / 3 + m / 8,
                  out_of_range[pick_value(choose)]);
        check_shifted(GetParam(), c);
        if (HasFatalFailure()) return;
      }
  // Few variables and 17 to 32 groups: fused, pairs and direct_4.
  for (int k : {17, 25, 32})
    for (int n : {1, 3})
      for (int m : {1, 16, 300}) {
        check_shifted(GetParam(), gen.group_case(k, n, m, LabelPattern::some_out_of_range,
                                                 ValueKind::special, Start::counts_near_wrap));
        if (HasFatalFailure()) return;
      }
}

// Lanes are variables, one chunk of items, with the values starting at
// every float offset from a 64-byte line: rows whose items are a whole
// number of vectors are loaded from their first aligned item on, with the
// items before it taken apart like the tail.
TEST_P(GroupMHSizes, VariablesAsLanesAtEveryOffset) {
  SCOPED_TRACE(::testing::Message() << "seed " << kSeed + 4);
  CaseGenerator gen(kSeed + 4);
  constexpr std::size_t kLine = 64 / sizeof(float);
  for (int k : {1, 4, 32})
    for (int n : {4, 17, 35})
      for (int m : {4, 8, 12, 16, 48, 200, 201, 256})
        for (std::size_t offset = 0; offset < kLine; ++offset) {
          GroupCase c = gen.group_case(k, n, m, LabelPattern::some_out_of_range,
                                       ValueKind::special, Start::random);
          GroupCase want = c;
          reference_group_mh(want.x.data(), want.labels.data(), k, n, m, want.means.data(),
                             want.vars.data(), want.counts.data());
          std::vector<float> buf(c.x.size() + 2 * kLine);
          float *x = buf.data();
          while (reinterpret_cast<std::uintptr_t>(x) % 64 != 0) ++x;
          x += offset;
          std::copy(c.x.begin(), c.x.end(), x);
          GetParam().group_mh(x, c.labels.data(), &k, &n, &m, c.means.data(), c.vars.data(),
                              c.counts.data());
          ASSERT_TRUE(same_vector("counts", c.counts, want.counts)) << c.description;
          ASSERT_TRUE(same_vector("means", c.means, want.means))
              << c.description << ", values " << offset << " floats off a line";
          ASSERT_TRUE(same_vector("vars", c.vars, want.vars))
              << c.description << ", values " << offset << " floats off a line";
        }
}

// Lanes are variables with up to 895 groups: both sides of every lane-width
// threshold in K and N, every variable and item tail, labels out of range.
// Below half an item per group these calls take the fused loop, so the
// item tails past 448 items keep every group count on the lanes.
TEST_P(GroupMHSizes, VariablesAsLanesManyGroups) {
  SCOPED_TRACE(::testing::Message() << "seed " << kSeed + 3);
  CaseGenerator gen(kSeed + 3);
  std::mt19937 choose(kSeed + 3);
  // Runs of one label take the route that sums a whole tile in registers.
  const LabelPattern patterns[] = {LabelPattern::random, LabelPattern::sorted, LabelPattern::runs,
                                   LabelPattern::some_out_of_range};
  std::uniform_int_distribution<int> pick_pattern(0, 3);
  for (int k : {33, 100, 447, 448, 895, 896})
    for (int n : {4, 5, 7, 8, 9, 16, 17, 33})
      for (int m : {0, 1, 3, 15, 16, 17, 255, 449, 450, 451, 452, 453, 454, 1000}) {
        const Start start = m % 2 ? Start::counts_near_wrap : Start::random;
        GroupCase c = gen.group_case(k, n, m, patterns[pick_pattern(choose)], ValueKind::special,
                                     start);
        // A cell that starts at -0.0 stays so unless one of its items adds to it.
        for (std::size_t i = 0; i < c.means.size(); i += 3) c.means[i] = c.vars[i] = -0.0f;
        check_shifted(GetParam(), c);
        if (HasFatalFailure()) return;
      }
}

// Slots with both arrays at one offset from a line and K a multiple of the
// slot size: the blocks start at the first group whose cells begin a slot
// boundary, and the groups before them take their adds one by one.
TEST_P(GroupMHSizes, VariablesInSlotsAfterTheFirstGroups) {
  SCOPED_TRACE(::testing::Message() << "seed " << kSeed + 5);
  CaseGenerator gen(kSeed + 5);
  constexpr std::size_t kLine = 64 / sizeof(float);
  struct Shape {
    int k, n, extra;
    std::size_t offsets;  // offsets tried, from 0 floats off a line
  };
  // Four at a time, with and without prefetching, and two at a time (alone
  // and after four).
  for (const Shape &s : {Shape{904, 4, 3, kLine}, Shape{1000, 5, 0, kLine},
                         Shape{327680, 4, 1, 3}, Shape{32768, 2, 2, 5}, Shape{32772, 6, 1, 5}})
    for (std::size_t offset = 0; offset < s.offsets; ++offset) {
      GroupCase c = gen.group_case(s.k, s.n, s.k + s.extra, LabelPattern::some_out_of_range,
                                   ValueKind::special, Start::random);
      GroupCase want = c;
      reference_group_mh(want.x.data(), want.labels.data(), s.k, s.n, want.m, want.means.data(),
                         want.vars.data(), want.counts.data());
      std::vector<float> mbuf(c.means.size() + 2 * kLine), vbuf(c.vars.size() + 2 * kLine);
      const auto place = [offset](std::vector<float> &buf, const std::vector<float> &cells) {
        float *p = buf.data();
        while (reinterpret_cast<std::uintptr_t>(p) % 64 != 0) ++p;
        p += offset;
        std::copy(cells.begin(), cells.end(), p);
        return p;
      };
      float *means = place(mbuf, c.means), *vars = place(vbuf, c.vars);
      GetParam().group_mh(c.x.data(), c.labels.data(), &s.k, &s.n, &c.m, means, vars,
                          c.counts.data());
      const std::vector<float> got_means(means, means + c.means.size());
      const std::vector<float> got_vars(vars, vars + c.vars.size());
      ASSERT_TRUE(same_vector("counts", c.counts, want.counts)) << c.description;
      ASSERT_TRUE(same_vector("means", got_means, want.means))
          << c.description << ", cells " << offset << " floats off a line";
      ASSERT_TRUE(same_vector("vars", got_vars, want.vars))
          << c.description << ", cells " << offset << " floats off a line";
    }
}

// Lanes are groups: every lane count around 4, 8 and 16 groups, one group,
// and every label pattern, including long runs and labels out of range.
TEST_P(GroupMHSizes, GroupsAsLanes) {
  SCOPED_TRACE(::testing::Message() << "seed " << kSeed + 1);
  CaseGenerator gen(kSeed + 1);
  const LabelPattern patterns[] = {LabelPattern::random, LabelPattern::runs,
                                   LabelPattern::one_group, LabelPattern::round_robin,
                                   LabelPattern::some_out_of_range};
  for (int k : {1, 2, 3, 4, 5, 6, 8, 9, 15, 16})
    for (int n : {1, 2, 3})
      for (int m : {0, 1, 2, 63, 64, 65, 1000})
        for (LabelPattern p : patterns) {
          const Start start = m % 2 ? Start::counts_near_wrap : Start::random;
          GroupCase c = gen.group_case(k, n, m, p, ValueKind::special, start);
          // Cells that start at -0.0 stay -0.0 unless an item adds to them:
          // an add of +0.0 to the lanes an item does not touch would show.
          if (p == LabelPattern::runs)
            for (std::size_t i = 0; i < c.means.size(); i += 2) c.means[i] = c.vars[i] = -0.0f;
          check_shifted(GetParam(), c);
          if (HasFatalFailure()) return;
        }
}

// Four variables at a time: K mod 8 groups left out of the blocks, every
// item tail, the variables past the last four, labels checked or not, and
// enough groups for the cells to be prefetched (on Intel from fewer); then
// two at a time.
TEST_P(GroupMHSizes, VariablesInSlots) {
  SCOPED_TRACE(::testing::Message() << "seed " << kSeed + 4);
  CaseGenerator gen(kSeed + 4);
  const LabelPattern patterns[] = {LabelPattern::random, LabelPattern::sorted,
                                   LabelPattern::some_out_of_range};
  for (int k : {897, 903, 2389})
    for (int n : {4, 7, 8})
      for (int extra : {0, 1, 3, 7 * k + 2})
        for (LabelPattern p : patterns) {
          GroupCase c = gen.group_case(k, n, k + extra, p, ValueKind::special, Start::random);
          for (std::size_t i = 0; i < c.means.size(); i += 3) c.means[i] = c.vars[i] = -0.0f;
          check_shifted(GetParam(), c);
          if (HasFatalFailure()) return;
        }
  for (int k : {131073, 327681})
    for (LabelPattern p : {LabelPattern::random, LabelPattern::some_out_of_range}) {
      check_shifted(GetParam(), gen.group_case(k, 5, k + 2, p, ValueKind::special, Start::random));
      if (HasFatalFailure()) return;
    }
  // Two at a time: K mod 4 groups outside the blocks, alone (N = 2, 3) or
  // after four (N = 6, 7), and prefetched.
  struct Two {
    int k, n, extra;
  };
  for (const Two &t : {Two{32767, 2, 5}, Two{32769, 2, 1}, Two{32771, 3, 3}, Two{32770, 6, 2},
                       Two{32769, 7, 0}, Two{262147, 2, 3}, Two{655363, 3, 1}})
    for (LabelPattern p : {LabelPattern::random, LabelPattern::some_out_of_range}) {
      GroupCase c = gen.group_case(t.k, t.n, t.k + t.extra, p, ValueKind::special, Start::random);
      for (std::size_t i = 0; i < c.means.size(); i += 3) c.means[i] = c.vars[i] = -0.0f;
      check_shifted(GetParam(), c);
      if (HasFatalFailure()) return;
    }
}

// Many groups: fused, pairs, direct and scatter, with and without label
// checks, below and above the prefetching threshold, and counting alone
// when N <= 0.
TEST_P(GroupMHSizes, ManyGroupsAndCountingOnly) {
  SCOPED_TRACE(::testing::Message() << "seed " << kSeed + 2);
  CaseGenerator gen(kSeed + 2);
  for (int k : {33, 256, 257, 4095, 4096, 70000})
    for (int n : {-1, 0, 1, 2, 3, 5})
      for (int m : {0, 1, 64, 65, 3000})
        for (LabelPattern p : {LabelPattern::random, LabelPattern::some_out_of_range}) {
          check_shifted(GetParam(), gen.group_case(k, n, m, p, ValueKind::ordinary, Start::random));
          if (HasFatalFailure()) return;
        }
  // One label out of range among clean ones, in the first span of labels
  // that the count checks at once, at either end of a later one, or in the
  // tail past the last: the spans before it must be counted, it must not.
  for (int k : {257, 70000})
    for (int n : {0, 5})
      for (int at : {0, 63, 64, 130, 199})
        for (int bad : {0, k + 1}) {
          GroupCase c = gen.group_case(k, n, 200, LabelPattern::random, ValueKind::ordinary,
                                       Start::random);
          c.labels[static_cast<std::size_t>(at)] = bad;
          check_shifted(GetParam(), c);
          if (HasFatalFailure()) return;
        }
  // Both sides of the largest K and the fewest items per group for which
  // a variable's sums and squares are paired in scratch.
  for (int k : {2388, 2389})
    for (int m : {8 * k - 1, 8 * k})
      for (LabelPattern p : {LabelPattern::random, LabelPattern::some_out_of_range}) {
        check_shifted(GetParam(), gen.group_case(k, 2, m, p, ValueKind::special, Start::random));
        if (HasFatalFailure()) return;
      }
  // Both sides of the fewest groups and items per group for which, on
  // Intel, a variable's sums and squares are paired in the caller's arrays;
  // an odd K leaves one group out of the pairs.
  struct InPlace {
    int k, n, items_per_group;
    LabelPattern labels;
  };
  for (const InPlace &t : {InPlace{262143, 1, 8, LabelPattern::random},
                           InPlace{262144, 1, 8, LabelPattern::some_out_of_range},
                           InPlace{262144, 2, 8, LabelPattern::random},
                           InPlace{262145, 1, 8, LabelPattern::some_out_of_range},
                           InPlace{262145, 1, 7, LabelPattern::random},
                           // and prefetched, on Intel
                           InPlace{524288, 1, 8, LabelPattern::some_out_of_range}}) {
    const int m = t.items_per_group * t.k;
    GroupCase c = gen.group_case(t.k, t.n, m, t.labels, ValueKind::special, Start::random);
    for (std::size_t i = 0; i < c.means.size(); i += 5) c.means[i] = c.vars[i] = -0.0f;
    check_shifted(GetParam(), c);
    if (HasFatalFailure()) return;
  }
  // Enough groups for the passes to prefetch their cells (on Intel from
  // fewer groups).
  for (int k : {524287, 524288, 1048576, 1310719, 1310720, 2621440})
    for (int n : {0, 1})
      for (int m : {65, 3000}) {
        check_shifted(GetParam(), gen.group_case(k, n, m, LabelPattern::some_out_of_range,
                                                 ValueKind::ordinary, Start::random));
        if (HasFatalFailure()) return;
      }
  // Counts near the wrap: the means' divisors round to single precision and
  // some counts wrap negative, in the counting pass and in the vector
  // finalisation that follows the scatter.
  for (int k : {1, 4, 200})
    for (int n : {0, 3})
      for (int m : {0, 1, 7, 1000, 1600}) {
        check_shifted(GetParam(), gen.group_case(k, n, m, LabelPattern::some_out_of_range,
                                                 ValueKind::ordinary, Start::counts_near_wrap));
        if (HasFatalFailure()) return;
      }
}

INSTANTIATE_TEST_SUITE_P(All, GroupMHSizes, ::testing::ValuesIn(implementations()),
                         [](const ::testing::TestParamInfo<Implementation> &p) {
                           return p.param.name;
                         });

}  // namespace
