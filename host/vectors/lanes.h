// The accurate mode's loops over a cell's contiguous values: their sum in
// double, and the sum of their squared deviations from a mean. The sums'
// order is fixed (four running sums, item p into sum p % 4, then
// (s0 + s1) + (s2 + s3)), so that vector and scalar code, and float and
// double input of the same values, give the same bits.
#pragma once

#include <cstdint>

#include "vectors/cpu.h"

namespace tavrik_host {

#if defined(TAVRIK_HOST_X86_VECTORS)
__attribute__((target("avx2"))) inline __m256d load4_avx2(const float *v) {
  return _mm256_cvtps_pd(_mm_loadu_ps(v));
}
__attribute__((target("avx2"))) inline __m256d load4_avx2(const double *v) {
  return _mm256_loadu_pd(v);
}

template <typename T>
__attribute__((target("avx2"))) double sum_avx2(const T *v, std::int64_t n) {
  __m256d acc = _mm256_setzero_pd();
  std::int64_t p = 0;
  for (; p + 4 <= n; p += 4) acc = _mm256_add_pd(acc, load4_avx2(v + p));
  alignas(32) double s[4];
  _mm256_store_pd(s, acc);
  for (; p < n; ++p) s[0] += static_cast<double>(v[p]);
  return (s[0] + s[1]) + (s[2] + s[3]);
}

template <typename T>
__attribute__((target("avx2"))) double squared_deviations_avx2(const T *v, std::int64_t n,
                                                               double mean) {
  const __m256d m = _mm256_set1_pd(mean);
  __m256d acc = _mm256_setzero_pd();
  std::int64_t p = 0;
  for (; p + 4 <= n; p += 4) {
    __m256d d = _mm256_sub_pd(load4_avx2(v + p), m);
    acc = _mm256_add_pd(acc, _mm256_mul_pd(d, d));
  }
  alignas(32) double s[4];
  _mm256_store_pd(s, acc);
  for (; p < n; ++p) {
    double d = static_cast<double>(v[p]) - mean;
    s[0] += d * d;
  }
  return (s[0] + s[1]) + (s[2] + s[3]);
}

#endif

#if defined(__GNUC__)
typedef double Double2 __attribute__((vector_size(16)));
typedef float Float4 __attribute__((vector_size(16)));
typedef float Float2 __attribute__((vector_size(8)));

template <typename T>
inline void load4(const T *v, Double2 &lo, Double2 &hi) {
  if constexpr (sizeof(T) == 4) {
    Float4 f;
    __builtin_memcpy(&f, v, sizeof f);
    Float2 a = {f[0], f[1]}, b = {f[2], f[3]};
    lo = __builtin_convertvector(a, Double2);
    hi = __builtin_convertvector(b, Double2);
  } else {
    __builtin_memcpy(&lo, v, sizeof lo);
    __builtin_memcpy(&hi, v + 2, sizeof hi);
  }
}
#endif

// The sum, in double, of n values (float or double).
template <typename T>
double sum_of(const T *v, std::int64_t n) {
#if defined(TAVRIK_HOST_X86_VECTORS)
  if (has_avx2()) return sum_avx2(v, n);
#endif
  std::int64_t p = 0;
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
#if defined(__GNUC__)
  Double2 lo = {0, 0}, hi = {0, 0};
  for (; p + 4 <= n; p += 4) {
    Double2 a, b;
    load4(v + p, a, b);
    lo += a;
    hi += b;
  }
  s0 = lo[0];
  s1 = lo[1];
  s2 = hi[0];
  s3 = hi[1];
#else
  for (; p + 4 <= n; p += 4) {
    s0 += static_cast<double>(v[p]);
    s1 += static_cast<double>(v[p + 1]);
    s2 += static_cast<double>(v[p + 2]);
    s3 += static_cast<double>(v[p + 3]);
  }
#endif
  for (; p < n; ++p) s0 += static_cast<double>(v[p]);
  return (s0 + s1) + (s2 + s3);
}

// The sum of (v[p] - mean)^2 in double, in the same four running sums.
template <typename T>
double squared_deviations(const T *v, std::int64_t n, double mean) {
#if defined(TAVRIK_HOST_X86_VECTORS)
  if (has_avx2()) return squared_deviations_avx2(v, n, mean);
#endif
  double s[4] = {0, 0, 0, 0};
  std::int64_t p = 0;
  for (; p + 4 <= n; p += 4)
    for (int r = 0; r < 4; ++r) {
      double d = static_cast<double>(v[p + r]) - mean;
      s[r] += d * d;
    }
  for (; p < n; ++p) {
    double d = static_cast<double>(v[p]) - mean;
    s[0] += d * d;
  }
  return (s[0] + s[1]) + (s[2] + s[3]);
}

}  // namespace tavrik_host
