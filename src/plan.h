// The one place that chooses how a call runs: pure functions of the sizes,
// the instruction set and its tuning, reading top to bottom. docs/design.md
// gives each route's idea.
#pragma once

#include "cpu_features.h"
#include "tuning.h"

// Whether the portable back end has vectors: the compiler's generic ones
// (GCC and Clang), running the 4-lane back ends' routes. Elsewhere it runs
// the plain passes.
#if defined(__GNUC__) || defined(__clang__)
#define TAVRIK_PORTABLE_VECTORS 1
#else
#define TAVRIK_PORTABLE_VECTORS 0
#endif

namespace tavrik {

inline constexpr bool kPortableVectors = TAVRIK_PORTABLE_VECTORS != 0;

enum class Route : int {
  plain,        // the three passes as written
  count_only,   // N <= 0: the counting pass alone
  one_group,    // K = 1: both chains in scalar registers
  select_4,     // lanes are groups: 4, 8 or 16 of them
  select_8,
  select_16,
  split_two,    // K = 2: items split into one buffer per group, two chains
  fused,        // the plain per-variable loop, counting in the first pass
  pairs,        // a group's sum and square side by side in scratch
  registers_4,  // lanes are variables, every group's sums in registers
  registers_8,
  tile_4,       // lanes are variables, items sorted by group in scratch
  tile_8,
  direct_4,     // lanes are variables, each item onto its group's sums in scratch
  direct_8,
  slots,        // 4 or 2 variables' sums of a group on one slot of the cells
  scatter,      // the plain per-variable loop on checked labels
};
constexpr int kRouteCount = 17;

const char *route_name(Route route);

// The limits of the routes' fixed scratch (all on the stack, 32 KiB at most).
constexpr int kSelectMaxN = 4;        // from this many variables, lanes are variables
constexpr int kTileMaxK = 32;
constexpr int kTileMaxItems = 256;
constexpr int kRegistersMaxK = 4;
constexpr int kDirectBytes = 28 * 1024;
constexpr int kDirectMaxK4 = kDirectBytes / (2 * 4 * 4) - 1;  // 895 groups of 4 lanes
constexpr int kDirectMaxK8 = kDirectBytes / (2 * 8 * 4) - 1;  // 447 groups of 8 lanes
constexpr int kPairsMaxK = 2388;      // K + 1 pairs and tallies in 28 KiB

// Whether route can run a call of these sizes on isa (a forced route that
// cannot is refused). K and M arrive clamped at zero.
bool route_fits(Route route, Isa isa, int k, int n, int m);

// The route for K groups, N variables and M items on isa.
inline Route plan_group_mh(int k, int n, int m, Isa isa, const Tuning &t) {
  if (isa == Isa::portable && !kPortableVectors) return Route::plain;
  if (n <= 0) return Route::count_only;
  const bool few_variables = n < kSelectMaxN;
  if (few_variables && k == 2 && t.split_min_items > 0 && m >= t.split_min_items)
    return Route::split_two;

  // Calls too small for any set-up to pay.
  bool few_items = false;
  if (k >= 2 && k <= t.fused_max_k) {
    if (few_variables)
      few_items = m < t.fused_few_items;
    else if (k <= kTileMaxK)
      few_items = m <= kTileMaxItems && m < (n < 8 ? 5 : 2) * k;
    else
      few_items = k <= kDirectMaxK4 && m < k / 2;
  }
  if (few_variables && !few_items) {
    if (k == 1) return Route::one_group;
    if (k <= 4) return Route::select_4;
    if (k <= 8 && t.select_max_k >= 8) return Route::select_8;
    if (k <= 16 && t.select_max_k >= 16 && n >= t.select_16_min_n) return Route::select_16;
  }

  const bool pairs_fit = k <= kPairsMaxK && m / t.pairs_min_items >= k;
  if (few_items || (few_variables && k <= t.fused_max_k && !pairs_fit)) return Route::fused;

  // Lanes are variables where there are enough of them to fill the lanes,
  // or two or three with enough items per group.
  const bool lanes_are_variables = k <= kDirectMaxK4 && (!few_variables || (n >= 2 && pairs_fit));
  const bool slots_pay = m >= k;  // at least one item per group
  if (!lanes_are_variables && pairs_fit && !(n >= 4 && slots_pay)) return Route::pairs;

  if (!few_variables && k <= kTileMaxK && m <= kTileMaxItems) {
    if (k <= kRegistersMaxK && t.sums_in_registers)
      return n <= 4 ? Route::registers_4 : Route::registers_8;
    return n <= 4 || t.lanes_max == 4 ? Route::tile_4 : Route::tile_8;
  }
  if (lanes_are_variables)
    return t.lanes_max >= 8 && n > 4 && k <= kDirectMaxK8 ? Route::direct_8 : Route::direct_4;
  if (slots_pay && (n >= 4 || (n >= 2 && k >= t.two_variable_slots_min_k))) return Route::slots;
  return Route::scatter;
}

// nullsum: the plain loop (portable without vectors), or blocks of labels
// tested with vectors, each block taking the path its labels allow.
enum class NullsumRoute : int { plain, label_blocks };

inline NullsumRoute plan_nullsum(Isa isa) {
  return isa == Isa::portable && !kPortableVectors ? NullsumRoute::plain
                                                   : NullsumRoute::label_blocks;
}

}  // namespace tavrik
