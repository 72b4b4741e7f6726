// 4 lanes in the compiler's generic vectors (GCC and Clang): NEON on
// aarch64, whatever 128-bit vectors another target has, SSE2 on x86-64.
// The same operations as vec128_sse2.h, rounding exactly like their scalar
// counterparts: lane-wise single-precision adds, multiplies and divides, the
// variance formula in double; nothing is ever contracted (-ffp-contract=off).
// Every load reads exactly its lanes, so nothing past an array is touched.
#pragma once

#include <cstdint>

#ifndef TAVRIK_ISA_NS
#error "define TAVRIK_ISA_NS (one namespace per instruction set) before including"
#endif

namespace tavrik {
namespace TAVRIK_ISA_NS {

typedef float f32x4 __attribute__((vector_size(16)));
typedef std::int32_t i32x4 __attribute__((vector_size(16)));
typedef double f64x2 __attribute__((vector_size(16)));
typedef double f64x4 __attribute__((vector_size(32)));
typedef float f32x2 __attribute__((vector_size(8)));
typedef std::int32_t i32x2 __attribute__((vector_size(8)));
// The same, for loads and stores at any alignment and through any pointer.
typedef float f32x4_mem __attribute__((vector_size(16), aligned(4), may_alias));
typedef std::int32_t i32x4_mem __attribute__((vector_size(16), aligned(4), may_alias));
typedef float f32x2_mem __attribute__((vector_size(8), aligned(4), may_alias));
typedef std::int32_t i32x2_mem __attribute__((vector_size(8), aligned(4), may_alias));

struct Vec128 {
  static constexpr int W = 4;
  using F = f32x4;
  using I = i32x4;
  using Mask = i32x4;  // lanes all ones or all zeros

