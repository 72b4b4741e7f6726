// One variable's blocks in the accurate mode with up to 8 groups, in
// AVX-512: the groups in the lanes of one register, each item added into
// its group's lane alone (a masked addition), so that each cell is still
// one chain in item order, as accurate_cells.h says, and gives the scalar
// code's bits. Eight items at a time are widened, less their groups'
// shifts, in one vector; NB blocks go side by side, so that NB chains of
// additions are in flight.
#pragma once

#include <cstdint>

#include "vectors/cpu.h"

namespace tavrik_host {

// A block's cells: counts, shifts (the first value, where finite), offsets
// a and M2, one group a lane.
struct GroupLanes {
  alignas(64) double count[8], shift[8], a[8], m2[8];
};

#if defined(TAVRIK_HOST_X86_VECTORS)
// Loops over the blocks and items unrolled, so that each block's sums stay
// in registers.
#if defined(__clang__)
#define TAVRIK_UNROLL _Pragma("unroll")
#else
#define TAVRIK_UNROLL _Pragma("GCC unroll 8")
#endif
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

__attribute__((target("avx512f,avx512vl"))) inline __m512d wide8(const float *p) {
  return _mm512_cvtps_pd(_mm256_loadu_ps(p));
}
__attribute__((target("avx512f,avx512vl"))) inline __m512d wide8(const double *p) {
  return _mm512_loadu_pd(p);
}

// NB blocks of len items each (a multiple of 8), block b's values at
// col + b * len and labels at labels + b * len (in 1..k; others left out),
// into out[b]; work holds NB x len doubles.
// The next `ahead` items after them (values and labels) are fetched
// meanwhile: the blocks lie apart, and the hardware's prefetcher starts
// again at each page.
template <int NB, typename T>
__attribute__((target("avx512f,avx512vl"))) void group_lanes_avx512(
    const T *col, const std::int32_t *labels, std::int64_t len, std::int32_t k, GroupLanes *out,
    double *work, std::int64_t ahead) {
  const __m256i one = _mm256_set1_epi32(1);
  // Lane c is group c + 1's: an item's label picks its lane (none outside 1..8).
  const __m256i lanes = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8);
  __m512d shift[NB], sum[NB], a[NB], dev[NB];
  __m256i count[NB];
  for (int b = 0; b < NB; ++b) {
    // Each group's first value in the block, where finite.
    alignas(64) double first[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    unsigned seen = 0;
    const unsigned all = (1u << k) - 1u;
    const T *v = col + b * len;
    const std::int32_t *l = labels + b * len;
    for (std::int64_t i = 0; i < len && seen != all; ++i) {
      const unsigned g = static_cast<unsigned>(l[i]) - 1u;
      if (g >= static_cast<unsigned>(k) || (seen >> g & 1u)) continue;
      seen |= 1u << g;
      const double x = static_cast<double>(v[i]);
      first[g] = x - x == 0 ? x : 0.0;
    }
    shift[b] = _mm512_load_pd(first);
    sum[b] = dev[b] = _mm512_setzero_pd();
    count[b] = _mm256_setzero_si256();
  }
  // Each value less its group's shift, into work; the sums.
  const std::int64_t span = NB * len, fetched = span + (ahead < 2 * span ? ahead : 2 * span);
  // Item `at + by`'s lines, where it lies within the items ahead.
  auto fetch = [&](std::int64_t at, std::int64_t by) {
    if ((at & 15) != 0 || at + by >= fetched) return;
    _mm_prefetch(reinterpret_cast<const char *>(labels + at + by), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char *>(col + at + by), _MM_HINT_T0);
    if (sizeof(T) == 8) _mm_prefetch(reinterpret_cast<const char *>(col + at + by + 8), _MM_HINT_T0);
  };
  for (std::int64_t i = 0; i < len; i += 8)
    TAVRIK_UNROLL for (int b = 0; b < NB; ++b) {
      const std::int64_t at = b * len + i;
      fetch(at, span);
      const __m256i g = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(labels + at)), one);
      const __m512d y = _mm512_sub_pd(wide8(col + at), _mm512_permutexvar_pd(_mm512_cvtepu32_epi64(g), shift[b]));
      _mm512_storeu_pd(work + at, y);
      TAVRIK_UNROLL for (int t = 0; t < 8; ++t) {
        const __mmask8 m = _mm256_cmpeq_epi32_mask(lanes, _mm256_set1_epi32(labels[at + t]));
        sum[b] = _mm512_mask_add_pd(sum[b], m, sum[b], _mm512_set1_pd(work[at + t]));
        count[b] = _mm256_mask_add_epi32(count[b], m, count[b], one);
      }
    }
  __m512d n[NB];
  for (int b = 0; b < NB; ++b) {
    n[b] = _mm512_cvtepi32_pd(count[b]);
    a[b] = _mm512_div_pd(sum[b], n[b]);
  }
  // The squared deviations from the offsets.
  for (std::int64_t i = 0; i < len; i += 8)
    TAVRIK_UNROLL for (int b = 0; b < NB; ++b) {
      const std::int64_t at = b * len + i;
      fetch(at, 2 * span);
      const __m256i g = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(labels + at)), one);
      const __m512d d = _mm512_sub_pd(_mm512_loadu_pd(work + at), _mm512_permutexvar_pd(_mm512_cvtepu32_epi64(g), a[b]));
      _mm512_storeu_pd(work + at, _mm512_mul_pd(d, d));
      TAVRIK_UNROLL for (int t = 0; t < 8; ++t)
        dev[b] = _mm512_mask_add_pd(dev[b], _mm256_cmpeq_epi32_mask(lanes, _mm256_set1_epi32(labels[at + t])),
                                    dev[b], _mm512_set1_pd(work[at + t]));
    }
  for (int b = 0; b < NB; ++b) {
    _mm512_store_pd(out[b].count, n[b]);
    _mm512_store_pd(out[b].shift, shift[b]);
    _mm512_store_pd(out[b].a, a[b]);
    _mm512_store_pd(out[b].m2, dev[b]);
  }
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#undef TAVRIK_UNROLL
#endif

}  // namespace tavrik_host
