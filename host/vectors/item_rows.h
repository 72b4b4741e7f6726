// Eight variables' values laid out item by item, in double, for the
// accurate mode's lanes: item i's values of the eight columns at
// rows + 8 * i. From columns (Fortran order, or columns that lie apart)
// eight items at a time are transposed in registers (AVX-512 or AVX2) where
// the CPU has it; widening is exact, so the rows hold the values as given.
#pragma once

#include <cstdint>
#include <type_traits>

#include "vectors/cpu.h"

namespace tavrik_host {

#if defined(TAVRIK_HOST_X86_VECTORS)
// Eight rows of 8 floats (r[c]: column c's items i..i+7) into eight rows of
// items (r[t]: item i + t's 8 columns), in AVX2's registers.
__attribute__((target("avx2"))) inline void transpose8_ps(__m256 r[8]) {
  __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// Items i..i+7 of eight columns of floats as eight rows, the same items of
// the columns ahead (if any) fetched meanwhile, a line of each every 16 items.
__attribute__((target("avx2"))) inline void items8_ps(const float *const col[8], std::int64_t i,
                                                      const float *const ahead[8], __m256 r[8]) {
  if (ahead && (i & 15) == 0)
    for (int c = 0; c < 8; ++c) _mm_prefetch(reinterpret_cast<const char *>(ahead[c] + i), _MM_HINT_T1);
  for (int c = 0; c < 8; ++c) r[c] = _mm256_loadu_ps(col[c] + i);
  transpose8_ps(r);
}

// Four rows of 4 doubles transposed, in AVX2's registers.
__attribute__((target("avx2"))) inline void transpose4_pd(__m256d &a, __m256d &b, __m256d &c,
                                                          __m256d &d) {
  __m256d t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
  __m256d t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
  a = _mm256_permute2f128_pd(t0, t2, 0x20);
  b = _mm256_permute2f128_pd(t1, t3, 0x20);
  c = _mm256_permute2f128_pd(t0, t2, 0x31);
  d = _mm256_permute2f128_pd(t1, t3, 0x31);
}

__attribute__((target("avx2"))) inline std::int64_t rows_avx2(const float *const col[8],
                                                               std::int64_t len, double *rows,
                                                               const float *const ahead[8]) {
  std::int64_t i = 0;
  for (; i + 8 <= len; i += 8) {
    __m256 r[8];
    items8_ps(col, i, ahead, r);
    for (int t = 0; t < 8; ++t) {
      double *o = rows + 8 * (i + t);
      _mm256_storeu_pd(o, _mm256_cvtps_pd(_mm256_castps256_ps128(r[t])));
      _mm256_storeu_pd(o + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(r[t], 1)));
    }
  }
  return i;
}

__attribute__((target("avx2"))) inline std::int64_t rows_avx2(const double *const col[8],
                                                               std::int64_t len, double *rows,
                                                               const double *const ahead[8]) {
  std::int64_t i = 0;
  for (; i + 4 <= len; i += 4)
    for (int h = 0; h < 8; h += 4) {
      if (ahead && (i & 7) == 0)
        for (int c = h; c < h + 4; ++c) _mm_prefetch(reinterpret_cast<const char *>(ahead[c] + i), _MM_HINT_T1);
      __m256d a = _mm256_loadu_pd(col[h] + i), b = _mm256_loadu_pd(col[h + 1] + i);
      __m256d c = _mm256_loadu_pd(col[h + 2] + i), d = _mm256_loadu_pd(col[h + 3] + i);
      transpose4_pd(a, b, c, d);
      double *o = rows + 8 * i + h;
      _mm256_storeu_pd(o, a);
      _mm256_storeu_pd(o + 8, b);
      _mm256_storeu_pd(o + 16, c);
      _mm256_storeu_pd(o + 24, d);
    }
  return i;
}

#if !defined(__clang__)
// GCC 12's AVX-512 intrinsics start from an undefined register, which it
// then calls possibly uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f,avx512vl"))) inline std::int64_t rows_avx512(
    const float *const col[8], std::int64_t len, double *rows, const float *const ahead[8]) {
  std::int64_t i = 0;
  for (; i + 8 <= len; i += 8) {
    __m256 r[8];
    items8_ps(col, i, ahead, r);
    for (int t = 0; t < 8; ++t) _mm512_storeu_pd(rows + 8 * (i + t), _mm512_cvtps_pd(r[t]));
  }
  return i;
}

__attribute__((target("avx512f,avx512vl"))) inline std::int64_t rows_avx512(
    const double *const col[8], std::int64_t len, double *rows, const double *const ahead[8]) {
  // Pairs of columns interleaved, then pairs of pairs, then halves.
  const __m512i lo2 = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
  const __m512i hi2 = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
  const __m512i lo4 = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11);
  const __m512i hi4 = _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15);
  std::int64_t i = 0;
  for (; i + 8 <= len; i += 8) {
    if (ahead)
      for (int c = 0; c < 8; ++c) _mm_prefetch(reinterpret_cast<const char *>(ahead[c] + i), _MM_HINT_T1);
    __m512d r[8];
    for (int c = 0; c < 8; ++c) r[c] = _mm512_loadu_pd(col[c] + i);
    __m512d a[8], b[8];
    for (int c = 0; c < 8; c += 2) {
      a[c] = _mm512_unpacklo_pd(r[c], r[c + 1]);      // items 0 2 4 6 of c, c + 1
      a[c + 1] = _mm512_unpackhi_pd(r[c], r[c + 1]);  // items 1 3 5 7
    }
    for (int h = 0; h < 8; h += 4)
      for (int o = 0; o < 2; ++o) {
        b[h + o] = _mm512_permutex2var_pd(a[h + o], lo2, a[h + 2 + o]);      // items o, 4 + o
        b[h + 2 + o] = _mm512_permutex2var_pd(a[h + o], hi2, a[h + 2 + o]);  // items 2 + o, 6 + o
      }
    // b[q] (q < 4) holds columns 0..3, b[4 + q] columns 4..7, of items q and 4 + q.
    for (int q = 0; q < 4; ++q) {
      _mm512_storeu_pd(rows + 8 * (i + q), _mm512_permutex2var_pd(b[q], lo4, b[4 + q]));
      _mm512_storeu_pd(rows + 8 * (i + 4 + q), _mm512_permutex2var_pd(b[q], hi4, b[4 + q]));
    }
  }
  return i;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// Items 0..len-1 of eight columns (float or double) into rows; the same
// items of eight columns `ahead` (or none) on their way into the caches
// meanwhile: a short column gives the hardware's prefetcher too little to
// go on.
template <typename T>
void item_rows(const T *const col[8], std::int64_t len, double *rows, const T *const *ahead) {
  std::int64_t i = 0;
#if defined(TAVRIK_HOST_X86_VECTORS)
  if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    if (has_avx512()) {
      i = rows_avx512(col, len, rows, ahead);
    } else if (has_avx2()) {
      i = rows_avx2(col, len, rows, ahead);
    }
  }
#else
  (void)ahead;
#endif
  for (; i < len; ++i)
    for (int c = 0; c < 8; ++c) rows[8 * i + c] = static_cast<double>(col[c][i]);
}

}  // namespace tavrik_host
