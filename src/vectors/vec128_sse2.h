// 4 lanes on SSE2, which every x86-64 CPU has. Every operation rounds exactly
// like its scalar counterpart.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#ifndef TAVRIK_ISA_NS
#error "define TAVRIK_ISA_NS (one namespace per instruction set) before including"
#endif

namespace tavrik {
namespace TAVRIK_ISA_NS {

// 4 lanes; SSE2 is part of every x86-64 CPU.
struct Vec128 {
  static constexpr int W = 4;
  using F = __m128;
  using I = __m128i;
  using Mask = __m128i;

  static F load(const float *p) { return _mm_load_ps(p); }
  static F loadu(const float *p) { return _mm_loadu_ps(p); }
  static void store(float *p, F v) { _mm_store_ps(p, v); }
  static void storeu(float *p, F v) { _mm_storeu_ps(p, v); }
  static F add(F a, F b) { return _mm_add_ps(a, b); }
  static F mul(F a, F b) { return _mm_mul_ps(a, b); }
  static F div(F a, F b) { return _mm_div_ps(a, b); }
  static F set1(float v) { return _mm_set1_ps(v); }
  static I set1i(int v) { return _mm_set1_epi32(v); }
  static I loadiu(const int *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
  static void storei(int *p, I v) { _mm_store_si128(reinterpret_cast<__m128i *>(p), v); }
  static I zeroi() { return _mm_setzero_si128(); }
  static Mask eq(I a, I b) { return _mm_cmpeq_epi32(a, b); }
  static Mask gt(I a, I b) { return _mm_cmpgt_epi32(a, b); }
  static I subi(I a, I b) { return _mm_sub_epi32(a, b); }
  static I andi(I a, I b) { return _mm_and_si128(a, b); }
  // Every lane of the mask set.
  static bool all(Mask m) { return _mm_movemask_epi8(m) == 0xffff; }
  // s + (mask ? v : -0.0), q + (mask ? v * v : +0.0): the square is taken
  // of the selected lanes, one instruction fewer per item (see select_pass).
  static void add_selected(F &s, F &q, Mask m, F v) {
    const F mf = _mm_castsi128_ps(m);
    const F kept = _mm_or_ps(_mm_and_ps(mf, v), _mm_andnot_ps(mf, _mm_set1_ps(-0.0f)));
    s = _mm_add_ps(s, kept);
    q = _mm_add_ps(q, _mm_mul_ps(kept, kept));
  }
  // One more in every lane of the mask (mask lanes are all ones, i.e. -1).
  static I count(I c, Mask m) { return _mm_sub_epi32(c, m); }
  static I count4(I c, Mask m0, Mask m1, Mask m2, Mask m3) {
    return _mm_sub_epi32(c, _mm_add_epi32(_mm_add_epi32(m0, m1), _mm_add_epi32(m2, m3)));
  }
  static void transpose(F *r) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); }
  // Lanes a0 b0 a1 b1, a2 b2 a3 b3, a0 a1 b0 b1 and a2 a3 (the rest unused).
  static F interleave_low(F a, F b) { return _mm_unpacklo_ps(a, b); }
  static F interleave_high(F a, F b) { return _mm_unpackhi_ps(a, b); }
  static F low_halves(F a, F b) { return _mm_movelh_ps(a, b); }
  static F high_half(F a) { return _mm_movehl_ps(a, a); }
  // Two floats in the low lanes: 8-byte loads and stores at any alignment,
  // and v in the lane of label 1 or 2 with -0.0 (which leaves a sum as it
  // is) in the other.
  using F2 = __m128;
  static F2 load2(const float *p) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
  }
  static void store2(float *p, F2 v) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_castps_si128(v));
  }
  static F2 make2(float a, float b) { return _mm_unpacklo_ps(_mm_set_ss(a), _mm_set_ss(b)); }
  static F2 add2(F2 a, F2 b) { return _mm_add_ps(a, b); }
  static F2 in_lane_of(int label, float v) {
    alignas(16) static const std::uint32_t keep[2][4] = {{0xffffffffu, 0, 0, 0},
                                                          {0, 0xffffffffu, 0, 0}};
    alignas(16) static const std::uint32_t fill[2][4] = {{0, 0x80000000u, 0, 0},
                                                          {0x80000000u, 0, 0, 0}};
    const __m128 k = _mm_load_ps(reinterpret_cast<const float *>(keep[label - 1]));
    const __m128 f = _mm_load_ps(reinterpret_cast<const float *>(fill[label - 1]));
    return _mm_or_ps(_mm_and_ps(k, _mm_set1_ps(v)), f);
  }
  // p[0..count-1] and zeros, reading nothing past p[count - 1]. Built in
  // registers: a vector load of scalars just stored would stall.
  static F load_first(const float *p, int count) {
    return _mm_setr_ps(p[0], count > 1 ? p[1] : 0.0f, count > 2 ? p[2] : 0.0f,
                       count > 3 ? p[3] : 0.0f);
  }
  // first, first + 1, ... in the lanes.
  static I iota(int first) {
    return _mm_add_epi32(_mm_set1_epi32(first), _mm_setr_epi32(0, 1, 2, 3));
  }
  // base[index[l]] in lane l.
  static F gather(const float *base, const int *index) {
    return _mm_setr_ps(base[index[0]], base[index[1]], base[index[2]], base[index[3]]);
  }
  // f * (S - (mean*mean)*n) per lane, in double, rounded once to single;
  // n and f for the low and the high two lanes.
  static F variance(F s, F mean, __m128d nlo, __m128d nhi, __m128d flo, __m128d fhi) {
    const __m128d slo = _mm_cvtps_pd(s), shi = _mm_cvtps_pd(_mm_movehl_ps(s, s));
    const __m128d mlo = _mm_cvtps_pd(mean), mhi = _mm_cvtps_pd(_mm_movehl_ps(mean, mean));
    const __m128d rlo = _mm_mul_pd(flo, _mm_sub_pd(slo, _mm_mul_pd(_mm_mul_pd(mlo, mlo), nlo)));
    const __m128d rhi = _mm_mul_pd(fhi, _mm_sub_pd(shi, _mm_mul_pd(_mm_mul_pd(mhi, mhi), nhi)));
    return _mm_movelh_ps(_mm_cvtpd_ps(rlo), _mm_cvtpd_ps(rhi));
  }
  static F variance(F s, F mean, double n, double f) {
    const __m128d dn = _mm_set1_pd(n), df = _mm_set1_pd(f);
    return variance(s, mean, dn, dn, df, df);
  }
  // Finalises W consecutive groups' cells (lanes are groups), each lane
  // exactly as the scalar finalisation. Lanes whose count is at most 1 keep
  // their sum of squares and take the variance formula on 0 and a count of
  // 2, so they raise no floating-point flag the scalar code would not.
  static void finalize_cells(const int *count, float *mean, float *var) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(count));
    const __m128 m = _mm_div_ps(_mm_loadu_ps(mean), _mm_cvtepi32_ps(c));
    _mm_storeu_ps(mean, m);
    const __m128i many = _mm_cmpgt_epi32(c, _mm_set1_epi32(1));
    if (_mm_movemask_epi8(many) == 0) return;
    const __m128 keep = _mm_castsi128_ps(many);
    const __m128 s = _mm_loadu_ps(var);
    const __m128 sm = _mm_and_ps(s, keep), mm = _mm_and_ps(m, keep);
    const __m128i cm = _mm_or_si128(_mm_and_si128(many, c), _mm_andnot_si128(many, _mm_set1_epi32(2)));
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d nlo = _mm_cvtepi32_pd(cm), nhi = _mm_cvtepi32_pd(_mm_shuffle_epi32(cm, 0xee));
    const __m128d flo = _mm_div_pd(one, _mm_sub_pd(nlo, one));
    const __m128d fhi = _mm_div_pd(one, _mm_sub_pd(nhi, one));
    const __m128 r = variance(sm, mm, nlo, nhi, flo, fhi);
    _mm_storeu_ps(var, _mm_or_ps(_mm_and_ps(keep, r), _mm_andnot_ps(keep, s)));
  }
};

inline void prefetch_l2(const void *p) { _mm_prefetch(static_cast<const char *>(p), _MM_HINT_T1); }
inline void prefetch_l1(const void *p) { _mm_prefetch(static_cast<const char *>(p), _MM_HINT_T0); }

}  // namespace TAVRIK_ISA_NS
}  // namespace tavrik
