// nullsum on SSE2, the x86-64 baseline: label blocks of 16 as four 4-lane
// compares.
#include <emmintrin.h>

#include "kernels.h"
#include "nullsum_x86.h"

namespace tavrik {
namespace {

struct Sse2Labels {
  static constexpr int kWidth = 16;
  static constexpr bool kSplitTwo = false;
  static __m128i load(const int *p, int q) {
    // q counts vectors, not labels: q = 3 reads labels 12 to 15.
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 4 * q));
  }
  // All lanes of all four compares true.
  template <class Compare>
  static bool all(const int *p, Compare compare) {
    // The four results are and-ed first, so 16 labels cost one movemask and one branch. compare
    // must return lanes of all ones or all zeros.
    const __m128i m = _mm_and_si128(_mm_and_si128(compare(load(p, 0)), compare(load(p, 1))),
                                    _mm_and_si128(compare(load(p, 2)), compare(load(p, 3))));
    return _mm_movemask_epi8(m) == 0xffff;
  }
  static bool all_are(const int *p, int l) {
    const __m128i want = _mm_set1_epi32(l);
    return all(p, [want](__m128i x) { return _mm_cmpeq_epi32(x, want); });
  }
  // Passes for a block of equal labels below 1 too; the sign is positive's test.
  static bool uniform(const int *p) { return all_are(p, p[0]); }
  // 1 or 2: label - 1 is 0 or 1.
  static __m128i one_or_two(__m128i x) {
    // Label 2 gives 1, masked to 0; 3 gives 2 and 0 gives -1, masked to -2, so both stay nonzero
    // and fail.
    const __m128i off = _mm_and_si128(_mm_sub_epi32(x, _mm_set1_epi32(1)), _mm_set1_epi32(~1));
    return _mm_cmpeq_epi32(off, _mm_setzero_si128());
  }
  static bool small(const int *p) { return all(p, one_or_two); }
  static __m128i at_least_one(__m128i x) { return _mm_cmpgt_epi32(x, _mm_setzero_si128()); }
  static bool positive(const int *p) { return all(p, at_least_one); }
  static bool scattered(const int *p) {
    // True when the labels are all at least 1, differ, and include one above 2; a mix of 1 and 2
    // is small instead.
    return positive(p) && !uniform(p) && !small(p);
  }
  static bool positive_span(const int *p) {
    __m128i m = _mm_set1_epi32(-1);
    // A label below 1 clears its lane for good, so one test after the loop covers the whole span.
    for (int q = 0; q < kSpan / 4; ++q) m = _mm_and_si128(m, at_least_one(load(p, q)));
    return _mm_movemask_epi8(m) == 0xffff;
  }
  static __m128 lane_add(__m128 acc, int label, float v) {
    return _mm_add_ps(acc, lane_value(label, v));
  }
};

}  // namespace

void nullsum_sse2(const float *values, const int *labels, int n, float *sums) {
  nullsum_blocks<Sse2Labels>(values, labels, n, sums);
}

}  // namespace tavrik
