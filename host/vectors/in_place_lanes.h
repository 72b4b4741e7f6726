// The accurate mode's loops over a block whose items stay in place (few
// groups), in AVX-512 or AVX2 where the CPU has it: each value's group mean
// picked from registers by its label, and the groups' sums in lanes,
// item i in lane i % 8, exactly as the portable loops add them (a value of
// another group adds -0.0, which changes no sum). They return how many items
// they took; the portable loops do the rest.
//
// The sums' order: item i into running sum i % 8, then
// ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7)): eight chains of
// additions in flight, so that their latency does not bound the loop.
#pragma once

#include <cstdint>

#include "vectors/cpu.h"
#include "vectors/lanes.h"  // load4_avx2

namespace tavrik_host {

// Groups whose references fit the registers.
constexpr std::int32_t kLaneGroups = 8;

#if defined(TAVRIK_HOST_X86_VECTORS)

// Each value's squared deviation from its group's mean, the mean picked
// from registers by the label (a label the library would skip picks any).
template <typename T>
__attribute__((target("avx2"))) std::int64_t squares_avx2(const T *col, const std::int32_t *labels,
                                                          std::int64_t len, std::int32_t k,
                                                          const double *mean, double *out) {
  alignas(32) double table[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (std::int32_t c = 0; c < k; ++c) table[c] = mean[c];
  const __m256 low = _mm256_castpd_ps(_mm256_load_pd(table));
  const __m256 high = _mm256_castpd_ps(_mm256_load_pd(table + 4));
  const __m128i one = _mm_set1_epi32(1), seven = _mm_set1_epi32(7), three = _mm_set1_epi32(3);
  std::int64_t i = 0;
  for (; i + 4 <= len; i += 4) {
    __m128i g = _mm_min_epu32(_mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(labels + i)), one), seven);
    __m256i pair = _mm256_cvtepu32_epi64(_mm_slli_epi32(_mm_and_si128(g, three), 1));
    __m256i at = _mm256_or_si256(pair, _mm256_slli_epi64(_mm256_add_epi64(pair, _mm256_set1_epi64x(1)), 32));
    __m256d upper = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpgt_epi32(g, three)));
    __m256d r = _mm256_blendv_pd(_mm256_castps_pd(_mm256_permutevar8x32_ps(low, at)),
                                 _mm256_castps_pd(_mm256_permutevar8x32_ps(high, at)), upper);
    __m256d d = _mm256_sub_pd(load4_avx2(col + i), r);
    _mm256_storeu_pd(out + i, _mm256_mul_pd(d, d));
  }
  return i;
}

template <int K, typename T>
__attribute__((target("avx2"))) std::int64_t sums_avx2(const T *col, const std::int32_t *labels,
                                                       std::int64_t len, double *sums) {
  const __m256d none = _mm256_set1_pd(-0.0);
  __m256d low[K], high[K];  // items i % 8 in 0..3 and in 4..7
  __m256i group[K];
  for (int c = 0; c < K; ++c) {
    low[c] = high[c] = _mm256_setzero_pd();
    group[c] = _mm256_set1_epi64x(c + 1);
  }
  std::int64_t i = 0;
  for (; i + 8 <= len; i += 8) {
    __m256i a = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i *>(labels + i)));
    __m256i b = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i *>(labels + i + 4)));
    __m256d u = load4_avx2(col + i), v = load4_avx2(col + i + 4);
    for (int c = 0; c < K; ++c) {
      low[c] = _mm256_add_pd(low[c], _mm256_blendv_pd(none, u, _mm256_castsi256_pd(_mm256_cmpeq_epi64(a, group[c]))));
      high[c] = _mm256_add_pd(high[c], _mm256_blendv_pd(none, v, _mm256_castsi256_pd(_mm256_cmpeq_epi64(b, group[c]))));
    }
  }
  // Lane r of group c is running sum r of bucket c + 1; bucket 0 zero.
  const std::int64_t buckets = K + 1;
  for (int r = 0; r < 8; ++r) sums[r * buckets] = 0.0;
  for (int c = 0; c < K; ++c) {
    alignas(32) double lane[8];
    _mm256_store_pd(lane, low[c]);
    _mm256_store_pd(lane + 4, high[c]);
    for (int r = 0; r < 8; ++r) sums[r * buckets + c + 1] = lane[r];
  }
  return i;
}
#endif

#if defined(TAVRIK_HOST_X86_VECTORS)
#if !defined(__clang__)
// GCC 12's AVX-512 intrinsics start from an undefined register, which it
// then calls possibly uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f,avx512vl"))) inline __m512d eight_wide(const float *v) {
  return _mm512_cvtps_pd(_mm256_loadu_ps(v));
}
__attribute__((target("avx512f,avx512vl"))) inline __m512d eight_wide(const double *v) {
  return _mm512_loadu_pd(v);
}

