// Whether a pass fetches ahead the cells it updates at random: where they
// outgrow the caches (the tuning says from how many bytes), fetching the
// cells of the item kPrefetchAhead on keeps many misses in flight.
#pragma once

#include <cstddef>

#include "plan/limits.h"
#include "plan/tuning.h"

namespace tavrik {
namespace TAVRIK_ISA_NS {

// Whether a pass over k groups' cells of cell_bytes each prefetches.
inline bool prefetch_cells(int k, std::size_t cell_bytes, const Tuning &tune) {
  return static_cast<std::size_t>(k) * cell_bytes >= tune.prefetch_min_bytes;
}

}  // namespace TAVRIK_ISA_NS
}  // namespace tavrik
