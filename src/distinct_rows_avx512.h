// Rows of distinct groups for a block of 16 items, on AVX-512 and GFNI: a vector that holds every group's running sum in its lanes can
// take, in one add, one item of each group. Row r of a block holds the
// (r + 1)-th item of each group that has one, so adding the rows in order
// keeps each group's items in item order, and a block costs as many adds
// on the chain as its most frequent group has items (about 4 of 16 for 8
// random groups) instead of 16.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 intrinsics start from deliberately undefined registers,
// which -W(maybe-)uninitialized reports wherever they are inlined.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace tavrik {
namespace {

// Lane g of the result has bit i set where item i of the block is in group
// g. group[i] is item i's group, and -1 for an item that takes no part.
// Each item becomes one byte with its group's bit set; a GF(2) affine
// transform with the unit vectors as input transposes each 8x8 bit matrix
// of 8 items' bytes, giving one byte of 8 item bits per group.
inline __m256i group_items8(__m512i group) {
  // Byte 15 - i holds item i's group: the transform numbers its bits from
  // the last byte.
  const __m128i reverse = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  const __m128i one_hot_table =
      _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
  // -1 becomes byte 0xff, whose top bit makes the lookup give 0.
  const __m128i bytes = _mm_shuffle_epi8(_mm512_cvtepi32_epi8(group), reverse);
  const __m128i one_hot = _mm_shuffle_epi8(one_hot_table, bytes);
  const __m128i units = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m128i by_group = _mm_gf2p8affine_epi64_epi8(units, one_hot, 0);
  const __m256i first = _mm256_cvtepu8_epi32(by_group);
  const __m256i second = _mm256_cvtepu8_epi32(_mm_unpackhi_epi64(by_group, by_group));
  return _mm256_or_si256(first, _mm256_slli_epi32(second, 8));
}

// 8-lane operations from here on: they run at twice the rate of 16-lane ones.
inline __m256i take_earliest(__m256i &items) {
  const __m256i lowest = _mm256_and_si256(items, _mm256_sub_epi32(_mm256_setzero_si256(), items));
  items = _mm256_xor_si256(items, lowest);
  // 31 - leading zeros is the bit's index; the lookup reads its low 4 bits.
  return _mm256_xor_si256(_mm256_lzcnt_epi32(lowest), _mm256_set1_epi32(31));
}

inline __mmask8 any_left(__m256i items) { return _mm256_test_epi32_mask(items, items); }

// The block's 16 values as two halves; lookup(item) is item's value.
struct BlockValues {
  __m256 low, high;
  explicit BlockValues(__m512 v)
      : low(_mm512_castps512_ps256(v)),
        high(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1))) {}
  __m256 lookup(__m256i item) const { return _mm256_permutex2var_ps(low, item, high); }
};

}  // namespace
}  // namespace tavrik