// The eight running sums of each of K buckets, from their registers: sum r
// of bucket c + 1 at sums[r * (K + 1) + c + 1]; bucket 0 zero.
template <int K>
__attribute__((target("avx512f,avx512vl"))) inline void store_running_sums(const __m512d *acc,
                                                                           double *sums) {
  alignas(64) double lane[8];
  for (int r = 0; r < 8; ++r) sums[r * (K + 1)] = 0.0;
  for (int c = 0; c < K; ++c) {
    _mm512_store_pd(lane, acc[c]);
    for (int r = 0; r < 8; ++r) sums[r * (K + 1) + c + 1] = lane[r];
  }
}

// AVX-512: eight lanes of doubles are the eight running sums, and a masked
// addition leaves another group's lanes as they are.
template <int K, typename T>
__attribute__((target("avx512f,avx512vl"))) std::int64_t sums_avx512(const T *col,
                                                                     const std::int32_t *labels,
                                                                     std::int64_t len,
                                                                     double *sums) {
  __m512d acc[K];
  for (int c = 0; c < K; ++c) acc[c] = _mm512_setzero_pd();
  std::int64_t i = 0;
  for (; i + 8 <= len; i += 8) {
    __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(labels + i));
    __m512d v = eight_wide(col + i);
    for (int c = 0; c < K; ++c) {
      __mmask8 m = _mm256_cmpeq_epi32_mask(l, _mm256_set1_epi32(c + 1));
      acc[c] = _mm512_mask_add_pd(acc[c], m, acc[c], v);
    }
  }
  store_running_sums<K>(acc, sums);
  return i;
}

// AVX-512: eight means in one register, each value's picked by its label
// in one permutation.
template <typename T>
__attribute__((target("avx512f,avx512vl"))) std::int64_t squares_avx512(const T *col,
                                                                        const std::int32_t *labels,
                                                                        std::int64_t len,
                                                                        std::int32_t k,
                                                                        const double *mean,
                                                                        double *out) {
  alignas(64) double table[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (std::int32_t c = 0; c < k; ++c) table[c] = mean[c];
  const __m512d t = _mm512_load_pd(table);
  const __m256i one = _mm256_set1_epi32(1), seven = _mm256_set1_epi32(7);
  std::int64_t i = 0;
  for (; i + 8 <= len; i += 8) {
    __m256i g = _mm256_min_epu32(
        _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(labels + i)), one), seven);
    __m512d d = _mm512_sub_pd(eight_wide(col + i), _mm512_permutexvar_pd(_mm512_cvtepu32_epi64(g), t));
    _mm512_storeu_pd(out + i, _mm512_mul_pd(d, d));
  }
  return i;
}

// AVX-512, fused: each value's squared deviation from its group's mean (the
// mean picked by its label) added into the group's eight running sums, as
// the portable loop adds them.
template <int K, typename T>
__attribute__((target("avx512f,avx512vl"))) std::int64_t deviations_avx512(
    const T *col, const std::int32_t *labels, std::int64_t len, const double *mean,
    double *sums) {
  alignas(64) double table[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int c = 0; c < K; ++c) table[c] = mean[c];
  const __m512d t = _mm512_load_pd(table);
  const __m256i one = _mm256_set1_epi32(1), seven = _mm256_set1_epi32(7);
  __m512d acc[K];
  for (int c = 0; c < K; ++c) acc[c] = _mm512_setzero_pd();
  std::int64_t i = 0;
  for (; i + 8 <= len; i += 8) {
    __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(labels + i));
    __m256i g = _mm256_min_epu32(_mm256_sub_epi32(l, one), seven);
    __m512d d = _mm512_sub_pd(eight_wide(col + i), _mm512_permutexvar_pd(_mm512_cvtepu32_epi64(g), t));
    __m512d dd = _mm512_mul_pd(d, d);
    for (int c = 0; c < K; ++c)
      acc[c] = _mm512_mask_add_pd(acc[c], _mm256_cmpeq_epi32_mask(l, _mm256_set1_epi32(c + 1)), acc[c], dd);
  }
  store_running_sums<K>(acc, sums);
  return i;
}

