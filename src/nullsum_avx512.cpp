// nullsum on AVX-512: label blocks of 16 in one mask compare.
#include <immintrin.h>

#include "kernels.h"
#include "nullsum_x86.h"

namespace tavrik {
namespace {

struct Avx512Labels {
  static constexpr int kWidth = 16;
  static __m512i load(const int *p) { return _mm512_loadu_si512(p); }
  static bool all_are(const int *p, int l) {
    return _mm512_cmpneq_epi32_mask(load(p), _mm512_set1_epi32(l)) == 0;
  }
  static bool uniform(const int *p) { return all_are(p, p[0]); }
  static bool small(const int *p) {
    // label - 1 below 2, unsigned: labels below 1 wrap to large values.
    const __m512i l = _mm512_sub_epi32(load(p), _mm512_set1_epi32(1));
    return _mm512_cmpge_epu32_mask(l, _mm512_set1_epi32(2)) == 0;
  }
  static bool positive_span(const int *p) {
    unsigned low = 0;
    for (int q = 0; q < kSpan; q += 16)
      low |= _mm512_cmple_epi32_mask(load(p + q), _mm512_setzero_si512());
    return low == 0;
  }
  static __m128 lane_add(__m128 acc, int label, float v) {
    // The mask of label 1 is lane 0, of label 2 lane 1: the label itself.
    return _mm_mask_add_ps(acc, static_cast<__mmask8>(label), acc, _mm_set1_ps(v));
  }
  static bool positive(const int *p) {
    return _mm512_cmple_epi32_mask(load(p), _mm512_setzero_si512()) == 0;
  }
  static bool scattered(const int *p) {
    const __m512i l = load(p);
    const __mmask16 low = _mm512_cmple_epi32_mask(l, _mm512_setzero_si512());
    const __mmask16 other = _mm512_cmpneq_epi32_mask(l, _mm512_set1_epi32(p[0]));
    const __mmask16 big =
        _mm512_cmpge_epu32_mask(_mm512_sub_epi32(l, _mm512_set1_epi32(1)), _mm512_set1_epi32(2));
    return (low == 0) & (other != 0) & (big != 0);
  }
};

}  // namespace

void nullsum_avx512(const float *values, const int *labels, int n, float *sums) {
  nullsum_blocks<Avx512Labels>(values, labels, n, sums);
}

}  // namespace tavrik
