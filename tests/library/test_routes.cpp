// The routes GroupMH takes: which one the plan picks for given sizes, on
// every instruction set and core family (pure, so any machine checks all of
// them), and each route forced on each back end this CPU runs, on arrays
// flush against inaccessible pages, compared bit for bit with the reference.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "cpu/cpu_features.h"
#include "float_bits.h"
#include "guarded_buffer.h"
#include "entry/for_tests.h"
#include "plan/plan.h"
#include "random_cases.h"
#include "reference.h"
#include "plan/tuning.h"

namespace {

using tavrik::Core;
using tavrik::Isa;
using tavrik::Route;

Isa isa_at(int i) { return static_cast<Isa>(i); }
Core core_at(int i) { return static_cast<Core>(i); }
Route route_at(int i) { return static_cast<Route>(i); }
bool has_route(Isa isa, Route route) { return tavrik::back_end_has(isa, route); }

// ---------------------------------------------------------------------------
// The plan, pinned.

// Sets of instruction sets and of core families, one bit each.
constexpr unsigned bit(Isa isa) { return 1u << static_cast<int>(isa); }
constexpr unsigned bit(Core core) { return 1u << static_cast<int>(core); }

constexpr unsigned kPortable = bit(Isa::portable);
// The 4-lane back ends: SSE2, and portable where it has generic vectors
// (it then plans exactly as SSE2; PortablePlansAsTheFourLaneBackEnd).
constexpr unsigned kSse2 = bit(Isa::sse2) | (tavrik::kPortableVectors ? kPortable : 0u);
constexpr unsigned kAvx2 = bit(Isa::avx2);
constexpr unsigned kAvx512 = bit(Isa::avx512);
constexpr unsigned kAvx2Up = kAvx2 | kAvx512;
constexpr unsigned kVector = kSse2 | kAvx2Up;

constexpr unsigned kAnyCore = (1u << tavrik::kCoreCount) - 1;
// Up to four groups' sums in registers: on Zen 3 and Zen 5 (the labels
// then choose among them and the tile: RegistersByTheLabels); every other
// core family keeps the tile.
constexpr unsigned kRegisterCores = bit(Core::zen3) | bit(Core::zen5);
constexpr unsigned kTileCores = kAnyCore & ~kRegisterCores;

struct PlanRow {
  int k, n, m;
  unsigned isas, cores;
  Route want;
};

// Both sides of every threshold of route_by_sizes, with each instruction
// set's lanes (lanes_of: 4 / 8 / 16 groups and 4 / 8 / 8 variables on SSE2 /
// AVX2 / AVX-512, compress on AVX-512 only) and the default tuning values:
// split_min_items 24, select_16_min_n 2, fused_few_items 24, fused_max_k
// 4096, pairs_min_items 8, two_variable_slots_min_k 32768.
const PlanRow kPlanRows[] = {
    // N <= 0: counting only, ahead of every other choice.
    {5, 0, 100, kVector, kAnyCore, Route::count_only},
    {5, -1, 100, kVector, kAnyCore, Route::count_only},
    {1, 0, 0, kVector, kAnyCore, Route::count_only},
    {2, 0, 64, kVector, kAnyCore, Route::count_only},
    {1000000, 0, 10000000, kVector, kAnyCore, Route::count_only},

    // N = 3 keeps lanes as groups, N = 4 makes them variables.
    {3, 3, 1000, kVector, kAnyCore, Route::select_4},
    {3, 4, 1000, kVector, kAnyCore, Route::direct_4},

    // One group; its few items are no reason for the fused loop.
    {1, 1, 1000, kVector, kAnyCore, Route::one_group},
    {1, 1, 5, kVector, kAnyCore, Route::one_group},
    {1, 3, 0, kVector, kAnyCore, Route::one_group},
    {1, 4, 100, kVector, kTileCores, Route::tile_4},
    {1, 4, 100, kVector, kRegisterCores, Route::registers_4},
    {1, 4, 1, kVector, kTileCores, Route::tile_4},
    {1, 4, 1000, kVector, kAnyCore, Route::direct_4},
    {1, 5, 1000, kSse2, kAnyCore, Route::direct_4},
    {1, 5, 1000, kAvx2Up, kAnyCore, Route::direct_8},

    // Two groups: split on AVX-512 from split_min_items items, for N < 4.
    {2, 1, 23, kAvx512, kAnyCore, Route::fused_one_variable},
    {2, 1, 24, kAvx512, kAnyCore, Route::split_two},
    {2, 3, 23, kAvx512, kAnyCore, Route::fused},
    {2, 3, 24, kAvx512, kAnyCore, Route::split_two},
    {2, 3, 1000, kAvx512, kAnyCore, Route::split_two},
    {2, 1, 23, kSse2 | kAvx2, kAnyCore, Route::fused_one_variable},
    {2, 1, 24, kSse2 | kAvx2, kAnyCore, Route::select_4},
    {2, 3, 1000, kSse2 | kAvx2, kAnyCore, Route::select_4},
    {2, 4, 1000, kVector, kAnyCore, Route::direct_4},

    // N < 4 with fewer than fused_few_items items, up to fused_max_k groups.
    {3, 1, 0, kVector, kAnyCore, Route::fused_one_variable},
    {3, 1, 23, kVector, kAnyCore, Route::fused_one_variable},
    {3, 1, 24, kVector, kAnyCore, Route::select_4},
    {5, 1, 23, kAvx2Up, kAnyCore, Route::fused_one_variable},
    {7, 1, 23, kVector, kAnyCore, Route::fused_one_variable},
    {8, 1, 23, kVector, kAnyCore, Route::fused},
    {7, 2, 23, kVector, kAnyCore, Route::fused},
    {5, 1, 24, kAvx2Up, kAnyCore, Route::select_8},
    {16, 2, 23, kAvx512, kAnyCore, Route::fused},
    {16, 2, 24, kAvx512, kAnyCore, Route::select_16},
    {4096, 1, 23, kVector, kAnyCore, Route::fused},
    {4097, 1, 23, kVector, kAnyCore, Route::scatter},
    // Past kPairsMaxK, N < 4 stays fused up to fused_max_k groups.
    {4096, 1, 40000, kVector, kAnyCore, Route::fused},
    {4097, 1, 40000, kVector, kAnyCore, Route::scatter},
    {4097, 3, 40000, kVector, kAnyCore, Route::scatter},

    // Lanes are groups up to select_max_k groups, 16 of them only from
    // select_16_min_n variables; past them, pairs for N = 1 and direct for
    // N = 2 or 3.
    {4, 1, 1000, kVector, kAnyCore, Route::select_4},
    {5, 1, 1000, kSse2, kAnyCore, Route::pairs},
    {5, 1, 1000, kAvx2Up, kAnyCore, Route::select_8},
    {8, 1, 1000, kSse2, kAnyCore, Route::pairs},
    {8, 1, 1000, kAvx2Up, kAnyCore, Route::select_8},
    {9, 1, 1000, kVector, kAnyCore, Route::pairs},
    {9, 2, 1000, kAvx512, kAnyCore, Route::select_16},
    {16, 1, 1000, kVector, kAnyCore, Route::pairs},
    {16, 1, 24, kAvx512, kAnyCore, Route::fused},
    {16, 2, 1000, kAvx512, kAnyCore, Route::select_16},
    {16, 3, 1000, kAvx512, kAnyCore, Route::select_16},
    {9, 2, 1000, kSse2 | kAvx2, kAnyCore, Route::direct_4},
    {17, 1, 1000, kVector, kAnyCore, Route::pairs},
    {5, 2, 1000, kSse2, kAnyCore, Route::direct_4},
    {9, 3, 1000, kSse2 | kAvx2, kAnyCore, Route::direct_4},
    {17, 2, 1000, kVector, kAnyCore, Route::direct_4},

    // N >= 4, K <= 32: fused below (N < 8 ? 5 : 2) items per group.
    {2, 4, 9, kVector, kAnyCore, Route::fused},
    {2, 4, 10, kVector, kTileCores, Route::tile_4},
    {2, 4, 10, kVector, kRegisterCores, Route::registers_4},
    {8, 4, 39, kVector, kAnyCore, Route::fused},
    {8, 4, 40, kVector, kAnyCore, Route::tile_4},
    {8, 7, 39, kVector, kAnyCore, Route::fused},
    {8, 8, 39, kSse2, kAnyCore, Route::tile_4},
    {8, 8, 39, kAvx2Up, kAnyCore, Route::tile_8},
    {8, 8, 15, kVector, kAnyCore, Route::fused},
    {8, 8, 16, kSse2, kAnyCore, Route::tile_4},
    {8, 8, 16, kAvx2Up, kAnyCore, Route::tile_8},
    {32, 4, 159, kVector, kAnyCore, Route::fused},
    {32, 4, 160, kVector, kAnyCore, Route::tile_4},
    {4, 5, 19, kVector, kAnyCore, Route::fused},
    {4, 5, 20, kVector, kRegisterCores, Route::registers_8},

    // N >= 4, 33 <= K <= 895: fused below half an item per group.
    {33, 4, 15, kVector, kAnyCore, Route::fused},
    {33, 4, 16, kVector, kAnyCore, Route::direct_4},
    {100, 4, 49, kVector, kAnyCore, Route::fused},
    {100, 4, 50, kVector, kAnyCore, Route::direct_4},
    {447, 5, 222, kVector, kAnyCore, Route::fused},
    {447, 5, 223, kSse2, kAnyCore, Route::direct_4},
    {447, 5, 223, kAvx2Up, kAnyCore, Route::direct_8},
    {895, 4, 446, kVector, kAnyCore, Route::fused},
    {895, 4, 447, kVector, kAnyCore, Route::direct_4},
    {896, 4, 447, kVector, kAnyCore, Route::scatter},
    {896, 4, 896, kVector, kAnyCore, Route::slots},

    // pairs_fit: K <= 2388 and pairs_min_items items per group. N = 1
    // takes pairs; N = 2 or 3 direct up to 895 groups, pairs above.
    {17, 1, 135, kVector, kAnyCore, Route::fused},
    {17, 1, 136, kVector, kAnyCore, Route::pairs},
    {100, 1, 799, kVector, kAnyCore, Route::fused},
    {100, 1, 800, kVector, kAnyCore, Route::pairs},
    {2388, 1, 19103, kVector, kAnyCore, Route::fused},
    {2388, 1, 19104, kVector, kAnyCore, Route::pairs},
    {2389, 1, 19112, kVector, kAnyCore, Route::fused},
    {2389, 1, 100000, kVector, kAnyCore, Route::fused},
    {100, 2, 799, kVector, kAnyCore, Route::fused},
    {100, 2, 800, kVector, kAnyCore, Route::direct_4},
    {895, 3, 7159, kVector, kAnyCore, Route::fused},
    {895, 3, 7160, kVector, kAnyCore, Route::direct_4},
    {896, 2, 7167, kVector, kAnyCore, Route::fused},
    {896, 2, 7168, kVector, kAnyCore, Route::pairs},
    {2388, 3, 19104, kVector, kAnyCore, Route::pairs},
    {2389, 3, 19112, kVector, kAnyCore, Route::fused},
    // N >= 4 with pairs_fit but more than 895 groups: slots, not pairs.
    {1000, 4, 8000, kVector, kAnyCore, Route::slots},

    // One tile: K <= 32 and M <= 256.
    {32, 5, 256, kSse2, kAnyCore, Route::tile_4},
    {32, 5, 256, kAvx2Up, kAnyCore, Route::tile_8},
    {32, 5, 257, kSse2, kAnyCore, Route::direct_4},
    {32, 5, 257, kAvx2Up, kAnyCore, Route::direct_8},
    {33, 5, 256, kSse2, kAnyCore, Route::direct_4},
    {33, 5, 256, kAvx2Up, kAnyCore, Route::direct_8},
    {32, 17, 256, kSse2, kAnyCore, Route::tile_4},
    {32, 17, 256, kAvx2Up, kAnyCore, Route::tile_8},

    // Sums in registers: K <= 4, on the cores whose tuning says so.
    {4, 4, 100, kVector, kRegisterCores, Route::registers_4},
    {4, 4, 100, kVector, kTileCores, Route::tile_4},
    {4, 5, 100, kVector, kRegisterCores, Route::registers_8},
    {4, 5, 100, kSse2, kTileCores, Route::tile_4},
    {4, 5, 100, kAvx2Up, kTileCores, Route::tile_8},
    {5, 5, 100, kSse2, kAnyCore, Route::tile_4},
    {5, 5, 100, kAvx2Up, kAnyCore, Route::tile_8},
    {4, 17, 256, kVector, kRegisterCores, Route::registers_8},
    {4, 17, 256, kSse2, kTileCores, Route::tile_4},
    {4, 17, 256, kAvx2Up, kTileCores, Route::tile_8},
    {4, 17, 257, kSse2, kAnyCore, Route::direct_4},
    {4, 17, 257, kAvx2Up, kAnyCore, Route::direct_8},
    {4, 3, 100, kVector, kAnyCore, Route::select_4},

    // Tile widths: 4 lanes up to N = 4, else lanes_max.
    {8, 4, 100, kVector, kAnyCore, Route::tile_4},
    {8, 5, 100, kSse2, kAnyCore, Route::tile_4},
    {8, 5, 100, kAvx2Up, kAnyCore, Route::tile_8},
    {8, 8, 100, kSse2, kAnyCore, Route::tile_4},
    {8, 8, 100, kAvx2Up, kAnyCore, Route::tile_8},
    {8, 9, 100, kSse2, kAnyCore, Route::tile_4},
    {8, 9, 100, kAvx2Up, kAnyCore, Route::tile_8},
    {8, 33, 100, kSse2, kAnyCore, Route::tile_4},
    {8, 33, 100, kAvx2Up, kAnyCore, Route::tile_8},

    // direct: 8 lanes for N > 4 and K <= 447 where lanes_max allows, else
    // 4, up to 895 groups.
    {100, 4, 10000, kVector, kAnyCore, Route::direct_4},
    {100, 5, 10000, kSse2, kAnyCore, Route::direct_4},
    {100, 5, 10000, kAvx2Up, kAnyCore, Route::direct_8},
    {447, 9, 10000, kSse2, kAnyCore, Route::direct_4},
    {447, 9, 10000, kAvx2Up, kAnyCore, Route::direct_8},
    {448, 9, 10000, kVector, kAnyCore, Route::direct_4},
    {895, 16, 10000, kVector, kAnyCore, Route::direct_4},
    {896, 16, 10000, kVector, kAnyCore, Route::slots},
    {100, 3, 10000, kVector, kAnyCore, Route::direct_4},

    // slots: an item per group and N >= 4, or N >= 2 from
    // two_variable_slots_min_k groups; else scatter.
    {3000, 4, 3000, kVector, kAnyCore, Route::slots},
    {3000, 4, 2999, kVector, kAnyCore, Route::scatter},
    {5000, 1, 5000, kVector, kAnyCore, Route::scatter},
    {5000, 3, 5000, kVector, kAnyCore, Route::scatter},
    {32768, 2, 32768, kVector, kAnyCore, Route::slots},
    {32768, 3, 32768, kVector, kAnyCore, Route::slots},
    {32767, 2, 32768, kVector, kAnyCore, Route::scatter},
    {32768, 2, 32767, kVector, kAnyCore, Route::scatter},
    {32768, 1, 40000, kVector, kAnyCore, Route::scatter},
    {1000000, 4, 999999, kVector, kAnyCore, Route::scatter},
};

std::string sizes_text(int k, int n, int m) {
  return "K=" + std::to_string(k) + " N=" + std::to_string(n) + " M=" + std::to_string(m);
}

std::string plan_row_text(int k, int n, int m, Isa isa, Core core) {
  return sizes_text(k, n, m) + " isa=" + tavrik::isa_name(isa) + " core=" + tavrik::core_name(core);
}

void expect_route(int k, int n, int m, Isa isa, Core core, Route want) {
  const Route got = tavrik::route_by_sizes(k, n, m, isa, tavrik::tuning(core));
  EXPECT_TRUE(got == want) << plan_row_text(k, n, m, isa, core) << ": planned "
                           << tavrik::route_name(got) << ", want " << tavrik::route_name(want);
}

// The portable back end runs the 4-lane routes on generic vectors, planned
// as SSE2's, or the plain passes where the compiler has no vectors.
TEST(RoutePlan, PortablePlansAsTheFourLaneBackEnd) {
  for (const PlanRow &row : kPlanRows)
    for (int c = 0; c < tavrik::kCoreCount; ++c) {
      const Route sse2 = tavrik::route_by_sizes(row.k, row.n, row.m, Isa::sse2,
                                                tavrik::tuning(core_at(c)));
      expect_route(row.k, row.n, row.m, Isa::portable, core_at(c),
                   tavrik::kPortableVectors ? sse2 : Route::plain);
    }
}

TEST(RoutePlan, EachThresholdSplitsWhereTheTuningSays) {
  for (const PlanRow &row : kPlanRows) {
    ASSERT_NE(row.isas, 0u) << "a row for no instruction set, K=" << row.k;
    ASSERT_NE(row.cores, 0u) << "a row for no core, K=" << row.k;
    for (int i = 0; i < tavrik::kIsaCount; ++i)
      for (int c = 0; c < tavrik::kCoreCount; ++c)
        if ((row.isas & bit(isa_at(i))) && (row.cores & bit(core_at(c))))
          expect_route(row.k, row.n, row.m, isa_at(i), core_at(c), row.want);
  }
}

// The benchmark's shapes, each by instruction set (portable, sse2, avx2,
// avx512), on a core of no measured family and on Zen 5.
struct BenchRow {
  const char *name;
  int k, n, m;
  Route unknown_core[tavrik::kIsaCount];
  Route zen5[tavrik::kIsaCount];
};

constexpr Route P = Route::plain;

const BenchRow kBenchRows[] = {
    {"genes", 4, 100000, 200,
     {P, Route::tile_4, Route::tile_8, Route::tile_8},
     {P, Route::registers_8, Route::registers_8, Route::registers_8}},
    {"long_random", 8, 1, 50000000,
     {P, Route::pairs, Route::select_8, Route::select_8},
     {P, Route::pairs, Route::select_8, Route::select_8}},
    {"one_group", 1, 1, 20000000,
     {P, Route::one_group, Route::one_group, Route::one_group},
     {P, Route::one_group, Route::one_group, Route::one_group}},
    {"many_groups", 1000000, 4, 10000000,
     {P, Route::slots, Route::slots, Route::slots},
     {P, Route::slots, Route::slots, Route::slots}},
    {"small_calls", 2, 1, 64,
     {P, Route::select_4, Route::select_4, Route::split_two},
     {P, Route::select_4, Route::select_4, Route::split_two}},
    {"mid_random", 100, 16, 1000000,
     {P, Route::direct_4, Route::direct_8, Route::direct_8},
     {P, Route::direct_4, Route::direct_8, Route::direct_8}},
    {"wide_random", 16, 1000, 1000,
     {P, Route::direct_4, Route::direct_8, Route::direct_8},
     {P, Route::direct_4, Route::direct_8, Route::direct_8}},
    {"mid_400_groups", 400, 16, 1000000,
     {P, Route::direct_4, Route::direct_8, Route::direct_8},
     {P, Route::direct_4, Route::direct_8, Route::direct_8}},
    {"mid_800_groups", 800, 16, 1000000,
     {P, Route::direct_4, Route::direct_4, Route::direct_4},
     {P, Route::direct_4, Route::direct_4, Route::direct_4}},
    {"mid_4_vars", 100, 4, 4000000,
     {P, Route::direct_4, Route::direct_4, Route::direct_4},
     {P, Route::direct_4, Route::direct_4, Route::direct_4}},
    {"few_groups_3_vars", 12, 3, 2000000,
     {P, Route::direct_4, Route::direct_4, Route::select_16},
     {P, Route::direct_4, Route::direct_4, Route::select_16}},
    {"mid_3_vars", 100, 3, 2000000,
     {P, Route::direct_4, Route::direct_4, Route::direct_4},
     {P, Route::direct_4, Route::direct_4, Route::direct_4}},
    {"many_groups_2_vars", 1000000, 2, 10000000,
     {P, Route::slots, Route::slots, Route::slots},
     {P, Route::slots, Route::slots, Route::slots}},
    {"small_wide_calls", 16, 8, 20,
     {P, Route::fused, Route::fused, Route::fused},
     {P, Route::fused, Route::fused, Route::fused}},
    {"small_few_groups", 5, 1, 20,
     {P, Route::fused_one_variable, Route::fused_one_variable, Route::fused_one_variable},
     {P, Route::fused_one_variable, Route::fused_one_variable, Route::fused_one_variable}},
};

TEST(RoutePlan, BenchmarkShapesTakeTheirRoutes) {
  for (const BenchRow &row : kBenchRows) {
    SCOPED_TRACE(row.name);
    for (int i = 0; i < tavrik::kIsaCount; ++i) {
      // Column 0, portable: SSE2's routes on generic vectors, else plain.
      const int col = i == 0 && tavrik::kPortableVectors ? 1 : i;
      expect_route(row.k, row.n, row.m, isa_at(i), Core::unknown, row.unknown_core[col]);
      expect_route(row.k, row.n, row.m, isa_at(i), Core::zen5, row.zen5[col]);
    }
  }
}

// Labels that change at positions 1 .. changes and then stay: m - 1 -
// changes of them repeat their predecessor's.
std::vector<int> labels_with_changes(int m, int changes, int k) {
  std::vector<int> labels(static_cast<std::size_t>(m));
  for (int i = 0; i < m; ++i) labels[static_cast<std::size_t>(i)] = 1 + std::min(i, changes) % k;
  return labels;
}

// registers_8 by the labels, at both sides of each threshold (long runs:
// at most one change in long_runs_min_items = 8 items; SSE2's halves: at
// most halves_max_repeat_percent = 30% of labels repeating), on the cores
// that keep sums in registers; with the tile's cores the labels change
// nothing.
TEST(RoutePlan, RegistersByTheLabels) {
  struct Row {
    int changes;  // of 200 labels, over 4 groups
    unsigned isas, cores;
    Route want;
  };
  const unsigned zen3 = bit(Core::zen3), zen5 = bit(Core::zen5);
  const Row rows[] = {
      {25, kVector, kRegisterCores, Route::registers_8_runs},
      {26, kAvx2Up, zen5, Route::tile_8},
      {26, kAvx2Up, zen3, Route::registers_8},
      {26, kSse2, kRegisterCores, Route::registers_4},       // 173 repeats
      {138, kSse2, kRegisterCores, Route::registers_4},      // 61 repeats
      {139, kSse2, kRegisterCores, Route::registers_8},      // 60 repeats
      {199, kSse2, kRegisterCores, Route::registers_8},
      {199, kAvx2Up, zen5, Route::tile_8},
      {25, kSse2, kTileCores, Route::tile_4},
      {25, kAvx2Up, kTileCores, Route::tile_8},
      {199, kAvx2Up, kTileCores, Route::tile_8},
  };
  const int k = 4, n = 8, m = 200;
  for (const Row &row : rows) {
    const std::vector<int> labels = labels_with_changes(m, row.changes, k);
    for (int i = 0; i < tavrik::kIsaCount; ++i)
      for (int c = 0; c < tavrik::kCoreCount; ++c) {
        if (!(row.isas & bit(isa_at(i))) || !(row.cores & bit(core_at(c)))) continue;
        const Route got = tavrik::plan_group_mh(k, n, m, labels.data(), isa_at(i),
                                                tavrik::tuning(core_at(c)))
                              .route;
        EXPECT_TRUE(got == row.want)
            << plan_row_text(k, n, m, isa_at(i), core_at(c)) << ", " << row.changes
            << " label changes: planned " << tavrik::route_name(got) << ", want "
            << tavrik::route_name(row.want);
      }
  }
}

// The plan's code: the portable back end's for the routes in plain C++; on
// AVX-512, the AVX2 back end's for every route that needs neither 16 lanes
// nor compress (each core's tuning says so today); elsewhere the
// instruction set's own. Whatever it is, that back end has the route.
TEST(RoutePlan, CodeThatRunsEachRoute) {
  for (int i = 0; i < tavrik::kIsaCount; ++i)
    for (int c = 0; c < tavrik::kCoreCount; ++c)
      for (int r = 0; r < tavrik::kRouteCount; ++r) {
        if (!has_route(isa_at(i), route_at(r))) continue;
        const tavrik::Tuning &t = tavrik::tuning(core_at(c));
        const Isa code = tavrik::code_for(route_at(r), isa_at(i), t);
        const bool avx512_route = route_at(r) == Route::select_16 || route_at(r) == Route::split_two;
        const bool plain_cpp = route_at(r) == Route::plain || route_at(r) == Route::fused_one_variable;
        const Isa want = plain_cpp ? Isa::portable
                         : isa_at(i) == Isa::avx512 && !avx512_route ? Isa::avx2
                                                                    : isa_at(i);
        EXPECT_EQ(code, want) << tavrik::route_name(route_at(r)) << " on "
                              << tavrik::isa_name(isa_at(i)) << ", " << tavrik::core_name(core_at(c));
        EXPECT_TRUE(has_route(code, route_at(r))) << tavrik::route_name(route_at(r));
      }
}

TEST(RoutePlan, CoreFamilyFromVendorFamilyAndModel) {
  struct Row {
    const char *vendor;
    unsigned family, model;
    Core want;
  };
  const Row rows[] = {
      {"AuthenticAMD", 0x19, 0x01, Core::zen3},
      {"AuthenticAMD", 0x19, 0x11, Core::zen4},
      {"AuthenticAMD", 0x1a, 0x02, Core::zen5},
      {"GenuineIntel", 6, 0x6a, Core::ice_lake},
      {"GenuineIntel", 6, 0x55, Core::unknown},
      {"AuthenticAMD", 0x17, 0x31, Core::unknown},
      {"GenuineIntel", 0x19, 0x01, Core::unknown},
      {"AuthenticAMD", 6, 0x6a, Core::unknown},
      // Vendors that only share a prefix with a known one.
      {"AuthenticAM", 0x19, 0x01, Core::unknown},
      {"AuthenticAMDx", 0x19, 0x01, Core::unknown},
      {"MadeUpVendor", 0x19, 0x01, Core::unknown},
      {"", 0x19, 0x01, Core::unknown},
  };
  for (const Row &row : rows) {
    const Core got = tavrik::core_of(row.vendor, row.family, row.model);
    EXPECT_EQ(got, row.want) << "\"" << row.vendor << "\" family 0x" << std::hex << row.family
                             << " model 0x" << row.model << ": " << tavrik::core_name(got)
                             << ", want " << tavrik::core_name(row.want);
  }
}

// ---------------------------------------------------------------------------
// Each route forced on each back end.

struct Shape {
  int k, n, m;
};

// The sizes at each route's edges: vector tails of items, variables and
// groups, the limits of its scratch, empty calls. Every route also runs
// every other route's shapes that it fits.
std::vector<Shape> chosen_shapes(Route route) {
  // Lanes are variables: item and variable tails of 4 and 8, up to one
  // tile's 256 items and 32 groups, and (direct) up to 447 or 895 groups.
  const std::vector<Shape> tile = {
      {5, 4, 0},    {8, 5, 1},    {17, 7, 15},   {31, 9, 16},  {32, 16, 17}, {32, 17, 256},
      {9, 33, 255}, {32, 8, 200}, {20, 12, 64},  {1, 3, 100},  {4, 4, 4},    {32, 1, 256}};
  std::vector<Shape> direct = {
      {1, 4, 3},     {33, 4, 16},    {100, 5, 1000}, {447, 8, 450}, {447, 17, 1000},
      {100, 2, 800}, {3, 3, 1000},   {200, 16, 0},   {16, 9, 255},  {64, 7, 17}};
  switch (route) {
    case Route::plain:
      return {{3, 2, 10}, {-1, 0, 5}};
    case Route::count_only:
      return {{5, 0, 100}, {300, -1, 1000}, {70000, 0, 200}, {0, 0, 10},
              {5, 0, 0},   {256, 0, 257},   {257, 0, 300},   {1, 0, 64}};
    case Route::one_group:
      // Blocks of 16 items; the streams fetched ahead past 1024.
      return {{1, 1, 0},  {1, 1, 1},    {1, 1, 15},   {1, 1, 16}, {1, 1, 17},
              {1, 2, 1025}, {1, 3, 2100}, {1, 4, 33}, {1, 1, -1}};
    // Lanes are groups: every lane count, N over passes of three
    // variables and a rest, item counts around the vector widths.
    case Route::select_4:
      return {{0, 1, 5},  {1, 2, 3},  {2, 1, 0},  {2, 3, 4},  {3, 1, 5},
              {3, 4, 63}, {4, 2, 64}, {4, 3, 65}, {4, 5, 17}, {4, 7, 9}};
    case Route::select_8:
      return {{5, 1, 7}, {6, 2, 8}, {7, 3, 9}, {8, 1, 0}, {8, 4, 64}, {8, 5, 65}, {8, 6, 300}};
    case Route::select_16:
      return {{9, 1, 15},  {12, 2, 16}, {15, 3, 17}, {16, 1, 0},
              {16, 4, 33}, {16, 5, 64}, {16, 2, 300}};
    case Route::split_two:
      // Masked loads of 16 items, blocks of 256, blocks fetched ahead.
      return {{2, 1, 0},   {2, 1, 1},   {2, 1, 15},  {2, 1, 16},  {2, 1, 17},
              {2, 1, 24},  {2, 2, 255}, {2, 2, 256}, {2, 3, 257}, {2, 1, 600},
              {2, 5, 300}, {2, 1, 1537}, {2, 3, 1281}};
    case Route::fused_one_variable:
      return {{3, 1, 0}, {5, 1, 20}, {7, 1, 50}, {1, 1, 3}, {100, 1, 7}, {0, 1, 4}, {-2, 1, 5}};
    case Route::fused:
      // The small calls it is planned for; negative sizes clamp to zero.
      return {{3, 1, 0},    {3, 1, 23},   {5, 1, 20},     {7, 1, 50},    {8, 1, 50},
              {8, 8, 15},   {32, 4, 159}, {100, 4, 49},   {4096, 1, 23}, {2389, 2, 100},
              {-3, 2, 7},   {4, 3, -2}};
    case Route::pairs:
      // Up to kPairsMaxK groups, with few or many items each.
      return {{1, 1, 8},     {5, 1, 40},      {17, 1, 136},     {100, 1, 800},
              {300, 1, 10},  {17, 2, 200},    {1000, 2, 8000},  {2388, 1, 19104},
              {2388, 3, 19105}, {2388, 2, 100}, {0, 2, 9}};
    // Up to four groups, item heads and tails of four, variable blocks of
    // 4 and 8 and their rests.
    case Route::registers_4:
    case Route::registers_8:
    case Route::registers_8_runs:
      return {{1, 4, 1},    {2, 4, 7},     {3, 5, 8},   {4, 8, 16},  {4, 9, 200},
              {4, 12, 256}, {4, 13, 255},  {4, 17, 100}, {4, 4, 0},  {2, 16, 33},
              {3, 7, 64},   {4, 1, 20},    {4, 3, 12}};
    case Route::tile_4:
    case Route::tile_8:
      return tile;
    case Route::direct_8:
      return direct;
    case Route::direct_4:
      direct.insert(direct.end(), {{448, 9, 453}, {895, 4, 900}, {895, 6, 451}, {600, 3, 4800}});
      return direct;
    case Route::slots:
      // K a multiple of the 8 groups of a block and not, fewer groups than
      // a block, two variables a slot from 32768 groups (alone and after
      // four), and enough groups' cells for them to be fetched ahead.
      return {{0, 4, 5},          {7, 4, 20},         {16, 4, 100},       {904, 4, 904},
              {903, 4, 910},      {897, 7, 3000},     {1000, 5, 1000},    {1000, 8, 999},
              {1000, 2, 1000},    {32767, 2, 3000},   {32768, 2, 3000},   {32769, 3, 32770},
              {32770, 6, 3000},   {327680, 4, 3000},  {655360, 2, 3000}};
    case Route::scatter:
      // Labels checked or not, and enough groups to fetch cells ahead.
      return {{0, 1, 4},       {33, 1, 64},     {256, 1, 65},    {257, 3, 64},
              {4097, 1, 23},   {4097, 2, 5000}, {3000, 4, 2999}, {70000, 3, 3000},
              {1310720, 1, 3000}};
  }
  return {};
}

int clamp0(int v) { return v > 0 ? v : 0; }

bool fits(Route route, Isa isa, const Shape &s) {
  return tavrik::route_fits(route, isa, clamp0(s.k), s.n, clamp0(s.m));
}

// A shape typo must not skip a route silently: each route's shapes fit it
// on every back end that has it, and on no other.
TEST(RoutePlan, ChosenShapesFitTheirRouteOnEveryBackEndThatHasIt) {
  for (int r = 0; r < tavrik::kRouteCount; ++r) {
    const std::vector<Shape> shapes = chosen_shapes(route_at(r));
    EXPECT_FALSE(shapes.empty()) << tavrik::route_name(route_at(r));
    for (const Shape &s : shapes)
      for (int i = 0; i < tavrik::kIsaCount; ++i)
        EXPECT_EQ(fits(route_at(r), isa_at(i), s), has_route(isa_at(i), route_at(r)))
            << tavrik::route_name(route_at(r)) << " on " << tavrik::isa_name(isa_at(i)) << ", "
            << sizes_text(s.k, s.n, s.m);
  }
}

// Cases with their reference results, computed once for every back end
// and route.
struct RouteCase {
  GroupCase input;
  GroupCase want;
};

RouteCase with_reference(GroupCase c) {
  RouteCase rc;
  rc.input = c;
  rc.want = std::move(c);
  GroupCase &w = rc.want;
  reference_group_mh(w.x.data(), w.labels.data(), w.k, w.n, w.m, w.means.data(), w.vars.data(),
                     w.counts.data());
  return rc;
}

// Three cases a shape: labels out of range among special values; every
// label in range (the loops that skip the checks); runs of one label, one
// run out of range, on values whose sums round differently in another
// order, with counts near the wrap. Cells start at -0.0, +0.0 and NaN here
// and there, so that a lane padded with +0.0 instead of -0.0, or a cell's
// sums landing on another's, shows.
std::vector<GroupCase> shape_cases(CaseGenerator &gen, const Shape &s) {
  struct Variant {
    LabelPattern labels;
    ValueKind values;
    Start start;
  };
  const Variant variants[] = {
      {LabelPattern::some_out_of_range, ValueKind::special, Start::random},
      {LabelPattern::random, ValueKind::ordinary, Start::random},
      {LabelPattern::runs, ValueKind::large_mean, Start::counts_near_wrap},
  };
  // Over a million cells: the first case alone, to keep the run short.
  const long long cells = static_cast<long long>(clamp0(s.k)) * std::max(s.n, 1);
  const int count = cells > (1 << 20) ? 1 : 3;
  std::vector<GroupCase> out;
  for (int v = 0; v < count; ++v) {
    GroupCase c = gen.group_case(s.k, s.n, s.m, variants[v].labels, variants[v].values,
                                 variants[v].start);
    const int m = clamp0(s.m);
    if (v == 0) {
      const int bad[4] = {0, -1, INT_MIN, clamp0(s.k) + 1};
      for (int i = 0; i < m; i += 5) c.labels[static_cast<std::size_t>(i)] = bad[(i / 5) % 4];
    } else if (v == 2) {
      std::fill(c.labels.begin() + m / 3, c.labels.begin() + m / 3 + m / 8, clamp0(s.k) + 1);
    }
    if (v == 1)
      for (std::size_t i = 0; i < c.x.size(); i += 7) c.x[i] = -0.0f;
    for (std::size_t i = 0; i < c.means.size(); ++i) {
      if (i % 3 == 0) c.means[i] = c.vars[i] = -0.0f;
      if (i % 7 == 1) c.means[i] = c.vars[i] = 0.0f;
      if (i % 13 == 5) c.means[i] = std::numeric_limits<float>::quiet_NaN();
    }
    c.description += " variant " + std::to_string(v);
    out.push_back(std::move(c));
  }
  return out;
}

// Every route's shapes, each once.
const std::vector<Shape> &all_shapes() {
  static const std::vector<Shape> shapes = [] {
    std::vector<Shape> all;
    std::set<std::tuple<int, int, int>> seen;
    for (int r = 0; r < tavrik::kRouteCount; ++r)
      for (const Shape &s : chosen_shapes(route_at(r)))
        if (seen.insert({s.k, s.n, s.m}).second) all.push_back(s);
    return all;
  }();
  return shapes;
}

// A shape's cases, built on first use and kept for every later back end
// and route; seeded by the shape alone, so that a test run on its own sees
// the same cases.
const std::vector<RouteCase> &cases_of(const Shape &s) {
  static std::map<std::tuple<int, int, int>, std::vector<RouteCase>> built;
  std::vector<RouteCase> &cases = built[{s.k, s.n, s.m}];
  if (cases.empty()) {
    const std::uint64_t seed = 20270115u ^ (static_cast<std::uint64_t>(s.k) * 0x9e3779b97f4a7c15u) ^
                               (static_cast<std::uint64_t>(s.n) << 40) ^
                               (static_cast<std::uint64_t>(s.m) << 20);
    CaseGenerator gen(seed);
    for (GroupCase &c : shape_cases(gen, s)) cases.push_back(with_reference(std::move(c)));
  }
  return cases;
}

// Groups that receive no item, or only items of value -0.0, with every
// cell starting at -0.0 and counts above zero: each such mean and variance
// must stay -0.0, which a lane or a row padded with +0.0 would turn to
// +0.0. Items out of range carry NaN, which must reach no cell.
GroupCase negative_zero_case(int k, int n, int m, bool every_group) {
  GroupCase c;
  c.k = k;
  c.n = n;
  c.m = m;
  const int bad[] = {k + 1, 0, -1, INT_MIN};
  c.labels.resize(static_cast<std::size_t>(m));
  for (int i = 0; i < m; ++i) {
    int label;
    if (i % 4 == 3)
      label = bad[(i / 4) % 4];
    else if (every_group)
      label = i % 5 == 0 ? 2 + (i / 5) % (k - 1) : 1;  // group 1 far ahead of the rest
    else
      label = 1 + 2 * (i % ((k + 1) / 2));  // odd groups only
    c.labels[static_cast<std::size_t>(i)] = label;
  }
  c.x.resize(static_cast<std::size_t>(n) * m);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i)
      c.x[static_cast<std::size_t>(j) * m + i] =
          i % 4 == 3 ? std::numeric_limits<float>::quiet_NaN() : -0.0f;
  c.means.assign(static_cast<std::size_t>(n) * k, -0.0f);
  c.vars.assign(static_cast<std::size_t>(n) * k, -0.0f);
  c.counts.resize(static_cast<std::size_t>(k));
  for (int g = 0; g < k; ++g) c.counts[static_cast<std::size_t>(g)] = 1 + g % 3;
  c.description = sizes_text(k, n, m) + (every_group ? " every group, most items in group 1"
                                                   : " odd groups only") +
                  ", values and cells -0.0";
  return c;
}

