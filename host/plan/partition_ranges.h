// Where the partition of items by ranges of groups puts its bounds: the
// plan's one step that reads labels, a sample of them, as the library's
// plan reads the labels of a small call.
#pragma once

#include <cstdint>
#include <vector>

namespace tavrik_host {

struct Ranges {
  int shift = 0;                        // groups go to ranges in buckets of 2^shift
  std::vector<std::uint16_t> range_of;  // per bucket
  std::vector<std::int32_t> lo, hi;     // per range: groups lo..hi-1 (0-based)
  int count = 0;
  int bucket(std::int32_t label) const { return (label - 1) >> shift; }
};

// Ranges of about equal numbers of items, kRangesPerThread a thread, placed
// from labels sampled evenly; false (the partition does not pay) where
// fewer than two ranges come out or one holds most of the items sampled.
bool place_ranges(const std::int32_t *labels, std::int64_t m, std::int32_t k, int threads,
                  Ranges &r);

}  // namespace tavrik_host
