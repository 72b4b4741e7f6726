// The host plan: everything a call of the core does, decided in one place
// from what the call gives (sizes, layout, element types, modes, threads
// asked and the machine's), in two steps: how the labels are read, then,
// with the number of groups known, the work. The modes execute the plan;
// none of them, and neither host, decides any of it again. Pure functions:
// the tests pin them on both sides of every threshold.
#pragma once

#include <cstdint>
#include <vector>

namespace tavrik_host {

enum class Call { group_stats, labelled_sums, partials, summary };

// What a call gives, as the plan reads it.
struct Shape {
  Call call = Call::group_stats;
  int layout = 0;        // TAVRIK_DENSE, TAVRIK_COLUMNS, TAVRIK_BY_VARIABLE, TAVRIK_BY_ITEM
  int type = 0;          // the values' element type
  std::int64_t m = 0, n = 0;
  std::int64_t item_stride = 1, variable_stride = 0;  // dense and columns, in elements
  int labels_type = 0;
  bool labels_masked = false;   // a mask of missing labels
  bool labels_checked = false;  // int32 in 0..groups already
  bool groups_given = false;
  bool accurate = false, skip = false, drop = false;
  std::int64_t threads = 1;     // asked
  int hardware = 1;             // the threads the machine offers
  int results_type = 0;         // TAVRIK_FLOAT32 or TAVRIK_FLOAT64
  int core = 0;                 // the CPU's core family (plan/tuning.h), 0: unknown
};

enum class LabelsPass {
  none,               // checked already: used as they are
  vouched_by_counts,  // the library's counts tell whether every label was in 1..K: a
                      // careful pass only where they do not add up to the items
  checked_in_place,   // int32 without a mask: checked, the largest found, no copy
  narrowed,           // read into int32 scratch
};

struct LabelsPlan {
  LabelsPass pass = LabelsPass::narrowed;
  int shares = 1;  // ranges read side by side, one a thread
};

LabelsPlan plan_labels(const Shape &s);

// The threads a call may use: what it asks, within what the machine offers.
int usable_threads(const Shape &s);

enum class Work {
  nothing,             // no groups: empty results
  counts_only,         // no variables: the library counts the groups
  library_as_lies,     // float32 as the library reads it: blocks of variables, a call each
  converted_blocks,    // a block of variables converted while in cache, a call each
  summed_rows,         // rows side by side summed where they lie, a block of variables at
                       // a time, finished by the library (rows.h)
  converted_tiles,     // too many items for a block of whole variables: tiles of items x
                       // variables converted in turn, each a library call that leaves its
                       // sums for the next (default_mode.cpp), finished by the library
  accurate,            // double precision, blocks and chunks of items (accurate.h)
  sparse_by_variable,  // stored entries by variable, dense blocks to the library
  sparse_by_item,      // stored entries by item
  sums_in_blocks,      // labelled sums: nullsum on blocks of items
  sums_accurate,       // labelled sums in double
  sums_sparse,         // labelled sums of stored entries
};

struct WorkPlan {
  Work work = Work::nothing;
  // Up to 8 variables, many items and many groups: the items are first
  // offered to the partition by ranges of groups (partition.h), which the
  // labels may still refuse; `work` runs where they do.
  bool partition = false;
  int partition_threads = 1;
  int threads = 1;               // the threads `work` uses
  std::int64_t parts = 1;        // as it lies: variable_blocks' parts
  std::int64_t widest = 0;       // variables one library call may take (32-bit offsets)
  std::int64_t block = 0;        // converted and tiles: variables per block; sparse: per
                                 // block; sums: items per block
  std::int64_t tile_items = 0;   // tiles: items per tile
  bool wide_lanes = false;       // rows: 16 lanes where the CPU has them, else 8
  bool again_for_missing = false;  // skip: variables with a NaN sum are computed again,
  std::int64_t again_tile_items = 0;  // this many items converted at a time
  // The accurate mode: chunks of items and variables per wave of partials;
  // the threads take either chunks side by side (chunk_tasks: pieces of a
  // wave's variables per chunk, the wave's partials shared) or pieces of
  // the variables, each with every chunk of them, a wave at a time.
  std::int64_t chunk_items = 0, chunks = 0, wave = 0, pieces = 1;
  bool chunk_tasks = false;
  // The results of one group: for the stray-label rule and the messages.
  double bytes_per_group = 0;
};

WorkPlan plan_work(const Shape &s, std::int32_t k);

// The most variables one library call may take: the routine's data model
// bounds (variables - 1) * max(items, groups) by 2^31 - 1.
std::int64_t widest_call(std::int64_t m, std::int64_t k);

// Bounds of up to `parts` blocks of variables, starting at multiples of 8
// where that keeps every block within `widest`.
std::vector<std::int64_t> variable_blocks(std::int64_t n, std::int64_t parts,
                                          std::int64_t widest);

// The accurate mode's chunk of items for k groups: its bits depend on it.
std::int64_t accurate_chunk_items(std::int32_t k);

// Whether a block of variables by variable, of `entries` stored entries in
// `cells` items x variables, is made dense for the library.
bool sparse_block_dense(double entries, double cells);

// The results' bytes per group (counts, means and variances, or sums).
double results_bytes_per_group(const Shape &s);

// Whether an inferred number of groups k, for m items, is refused as a stray
// label: more groups than items, whose results would pass kStrayResultsBytes.
bool stray_groups(std::int64_t k, std::int64_t m, double bytes_per_group);

}  // namespace tavrik_host