struct NegativeZeroShape {
  Route route;  // the lanes-as-groups route it was built for
  Shape shape;
  bool every_group;
};

const NegativeZeroShape kNegativeZeroShapes[] = {
    {Route::select_4, {3, 1, 40}, false},   {Route::select_4, {4, 2, 64}, true},
    {Route::select_4, {3, 3, 7}, false},    {Route::select_8, {7, 1, 40}, false},
    {Route::select_8, {8, 3, 65}, true},    {Route::select_16, {13, 2, 40}, false},
    {Route::select_16, {16, 1, 300}, true}, {Route::split_two, {2, 1, 300}, false},
    {Route::split_two, {2, 3, 40}, true},   {Route::split_two, {2, 2, 17}, true},
    {Route::split_two, {2, 1, 600}, true},
};

const std::vector<RouteCase> &negative_zero_cases() {
  static const std::vector<RouteCase> cases = [] {
    std::vector<RouteCase> all;
    for (const NegativeZeroShape &z : kNegativeZeroShapes)
      all.push_back(with_reference(
          negative_zero_case(z.shape.k, z.shape.n, z.shape.m, z.every_group)));
    return all;
  }();
  return cases;
}

TEST(RoutePlan, NegativeZeroCasesFitTheirRoutesAndStayNegativeInTheReference) {
  const std::vector<RouteCase> &cases = negative_zero_cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const NegativeZeroShape &z = kNegativeZeroShapes[i];
    for (int isa = 0; isa < tavrik::kIsaCount; ++isa)
      EXPECT_EQ(fits(z.route, isa_at(isa), z.shape), has_route(isa_at(isa), z.route))
          << tavrik::route_name(z.route) << ": " << cases[i].input.description;
    // Worth running only where the reference keeps -0.0: every mean, and
    // the variances of the groups that received no item (the squares of
    // -0.0 are +0.0).
    const GroupCase &in = cases[i].input, &want = cases[i].want;
    for (std::size_t c = 0; c < want.means.size(); ++c) {
      const std::size_t g = c % static_cast<std::size_t>(want.k);
      EXPECT_TRUE(std::signbit(want.means[c]) && want.means[c] == 0.0f) << in.description;
      if (want.counts[g] == in.counts[g]) {
        EXPECT_TRUE(std::signbit(want.vars[c]) && want.vars[c] == 0.0f) << in.description;
      }
    }
  }
}

