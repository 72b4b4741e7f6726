// nullsum on AVX-512: label blocks of 16 in one mask compare, and blocks of
// labels 1 and 2 split into one buffer per label.
#include <immintrin.h>

#define TAVRIK_ISA_NS nullsum_avx512_blocks
#include "back_ends/back_ends.h"
#include "nullsum/label_blocks.h"
#include "vectors/mask_bits.h"

namespace tavrik {
namespace nullsum_avx512_blocks {

// Items of labels 1 and 2 split into two buffers per stretch of this many
// blocks at most (2 KiB of stack).
constexpr int kSplitBlocks = 16;

struct Avx512Labels {
  static constexpr int kWidth = 16;
  static constexpr bool kSplitTwo = true;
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
  // Each block's items of label 1, then of label 2, compressed into two
  // buffers in item order; then each sum adds its buffer in order. The two
  // chains run side by side, each as long as its label's items, where one
  // vector add per item made one chain as long as both.
  static int two_label_run(const float *values, const int *labels, int n, int i, float *sums) {
    alignas(64) float first[kSplitBlocks * kWidth];
    alignas(64) float second[kSplitBlocks * kWidth];
    float s1 = sums[0], s2 = sums[1];
    do {
      int c1 = 0, c2 = 0, blocks = 0;
      do {
        const __mmask16 one = _mm512_cmpeq_epi32_mask(load(labels + i), _mm512_set1_epi32(1));
        const __m512 v = _mm512_loadu_ps(values + i);
        _mm512_storeu_ps(first + c1, _mm512_maskz_compress_ps(one, v));
        _mm512_storeu_ps(second + c2, _mm512_maskz_compress_ps(static_cast<__mmask16>(~one), v));
        const int ones = bits_set(one);
        c1 += ones;
        c2 += kWidth - ones;
        i += kWidth;
      } while (++blocks < kSplitBlocks && i <= n - kWidth && small(labels + i));
      const int both = c1 < c2 ? c1 : c2;
      int r = 0;
      for (; r < both; ++r) {
        s1 += first[r];
        s2 += second[r];
      }
      for (; r < c1; ++r) s1 += first[r];
      for (; r < c2; ++r) s2 += second[r];
    } while (i <= n - kWidth && small(labels + i));
    sums[0] = s1;
    sums[1] = s2;
    return i;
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

}  // namespace nullsum_avx512_blocks

void nullsum_avx512(const float *values, const int *labels, int n, float *sums) {
  nullsum_avx512_blocks::nullsum_blocks<nullsum_avx512_blocks::Avx512Labels>(values, labels, n, sums);
}

}  // namespace tavrik
