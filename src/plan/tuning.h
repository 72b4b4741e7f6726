// Every measured preference that picks a route, in one table by core
// family (what differs by instruction set is lanes_of, routes.h). A value that depends on the core is set
// only for the families it was measured on; every other CPU, future ones
// included, keeps the defaults, which were never slower than the plain
// loops on any core measured. Each core's entry names the commit whose
// message holds its figures.
#pragma once

#include <cstddef>

#include "cpu/cpu_features.h"

namespace tavrik {

// What a core was measured to prefer; what an instruction set can do is
// lanes_of (routes.h).
struct Tuning {
  // Lanes as 16 groups from this many variables (one variable runs faster
  // through the routes for more groups).
  int select_16_min_n;
  // Two groups over N < 4: items split into one buffer per group from this
  // many items, where the instruction set compresses; 0 turns the route off.
  int split_min_items;
  // N < 4 with fewer items than this: the fused loop, ahead of the set-up
  // of any other route.
  int fused_few_items;
  // The fused loop takes at most this many groups (cells within a core's
  // first caches).
  int fused_max_k;
  // Items per group from which a variable's sum and square pay to be kept
  // side by side in scratch (pairs), or in lanes for N = 2 or 3 (direct).
  int pairs_min_items;
  // Two variables a slot from this many groups, for N < 4 and the last
  // variables of more.
  int two_variable_slots_min_k;
  // Cells updated at random are fetched ahead from this many bytes of them.
  std::size_t prefetch_min_bytes;
  // Up to four groups over four or more variables in one tile: every
  // group's sums in registers (registers) rather than sorted items (tile).
  bool sums_in_registers;
  // ... on 8 lanes of AVX2's code only where the labels come in long runs;
  // others take the tile.
  bool registers_in_runs_only;
  // Labels in long runs: at most one change in this many items (their
  // sums then kept only for the current group, registers_8_runs).
  int long_runs_min_items;
  // On SSE2, eight variables' sums of four groups are all 16 registers
  // there are, so some live on the stack, and a run of one such group's
  // items waits on memory at every add: eight lanes pay only where at most
  // this percentage of labels repeat their predecessor's.
  int halves_max_repeat_percent;
  // On AVX-512, the routes that use neither 16 lanes nor compress run the
  // AVX2 back end's code: the same 8-lane code compiled for AVX-512
  // measured up to 7% slower on Zen 5 (commit 2e1a2f8), and no other
  // AVX-512 core has measured the two apart.
  bool avx2_code_on_avx512;
  // nullsum: the label blocks where they pay (else the plain loop, for
  // every call): in calls of fewer than nullsum_look_min_items items
  // whatever their labels, and in longer ones where a look at the labels
  // (look_at_labels, plan.h) finds a block that they add in a register, or
  // a label of at least nullsum_blocks_min_label. The two sizes are read
  // only where the label blocks are on.
  bool nullsum_label_blocks;
  int nullsum_look_min_items;
  int nullsum_blocks_min_label;
};

// The choices for every CPU whose core family was not measured.
inline constexpr Tuning kDefaultTuning = {
    /*select_16_min_n=*/2,
    /*split_min_items=*/24,
    /*fused_few_items=*/24,
    /*fused_max_k=*/4096,
    /*pairs_min_items=*/8,
    /*two_variable_slots_min_k=*/32768,
    /*prefetch_min_bytes=*/std::size_t{10} << 20,
    /*sums_in_registers=*/false,
    /*registers_in_runs_only=*/false,
    /*long_runs_min_items=*/8,
    /*halves_max_repeat_percent=*/30,
    /*avx2_code_on_avx512=*/true,
    /*nullsum_label_blocks=*/false,
    /*nullsum_look_min_items=*/1024,
    /*nullsum_blocks_min_label=*/32768,
};

constexpr Tuning tuning_for(Core core) {
  Tuning t = kDefaultTuning;
  switch (core) {
    case Core::unknown:
    case Core::zen4:
      break;
    case Core::zen3:
      // Sums in registers: 0.73x-0.92x the time of the tile on genes
      // (commits d14db2a, bc29a34).
      t.sums_in_registers = true;
      break;
    case Core::zen5:
      // Genes: 4-lane sums in registers 0.70x the time of the tile; on 8
      // lanes the tile 0.90x-0.94x that of registers on random labels, the
      // registers 0.86x-0.92x the tile's on sorted ones (commit d937861).
      t.sums_in_registers = true;
      t.registers_in_runs_only = true;  // read on 8 lanes only (route_by_labels)
      // nullsum's label blocks 6x the plain loop's speed on one label and
      // 3.8x-4.2x on two, but 0.91x-0.96x over 100 scattered labels (the
      // plain loop 1.02x-1.04x); as fast below 1,024 items and over 32,768
      // labels, faster from 65,536 on (commit db4b98e).
      t.nullsum_label_blocks = true;
      t.nullsum_look_min_items = 1024;
      t.nullsum_blocks_min_label = 32768;
      break;
    case Core::ice_lake:
      // Its last-level cache answers later: prefetching pays from 4 MiB
      // (commit b6fce35).
      t.prefetch_min_bytes = std::size_t{4} << 20;
      break;
  }
  return t;
}

// The table, built at compile time: nothing runs at load time.
struct TuningTable {
  Tuning entry[kCoreCount];
};

constexpr TuningTable make_tuning_table() {
  TuningTable table{};
  for (int c = 0; c < kCoreCount; ++c) table.entry[c] = tuning_for(static_cast<Core>(c));
  return table;
}

inline constexpr TuningTable kTuningTable = make_tuning_table();

inline const Tuning &tuning(Core core) { return kTuningTable.entry[static_cast<int>(core)]; }

}  // namespace tavrik
