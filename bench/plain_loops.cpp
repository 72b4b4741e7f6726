/*
 * Computes grouped means, variances and sums with simple scalar loops, and reads or sums whole
 * arrays to time the memory and the add chain. The grouped routines add into the caller's arrays,
 * so these must be zeroed before a call that should start afresh. The bandwidth read picks an XOR
 * loop by build and CPU, hands leftover bytes to a shared tail loop, and folds the result to 32
 * bits for the caller to consume.
 */
#include "plain_loops.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define TAVRIK_BENCH_X86 1
#endif

void plain_group_mh(const float *x, const int *labels, int k, int n, int m, float *means,
                    float *vars, int *counts) {
  // Labels are 1-based and unchecked: each must lie in 1..k. Counts are tallied even when n is
  // zero or negative.
  for (int i = 0; i < m; ++i) counts[labels[i] - 1] += 1;
  if (n <= 0) return;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      // Widening j before the multiply keeps large products out of int overflow.
      const std::ptrdiff_t c = static_cast<std::ptrdiff_t>(j) * k + labels[i] - 1;
      const float v = x[static_cast<std::ptrdiff_t>(j) * m + i];
      means[c] += v;
      // The square is exact in double and is rounded to float before the add; the benchmark
      // compares results bit for bit, so the rounding steps matter.
      vars[c] += static_cast<float>(static_cast<double>(v) * v);
    }
  // Needs the finished sums and counts. An empty group with zeroed sums gets 0/0, a NaN mean.
  for (int j = 0; j < n; ++j)
    for (int g = 0; g < k; ++g) {
      const std::ptrdiff_t c = static_cast<std::ptrdiff_t>(j) * k + g;
      const int count = counts[g];
      const float mean = means[c] / static_cast<float>(count);
      means[c] = mean;
      // A group of one would divide by zero, so its entry stays the sum of squares. For values 1
      // and 3, the sum 10 and mean 2 give 1 * (10 - 4 * 2) = 2.
      if (count > 1) {
        const double f = 1.0 / (static_cast<double>(count) - 1.0);
        vars[c] = static_cast<float>(
            f * (static_cast<double>(vars[c]) - (static_cast<double>(mean) * mean) * count));
      }
    }
}

void plain_nullsum(const float *values, const int *labels, int n, float *sums) {
  for (int i = 0; i < n; ++i) sums[labels[i] - 1] += values[i];
}

namespace {
// XOR of every 64-bit word, with the accumulators in registers. Left to
// itself at -O2 the compiler kept them in memory, and the floor took 1.4x
// as long as a register loop on 80 MB and 3x on 8 MB.
std::uint64_t xor_tail(const unsigned char *b, std::size_t i, std::size_t bytes,
                       std::uint64_t r) {
  // Leftover bytes go into the low eight bits, not their place in a word, so the result can differ
  // between vector widths.
  for (; i < bytes; ++i) r ^= b[i];
  return r;
}

#if defined(TAVRIK_BENCH_X86) && (defined(__GNUC__) || defined(__clang__))
#define TAVRIK_BENCH_AVX2 1
// The attribute enables AVX2 for this function alone; call it only after the CPU check.
__attribute__((target("avx2"))) std::uint64_t xor_words_avx2(const void *p, std::size_t bytes) {
  const unsigned char *b = static_cast<const unsigned char *>(p);
  __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
  std::size_t i = 0;
  // Four independent accumulators keep loads from waiting on one chain. Of 300 bytes, two rounds
  // take 256 and the tail 44.
  for (; i + 128 <= bytes; i += 128) {
    a0 = _mm256_xor_si256(a0, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i)));
    a1 = _mm256_xor_si256(a1, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i + 32)));
    a2 = _mm256_xor_si256(a2, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i + 64)));
    a3 = _mm256_xor_si256(a3, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i + 96)));
  }
  const __m256i a = _mm256_xor_si256(_mm256_xor_si256(a0, a1), _mm256_xor_si256(a2, a3));
  const __m128i h = _mm_xor_si128(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
  const std::uint64_t r = static_cast<std::uint64_t>(_mm_cvtsi128_si64(h)) ^
                          static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(h, h)));
  return xor_tail(b, i, bytes, r);
}
#endif

#if defined(TAVRIK_BENCH_X86)
std::uint64_t xor_words_sse2(const void *p, std::size_t bytes) {
  const unsigned char *b = static_cast<const unsigned char *>(p);
  __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
  std::size_t i = 0;
  for (; i + 64 <= bytes; i += 64) {
    a0 = _mm_xor_si128(a0, _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i)));
    a1 = _mm_xor_si128(a1, _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i + 16)));
    a2 = _mm_xor_si128(a2, _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i + 32)));
    a3 = _mm_xor_si128(a3, _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i + 48)));
  }
  const __m128i h = _mm_xor_si128(_mm_xor_si128(a0, a1), _mm_xor_si128(a2, a3));
  const std::uint64_t r = static_cast<std::uint64_t>(_mm_cvtsi128_si64(h)) ^
                          static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(h, h)));
  return xor_tail(b, i, bytes, r);
}
#else
std::uint64_t xor_words_portable(const void *p, std::size_t bytes) {
  const unsigned char *b = static_cast<const unsigned char *>(p);
  std::uint64_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
  std::size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    std::uint64_t w[4];
    // Copying avoids alignment and aliasing trouble.
    std::memcpy(w, b + i, sizeof w);
    a0 ^= w[0];
    a1 ^= w[1];
    a2 ^= w[2];
    a3 ^= w[3];
  }
  return xor_tail(b, i, bytes, a0 ^ a1 ^ a2 ^ a3);
}
#endif

// The widest loads the CPU has, up to 256 bits: enough to read memory as
// fast as it delivers.
std::uint64_t xor_words(const void *p, std::size_t bytes) {
#if defined(TAVRIK_BENCH_AVX2)
  // Static, so the CPU is queried once.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return xor_words_avx2(p, bytes);
#endif
#if defined(TAVRIK_BENCH_X86)
  return xor_words_sse2(p, bytes);
#else
  return xor_words_portable(p, bytes);
#endif
}
}  // namespace

unsigned bandwidth_floor(const float *values, long long n_values, const int *labels,
                         long long n_labels) {
  const std::uint64_t r = xor_words(values, static_cast<std::size_t>(n_values) * 4) ^
                          xor_words(labels, static_cast<std::size_t>(n_labels) * 4);
  // Mixes the high half in, so no word's bits are dropped unread.
  return static_cast<unsigned>(r ^ (r >> 32));
}

float latency_floor(const float *values, long long n) {
  float s = 0.0f;
  // Each add waits for the last; splitting the sum would break the chain being timed.
  for (long long i = 0; i < n; ++i) s += values[i];
  return s;
}
