// nullsum's routes: which one the plan picks, on every instruction set and
// core family (pure, so any machine checks all of them), and each route,
// forced on each back end this CPU runs, and as planned, against the
// reference bit for bit. The label sequences are built from stretches that
// each back end treats differently (runs of one label, stretches of labels
// 1 and 2, many labels, labels below 1), at every length around the block
// sizes, with values and starting sums that expose a wrong order or a +0.0
// fill (-0.0, NaN, infinities, large and tiny magnitudes). Inputs start one
// element past an aligned address and every array sits flush against a
// guard page, so a read past either end of any array faults.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cpu/cpu_features.h"
#include "entry/for_tests.h"
#include "float_bits.h"
#include "guarded_buffer.h"
#include "implementations.h"
#include "plan/limits.h"
#include "plan/plan.h"
#include "plan/tuning.h"
#include "reference.h"

namespace {

using tavrik::Core;
using tavrik::Isa;
using tavrik::NullsumRoute;

// ---------------------------------------------------------------------------
// The plan, pinned.

// What one block of 16 labels holds, at the label blocks' own boundaries.
enum class Block {
  scattered,          // 3, 4, ..., 18: neither one label nor only 1s and 2s
  one_label,          // 16 times the same label
  one_label_but_one,  // 15 times the same label, then another
  below_one,          // 16 times 0, a label every item skips
  ones_and_twos,      // 1s and 2s only
  ones_twos_and_a_3,  // 1s and 2s but for one 3
  up_to_32767,        // scattered, one of them 32767
  up_to_32768,        // scattered, one of them 32768
};

// n labels, every block 3, 4, ..., 18 (neither one label nor only 1s and
// 2s, at most 18), but for block number `at` holding `kind` (none where
// at < 0).
std::vector<int> plan_labels(int n, int at, Block kind) {
  std::vector<int> labels(static_cast<std::size_t>(n > 0 ? n : 0));
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = 3 + static_cast<int>(i % 16);
  if (at < 0) return labels;
  int *p = labels.data() + static_cast<std::ptrdiff_t>(at) * tavrik::kNullsumBlock;
  for (int t = 0; t < tavrik::kNullsumBlock; ++t) {
    switch (kind) {
      case Block::scattered: p[t] = 3 + t; break;
      case Block::one_label: p[t] = 7; break;
      case Block::one_label_but_one: p[t] = t < 15 ? 7 : 8; break;
      case Block::below_one: p[t] = 0; break;
      case Block::ones_and_twos: p[t] = 1 + t % 3 % 2; break;
      case Block::ones_twos_and_a_3: p[t] = t == 9 ? 3 : 1 + t % 3 % 2; break;
      case Block::up_to_32767: p[t] = t == 6 ? 32767 : 3 + t; break;
      case Block::up_to_32768: p[t] = t == 6 ? 32768 : 3 + t; break;
    }
  }
  return labels;
}

// Labels on an array flush against the guard page after it: the look must
// read nothing past the n labels.
tavrik::LabelLook look(const std::vector<int> &labels) {
  guarded::Array<int> l(labels, guarded::Flush::end);
  l.make_read_only();
  return tavrik::look_at_labels(l.data(), static_cast<int>(labels.size()));
}

// Which blocks the look reads: one per 1,024 items, at least one and at
// most 16, the first, the last whole one and the others evenly spaced
// between them (of 4,096 items, blocks 0, 85, 170 and 255); what it finds
// in them: runs (one label throughout, any, labels below 1 too; or 1s and
// 2s only), and the largest label.
TEST(NullsumPlan, LookReadsBlocksSpreadOverTheCall) {
  struct Row {
    int n, at;
    Block kind;
    bool runs;
    int largest;  // where the look finds no runs
  };
  const Row rows[] = {
      {16, -1, Block::scattered, false, 18},
      {16, 0, Block::one_label, true, 0},
      {31, 0, Block::one_label, true, 0},  // the last 15 labels make no block
      {2047, 0, Block::one_label, true, 0},
      {2047, 1, Block::one_label, false, 18},
      {2047, 126, Block::one_label, false, 18},
      {2048, 126, Block::one_label, false, 18},
      {2048, 127, Block::one_label, true, 0},
      {3072, 95, Block::one_label, true, 0},
      {3072, 96, Block::one_label, false, 18},
      {3072, 191, Block::one_label, true, 0},
      {4096, 84, Block::one_label, false, 18},
      {4096, 85, Block::one_label, true, 0},
      {4096, 255, Block::one_label, true, 0},
      {4111, 254, Block::one_label, false, 18},
      {4111, 255, Block::one_label, true, 0},  // the last whole block of 4,111 labels
      {16383, 73, Block::one_label, true, 0},  // 15 blocks
      {16383, 1022, Block::one_label, true, 0},
      {16384, 68, Block::one_label, true, 0},  // 16 blocks
      {16384, 73, Block::one_label, false, 18},
      {16384, 1023, Block::one_label, true, 0},
      {1000000, 4166, Block::one_label, true, 0},
      {1000000, 4167, Block::one_label, false, 18},
      {1000000, 62499, Block::one_label, true, 0},
      {4096, 85, Block::scattered, false, 18},
      {4096, 85, Block::one_label_but_one, false, 18},
      {4096, 85, Block::below_one, true, 0},
      {4096, 85, Block::ones_and_twos, true, 0},
      {4096, 85, Block::ones_twos_and_a_3, false, 18},
      {4096, 85, Block::up_to_32768, false, 32768},
      {4096, 84, Block::up_to_32768, false, 18},
      {1000000, 62499, Block::up_to_32767, false, 32767},
  };
  for (const Row &row : rows) {
    const tavrik::LabelLook got = look(plan_labels(row.n, row.at, row.kind));
    EXPECT_EQ(got.runs, row.runs)
        << "n=" << row.n << ", block " << row.at << " of kind " << static_cast<int>(row.kind);
    if (!row.runs) {
      EXPECT_EQ(got.largest, row.largest)
          << "n=" << row.n << ", block " << row.at << " of kind " << static_cast<int>(row.kind);
    }
  }
}

constexpr unsigned bit(Core core) { return 1u << static_cast<int>(core); }
constexpr unsigned kAnyCore = (1u << tavrik::kCoreCount) - 1;
// The label blocks below 1,024 items, and where the look finds runs or a
// label of 32,768 or more, on Zen 5; the plain loop on every other core
// family, measured or not.
constexpr unsigned kBlockCores = bit(Core::zen5);
constexpr unsigned kPlainCores = kAnyCore & ~kBlockCores;

// Both sides of each threshold of plan_nullsum, on every instruction set
// that has the label blocks; without vectors the portable back end runs
// the plain loop whatever the call.
TEST(NullsumPlan, EachThresholdSplitsWhereTheTuningSays) {
  struct Row {
    int n, at;
    Block kind;
    unsigned cores;
    NullsumRoute want;
  };
  constexpr NullsumRoute plain = NullsumRoute::plain, blocks = NullsumRoute::label_blocks;
  const Row rows[] = {
      // Below nullsum_look_min_items, whatever the labels.
      {-5, -1, Block::scattered, kBlockCores, blocks},
      {0, -1, Block::scattered, kBlockCores, blocks},
      {64, -1, Block::scattered, kBlockCores, blocks},
      {1023, -1, Block::scattered, kBlockCores, blocks},
      {1024, -1, Block::scattered, kBlockCores, plain},
      // From there on, by the look: runs, or a label from
      // nullsum_blocks_min_label on.
      {1024, 0, Block::one_label, kBlockCores, blocks},
      {4096, 85, Block::one_label, kBlockCores, blocks},
      {4096, 84, Block::one_label, kBlockCores, plain},
      {4096, 85, Block::ones_and_twos, kBlockCores, blocks},
      {4096, 85, Block::ones_twos_and_a_3, kBlockCores, plain},
      {4096, 85, Block::up_to_32767, kBlockCores, plain},
      {4096, 85, Block::up_to_32768, kBlockCores, blocks},
      {4096, 84, Block::up_to_32768, kBlockCores, plain},
      {1000000, 4166, Block::one_label, kBlockCores, blocks},
      {1000000, -1, Block::scattered, kBlockCores, plain},
      // Every other core: the plain loop, runs or not.
      {-5, -1, Block::scattered, kPlainCores, plain},
      {64, -1, Block::scattered, kPlainCores, plain},
      {64, 0, Block::one_label, kPlainCores, plain},
      {1023, 0, Block::ones_and_twos, kPlainCores, plain},
      {4096, 85, Block::one_label, kPlainCores, plain},
      {4096, 85, Block::up_to_32768, kPlainCores, plain},
      {1000000, 4166, Block::one_label, kPlainCores, plain},
  };
  for (const Row &row : rows) {
    const std::vector<int> labels = plan_labels(row.n, row.at, row.kind);
    for (int i = 0; i < tavrik::kIsaCount; ++i)
      for (int c = 0; c < tavrik::kCoreCount; ++c) {
        const auto isa = static_cast<Isa>(i);
        const auto core = static_cast<Core>(c);
        if (!(row.cores & bit(core))) continue;
        const NullsumRoute want =
            tavrik::nullsum_back_end_has(isa, NullsumRoute::label_blocks) ? row.want : plain;
        const NullsumRoute got =
            tavrik::plan_nullsum(row.n, labels.data(), isa, tavrik::tuning(core));
        EXPECT_TRUE(got == want) << "n=" << row.n << ", block " << row.at << " of kind "
                                 << static_cast<int>(row.kind) << ", " << tavrik::isa_name(isa)
                                 << ", " << tavrik::core_name(core) << ": planned "
                                 << tavrik::nullsum_route_name(got) << ", want "
                                 << tavrik::nullsum_route_name(want);
      }
  }
}

// ---------------------------------------------------------------------------
// Each route against the reference.

constexpr std::uint64_t kSeed = 20261223;

enum class Stretch { run, two_labels, many_labels, below_one, ignored_run, few_labels };
constexpr int kStretchKinds = 6;

class PathCases {
 public:
  explicit PathCases(std::uint64_t seed) : rng_(seed) {}

