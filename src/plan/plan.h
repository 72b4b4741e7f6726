// The one place that chooses how a call runs: pure functions of the sizes
// (and, for one route, the labels), the instruction set and its tuning,
// reading top to bottom. docs/design.md gives each route's idea.
#pragma once

#include "cpu/cpu_features.h"
#include "plan/limits.h"
#include "plan/routes.h"
#include "plan/tuning.h"

namespace tavrik {

// Whether route can run a call of these sizes on isa's own code (a forced
// route that cannot is refused). K and M arrive clamped at zero.
bool route_fits(Route route, Isa isa, int k, int n, int m);

// Everything that decides a call: the route, and the back end whose code
// runs it.
struct Plan {
  Route route;
  Isa code;
};

// The route for K groups, N variables and M items on isa, from the sizes
// alone; registers_8 may still become another route by the labels
// (route_by_labels).
inline Route route_by_sizes(int k, int n, int m, Isa isa, const Tuning &t) {
  if (isa == Isa::portable && !kPortableVectors) return Route::plain;
  if (n <= 0) return Route::count_only;
  const Lanes lanes = lanes_of(isa);
  const bool few_variables = n < kSelectMaxN;
  if (few_variables && k == 2 && lanes.compress && t.split_min_items > 0 &&
      m >= t.split_min_items)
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
    if (k <= 8 && lanes.groups >= 8) return Route::select_8;
    if (k <= 16 && lanes.groups >= 16 && n >= t.select_16_min_n) return Route::select_16;
  }

  const bool pairs_fit = k <= kPairsMaxK && m / t.pairs_min_items >= k;
  if (few_items || (few_variables && k <= t.fused_max_k && !pairs_fit))
    // One variable over fewer than 8 groups straight to its loop, not
    // through the table of back ends and the route's switch.
    return n == 1 && k < 8 ? Route::fused_one_variable : Route::fused;

  // Lanes are variables where there are enough of them to fill the lanes,
  // or two or three with enough items per group.
  const bool lanes_are_variables = k <= kDirectMaxK4 && (!few_variables || (n >= 2 && pairs_fit));
  const bool slots_pay = m >= k;  // at least one item per group
  if (!lanes_are_variables && pairs_fit && !(n >= 4 && slots_pay)) return Route::pairs;

  if (!few_variables && k <= kTileMaxK && m <= kTileMaxItems) {
    if (k <= kRegistersMaxK && t.sums_in_registers)
      return n <= 4 ? Route::registers_4 : Route::registers_8;
    return n <= 4 || lanes.variables == 4 ? Route::tile_4 : Route::tile_8;
  }
  if (lanes_are_variables)
    return lanes.variables >= 8 && n > 4 && k <= kDirectMaxK8 ? Route::direct_8
                                                              : Route::direct_4;
  if (slots_pay && (n >= 4 || (n >= 2 && k >= t.two_variable_slots_min_k))) return Route::slots;
  return Route::scatter;
}

// How the labels of a call repeat: how many equal their predecessor's, and
// how many differ.
struct LabelRepeats {
  int repeats, changes;
};

inline LabelRepeats label_repeats(const int *labels, int m) {
  int repeats = 0;
  for (int i = 1; i < m; ++i) repeats += labels[i] == labels[i - 1];
  return {repeats, m > 0 ? m - 1 - repeats : 0};
}

// registers_8 by the labels (at most kTileMaxItems of them, read only
// here): with long runs only the current group's sums in registers; else,
// on 8 lanes, the tile where the tuning keeps registers for runs; on SSE2's
// halves, 4 lanes where labels repeat too often. Every other route as it is.
inline Route route_by_labels(Route route, const int *labels, int m, Isa isa, const Tuning &t) {
  if (route != Route::registers_8) return route;
  const LabelRepeats r = label_repeats(labels, m);
  if (t.long_runs_min_items * r.changes <= m) return Route::registers_8_runs;
  if (lanes_of(isa).variables >= 8) return t.registers_in_runs_only ? Route::tile_8 : route;
  return 100 * r.repeats <= t.halves_max_repeat_percent * m ? route : Route::registers_4;
}

// The back end whose code runs route on isa: plain C++ is the portable
// back end's wherever it runs.
inline Isa code_for(Route route, Isa isa, const Tuning &t) {
  const Needs needs = kRouteNeeds[static_cast<int>(route)];
  if (needs == Needs::nothing) return Isa::portable;
  return isa == Isa::avx512 && needs != Needs::avx512 && t.avx2_code_on_avx512 ? Isa::avx2 : isa;
}

// The plan of a call: reads the sizes, and the labels of calls that fit one
// tile.
inline Plan plan_group_mh(int k, int n, int m, const int *labels, Isa isa, const Tuning &t) {
  const Route route = route_by_labels(route_by_sizes(k, n, m, isa, t), labels, m, isa, t);
  return {route, code_for(route, isa, t)};
}

// nullsum's routes: the plain loop (plain C++, the portable back end's code
// wherever it runs), or blocks of labels tested with vectors, each block
// taking the path its labels allow (every back end with vectors).
enum class NullsumRoute : int { plain, label_blocks };
inline constexpr int kNullsumRouteCount = 2;

constexpr const char *nullsum_route_name(NullsumRoute route) {
  return route == NullsumRoute::plain ? "plain" : "label_blocks";
}

// Whether the back end of isa has route's code.
constexpr bool nullsum_back_end_has(Isa isa, NullsumRoute route) {
  return route == NullsumRoute::plain || isa != Isa::portable || kPortableVectors;
}

// What a look at a call's labels found, of one block of kNullsumBlock
// labels per kNullsumLookItems items (at least one, at most
// kNullsumLookBlocks: the first, the last whole one and the others evenly
// spaced between them, on the label blocks' own boundaries): whether one of
// them holds one label throughout or labels 1 and 2 only, which the label
// blocks add in a register (the look stops at the first), and the largest
// label of those read. Reads those blocks only, all inside the n labels
// (n >= kNullsumBlock). Out of line: the exported routine's small calls
// never look.
struct LabelLook {
  bool runs;
  int largest;
};
LabelLook look_at_labels(const int *labels, int n);

// Whether plan_nullsum reads the labels of a call of n items: where the
// tuning takes the label blocks, in calls of at least
// nullsum_look_min_items items.
inline bool nullsum_looks(int n, Isa isa, const Tuning &t) {
  return t.nullsum_label_blocks && nullsum_back_end_has(isa, NullsumRoute::label_blocks) &&
         n >= t.nullsum_look_min_items && n >= kNullsumBlock;
}

// The route of a call of n items: the label blocks where the tuning takes
// them, else the plain loop (the only route without vectors). Calls that
// the plan looks at take the blocks where the look finds runs, or labels
// that reach nullsum_blocks_min_label (sums that far apart).
inline NullsumRoute plan_nullsum(int n, const int *labels, Isa isa, const Tuning &t) {
  if (nullsum_looks(n, isa, t)) {
    const LabelLook look = look_at_labels(labels, n);
    return look.runs || look.largest >= t.nullsum_blocks_min_label ? NullsumRoute::label_blocks
                                                                   : NullsumRoute::plain;
  }
  return t.nullsum_label_blocks && nullsum_back_end_has(isa, NullsumRoute::label_blocks)
             ? NullsumRoute::label_blocks
             : NullsumRoute::plain;
}

}  // namespace tavrik
