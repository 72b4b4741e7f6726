// The accurate mode's two loops over a cell's contiguous values: their sum
// in double, and the values less a reference, rounded once to single. The
// sum's order is fixed (four running sums, item p into sum p % 4, then
// (s0 + s1) + (s2 + s3)), so that vector and scalar code, and float and
// double input of the same values, give the same bits.
#pragma once

#include <cstdint>

namespace tavrik_host {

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

// out[p] = v[p] - ref, in double, rounded once to single.
template <typename T>
void shifted(const T *v, std::int64_t n, double ref, float *out) {
  std::int64_t p = 0;
#if defined(__GNUC__)
  Double2 r = {ref, ref};
  for (; p + 4 <= n; p += 4) {
    Double2 a, b;
    load4(v + p, a, b);
    Float2 fa = __builtin_convertvector(a - r, Float2), fb = __builtin_convertvector(b - r, Float2);
    Float4 f = {fa[0], fa[1], fb[0], fb[1]};
    __builtin_memcpy(out + p, &f, sizeof f);
  }
#endif
  for (; p < n; ++p) out[p] = static_cast<float>(static_cast<double>(v[p]) - ref);
}

}  // namespace tavrik_host
