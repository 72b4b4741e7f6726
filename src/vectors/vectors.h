// Vector types for the route bodies: one struct per register width, each
// with the handful of operations the routes need. Vec128 is SSE2's on
// x86-64, or the compiler's generic vectors (TAVRIK_GENERIC_VECTORS); the
// wider ones exist only where the file is compiled for their instruction set.
//
// Every operation rounds exactly like its scalar counterpart: lane-wise adds,
// multiplies and divides in single precision, the variance formula in double.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__AVX512F__)
// GCC 12's AVX-512 intrinsics start from deliberately undefined registers,
// which -W(maybe-)uninitialized reports wherever they are inlined.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#if defined(TAVRIK_GENERIC_VECTORS)
#include "vectors/vec128_generic.h"
#else
#include <immintrin.h>

#include "vectors/vec128_sse2.h"
#endif

#ifndef TAVRIK_ISA_NS
#error "define TAVRIK_ISA_NS (one namespace per instruction set) before including"
#endif

namespace tavrik {
namespace TAVRIK_ISA_NS {

// 8 lanes as two 4-lane halves, for the registers route on SSE2: one
// branch on an item's label then serves eight variables instead of four.
struct Vec128x2 {
  static constexpr int W = 8;
  struct F {
    Vec128::F lo, hi;
  };

  static void store(float *p, F v) {
    Vec128::store(p, v.lo);
    Vec128::store(p + 4, v.hi);
  }
  static F add(F a, F b) { return {Vec128::add(a.lo, b.lo), Vec128::add(a.hi, b.hi)}; }
  static F mul(F a, F b) { return {Vec128::mul(a.lo, b.lo), Vec128::mul(a.hi, b.hi)}; }
  static F div(F a, F b) { return {Vec128::div(a.lo, b.lo), Vec128::div(a.hi, b.hi)}; }
  static F set1(float v) { return {Vec128::set1(v), Vec128::set1(v)}; }
  static F gather(const float *base, const int *index) {
    return {Vec128::gather(base, index), Vec128::gather(base, index + 4)};
  }
  static F variance(F s, F mean, double n, double f) {
    return {Vec128::variance(s.lo, mean.lo, n, f), Vec128::variance(s.hi, mean.hi, n, f)};
  }
};

#if defined(__AVX2__)
// 8 lanes.
struct Vec256 {
  static constexpr int W = 8;
  using F = __m256;
  using I = __m256i;
  using Mask = __m256i;

