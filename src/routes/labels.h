// Which cell an item's label names (1..K; any other label none), counts
// that wrap modulo 2^32, and the smaller of two counts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrik {
namespace TAVRIK_ISA_NS {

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

}  // namespace TAVRIK_ISA_NS
}  // namespace tavrik
