// split_two, on AVX-512: two groups' items split into one buffer per group,
// so that each group's two chains are as long as its own items.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 intrinsics start from deliberately undefined registers,
// which -W(maybe-)uninitialized reports wherever they are inlined.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "plan/limits.h"
#include "routes/labels.h"
#include "vectors/mask_bits.h"
#include "vectors/vectors.h"

namespace tavrik {
namespace TAVRIK_ISA_NS {

// Items split by group, kSplitItems at a time: each block's values and
// squares of each group are compressed into that group's buffers in item
// order, the shorter buffers are padded with -0.0 (which leaves a sum bit
// for bit as it is) to the longest, and then every group's two chains take
// one buffer entry per row, side by side. The chains cost one add per row,
// as many rows as the most frequent group has items, where one add per item
// made them as long as all groups together.

// The loops over the groups unrolled, so that each group's sums stay in
// registers.
#if defined(__GNUC__)
#define TAVRIK_UNROLL_ALL _Pragma("GCC unroll 8")
#else
#define TAVRIK_UNROLL_ALL
#endif

template <int K, bool Count>
void split_items(const float *xj, const int *labels, int m, float *mj, float *vj,
                 std::uint32_t *tally) {
  constexpr int kRoom = kSplitItems + 16;  // a block's store or padding past the last row
  alignas(64) float bs[K][kRoom], bq[K][kRoom];
  float s[K], q[K];
  for (int g = 0; g < K; ++g) {
    s[g] = mj[g];
    q[g] = vj[g];
  }
  const __m512 minus_zero = _mm512_set1_ps(-0.0f);
  for (int i0 = 0; i0 < m; i0 += kSplitItems) {
    const int end = min_int(m, i0 + kSplitItems);
    // The block kSplitAhead on, a line of each stream per 16 items.
    if (m - i0 > (kSplitAhead + 1) * kSplitItems)
      for (int p = 0; p < kSplitItems; p += 16) {
        prefetch_l1(xj + i0 + kSplitAhead * kSplitItems + p);
        prefetch_l1(labels + i0 + kSplitAhead * kSplitItems + p);
      }
    int c[K];
    for (int g = 0; g < K; ++g) c[g] = 0;
    for (int i = i0; i < end; i += 16) {
      const int rest = end - i;
      // The last block reads only its items; the lanes past them are in no group.
      const __mmask16 in = rest >= 16 ? static_cast<__mmask16>(0xffff)
                                      : static_cast<__mmask16>((1u << rest) - 1u);
      const __m512i l = _mm512_maskz_loadu_epi32(in, labels + i);
      const __m512 v = _mm512_maskz_loadu_ps(in, xj + i);
      const __m512 sq = _mm512_mul_ps(v, v);
      for (int g = 0; g < K; ++g) {
        const __mmask16 mine = _mm512_mask_cmpeq_epi32_mask(in, l, _mm512_set1_epi32(g + 1));
        _mm512_storeu_ps(bs[g] + c[g], _mm512_maskz_compress_ps(mine, v));
        _mm512_storeu_ps(bq[g] + c[g], _mm512_maskz_compress_ps(mine, sq));
        c[g] += bits_set(mine);
      }
    }
    int rows = 0;
    for (int g = 0; g < K; ++g) rows = c[g] > rows ? c[g] : rows;
    for (int g = 0; g < K; ++g) {
      for (int p = c[g]; p < rows; p += 16) {
        _mm512_storeu_ps(bs[g] + p, minus_zero);
        _mm512_storeu_ps(bq[g] + p, minus_zero);
      }
      if (Count) tally[g] += static_cast<std::uint32_t>(c[g]);
    }
    for (int r = 0; r < rows; ++r)
      TAVRIK_UNROLL_ALL
      for (int g = 0; g < K; ++g) {
        s[g] += bs[g][r];
        q[g] += bq[g][r];
      }
  }
  for (int g = 0; g < K; ++g) {
    mj[g] = s[g];
    vj[g] = q[g];
  }
}

template <int K>
[[gnu::noinline]] void split_two_route(const float *x, const int *labels, int n, int m,
                                      float *means, float *vars, int *counts) {
  std::uint32_t tally[K] = {};
  for (int j = 0; j < n; ++j) {
    const float *xj = x + static_cast<ptrdiff_t>(j) * m;
    float *mj = means + static_cast<ptrdiff_t>(j) * K;
    float *vj = vars + static_cast<ptrdiff_t>(j) * K;
    if (j == 0)
      split_items<K, true>(xj, labels, m, mj, vj, tally);
    else
      split_items<K, false>(xj, labels, m, mj, vj, tally);
  }
  for (int g = 0; g < K; ++g) counts[g] = wrap_add(counts[g], tally[g]);
}

}  // namespace TAVRIK_ISA_NS
}  // namespace tavrik
