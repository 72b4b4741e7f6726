// C-order float32 or float64 data gathered into column-major float32, 8 x 8
// values at a time in AVX2 registers where the CPU has it: rows of 8 values
// are loaded, transposed in registers and stored as columns of 8, instead
// of one value per load and store. Rounding double to single is the
// conversion instruction's, to nearest as a cast rounds.
#pragma once

#include <cstdint>
#include <type_traits>

#include "vectors/cpu.h"

namespace tavrik_host {

#if defined(TAVRIK_HOST_X86_VECTORS)
__attribute__((target("avx2"))) inline __m256 row_of_8(const float *p) {
  return _mm256_loadu_ps(p);
}
__attribute__((target("avx2"))) inline __m256 row_of_8(const double *p) {
  return _mm256_set_m128(_mm256_cvtpd_ps(_mm256_loadu_pd(p + 4)),
                         _mm256_cvtpd_ps(_mm256_loadu_pd(p)));
}

// rows x cols values (multiples of 8) at src (row stride is, columns
// adjacent) into dst, column c at dst + c * ld.
template <typename T>
__attribute__((target("avx2"))) void transpose_avx2(const T *src, std::int64_t is,
                                                    std::int64_t rows, std::int64_t cols,
                                                    float *dst, std::int64_t ld) {
  // Along the rows: eight rows are read as eight sequential streams.
  for (std::int64_t r = 0; r < rows; r += 8)
    for (std::int64_t c = 0; c < cols; c += 8) {
      const T *s = src + r * is + c;
      __m256 r0 = row_of_8(s), r1 = row_of_8(s + is), r2 = row_of_8(s + 2 * is),
             r3 = row_of_8(s + 3 * is), r4 = row_of_8(s + 4 * is), r5 = row_of_8(s + 5 * is),
             r6 = row_of_8(s + 6 * is), r7 = row_of_8(s + 7 * is);
      __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
      __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
      __m256 t4 = _mm256_unpacklo_ps(r4, r5), t5 = _mm256_unpackhi_ps(r4, r5);
      __m256 t6 = _mm256_unpacklo_ps(r6, r7), t7 = _mm256_unpackhi_ps(r6, r7);
      __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
      __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
      __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
      __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
      float *d = dst + c * ld + r;
      _mm256_storeu_ps(d, _mm256_permute2f128_ps(u0, u4, 0x20));
      _mm256_storeu_ps(d + ld, _mm256_permute2f128_ps(u1, u5, 0x20));
      _mm256_storeu_ps(d + 2 * ld, _mm256_permute2f128_ps(u2, u6, 0x20));
      _mm256_storeu_ps(d + 3 * ld, _mm256_permute2f128_ps(u3, u7, 0x20));
      _mm256_storeu_ps(d + 4 * ld, _mm256_permute2f128_ps(u0, u4, 0x31));
      _mm256_storeu_ps(d + 5 * ld, _mm256_permute2f128_ps(u1, u5, 0x31));
      _mm256_storeu_ps(d + 6 * ld, _mm256_permute2f128_ps(u2, u6, 0x31));
      _mm256_storeu_ps(d + 7 * ld, _mm256_permute2f128_ps(u3, u7, 0x31));
    }
}

#endif

// The largest multiples of 8 of rows and cols transposed, where the CPU and
// the element type allow; returns whether it did.
template <typename T>
bool transpose_8x8(const T *src, std::int64_t is, std::int64_t rows, std::int64_t cols,
                   float *dst, std::int64_t ld) {
#if defined(TAVRIK_HOST_X86_VECTORS)
  if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    if (has_avx2()) {
      transpose_avx2(src, is, rows & ~std::int64_t{7}, cols & ~std::int64_t{7}, dst, ld);
      return true;
    }
  }
#endif
  (void)src, (void)is, (void)rows, (void)cols, (void)dst, (void)ld;
  return false;
}

}  // namespace tavrik_host