  void add(std::vector<int> &labels, Stretch kind, int length) {
    std::uniform_int_distribution<int> any(1, 300);
    switch (kind) {
      case Stretch::run: {
        // Labels 1 and 2 too: a run may sit next to a two-label stretch.
        const int choices[] = {1, 2, 3, any(rng_)};
        const int l = choices[std::uniform_int_distribution<int>(0, 3)(rng_)];
        labels.insert(labels.end(), static_cast<std::size_t>(length), l);
        break;
      }
      case Stretch::two_labels: {
        std::uniform_int_distribution<int> one_or_two(1, 2);
        for (int t = 0; t < length; ++t) labels.push_back(one_or_two(rng_));
        break;
      }
      case Stretch::many_labels:
        for (int t = 0; t < length; ++t) labels.push_back(any(rng_));
        break;
      case Stretch::below_one: {
        const int bad[] = {0, -1, -2, INT_MIN, 1, 2, 5};
        std::uniform_int_distribution<int> pick(0, 6);
        for (int t = 0; t < length; ++t) labels.push_back(bad[pick(rng_)]);
        break;
      }
      case Stretch::few_labels: {
        // Labels 1 to at most 8, so that some slots below the largest never
        // receive an item, and a label may first appear blocks later.
        const int top = std::uniform_int_distribution<int>(1, 8)(rng_);
        std::uniform_int_distribution<int> few(1, top);
        const bool skip_two = std::uniform_int_distribution<int>(0, 1)(rng_) == 0;
        for (int t = 0; t < length; ++t) {
          const int l = few(rng_);
          labels.push_back(skip_two && l == 2 && top > 2 ? top : l);
        }
        break;
      }
      case Stretch::ignored_run: {
        const int l = std::uniform_int_distribution<int>(0, 1)(rng_) ? 0 : INT_MIN;
        labels.insert(labels.end(), static_cast<std::size_t>(length), l);
        break;
      }
    }
  }

