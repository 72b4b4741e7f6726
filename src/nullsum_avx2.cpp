// nullsum on AVX2: label blocks of 8 in one compare.
#include <immintrin.h>

#include "kernels.h"
#include "nullsum_x86.h"

namespace tavrik {
namespace {

// Label tests and the lane add that nullsum_blocks takes as its template argument. Each test reads
// all 8 labels at p, at any alignment, so a whole block must remain there.
struct Avx2Labels {
  static constexpr int kWidth = 8;
  static __m256i load(const int *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  }
  // The mask has one bit for each of the 32 bytes, so only eight all-ones lanes give -1.
  static bool all(__m256i m) { return _mm256_movemask_epi8(m) == -1; }
  static bool all_are(const int *p, int l) {
    return all(_mm256_cmpeq_epi32(load(p), _mm256_set1_epi32(l)));
  }
  static bool uniform(const int *p) { return all_are(p, p[0]); }
  static bool small(const int *p) {
    // 1 or 2: label - 1 is 0 or 1.
    const __m256i l = _mm256_sub_epi32(load(p), _mm256_set1_epi32(1));
    // Label 2 leaves 1, which ~1 masks out; 3 leaves 2 and 0 leaves -1, so both fail.
    return _mm256_testz_si256(l, _mm256_set1_epi32(~1)) != 0;
  }
  static __m128 lane_add(__m128 acc, int label, float v) {
    return _mm_add_ps(acc, lane_value(label, v));
  }
  static bool positive(const int *p) {
    return all(_mm256_cmpgt_epi32(load(p), _mm256_setzero_si256()));
  }
};

}  // namespace

void nullsum_avx2(const float *values, const int *labels, int n, float *sums) {
  nullsum_blocks<Avx2Labels>(values, labels, n, sums);
}

}  // namespace tavrik