struct RouteOnIsa {
  Isa isa;
  Route route;
};

std::string route_on_isa_name(const RouteOnIsa &p) {
  return std::string(tavrik::isa_name(p.isa)) + "_" + tavrik::route_name(p.route);
}

void PrintTo(const RouteOnIsa &p, std::ostream *os) { *os << route_on_isa_name(p); }

std::vector<RouteOnIsa> routes_on_supported_isas() {
  std::vector<RouteOnIsa> all;
  for (int i = 0; i < tavrik::kIsaCount; ++i)
    if (tavrik::isa_supported(isa_at(i)))
      for (int r = 0; r < tavrik::kRouteCount; ++r)
        if (has_route(isa_at(i), route_at(r))) all.push_back({isa_at(i), route_at(r)});
  return all;
}

class ForcedRoute : public ::testing::TestWithParam<RouteOnIsa> {};

using guarded::Array;
using guarded::Flush;

// Runs the case on guarded copies of its arrays, the inputs read-only, and
// compares every output with the reference's.
void check_guarded(Route route, Isa isa, const RouteCase &rc, Flush flush) {
  const GroupCase &c = rc.input;
  Array<float> x(c.x, flush);
  Array<int> labels(c.labels, flush);
  Array<int> k({c.k}, flush), n({c.n}, flush), m({c.m}, flush);
  Array<float> means(c.means, flush), vars(c.vars, flush);
  Array<int> counts(c.counts, flush);
  x.make_read_only();
  for (auto *input : {&labels, &k, &n, &m}) input->make_read_only();

  ASSERT_TRUE(tavrik::for_tests::group_mh_route(route, isa, x.data(), labels.data(), k.data(),
                                                n.data(), m.data(), means.data(), vars.data(),
                                                counts.data()))
      << "refused a route that route_fits accepts";
  ASSERT_TRUE(same_vector("counts", counts.contents(), rc.want.counts));
  ASSERT_TRUE(same_vector("means", means.contents(), rc.want.means));
  ASSERT_TRUE(same_vector("vars", vars.contents(), rc.want.vars));
}

