// The routes' fixed sizes: the limits of their scratch, which the plan
// reads (all on the stack, 32 KiB at most), and how far ahead they fetch.
// What a core prefers is in tuning.h.
#pragma once

namespace tavrik {

// Scratch limits.
constexpr int kSelectMaxN = 4;  // from this many variables, lanes are variables
constexpr int kTileMaxK = 32;
constexpr int kTileMaxItems = 256;
constexpr int kRegistersMaxK = 4;
constexpr int kDirectBytes = 28 * 1024;
constexpr int kDirectMaxK4 = kDirectBytes / (2 * 4 * 4) - 1;  // 895 groups of 4 lanes
constexpr int kDirectMaxK8 = kDirectBytes / (2 * 8 * 4) - 1;  // 447 groups of 8 lanes
constexpr int kPairsMaxK = 2388;  // K + 1 pairs and tallies in 28 KiB
constexpr int kHistogramMaxK = 256;  // the counting pass's four histograms
constexpr int kSplitItems = 256;  // split_two's block of items
constexpr int kNullsumBlock = 16;  // nullsum's label blocks: labels tested at once

// Spans and distances.
constexpr int kCountSpan = 64;        // labels checked at once by the counting pass
constexpr int kPrefetchAhead = 64;    // items: cells updated at random, where they are fetched
constexpr int kOneGroupAhead = 1024;  // items: one_group's two streams
constexpr int kTileAhead = 2;         // blocks of variables: the tile's rows, fetched ahead
constexpr int kSplitAhead = 4;        // blocks: split_two's streams
// nullsum's plan looks at one block of labels per this many items, at most
// at this many blocks.
constexpr int kNullsumLookItems = 1024;
constexpr int kNullsumLookBlocks = 16;

}  // namespace tavrik