  static F load(const float *p) { return _mm256_load_ps(p); }
  static F loadu(const float *p) { return _mm256_loadu_ps(p); }
  static void store(float *p, F v) { _mm256_store_ps(p, v); }
  static F add(F a, F b) { return _mm256_add_ps(a, b); }
  static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
  static F div(F a, F b) { return _mm256_div_ps(a, b); }
  static F set1(float v) { return _mm256_set1_ps(v); }
  static I set1i(int v) { return _mm256_set1_epi32(v); }
  static void storei(int *p, I v) { _mm256_store_si256(reinterpret_cast<__m256i *>(p), v); }
  static I zeroi() { return _mm256_setzero_si256(); }
  static Mask eq(I a, I b) { return _mm256_cmpeq_epi32(a, b); }
  // s + (mask ? v : -0.0), q + (mask ? v * v : +0.0): the square is taken
  // of the selected lanes, one instruction fewer per item (see select_pass).
  static void add_selected(F &s, F &q, Mask m, F v) {
    const F kept = _mm256_blendv_ps(_mm256_set1_ps(-0.0f), v, _mm256_castsi256_ps(m));
    s = _mm256_add_ps(s, kept);
    q = _mm256_add_ps(q, _mm256_mul_ps(kept, kept));
  }
  static I count(I c, Mask m) { return _mm256_sub_epi32(c, m); }
  static I count4(I c, Mask m0, Mask m1, Mask m2, Mask m3) {
    return _mm256_sub_epi32(c, _mm256_add_epi32(_mm256_add_epi32(m0, m1), _mm256_add_epi32(m2, m3)));
  }
  static void transpose(F *r) {
    const F t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const F t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const F t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const F t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const F s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xee);
    const F s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xee);
    const F s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xee);
    const F s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xee);
    r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
  }
  // Masked-out elements are never read, so no fault past p[count - 1].
  static F load_first(const float *p, int count) {
    const __m256i mask =
        _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    return _mm256_maskload_ps(p, mask);
  }
  static I iota(int first) {
    return _mm256_add_epi32(_mm256_set1_epi32(first), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  }
  // Eight scalar loads: on Zen 3 they measured 1.15x faster than the
  // gather instruction for the sums of 32 groups at the start of each block.
  static F gather(const float *base, const int *index) {
    return _mm256_setr_ps(base[index[0]], base[index[1]], base[index[2]], base[index[3]],
                          base[index[4]], base[index[5]], base[index[6]], base[index[7]]);
  }
  static F variance(F s, F mean, __m256d nlo, __m256d nhi, __m256d flo, __m256d fhi) {
    const __m256d slo = _mm256_cvtps_pd(_mm256_castps256_ps128(s));
    const __m256d shi = _mm256_cvtps_pd(_mm256_extractf128_ps(s, 1));
    const __m256d mlo = _mm256_cvtps_pd(_mm256_castps256_ps128(mean));
    const __m256d mhi = _mm256_cvtps_pd(_mm256_extractf128_ps(mean, 1));
    const __m256d rlo =
        _mm256_mul_pd(flo, _mm256_sub_pd(slo, _mm256_mul_pd(_mm256_mul_pd(mlo, mlo), nlo)));
    const __m256d rhi =
        _mm256_mul_pd(fhi, _mm256_sub_pd(shi, _mm256_mul_pd(_mm256_mul_pd(mhi, mhi), nhi)));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(rlo)), _mm256_cvtpd_ps(rhi),
                                1);
  }
  static F variance(F s, F mean, double n, double f) {
    const __m256d dn = _mm256_set1_pd(n), df = _mm256_set1_pd(f);
    return variance(s, mean, dn, dn, df, df);
  }
  // As Vec128::finalize_cells, 8 groups.
  static void finalize_cells(const int *count, float *mean, float *var) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(count));
    const __m256 m = _mm256_div_ps(_mm256_loadu_ps(mean), _mm256_cvtepi32_ps(c));
    _mm256_storeu_ps(mean, m);
    const __m256i many = _mm256_cmpgt_epi32(c, _mm256_set1_epi32(1));
    if (_mm256_testz_si256(many, many)) return;
    const __m256 keep = _mm256_castsi256_ps(many);
    const __m256 s = _mm256_loadu_ps(var);
    const __m256 sm = _mm256_and_ps(s, keep), mm = _mm256_and_ps(m, keep);
    const __m256i cm = _mm256_blendv_epi8(_mm256_set1_epi32(2), c, many);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d nlo = _mm256_cvtepi32_pd(_mm256_castsi256_si128(cm));
    const __m256d nhi = _mm256_cvtepi32_pd(_mm256_extracti128_si256(cm, 1));
    const __m256d flo = _mm256_div_pd(one, _mm256_sub_pd(nlo, one));
    const __m256d fhi = _mm256_div_pd(one, _mm256_sub_pd(nhi, one));
    const __m256 r = variance(sm, mm, nlo, nhi, flo, fhi);
    _mm256_storeu_ps(var, _mm256_blendv_ps(s, r, keep));
  }
};
#endif

#if defined(__AVX512F__) && defined(__AVX512DQ__)
// 16 lanes; masked adds leave unselected lanes untouched.
struct Vec512 {
  static constexpr int W = 16;
  using F = __m512;
  using I = __m512i;
  using Mask = __mmask16;

  static void store(float *p, F v) { _mm512_store_ps(p, v); }
  static F set1(float v) { return _mm512_set1_ps(v); }
  static I set1i(int v) { return _mm512_set1_epi32(v); }
  static void storei(int *p, I v) { _mm512_store_si512(p, v); }
  static I zeroi() { return _mm512_setzero_si512(); }
  static Mask eq(I a, I b) { return _mm512_cmpeq_epi32_mask(a, b); }
  // s + (mask ? v : -0.0) and q + (mask ? v * v : -0.0).
  static void add_selected(F &s, F &q, Mask m, F v) {
    s = _mm512_mask_add_ps(s, m, s, v);
    q = _mm512_mask_add_ps(q, m, q, _mm512_mul_ps(v, v));
  }
  static I count(I c, Mask m) { return _mm512_mask_sub_epi32(c, m, c, _mm512_set1_epi32(-1)); }
  static I count4(I c, Mask m0, Mask m1, Mask m2, Mask m3) {
    const I a = _mm512_add_epi32(_mm512_movm_epi32(m0), _mm512_movm_epi32(m1));
    const I b = _mm512_add_epi32(_mm512_movm_epi32(m2), _mm512_movm_epi32(m3));
    return _mm512_sub_epi32(c, _mm512_add_epi32(a, b));
  }
  // Masked-out elements are never read, so no fault past p[count - 1].
  static F load_first(const float *p, int count) {
    return _mm512_maskz_loadu_ps(static_cast<__mmask16>((1u << count) - 1u), p);
  }
  static I iota(int first) {
    return _mm512_add_epi32(_mm512_set1_epi32(first),
                            _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
  }
  // 16 groups as two blocks of 8: finalisation streams through memory, so
  // wider lanes gain nothing here.
  static void finalize_cells(const int *count, float *mean, float *var) {
    Vec256::finalize_cells(count, mean, var);
    Vec256::finalize_cells(count + 8, mean + 8, var + 8);
  }
};
#endif


}  // namespace TAVRIK_ISA_NS
}  // namespace tavrik
