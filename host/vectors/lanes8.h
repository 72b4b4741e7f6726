// Eight doubles side by side, for the accurate mode's loops: the compiler's
// own vectors under GCC and Clang (one AVX-512 register where a loop is
// compiled for it, two AVX2 registers, or pieces of SSE2 or NEON ones
// elsewhere), an array elsewhere. Every operation is IEEE arithmetic lane by
// lane, rounded by itself, so each lane gives the bits of the same scalar
// operations, whatever the instructions. The helpers are always inlined:
// no call passes these types, and each loop compiles them with its own
// instruction set.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/inline.h"

namespace tavrik_host {

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
typedef double D8 __attribute__((vector_size(64)));
typedef std::int64_t M8 __attribute__((vector_size(64)));  // a comparison's lanes: -1 or 0
typedef float F8 __attribute__((vector_size(32)));

TAVRIK_ALWAYS_INLINE D8 splat(double v) { return D8{v, v, v, v, v, v, v, v}; }
TAVRIK_ALWAYS_INLINE D8 load8(const double *p) {
  D8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
TAVRIK_ALWAYS_INLINE D8 load8(const float *p) {
  F8 f;
  std::memcpy(&f, p, sizeof f);
  return __builtin_convertvector(f, D8);
}
TAVRIK_ALWAYS_INLINE void store8(double *p, D8 v) { std::memcpy(p, &v, sizeof v); }
TAVRIK_ALWAYS_INLINE D8 pick(M8 m, D8 a, D8 b) { return m ? a : b; }
TAVRIK_ALWAYS_INLINE M8 lanes_at_least(D8 a, D8 b) { return a >= b; }
TAVRIK_ALWAYS_INLINE M8 lanes_greater(D8 a, D8 b) { return a > b; }
TAVRIK_ALWAYS_INLINE M8 either(M8 a, M8 b) { return a | b; }
TAVRIK_ALWAYS_INLINE bool any(M8 m) {
  std::int64_t r = 0;
  for (int l = 0; l < 8; ++l) r |= m[l];
  return r != 0;
}
TAVRIK_ALWAYS_INLINE bool all(M8 m) {
  std::int64_t r = -1;
  for (int l = 0; l < 8; ++l) r &= m[l];
  return r != 0;
}
TAVRIK_ALWAYS_INLINE bool any_nan(D8 v) { return any(v != v); }
#else
struct D8 {
  double v[8];
  double &operator[](int l) { return v[l]; }
  double operator[](int l) const { return v[l]; }
};
struct M8 {
  bool v[8];
  bool operator[](int l) const { return v[l]; }
};
#define TAVRIK_LANES8_OP(op)                                       \
  inline D8 operator op(D8 a, D8 b) {                              \
    for (int l = 0; l < 8; ++l) a.v[l] = a.v[l] op b.v[l];         \
    return a;                                                      \
  }
TAVRIK_LANES8_OP(+)
TAVRIK_LANES8_OP(-)
TAVRIK_LANES8_OP(*)
TAVRIK_LANES8_OP(/)
#undef TAVRIK_LANES8_OP
inline D8 splat(double v) { return D8{{v, v, v, v, v, v, v, v}}; }
inline D8 load8(const double *p) {
  D8 r;
  for (int l = 0; l < 8; ++l) r.v[l] = p[l];
  return r;
}
inline D8 load8(const float *p) {
  D8 r;
  for (int l = 0; l < 8; ++l) r.v[l] = p[l];
  return r;
}
inline void store8(double *p, D8 v) {
  for (int l = 0; l < 8; ++l) p[l] = v.v[l];
}
inline D8 pick(M8 m, D8 a, D8 b) {
  for (int l = 0; l < 8; ++l) a.v[l] = m.v[l] ? a.v[l] : b.v[l];
  return a;
}
inline M8 lanes_at_least(D8 a, D8 b) {
  M8 m;
  for (int l = 0; l < 8; ++l) m.v[l] = a.v[l] >= b.v[l];
  return m;
}
inline M8 lanes_greater(D8 a, D8 b) {
  M8 m;
  for (int l = 0; l < 8; ++l) m.v[l] = a.v[l] > b.v[l];
  return m;
}
inline M8 either(M8 a, M8 b) {
  for (int l = 0; l < 8; ++l) a.v[l] = a.v[l] || b.v[l];
  return a;
}
inline bool any(M8 m) {
  bool r = false;
  for (int l = 0; l < 8; ++l) r = r || m.v[l];
  return r;
}
inline bool all(M8 m) {
  bool r = true;
  for (int l = 0; l < 8; ++l) r = r && m.v[l];
  return r;
}
inline bool any_nan(D8 v) {
  bool r = false;
  for (int l = 0; l < 8; ++l) r = r || v.v[l] != v.v[l];
  return r;
}
#endif

// Lanes holding a number (not NaN), a finite one (v - v is 0 exactly for
// finite v, NaN for an infinity or NaN), and counts of none (n >= 0).
// Comparisons by >= and >: GCC 12 makes lane-by-lane code of == and <= on
// these vectors in AVX2, and of masks kept or joined in AVX-512, where >=
// and > become one instruction each.
TAVRIK_ALWAYS_INLINE M8 present(D8 v) { return lanes_at_least(v, v); }
TAVRIK_ALWAYS_INLINE M8 finite(D8 v) { return lanes_at_least(v - v, splat(0.0)); }
TAVRIK_ALWAYS_INLINE M8 none_counted(D8 n) { return lanes_at_least(splat(0.0), n); }

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace tavrik_host