// AVX-512: each group's items among sixteen labels counted by one compare
// and a population count; labels outside 1..k counted into bucket 0.
__attribute__((target("avx512f,avx512vl,popcnt"))) inline std::int64_t counts_avx512(
    const std::int32_t *labels, std::int64_t len, std::int32_t k, std::int32_t *counts) {
  std::int64_t i = 0;
  std::int64_t n[kLaneGroups + 1] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (; i + 16 <= len; i += 16) {
    __m512i l = _mm512_loadu_si512(labels + i);
    for (int c = 0; c < kLaneGroups; ++c) {
      if (c >= k) break;
      n[c + 1] += _mm_popcnt_u32(_mm512_cmpeq_epi32_mask(l, _mm512_set1_epi32(c + 1)));
    }
  }
  std::int64_t counted = 0;
  for (int c = 1; c <= k; ++c) {
    counts[c] += static_cast<std::int32_t>(n[c]);
    counted += n[c];
  }
  counts[0] += static_cast<std::int32_t>(i - counted);
  return i;
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// Adds the counts of labels[0..) into counts[0..k] (bucket 0: outside
// 1..k); returns how many it took.
inline std::int64_t counts_in_lanes(const std::int32_t *labels, std::int64_t len, std::int32_t k,
                                    std::int32_t *counts) {
#if defined(TAVRIK_HOST_X86_VECTORS)
  if (k <= kLaneGroups && has_avx512()) return counts_avx512(labels, len, k, counts);
#endif
  (void)labels, (void)len, (void)k, (void)counts;
  return 0;
}

// Each value's squared deviation from its group's mean into out; returns
// how many it took.
template <typename T>
std::int64_t squares_in_lanes(const T *col, const std::int32_t *labels, std::int64_t len,
                              std::int32_t k, const double *mean, double *out) {
#if defined(TAVRIK_HOST_X86_VECTORS)
  if (k <= kLaneGroups && has_avx512()) return squares_avx512(col, labels, len, k, mean, out);
  if (k <= kLaneGroups && has_avx2()) return squares_avx2(col, labels, len, k, mean, out);
#endif
  (void)col, (void)labels, (void)len, (void)k, (void)mean, (void)out;
  return 0;
}

// The groups' eight running sums of their values' squared deviations from
// their means, all written, for the items it takes (or none: returns 0).
template <typename T>
std::int64_t deviations_in_lanes(const T *col, const std::int32_t *labels, std::int64_t len,
                                 std::int32_t k, const double *mean, double *sums) {
#if defined(TAVRIK_HOST_X86_VECTORS)
  if (has_avx512()) {
    switch (k) {
      case 1: return deviations_avx512<1>(col, labels, len, mean, sums);
      case 2: return deviations_avx512<2>(col, labels, len, mean, sums);
      case 3: return deviations_avx512<3>(col, labels, len, mean, sums);
      case 4: return deviations_avx512<4>(col, labels, len, mean, sums);
      case 5: return deviations_avx512<5>(col, labels, len, mean, sums);
      case 6: return deviations_avx512<6>(col, labels, len, mean, sums);
      case 7: return deviations_avx512<7>(col, labels, len, mean, sums);
      case 8: return deviations_avx512<8>(col, labels, len, mean, sums);
      default: break;
    }
  }
#endif
  (void)col, (void)labels, (void)len, (void)k, (void)mean, (void)sums;
  return 0;
}

// The running sums of the items it takes, all 8 x (k + 1) of them written
// (bucket 0 zero), or none (then it returns 0).
template <typename T>
std::int64_t sums_in_lanes(const T *col, const std::int32_t *labels, std::int64_t len,
                           std::int32_t k, double *sums) {
#if defined(TAVRIK_HOST_X86_VECTORS)
  if (has_avx512()) {
    switch (k) {
      case 1: return sums_avx512<1>(col, labels, len, sums);
      case 2: return sums_avx512<2>(col, labels, len, sums);
      case 3: return sums_avx512<3>(col, labels, len, sums);
      case 4: return sums_avx512<4>(col, labels, len, sums);
      case 5: return sums_avx512<5>(col, labels, len, sums);
      case 6: return sums_avx512<6>(col, labels, len, sums);
      case 7: return sums_avx512<7>(col, labels, len, sums);
      case 8: return sums_avx512<8>(col, labels, len, sums);
      default: break;
    }
  }
  // AVX2 takes up to four groups: each group costs a compare, a blend and an
  // add per four items, and beyond four that is dearer than the portable loop.
  if (has_avx2()) {
    switch (k) {
      case 1: return sums_avx2<1>(col, labels, len, sums);
      case 2: return sums_avx2<2>(col, labels, len, sums);
      case 3: return sums_avx2<3>(col, labels, len, sums);
      case 4: return sums_avx2<4>(col, labels, len, sums);
      default: break;
    }
  }
#endif
  (void)col, (void)labels, (void)len, (void)k, (void)sums;
  return 0;
}

}  // namespace tavrik_host
