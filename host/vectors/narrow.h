// The labels' fast loop: int32 or int64 labels narrowed to int32 (or, for
// int32, only read), tracking the largest of (label - 1) as unsigned, so
// that one comparison tells whether all lie in 1..upper. The pass is bound
// by memory: on x86-64 it runs in AVX2 where the CPU has it, with
// non-temporal stores for output larger than the caches.
#pragma once

#include <cstdint>
#include <cstring>

#include "vectors/cpu.h"

namespace tavrik_host {

struct Narrowed {
  std::uint32_t top;  // the largest (uint32)(label - 1)
  bool wide;          // an int64 label outside 0..2^31-1
  // Every label lies in 1..upper.
  bool fits(std::int64_t upper) const { return !wide && std::int64_t{top} < upper; }
};

// Output of this many labels or more is written past the caches.
constexpr std::int64_t kStreamedLabels = std::int64_t{1} << 20;

inline Narrowed narrow_portable(const std::int32_t *in, std::int64_t n, std::int32_t *out) {
  std::uint32_t top = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    std::uint32_t u = static_cast<std::uint32_t>(in[i]) - 1u;
    top = u > top ? u : top;
    if (out) out[i] = in[i];
  }
  return {top, false};
}

inline Narrowed narrow_portable(const std::int64_t *in, std::int64_t n, std::int32_t *out) {
  std::uint32_t top = 0;
  std::uint64_t high = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    std::uint64_t v = static_cast<std::uint64_t>(in[i]);
    high |= v >> 31;
    std::uint32_t low = static_cast<std::uint32_t>(v);
    std::uint32_t u = low - 1u;
    top = u > top ? u : top;
    out[i] = static_cast<std::int32_t>(low);
  }
  return {top, high != 0};
}

#if defined(TAVRIK_HOST_X86_VECTORS)
__attribute__((target("avx2"))) inline std::uint32_t max_lanes(__m256i m) {
  alignas(32) std::uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), m);
  std::uint32_t top = 0;
  for (std::uint32_t v : lanes) top = v > top ? v : top;
  return top;
}

__attribute__((target("avx2"))) inline Narrowed narrow_avx2(const std::int32_t *in,
                                                             std::int64_t n, std::int32_t *out) {
  const __m256i one = _mm256_set1_epi32(1);
  __m256i top = _mm256_setzero_si256();
  std::int64_t i = 0;
  bool stream = out && n >= kStreamedLabels;
  // Aligned stores from here on, for streaming.
  for (; stream && i < n && (reinterpret_cast<std::uintptr_t>(out + i) & 31); ++i) {
    std::uint32_t u = static_cast<std::uint32_t>(in[i]) - 1u;
    top = _mm256_max_epu32(top, _mm256_set1_epi32(static_cast<int>(u)));
    out[i] = in[i];
  }
  for (; i + 8 <= n; i += 8) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
    top = _mm256_max_epu32(top, _mm256_sub_epi32(v, one));
    if (stream) {
      _mm256_stream_si256(reinterpret_cast<__m256i *>(out + i), v);
    } else if (out) {
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), v);
    }
  }
  if (stream) _mm_sfence();
  Narrowed tail = narrow_portable(in + i, n - i, out ? out + i : nullptr);
  std::uint32_t t = max_lanes(top);
  return {tail.top > t ? tail.top : t, false};
}

__attribute__((target("avx2"))) inline Narrowed narrow_avx2(const std::int64_t *in,
                                                             std::int64_t n, std::int32_t *out) {
  const __m256i one = _mm256_set1_epi32(1);
  // The low halves of four int64 lanes, in order, in the low 128 bits.
  const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  __m256i top = _mm256_setzero_si256(), high = _mm256_setzero_si256();
  std::int64_t i = 0;
  bool stream = n >= kStreamedLabels;
  for (; stream && i < n && (reinterpret_cast<std::uintptr_t>(out + i) & 31); ++i) {
    Narrowed one_label = narrow_portable(in + i, 1, out + i);
    if (one_label.wide) high = _mm256_set1_epi32(1);
    top = _mm256_max_epu32(top, _mm256_set1_epi32(static_cast<int>(one_label.top)));
  }
  for (; i + 8 <= n; i += 8) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i + 4));
    high = _mm256_or_si256(high, _mm256_or_si256(_mm256_srli_epi64(a, 31), _mm256_srli_epi64(b, 31)));
    __m256i lo = _mm256_permutevar8x32_epi32(a, evens), hi = _mm256_permutevar8x32_epi32(b, evens);
    __m256i v = _mm256_permute2x128_si256(lo, hi, 0x20);
    top = _mm256_max_epu32(top, _mm256_sub_epi32(v, one));
    if (stream) {
      _mm256_stream_si256(reinterpret_cast<__m256i *>(out + i), v);
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), v);
    }
  }
  if (stream) _mm_sfence();
  Narrowed tail = narrow_portable(in + i, n - i, out + i);
  std::uint32_t t = max_lanes(top);
  bool wide = !_mm256_testz_si256(high, high) || tail.wide;
  return {tail.top > t ? tail.top : t, wide};
}
#endif

template <typename T>
Narrowed narrow(const T *in, std::int64_t n, std::int32_t *out) {
#if defined(TAVRIK_HOST_X86_VECTORS)
  if (has_avx2()) return narrow_avx2(in, n, out);
#endif
  return narrow_portable(in, n, out);
}

}  // namespace tavrik_host
