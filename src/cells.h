// Helpers every route shares: counts that wrap, label checks, one cell's
// finalisation, and when the cells updated at random are fetched ahead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tuning.h"

namespace tavrik {
namespace TAVRIK_GMH_NS {

using std::ptrdiff_t;

// counts wrap modulo 2^32; adding in unsigned keeps that free of
// signed-overflow undefined behaviour.
inline int wrap_add(int c, std::uint32_t add) {
  const std::uint32_t u = static_cast<std::uint32_t>(c) + add;
  return u <= 0x7fffffffu ? static_cast<int>(u) : -static_cast<int>(~u) - 1;
}

// label - 1 for a label of 1..k, and k for any other: one unsigned compare
// covers both ends without forming label - 1 in signed arithmetic.
inline std::uint32_t bucket_of(int label, int k) {
  const std::uint32_t u = static_cast<std::uint32_t>(label) - 1u;
  return u < static_cast<std::uint32_t>(k) ? u : static_cast<std::uint32_t>(k);
}

inline bool in_groups(int label, int k) {
  return static_cast<std::uint32_t>(label) - 1u < static_cast<std::uint32_t>(k);
}

inline int min_int(int a, int b) { return a < b ? a : b; }

// One cell's mean, then its variance where the count exceeds 1, exactly as
// the scalar formula.
inline void finalize_cell(int count, float *mean_cell, float *var_cell) {
  const float mean = *mean_cell / static_cast<float>(count);
  *mean_cell = mean;
  if (count > 1) {
    const double dn = count;
    const double dm = mean;
    const double f = 1.0 / (dn - 1.0);
    *var_cell = static_cast<float>(f * (static_cast<double>(*var_cell) - (dm * dm) * dn));
  }
}

// Where the cells a pass updates at random outgrow the caches, fetching the
// cells of the item kPrefetchAhead on keeps many misses in flight.
constexpr int kPrefetchAhead = 64;

// Whether a pass over k groups' cells of cell_bytes each prefetches.
inline bool prefetch_cells(int k, std::size_t cell_bytes, const Tuning &tune) {
  return static_cast<std::size_t>(k) * cell_bytes >= tune.prefetch_min_bytes;
}

}  // namespace TAVRIK_GMH_NS
}  // namespace tavrik
