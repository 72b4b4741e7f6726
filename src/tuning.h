// Every threshold that picks a route, in one table by instruction set and
// core family. A value that depends on the core is set only for the families
// it was measured on; every other CPU, future ones included, keeps the
// defaults, which were never slower than the plain loops on any core
// measured. The figures behind each value are in the commit that set it.
#pragma once

#include <cstddef>

#include "cpu_features.h"

namespace tavrik {

struct Tuning {
  // Lanes are groups: the widest vectors of groups (4, 8 or 16). Past
  // them, blending costs more per item than the plain loop loses.
  int select_max_k;
  // Lanes as 16 groups from this many variables (one variable runs faster
  // through the routes for more groups).
  int select_16_min_n;
  // Lanes are variables: the widest block of variables (4 or 8; 16 lanes
  // measured up to 1.3x slower than 8).
  int lanes_max;
  // Two groups over N < 4: items split into one buffer per group from this
  // many items (AVX-512); 0 turns the route off.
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
  // ... on 8 lanes only where the labels come in long runs; others take
  // the tile.
  bool registers_in_runs_only;
};

// The choices for every CPU whose core family was not measured.
inline constexpr Tuning kDefaultTuning = {
    /*select_max_k=*/4,
    /*select_16_min_n=*/2,
    /*lanes_max=*/4,
    /*split_min_items=*/0,
    /*fused_few_items=*/24,
    /*fused_max_k=*/4096,
    /*pairs_min_items=*/8,
    /*two_variable_slots_min_k=*/32768,
    /*prefetch_min_bytes=*/std::size_t{10} << 20,
    /*sums_in_registers=*/false,
    /*registers_in_runs_only=*/false,
};

constexpr Tuning tuning_for(Isa isa, Core core) {
  Tuning t = kDefaultTuning;
  switch (isa) {
    case Isa::portable:
    case Isa::sse2:
      break;
    case Isa::avx2:
      t.select_max_k = 8;
      t.lanes_max = 8;
      break;
    case Isa::avx512:
      t.select_max_k = 16;
      t.lanes_max = 8;
      t.split_min_items = 24;
      break;
  }
  switch (core) {
    case Core::unknown:
    case Core::zen4:
      break;
    case Core::zen3:
      // Sums in registers: 0.73x-0.92x the time of the tile on genes.
      t.sums_in_registers = true;
      break;
    case Core::zen5:
      // Genes: 4-lane sums in registers 0.70x the time of the tile; on 8
      // lanes the tile 0.90x-0.94x that of registers on random labels, the
      // registers 0.86x-0.92x the tile's on sorted ones.
      t.sums_in_registers = true;
      t.registers_in_runs_only = isa == Isa::avx2 || isa == Isa::avx512;
      break;
    case Core::ice_lake:
      // Its last-level cache answers later: prefetching pays from 4 MiB.
      t.prefetch_min_bytes = std::size_t{4} << 20;
      break;
  }
  return t;
}

// The table, built at compile time: nothing runs at load time.
struct TuningTable {
  Tuning entry[kIsaCount][kCoreCount];
};

constexpr TuningTable make_tuning_table() {
  TuningTable table{};
  for (int i = 0; i < kIsaCount; ++i)
    for (int c = 0; c < kCoreCount; ++c)
      table.entry[i][c] = tuning_for(static_cast<Isa>(i), static_cast<Core>(c));
  return table;
}

inline constexpr TuningTable kTuningTable = make_tuning_table();

inline const Tuning &tuning(Isa isa, Core core) {
  return kTuningTable.entry[static_cast<int>(isa)][static_cast<int>(core)];
}

}  // namespace tavrik
