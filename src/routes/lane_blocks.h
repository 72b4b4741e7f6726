// What the routes whose lanes are variables share: the rows of a block of
// variables, the items before the first aligned one, and the next block
// fetched while this one is worked on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plan/limits.h"
#include "routes/labels.h"
#include "vectors/vectors.h"

namespace tavrik {
namespace TAVRIK_ISA_NS {

// The items before the first aligned one, where every row has the same
// offset (M a multiple of W): taken apart like the tail, so that the W-item
// loads after them never span two cache lines (genes on rows 16 bytes off:
// 0.81x-0.84x the time).
template <class V>
inline int head_items(const float *x, int m) {
  constexpr std::uintptr_t bytes = V::W * sizeof(float);
  const std::uintptr_t off = reinterpret_cast<std::uintptr_t>(x) % bytes;
  if (m % V::W != 0 || off % sizeof(float) != 0 || off == 0) return 0;
  return min_int(m, static_cast<int>((bytes - off) / sizeof(float)));
}


// Bytes to fetch into the second-level cache ahead of use, a line or two at
// a time between pieces of work, so that the requests stay spread over the
// whole block instead of coming in bursts.
struct Ahead {
  const char *base = nullptr;
  std::size_t bytes = 0, off = 0;
  void fetch(int lines) {
    for (; lines > 0 && off < bytes; --lines) {
      prefetch_l2(base + off);
      off += 64;
      // The range's last line, where it starts mid-line.
      if (off >= bytes) prefetch_l2(base + bytes - 1);
    }
  }
};

// The rows of the block of W variables from j0, nv of them, and each lane's
// first cell: lanes past the last variable repeat it, and their results are
// dropped.
template <int W>
inline void block_rows(const float *x, int j0, int nv, int m, int k, const float **rows,
                       int *cell_index) {
  for (int l = 0; l < W; ++l) {
    rows[l] = x + static_cast<ptrdiff_t>(j0 + min_int(l, nv - 1)) * m;
    cell_index[l] = min_int(l, nv - 1) * k;
  }
}

// The block of W variables blocks_ahead blocks after the one at j0, to
// fetch while that one is worked on: empty past the last variable.
template <int W>
inline Ahead block_ahead(const float *x, int j0, int n, int m, int blocks_ahead = kTileAhead) {
  Ahead ahead;
  if (n - j0 > blocks_ahead * W) {
    const int ja = j0 + blocks_ahead * W;
    ahead.base = reinterpret_cast<const char *>(x + static_cast<ptrdiff_t>(ja) * m);
    ahead.bytes = static_cast<std::size_t>(min_int(W, n - ja)) * static_cast<std::size_t>(m) *
                  sizeof(float);
  }
  return ahead;
}

}  // namespace TAVRIK_ISA_NS
}  // namespace tavrik
