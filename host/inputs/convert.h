// The hosts' data converted to single precision, column-major, a block at a
// time: what the library reads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "inputs/data.h"
#include "vectors/transpose.h"

namespace tavrik_host {

// Rows of a tile when gathering items that lie far apart: the tile's source
// lines stay in the first-level cache while its columns are gathered one
// after the other.
constexpr std::int64_t kTileRows = 64;

// n doubles rounded to single, eight at a time in the compiler's vectors
// (whatever flags the host builds with: R's -O2 vectorizes no loop itself);
// the conversion rounds to nearest, as a cast does.
inline void narrow_doubles(const double *src, std::int64_t n, float *dst) {
  std::int64_t i = 0;
#if defined(__GNUC__)
  typedef double Double4 __attribute__((vector_size(32)));
  typedef float Float4 __attribute__((vector_size(16)));
  for (; i + 8 <= n; i += 8) {
    Double4 a, b;
    std::memcpy(&a, src + i, sizeof a);
    std::memcpy(&b, src + i + 4, sizeof b);
    Float4 fa = __builtin_convertvector(a, Float4), fb = __builtin_convertvector(b, Float4);
    std::memcpy(dst + i, &fa, sizeof fa);
    std::memcpy(dst + i + 4, &fb, sizeof fb);
  }
#endif
  for (; i < n; ++i) dst[i] = static_cast<float>(src[i]);
}

// Items i0..i1-1 of variables j0..j1-1 of x, rounded once to single, into
// dst: variable j0 + c at dst + c * ld.
template <typename E>
void convert_block(const Matrix &x, std::int64_t i0, std::int64_t i1, std::int64_t j0,
                   std::int64_t j1, float *dst, std::int64_t ld) {
  using T = typename E::raw;
  if (x.is == 1) {
    for (std::int64_t j = j0; j < j1; ++j) {
      const T *src = x.at<E>(i0, j);
      float *d = dst + (j - j0) * ld;
      if constexpr (std::is_same_v<E, Float32>) {
        std::memcpy(d, src, sizeof(float) * static_cast<std::size_t>(i1 - i0));
      } else if constexpr (std::is_same_v<E, Float64>) {
        narrow_doubles(src, i1 - i0, d);
      } else {
        for (std::int64_t i = 0; i < i1 - i0; ++i) d[i] = E::narrow(src[i]);
      }
    }
    return;
  }
  auto gather = [&](std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1) {
    for (std::int64_t j = c0; j < c1; ++j) {
      const T *src = x.at<E>(0, j);
      float *d = dst + (j - j0) * ld - i0;
      for (std::int64_t i = r0; i < r1; ++i) d[i] = E::narrow(src[i * x.is]);
    }
  };
  for (std::int64_t t0 = i0; t0 < i1; t0 += kTileRows) {
    std::int64_t t1 = std::min(i1, t0 + kTileRows);
    std::int64_t rows = 0, cols = 0;
    if (!x.columns && x.js == 1 && transpose_8x8(x.at<E>(t0, j0), x.is, t1 - t0, j1 - j0, dst + (t0 - i0), ld)) {
      rows = (t1 - t0) & ~std::int64_t{7};
      cols = (j1 - j0) & ~std::int64_t{7};
    }
    gather(t0, t0 + rows, j0 + cols, j1);
    gather(t0 + rows, t1, j0, j1);
  }
}

}  // namespace tavrik_host
