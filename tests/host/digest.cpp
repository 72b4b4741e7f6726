// Prints a digest of the host core's results (both modes, missing values
// left out or not, float32 and float64, both layouts, groups few and many)
// on fixed data. Built against the core as it ships and against a build of
// its portable code alone: the two digests must be equal, whatever vector
// code the CPU runs.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "core_call.h"

namespace {

std::uint64_t digest = 1469598103934665603ull;

template <typename T>
void add(const std::vector<T> &v) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(v.data());
  for (std::size_t i = 0; i < v.size() * sizeof(T); ++i) digest = (digest ^ p[i]) * 1099511628211ull;
}

}  // namespace

int main() {
  std::mt19937_64 rng(77);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (int k : {3, 4, 8, 300}) {
    // 13 variables: a whole strip of 8 (C-order rows read where they lie) and a tail of 5.
    const std::int64_t m = 20000 + k, n = 13;
    std::vector<std::int32_t> labels(m);
    for (auto &l : labels) l = static_cast<std::int32_t>(rng() % static_cast<unsigned>(k + 1));
    std::vector<double> f64(m * n), c64(m * n);
    for (std::int64_t j = 0; j < n; ++j)
      for (std::int64_t i = 0; i < m; ++i) {
        double v = 1e3 * (labels[i] % 5) + static_cast<double>(j + 1) * normal(rng);
        if (rng() % 97 == 0) v = std::nan("");
        if (rng() % 89 == 0) v = -0.0;
        f64[j * m + i] = v;
        c64[i * n + j] = v;
      }
    std::vector<float> f32(f64.begin(), f64.end()), c32(c64.begin(), c64.end());
    for (int accurate : {0, 1})
      for (int skip : {0, 1})
        for (int layout = 0; layout < 4; ++layout) {
          const void *x = layout == 0 ? static_cast<const void *>(f32.data())
                          : layout == 1 ? static_cast<const void *>(c32.data())
                          : layout == 2 ? static_cast<const void *>(f64.data())
                                        : static_cast<const void *>(c64.data());
          int type = layout < 2 ? TAVRIK_FLOAT32 : TAVRIK_FLOAT64;
          bool c_order = layout % 2 == 1;
          CoreCall call;
          call.dense(x, type, m, n, c_order ? n : 1, c_order ? 1 : m)
              .checked(labels, k)
              .accurate(accurate)
              .skip(skip)
              .threads(2);
          CoreResults r = call.group_stats();
          if (r.status != TAVRIK_OK) {
            std::printf("status %d: %s\n", r.status, r.message.c_str());
            return 1;
          }
          add(r.counts);
          if (accurate) {
            add(r.means64);
            add(r.vars64);
          } else {
            add(r.means);
            add(r.vars);
          }
        }
    std::vector<std::int64_t> wide(labels.begin(), labels.end());
    std::vector<std::int32_t> narrowed(m);
    std::int32_t groups = 0;
    CoreCall call;
    call.dense(f32.data(), TAVRIK_FLOAT32, m, n, 1, m).labels(wide.data(), TAVRIK_INT64, m, k).drop();
    tavrik_error e;
    // The items labelled 0 marked missing, and dropped.
    std::vector<std::uint8_t> missing(static_cast<std::size_t>(m));
    for (std::int64_t i = 0; i < m; ++i) missing[static_cast<std::size_t>(i)] = wide[static_cast<std::size_t>(i)] == 0;
    call.raw().labels.missing = missing.data();
    if (tavrik_read_labels(&call.raw(), narrowed.data(), &groups, &e) != TAVRIK_OK) {
      std::printf("labels: %s\n", e.message);
      return 1;
    }
    add(narrowed);
  }
  std::printf("%016llx\n", static_cast<unsigned long long>(digest));
  return 0;
}