  static F load(const float *p) { return *reinterpret_cast<const f32x4_mem *>(p); }
  static F loadu(const float *p) { return *reinterpret_cast<const f32x4_mem *>(p); }
  static void store(float *p, F v) { *reinterpret_cast<f32x4_mem *>(p) = v; }
  static void storeu(float *p, F v) { *reinterpret_cast<f32x4_mem *>(p) = v; }
  static F add(F a, F b) { return a + b; }
  static F mul(F a, F b) { return a * b; }
  static F div(F a, F b) { return a / b; }
  static F set1(float v) { return F{v, v, v, v}; }
  static I set1i(int v) { return I{v, v, v, v}; }
  static I loadiu(const int *p) { return *reinterpret_cast<const i32x4_mem *>(p); }
  static void storei(int *p, I v) { *reinterpret_cast<i32x4_mem *>(p) = v; }
  static I zeroi() { return I{0, 0, 0, 0}; }
  static Mask eq(I a, I b) { return a == b; }
  static Mask gt(I a, I b) { return a > b; }
  static I subi(I a, I b) {  // wraps, as the SSE2 instruction does
    return reinterpret_cast<I>(reinterpret_cast<u32x4>(a) - reinterpret_cast<u32x4>(b));
  }
  static I andi(I a, I b) { return a & b; }
  // Every lane of the mask set; no lane set. As two 64-bit halves: fewer
  // lane extractions than four 32-bit ones.
  static bool all(Mask m) {
    const u64x2 h = reinterpret_cast<u64x2>(m);
    return (h[0] & h[1]) == ~std::uint64_t{0};
  }
  static bool none(Mask m) {
    const u64x2 h = reinterpret_cast<u64x2>(m);
    return (h[0] | h[1]) == 0;
  }
  // s + (mask ? v : -0.0), q + (mask ? v * v : +0.0): the square is taken
  // of the selected lanes, one instruction fewer per item (see select_pass).
  static void add_selected(F &s, F &q, Mask m, F v) {
    const I bits = (reinterpret_cast<I>(v) & m) | (reinterpret_cast<I>(set1(-0.0f)) & ~m);
    const F kept = reinterpret_cast<F>(bits);
    s = s + kept;
    q = q + kept * kept;
  }
  // One more in every lane of the mask (mask lanes are all ones, i.e. -1).
  static I count(I c, Mask m) { return subi(c, m); }
  static I count4(I c, Mask m0, Mask m1, Mask m2, Mask m3) {
    const u32x4 sum = (reinterpret_cast<u32x4>(m0) + reinterpret_cast<u32x4>(m1)) +
                      (reinterpret_cast<u32x4>(m2) + reinterpret_cast<u32x4>(m3));
    return subi(c, reinterpret_cast<I>(sum));
  }
  // Lanes a0 b0 a1 b1, a2 b2 a3 b3, a0 a1 b0 b1 and a2 a3 (the rest unused).
  static F interleave_low(F a, F b) { return __builtin_shufflevector(a, b, 0, 4, 1, 5); }
  static F interleave_high(F a, F b) { return __builtin_shufflevector(a, b, 2, 6, 3, 7); }
  static F low_halves(F a, F b) { return __builtin_shufflevector(a, b, 0, 1, 4, 5); }
  static F high_half(F a) { return __builtin_shufflevector(a, a, 2, 3, 2, 3); }
  static void transpose(F *r) {
    const F t0 = interleave_low(r[0], r[1]), t1 = interleave_high(r[0], r[1]);
    const F t2 = interleave_low(r[2], r[3]), t3 = interleave_high(r[2], r[3]);
    r[0] = low_halves(t0, t2);
    r[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    r[2] = low_halves(t1, t3);
    r[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
  }
  // p[0..count-1] and zeros, reading nothing past p[count - 1].
  static F load_first(const float *p, int count) {
    return F{p[0], count > 1 ? p[1] : 0.0f, count > 2 ? p[2] : 0.0f, count > 3 ? p[3] : 0.0f};
  }
  // first, first + 1, ... in the lanes.
  static I iota(int first) { return I{first, first + 1, first + 2, first + 3}; }
  // base[index[l]] in lane l.
  static F gather(const float *base, const int *index) {
    return F{base[index[0]], base[index[1]], base[index[2]], base[index[3]]};
  }
  // f * (S - (mean*mean)*n) per lane, in double, rounded once to single;
  // n and f for the low and the high two lanes.
  static F variance(F s, F mean, f64x2 nlo, f64x2 nhi, f64x2 flo, f64x2 fhi) {
    // Four lanes widened at once: two halves widened one by one became a
    // scalar conversion per lane.
    const f64x4 sd = __builtin_convertvector(s, f64x4), md = __builtin_convertvector(mean, f64x4);
    const f64x2 slo = __builtin_shufflevector(sd, sd, 0, 1), shi = __builtin_shufflevector(sd, sd, 2, 3);
    const f64x2 mlo = __builtin_shufflevector(md, md, 0, 1), mhi = __builtin_shufflevector(md, md, 2, 3);
    const f64x2 rlo = flo * (slo - (mlo * mlo) * nlo);
    const f64x2 rhi = fhi * (shi - (mhi * mhi) * nhi);
    return __builtin_shufflevector(__builtin_convertvector(rlo, f32x2),
                                   __builtin_convertvector(rhi, f32x2), 0, 1, 2, 3);
  }
  static F variance(F s, F mean, double n, double f) {
    const f64x2 dn = {n, n}, df = {f, f};
    return variance(s, mean, dn, dn, df, df);
  }
  // Finalises 4 consecutive groups' cells (lanes are groups), each lane
  // exactly as the scalar finalisation. Lanes whose count is at most 1 keep
  // their sum of squares and take the variance formula on 0 and a count of
  // 2, so they raise no floating-point flag the scalar code would not.
  static void finalize_cells(const int *count, float *mean, float *var) {
    const I c = loadiu(count);
    const F m = loadu(mean) / __builtin_convertvector(c, F);
    storeu(mean, m);
    const Mask many = c > set1i(1);
    if (none(many)) return;
    const F s = loadu(var);
    const F sm = reinterpret_cast<F>(reinterpret_cast<I>(s) & many);
    const F mm = reinterpret_cast<F>(reinterpret_cast<I>(m) & many);
    const I cm = (many & c) | (~many & set1i(2));
    const f64x2 one = {1.0, 1.0};
    f64x2 nlo, nhi;
    counts_to_double(cm, nlo, nhi);
    const f64x2 flo = one / (nlo - one), fhi = one / (nhi - one);
    const F r = variance(sm, mm, nlo, nhi, flo, fhi);
    storeu(var, reinterpret_cast<F>((many & reinterpret_cast<I>(r)) |
                                    (~many & reinterpret_cast<I>(s))));
  }

  // Two floats: 8-byte loads and stores at any alignment, and v in the lane
  // of label 1 or 2 with -0.0 (which leaves a sum as it is) in the other.
  using F2 = f32x2;
  static F2 load2(const float *p) { return *reinterpret_cast<const f32x2_mem *>(p); }
  static void store2(float *p, F2 v) { *reinterpret_cast<f32x2_mem *>(p) = v; }
  static F2 make2(float a, float b) { return F2{a, b}; }
  static F2 add2(F2 a, F2 b) { return a + b; }
  static F2 in_lane_of(int label, float v) {
    // Lane label - 1 keeps v's bits, the other takes those of -0.0.
    static const std::int32_t keep[2][2] = {{-1, 0}, {0, -1}};
    static const std::int32_t fill[2][2] = {{0, INT32_MIN}, {INT32_MIN, 0}};
    const i32x2 k = *reinterpret_cast<const i32x2_mem *>(keep[label - 1]);
    const i32x2 f = *reinterpret_cast<const i32x2_mem *>(fill[label - 1]);
    return reinterpret_cast<F2>((reinterpret_cast<i32x2>(F2{v, v}) & k) | f);
  }

 private:
  typedef std::uint32_t u32x4 __attribute__((vector_size(16)));
  typedef std::uint64_t u64x2 __attribute__((vector_size(16)));

  // Counts of 2 to 2^31 - 1, exactly, as doubles in two halves: each count
  // placed in the low bits of 2^52 and 2^52 taken away, in vectors (the
  // compiler converts 32-bit integers to doubles one lane at a time).
  static void counts_to_double(I c, f64x2 &lo, f64x2 &hi) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const u32x4 u = reinterpret_cast<u32x4>(c), zero = {0, 0, 0, 0};
    const u64x2 exponent = {0x4330000000000000ull, 0x4330000000000000ull};
    const f64x2 two52 = {4503599627370496.0, 4503599627370496.0};
    lo = reinterpret_cast<f64x2>(reinterpret_cast<u64x2>(__builtin_shufflevector(u, zero, 0, 4, 1, 5)) |
                                 exponent) - two52;
    hi = reinterpret_cast<f64x2>(reinterpret_cast<u64x2>(__builtin_shufflevector(u, zero, 2, 6, 3, 7)) |
                                 exponent) - two52;
#else
    lo = __builtin_convertvector(__builtin_shufflevector(c, c, 0, 1), f64x2);
    hi = __builtin_convertvector(__builtin_shufflevector(c, c, 2, 3), f64x2);
#endif
  }
};

inline void prefetch_l2(const void *p) { __builtin_prefetch(p, 0, 2); }
inline void prefetch_l1(const void *p) { __builtin_prefetch(p, 0, 3); }

}  // namespace TAVRIK_ISA_NS
}  // namespace tavrik
