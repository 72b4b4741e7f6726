/*
 * Tallies evenly spaced labels by bucket of consecutive groups, then sweeps the buckets once,
 * closing a range each time the running tally reaches the next equal share.
 */
#include "base/no_contraction.h"

#include "plan/partition_ranges.h"

#include <algorithm>

#include "plan/limits.h"

namespace tavrik_host {

bool place_ranges(const std::int32_t *labels, std::int64_t m, std::int32_t k, int threads,
                  Ranges &r) {
  // r must come in fresh: shift, count and the bounds are built upon, not reset.
  if (m <= 0 || k <= 0) return false;
  while (((std::int64_t{k} - 1) >> r.shift) >= kPartitionBuckets) ++r.shift;
  // For k = 10,000 the shift stops at 2, giving 2,500 buckets.
  const int buckets = static_cast<int>(((std::int64_t{k} - 1) >> r.shift) + 1);
  std::vector<std::int64_t> sampled(static_cast<std::size_t>(buckets));
  const std::int64_t samples = std::min(m, kPartitionSampled);
  std::int64_t seen = 0;
  for (std::int64_t s = 0; s < samples; ++s) {
    // The floor of m * s / samples, split so that the full product is never formed.
    std::int32_t l = labels[m / samples * s + (m % samples) * s / samples];
    if (l >= 1 && l <= k) {
      ++sampled[static_cast<std::size_t>(r.bucket(l))];
      ++seen;
    }
  }
  if (seen == 0) return false;
  const std::int64_t wanted = std::int64_t{kRangesPerThread} * threads;
  r.range_of.resize(static_cast<std::size_t>(buckets));
  std::int64_t so_far = 0, in_range = 0, largest = 0;
  int first = 0;
  for (int b = 0; b < buckets; ++b) {
    r.range_of[static_cast<std::size_t>(b)] = static_cast<std::uint16_t>(r.count);
    so_far += sampled[static_cast<std::size_t>(b)];
    in_range += sampled[static_cast<std::size_t>(b)];
    bool last = b + 1 == buckets;
    // Shares are cumulative: with 100 seen and 8 wanted, the first range closes at 13. A heavy
    // bucket closes only one range, however many shares it spans.
    if (last || so_far * wanted >= seen * (r.count + 1)) {
      r.lo.push_back(first << r.shift);
      r.hi.push_back(last ? k : static_cast<std::int32_t>(std::min<std::int64_t>(k, std::int64_t{b + 1} << r.shift)));
      largest = std::max(largest, in_range);
      in_range = 0;
      first = b + 1;
      ++r.count;
    }
  }
  return r.count >= 2 &&
         static_cast<double>(largest) <= kPartitionLargestShare * static_cast<double>(seen);
}

}  // namespace tavrik_host
