// nullsum on AVX2: label blocks of 16 as two 8-lane compares.
#include <immintrin.h>

// Must come before label_blocks.h, whose nullsum_blocks and kSpan land in the namespace named
// here, beside Avx2Labels.
#define TAVRIK_ISA_NS nullsum_avx2_blocks
#include "back_ends/back_ends.h"
#include "nullsum/label_blocks.h"

namespace tavrik {
namespace nullsum_avx2_blocks {

struct Avx2Labels {
  static constexpr int kWidth = 16;
  static constexpr bool kSplitTwo = false;
  static __m256i lo(const int *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  }
  static __m256i hi(const int *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 8));
  }
  // Compare lanes are all ones or zero, so the 32 byte signs read as -1 only when all 16 labels
  // pass.
  static bool all(__m256i a, __m256i b) {
    return _mm256_movemask_epi8(_mm256_and_si256(a, b)) == -1;
  }
  static bool all_are(const int *p, int l) {
    const __m256i want = _mm256_set1_epi32(l);
    return all(_mm256_cmpeq_epi32(lo(p), want), _mm256_cmpeq_epi32(hi(p), want));
  }
  static bool uniform(const int *p) { return all_are(p, p[0]); }
  static bool small(const int *p) {
    // 1 or 2: label - 1 is 0 or 1.
    const __m256i one = _mm256_set1_epi32(1);
    // Labels 1 and 2 leave nothing above bit 0; 3 gives 2 and 0 wraps to -1, so one such label
    // leaves a high bit in the OR and testz fails.
    const __m256i off = _mm256_or_si256(_mm256_sub_epi32(lo(p), one), _mm256_sub_epi32(hi(p), one));
    return _mm256_testz_si256(off, _mm256_set1_epi32(~1)) != 0;
  }
  static bool positive(const int *p) {
    const __m256i zero = _mm256_setzero_si256();
    return all(_mm256_cmpgt_epi32(lo(p), zero), _mm256_cmpgt_epi32(hi(p), zero));
  }
  // Labels mixing 1, 2 and 5 pass; a 0, sixteen 5s, or only 1s and 2s do not.
  static bool scattered(const int *p) {
    return positive(p) && !uniform(p) && !small(p);
  }
  static bool positive_span(const int *p) {
    // Keeps a minimum per lane, so one compare at the end covers all kSpan labels.
    __m256i low = lo(p);
    for (int q = 8; q < kSpan; q += 8) low = _mm256_min_epi32(low, lo(p + q));
    return _mm256_movemask_epi8(_mm256_cmpgt_epi32(low, _mm256_setzero_si256())) == -1;
  }
};

}  // namespace nullsum_avx2_blocks

void nullsum_avx2(const float *values, const int *labels, int n, float *sums) {
  nullsum_avx2_blocks::nullsum_blocks<nullsum_avx2_blocks::Avx2Labels>(values, labels, n, sums);
}

}  // namespace tavrik