// Against the page after the arrays, then against the page before them.
void check_both_ends(Route route, Isa isa, const RouteCase &rc) {
  SCOPED_TRACE(rc.input.description);
  for (Flush flush : {Flush::end, Flush::start}) {
    SCOPED_TRACE(flush == Flush::end ? "arrays flush against the page after them"
                                     : "arrays flush against the page before them");
    check_guarded(route, isa, rc, flush);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// A route that does not fit is refused before any array is touched: every
// array here is an inaccessible page.
void check_refused(Route route, Isa isa, const Shape &s) {
  const guarded::NoAccessPage page;
  void *none = const_cast<void *>(page.address());
  EXPECT_FALSE(tavrik::for_tests::group_mh_route(
      route, isa, static_cast<const float *>(none), static_cast<const int *>(none), &s.k, &s.n,
      &s.m, static_cast<float *>(none), static_cast<float *>(none), static_cast<int *>(none)))
      << "ran on " << sizes_text(s.k, s.n, s.m);
}

// Every route's shapes that this route fits; the others must be refused.
TEST_P(ForcedRoute, MatchesTheReferenceOnGuardedArrays) {
  const Route route = GetParam().route;
  const Isa isa = GetParam().isa;
  for (const Shape &s : all_shapes()) {
    if (!fits(route, isa, s)) {
      check_refused(route, isa, s);
      continue;
    }
    for (const RouteCase &rc : cases_of(s)) {
      check_both_ends(route, isa, rc);
      if (HasFatalFailure()) return;
    }
  }
}

TEST_P(ForcedRoute, GroupsWithoutItemsKeepNegativeZero) {
  const Route route = GetParam().route;
  const Isa isa = GetParam().isa;
  for (const RouteCase &rc : negative_zero_cases()) {
    if (!tavrik::route_fits(route, isa, rc.input.k, rc.input.n, rc.input.m)) continue;
    check_both_ends(route, isa, rc);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(OnEachBackEnd, ForcedRoute,
                         ::testing::ValuesIn(routes_on_supported_isas()),
                         [](const ::testing::TestParamInfo<RouteOnIsa> &p) {
                           return route_on_isa_name(p.param);
                         });

}  // namespace
