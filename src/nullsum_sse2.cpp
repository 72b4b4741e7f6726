// nullsum on SSE2, the x86-64 baseline: label blocks of 8 as two 4-lane
// compares.
#include <emmintrin.h>

#include "kernels.h"
#include "nullsum_x86.h"

namespace tavrik {
namespace {

struct Sse2Labels {
  static constexpr int kWidth = 8;
  static __m128i lo(const int *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
  static __m128i hi(const int *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 4));
  }
  static bool all(__m128i a, __m128i b) {
    return _mm_movemask_epi8(_mm_and_si128(a, b)) == 0xffff;
  }
  static bool all_are(const int *p, int l) {
    const __m128i want = _mm_set1_epi32(l);
    return all(_mm_cmpeq_epi32(lo(p), want), _mm_cmpeq_epi32(hi(p), want));
  }
  static bool uniform(const int *p) { return all_are(p, p[0]); }
  static __m128i in_small(__m128i l) {
    return _mm_and_si128(_mm_cmpgt_epi32(l, _mm_setzero_si128()),
                         _mm_cmplt_epi32(l, _mm_set1_epi32(3)));
  }
  static bool small(const int *p) {
    // 1 or 2: label - 1 is 0 or 1.
    const __m128i one = _mm_set1_epi32(1);
    const __m128i mask = _mm_set1_epi32(~1);
    const __m128i a = _mm_and_si128(_mm_sub_epi32(lo(p), one), mask);
    const __m128i b = _mm_and_si128(_mm_sub_epi32(hi(p), one), mask);
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_or_si128(a, b), _mm_setzero_si128())) == 0xffff;
  }
  static __m128 lane_add(__m128 acc, int label, float v) {
    return _mm_add_ps(acc, lane_value(label, v));
  }
  static bool positive(const int *p) {
    const __m128i zero = _mm_setzero_si128();
    return all(_mm_cmpgt_epi32(lo(p), zero), _mm_cmpgt_epi32(hi(p), zero));
  }
};

}  // namespace

void nullsum_sse2(const float *values, const int *labels, int n, float *sums) {
  nullsum_blocks<Sse2Labels>(values, labels, n, sums);
}

}  // namespace tavrik
