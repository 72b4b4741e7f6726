// The sizes and thresholds the host plan decides by, each with the reason
// for its value; the modes' fixed arithmetic (the accurate mode's blocks and
// chunks, on which its bits depend) is here too, since the plan counts
// chunks and waves from them.
#pragma once

#include <cstdint>
#include <limits>

namespace tavrik_host {

constexpr std::int64_t kIntMax = std::numeric_limits<std::int32_t>::max();

// Labels per thread at least: below this a thread costs more than it saves.
constexpr std::int64_t kLabelsPerThread = std::int64_t{1} << 18;

// Inferred groups whose results would need more than this, for more groups
// than items: more likely a stray label than groups meant.
constexpr double kStrayResultsBytes = 64.0 * (1 << 20);

// Converted values per block: 256 KiB, which stays in a core's own cache
// between the conversion and the library's pass.
constexpr std::int64_t kBlockFloats = std::int64_t{1} << 16;
// Where the items lie far apart (C order), a block narrower than this reads
// each cache line of the source for a few of its values only, and a
// variable of more than kWholeVariableFloats items is not converted whole:
// in either case tiles of items x variables (kBlockFloats values, at most
// kTileVariables of them side by side) are converted in turn.
constexpr std::int64_t kNarrowestGather = 16;
constexpr std::int64_t kTileVariables = 64;
// A variable converted whole at most (64 MiB of float32): one library call
// on it streams at memory's speed, where tiles of items cost each call's
// count of its labels (10^7 float64 items: tiles 1.26x the whole one's
// time); beyond, tiles keep the scratch bounded.
constexpr std::int64_t kWholeVariableFloats = std::int64_t{1} << 24;
// Rows summed where they lie (rows.cpp), a block of variables at a
// time: the block's group rows of sums and squares within kRowsSumsBytes (a
// core's first caches), and each row's piece of it within kRowsPieceBytes
// (many rows come from memory side by side); a multiple of kRowsUnit
// variables. On Zen 5 (family 26 model 2), 200 items x 100,000 variables in
// C order against Fortran order: these pieces 1.3x-1.4x the Fortran
// order's time at 4, 10 and 20 groups, 16 KiB of sums 1.2x-1.6x, pieces of
// 4 KiB 1.9x. 16 lanes (AVX-512) from kRowsWideLanes variables a block:
// 0.85x-0.93x 8 lanes' time on such rows, 1.1x-2.3x on rows of 16 to 40.
// kRowsInFlightBytes of rows are fetched ahead. Where the groups hold fewer
// than kRowsMinItemsPerGroup items each and a block of whole variables
// reads whole lines, the library's routes for many groups win on the
// converted blocks instead (1.2x-1.3x rows' time at 64 and 200 groups of
// 200 items; rows win from 10 items a group, 0.6x-0.8x with 10^3-10^4
// groups on 10^6 x 16).
constexpr std::int64_t kRowsSumsBytes = std::int64_t{32} << 10;
constexpr std::int64_t kRowsPieceBytes = std::int64_t{2} << 10;
constexpr std::int64_t kRowsUnit = 16;
constexpr std::int64_t kRowsWideLanes = 128;
constexpr std::int64_t kRowsInFlightBytes = std::int64_t{16} << 10;
constexpr std::int64_t kRowsMinItemsPerGroup = 4;
// The library's vector routes take 8 variables at a time: blocks for
// threads start at multiples of 8, and up to 8 variables there is nothing
// to split.
constexpr std::int64_t kThreadUnit = 8;

// The partition of items by ranges of groups pays from this many items and
// groups: with fewer, one call streams through memory at its own speed, and
// the partition's passes over it cost more than the threads save. On Zen 5,
// 10^7 items on 8 threads: 10^4 groups 1.3x slower than one call, 3 x 10^4
// 1.3x faster, 10^6 2.1x; 2 x 10^6 items in 10^6 groups 1.3x.
constexpr std::int64_t kPartitionMinItems = std::int64_t{1} << 21;
constexpr std::int32_t kPartitionMinGroups = std::int32_t{1} << 15;
// Ranges per thread: a few, so that ranges of unequal work even out.
constexpr int kRangesPerThread = 4;
// Labels sampled, evenly spread, to place the ranges' bounds.
constexpr std::int64_t kPartitionSampled = std::int64_t{1} << 16;
// Groups are placed in ranges in buckets of 2^shift consecutive groups, at
// most this many buckets.
constexpr int kPartitionBuckets = 4096;
// One range (one group, often) holding more than this share of the sampled
// items leaves too little to share: one call.
constexpr double kPartitionLargestShare = 0.5;

// Items per nullsum call in the labelled sums: the block's labels, checked
// and relabelled where needed, stay in cache.
constexpr std::int64_t kSumsBlockItems = std::int64_t{1} << 16;

// The accurate mode. Items per block: a block's cells are taken while its
// values stay in a core's caches, then merged into their chunk's.
constexpr std::int64_t kAccurateBlockItems = 4096;
// Items per chunk at least, and per group: the chunks' partials (3 doubles a
// cell) stay small beside the items.
constexpr std::int64_t kAccurateChunkItems = std::int64_t{1} << 18;
constexpr std::int64_t kAccurateChunkItemsPerGroup = 4;
// Partials shared by the threads at once, at most, where they take chunks
// side by side: beyond, the variables are taken a wave at a time.
constexpr double kAccuratePartialBytes = 64.0 * (1 << 20);
// Where each thread takes whole strips of variables, the partials of its
// wave (every chunk of its strips) stay within this, in a core's own cache.
constexpr double kAccurateWaveBytes = 256.0 * (1 << 10);
// The threads take strips of 8 variables, each thread this many at least,
// in a few pieces each (so that pieces of unequal work even out); with
// fewer strips they take chunks side by side.
constexpr std::int64_t kAccurateStripsPerThread = 4;
constexpr std::int64_t kAccuratePiecesPerThread = 4;
// Strips laid out (a block's items as rows of 8 doubles) and summed at once:
// this many at most (independent chains of additions in flight), their rows
// within kAccurateRowsBytes.
constexpr std::int64_t kAccurateStripsAtOnce = 4;
constexpr std::int64_t kAccurateRowsBytes = std::int64_t{32} << 10;
// Columns are fetched this many strips ahead while a strip is laid out.
constexpr std::int64_t kAccurateStripsAhead = 2;

// Sparse data by variable: a block of variables whose entries reach this
// share of its items is made dense and handed to the library (20,000 items
// x 2,000 variables on Zen 5: at 30% the same, at 50% 1.1x faster made
// dense), below it the entries are added one by one.
constexpr double kSparseDenseShare = 0.4;
// Dense values per block of variables (1 MiB).
constexpr std::int64_t kSparseBlockFloats = std::int64_t{1} << 18;

// Group summaries (host/modes/summary.cpp): the cells of a block of variables,
// sums within kSummaryCellsBytes (a core's own caches); for medians, a
// block's values of one group at a time, kSummaryMedianValues doubles at
// most (the largest group's items x the block's variables, at least one
// variable) and kSummaryMedianWidth variables; sparse data by item, its
// entries gathered by variable a block of kSummaryBlockEntries at a time.
constexpr std::int64_t kSummaryCellsBytes = std::int64_t{256} << 10;
constexpr std::int64_t kSummaryMedianValues = std::int64_t{1} << 20;
constexpr std::int64_t kSummaryMedianWidth = 64;
constexpr std::int64_t kSummaryBlockEntries = std::int64_t{1} << 22;
// Keys combined through a table of every combination of their codes where
// it holds at most this many, or twice the items; else the codes that occur
// are sorted.
constexpr std::int64_t kKeysTableCodes = std::int64_t{1} << 22;

}  // namespace tavrik_host
