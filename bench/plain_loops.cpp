#include "plain_loops.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

void plain_group_mh(const float *x, const int *labels, int k, int n, int m, float *means,
                    float *vars, int *counts) {
  for (int i = 0; i < m; ++i) counts[labels[i] - 1] += 1;
  if (n <= 0) return;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      const std::ptrdiff_t c = static_cast<std::ptrdiff_t>(j) * k + labels[i] - 1;
      const float v = x[static_cast<std::ptrdiff_t>(j) * m + i];
      means[c] += v;
      vars[c] += static_cast<float>(static_cast<double>(v) * v);
    }
  for (int j = 0; j < n; ++j)
    for (int g = 0; g < k; ++g) {
      const std::ptrdiff_t c = static_cast<std::ptrdiff_t>(j) * k + g;
      const int count = counts[g];
      const float mean = means[c] / static_cast<float>(count);
      means[c] = mean;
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
// XOR of every 64-bit word: integer, order-free, so the compiler vectorises
// it to the widest loads the build allows.
std::uint64_t xor_words(const void *p, std::size_t bytes) {
  const unsigned char *b = static_cast<const unsigned char *>(p);
  std::uint64_t acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 64 <= bytes; i += 64)
    for (int w = 0; w < 8; ++w) {
      std::uint64_t v;
      std::memcpy(&v, b + i + 8 * w, 8);
      acc[w] ^= v;
    }
  std::uint64_t r = 0;
  for (; i < bytes; ++i) r ^= b[i];
  for (std::uint64_t a : acc) r ^= a;
  return r;
}
}  // namespace

unsigned bandwidth_floor(const float *values, long long n_values, const int *labels,
                         long long n_labels) {
  const std::uint64_t r = xor_words(values, static_cast<std::size_t>(n_values) * 4) ^
                          xor_words(labels, static_cast<std::size_t>(n_labels) * 4);
  return static_cast<unsigned>(r ^ (r >> 32));
}

float latency_floor(const float *values, long long n) {
  float s = 0.0f;
  for (long long i = 0; i < n; ++i) s += values[i];
  return s;
}