  // One to six stretches of random kinds and lengths, cut to n labels.
  std::vector<int> labels(int n) {
    std::vector<int> out;
    std::uniform_int_distribution<int> kinds(0, kStretchKinds - 1), stretches(1, 6),
        length(1, 150);
    const int count = stretches(rng_);
    for (int s = 0; s < count || static_cast<int>(out.size()) < n; ++s)
      add(out, static_cast<Stretch>(kinds(rng_)), length(rng_));
    out.resize(static_cast<std::size_t>(n));
    return out;
  }

  // Every fourth case all -0.0, values and starting sums: a slot whose
  // items never arrive, or arrive as -0.0, must stay -0.0.
  void next_case() { negative_zeros_ = std::uniform_int_distribution<int>(0, 3)(rng_) == 0; }

  float value() {
    if (negative_zeros_) return -0.0f;
    const float specials[] = {-0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 1.0e8f, -1.0e8f,
                              std::numeric_limits<float>::denorm_min(), 3.0e38f};
    std::uniform_int_distribution<int> pick(0, 17);
    const int p = pick(rng_);
    if (p < 9) return specials[p];
    return std::normal_distribution<float>(0.0f, 100.0f)(rng_);
  }

  std::mt19937_64 &rng() { return rng_; }

 private:
  std::mt19937_64 rng_;
  bool negative_zeros_ = false;
};

// The first element one float past an aligned address, the last one flush
// against the guard page.
template <typename T>
struct Misaligned {
  explicit Misaligned(const std::vector<T> &contents)
      : array(with_pad(contents), guarded::Flush::end) {}
  static std::vector<T> with_pad(const std::vector<T> &c) {
    std::vector<T> v(c.size() + 1);
    std::copy(c.begin(), c.end(), v.begin() + 1);
    return v;
  }
  T *data() { return array.data() + 1; }
  std::vector<T> contents() const {
    std::vector<T> all = array.contents();
    return std::vector<T>(all.begin() + 1, all.end());
  }
  guarded::Array<T> array;
};

void check(const Implementation &impl, const std::vector<int> &labels, PathCases &gen,
           const std::string &what) {
  const int n = static_cast<int>(labels.size());
  int slots = 1;
  for (int l : labels) slots = std::max(slots, l);
  std::vector<float> values(labels.size()), sums(static_cast<std::size_t>(slots));
  gen.next_case();
  for (float &v : values) v = gen.value();
  for (float &s : sums) s = gen.value();

  std::vector<float> want = sums;
  reference_nullsum(values.data(), labels.data(), n, want.data());

  Misaligned<float> v(values);
  Misaligned<int> l(labels);
  // sums flush against the guard page: the largest label is its last slot.
  guarded::Array<float> got(sums, guarded::Flush::end);
  v.array.make_read_only();
  l.array.make_read_only();
  impl.nullsum(v.data(), l.data(), &n, nullptr, got.data());
  ASSERT_TRUE(same_vector("sums", got.contents(), want)) << what << " n=" << n;
}

class NullsumRoutes : public ::testing::TestWithParam<Implementation> {};

// Every length up to well past two blocks of the widest back end, so that
// every tail length follows every kind of block.
TEST_P(NullsumRoutes, EveryLengthAfterEveryKindOfBlock) {
  SCOPED_TRACE(::testing::Message() << "seed " << kSeed);
  PathCases gen(kSeed);
  for (int kind = 0; kind < kStretchKinds; ++kind)
    for (int n = 0; n <= 70; ++n) {
      std::vector<int> labels;
      gen.add(labels, static_cast<Stretch>(kind), n);
      check(GetParam(), labels, gen, "one stretch of kind " + std::to_string(kind));
      if (HasFatalFailure()) return;
    }
}

// Stretches of every kind one after another, so that each route hands
// over to each other one, at block boundaries and inside blocks.
TEST_P(NullsumRoutes, MixedStretches) {
  SCOPED_TRACE(::testing::Message() << "seed " << kSeed + 1);
  PathCases gen(kSeed + 1);
  std::uniform_int_distribution<int> length(0, 2000);
  for (int c = 0; c < 400; ++c) {
    const std::vector<int> labels = gen.labels(c < 100 ? c : length(gen.rng()));
    check(GetParam(), labels, gen, "mixed stretches, case " + std::to_string(c));
    if (HasFatalFailure()) return;
  }
}

// Long stretches of labels 1 and 2, mostly one of them or evenly mixed, past
// the 256 items (16 blocks of 16) whose items the AVX-512 back end splits by
// label at a time, then another kind of stretch.
TEST_P(NullsumRoutes, LongTwoLabelStretches) {
  SCOPED_TRACE(::testing::Message() << "seed " << kSeed + 2);
  PathCases gen(kSeed + 2);
  for (int length : {255, 256, 257, 272, 511, 512, 513, 1000, 4111})
    for (int share_of_ones : {1, 50, 99})  // percent
      for (int next = 0; next < kStretchKinds; next += 2) {
        std::vector<int> labels;
        std::uniform_int_distribution<int> percent(0, 99);
        // Both labels in the first block, so that it starts a two-label stretch.
        labels.push_back(1);
        labels.push_back(2);
        for (int t = 2; t < length; ++t) labels.push_back(percent(gen.rng()) < share_of_ones ? 1 : 2);
        gen.add(labels, static_cast<Stretch>(next), 37);
        check(GetParam(), labels, gen,
              "two labels for " + std::to_string(length) + ", " + std::to_string(share_of_ones) +
                  "% ones, then kind " + std::to_string(next));
        if (HasFatalFailure()) return;
      }
}

// Long stretches of many labels, past the 512 items after which the x86 back
// ends look again for a better route, then every other kind of stretch (a
// label below 1 among them must still be caught span by span).
TEST_P(NullsumRoutes, LongManyLabelStretches) {
  SCOPED_TRACE(::testing::Message() << "seed " << kSeed + 3);
  PathCases gen(kSeed + 3);
  for (int length : {527, 528, 529, 543, 592, 1100, 2100})
    for (int next = 0; next < kStretchKinds; ++next) {
      std::vector<int> labels;
      gen.add(labels, Stretch::many_labels, length);
      gen.add(labels, static_cast<Stretch>(next), 150);
      check(GetParam(), labels, gen,
            "many labels for " + std::to_string(length) + ", then kind " + std::to_string(next));
      if (HasFatalFailure()) return;
    }
}

// Values whose order under one label shows: 1e8 + 1 rounds back to 1e8, so
// any reordering of a slot's adds changes its sum.
TEST_P(NullsumRoutes, OrderWithinEachSlotIsKept) {
  for (const std::vector<int> &pattern :
       {std::vector<int>(40, 1), std::vector<int>{1, 2}, std::vector<int>{7, 9, 7, 8},
        std::vector<int>{3, 1, 3, 3, 8, 2, 3, 1, 3, 6, 6, 3, 3, 3, 5}}) {
    const int n = 48;
    std::vector<int> labels(n), seen(10, 0);
    std::vector<float> values(n);
    for (int i = 0; i < n; ++i) {
      labels[i] = pattern[static_cast<std::size_t>(i) % pattern.size()];
      // Each slot's own items follow the cycle, also where a label repeats
      // within a block.
      const float cycle[] = {1.0e8f, 1.0f, -1.0e8f, 1.0f, 0.5f, -0.0f};
      values[i] = cycle[seen[static_cast<std::size_t>(labels[i])]++ % 6];
    }
    const int slots = *std::max_element(labels.begin(), labels.end());
    std::vector<float> want(static_cast<std::size_t>(slots), -0.0f), got = want;
    reference_nullsum(values.data(), labels.data(), n, want.data());
    GetParam().nullsum(values.data(), labels.data(), &n, nullptr, got.data());
    EXPECT_TRUE(same_vector("sums", got, want)) << "pattern of " << pattern.size();
  }
}

// Everything that computes nullsum (the library, each back end as planned
// for two core families), and each route forced on each back end.
std::vector<Implementation> nullsum_implementations() {
  std::vector<Implementation> all = implementations();
  for (int i = 0; i < tavrik::kIsaCount; ++i) {
    const auto isa = static_cast<Isa>(i);
    if (!tavrik::isa_supported(isa)) continue;
    for (int r = 0; r < tavrik::kNullsumRouteCount; ++r) {
      const auto route = static_cast<NullsumRoute>(r);
      if (!tavrik::nullsum_back_end_has(isa, route)) continue;
      all.push_back({std::string(tavrik::isa_name(isa)) + "_" + tavrik::nullsum_route_name(route),
                     nullptr,
                     [isa, route](const float *values, const int *labels, const int *n,
                                  const void *, float *sums) {
                       tavrik::for_tests::nullsum_route(route, isa, values, labels, n, sums);
                     }});
    }
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(All, NullsumRoutes, ::testing::ValuesIn(nullsum_implementations()),
                         [](const ::testing::TestParamInfo<Implementation> &p) {
                           return p.param.name;
                         });

}  // namespace
