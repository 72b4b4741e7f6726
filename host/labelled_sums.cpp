// Per-label totals. The default mode hands the items to nullsum a block at a
// time: successive calls on the same sums add in item order, so the blocks
// change no bit. nullsum is not told the length of the sums, so a label
// past it is given 0 (left out) here first. With threads, the items are
// split by ranges of labels (partition.h).
#include "no_contraction.h"

#include "labelled_sums.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "accurate.h"
#include "convert.h"
#include "partition.h"
#include "scratch.h"

namespace tavrik_host {
namespace {

constexpr std::int64_t kBlockItems = 1 << 16;

template <typename E>
int sums_of(tavrik_nullsum_fn *f, const Matrix &x, const std::int32_t *labels, std::int32_t k,
            bool skip, int threads, float *sums) {
  std::fill(sums, sums + k, 0.0f);
  if (k == 0) return TAVRIK_HOST_OK;
  bool ok = true;
  if (threads > 1 && partitioned_sums(f, type_of<E>(), x, labels, k, skip, threads, sums, &ok))
    return ok ? TAVRIK_HOST_OK : TAVRIK_HOST_NO_MEMORY;
  Scratch<float> values;
  Scratch<std::int32_t> own;
  if (!values.reserve(std::min(x.m, kBlockItems)) || !own.reserve(std::min(x.m, kBlockItems)))
    return TAVRIK_HOST_NO_MEMORY;
  for (std::int64_t i0 = 0; i0 < x.m; i0 += kBlockItems) {
    std::int64_t len = std::min(kBlockItems, x.m - i0);
    const float *v = values.get();
    if (std::is_same_v<E, Float32> && x.is == 1) {
      v = static_cast<const float *>(x.data) + i0;
    } else {
      convert_block<E>(x, i0, i0 + len, 0, 1, values.get(), len);
    }
    const std::int32_t *lab = labels + i0;
    std::int32_t top = 0;
    for (std::int64_t i = 0; i < len; ++i) top = std::max(top, lab[i]);
    if (top > k || skip) {
      for (std::int64_t i = 0; i < len; ++i) {
        std::int32_t l = lab[i];
        own[i] = (l > k || (skip && std::isnan(v[i]))) ? 0 : l;
      }
      lab = own.get();
    }
    int n = static_cast<int>(len);
    f(v, lab, &n, nullptr, sums);
  }
  return TAVRIK_HOST_OK;
}

}  // namespace

int default_labelled_sums(tavrik_nullsum_fn *f, int type, const Matrix &x,
                          const std::int32_t *labels, std::int32_t k, bool skip, int threads,
                          float *sums) {
  int status = TAVRIK_HOST_BAD_ARGUMENT;
  with_data_type(type, [&](auto e) {
    status = sums_of<decltype(e)>(f, x, labels, k, skip, threads, sums);
  });
  return status;
}

// In double: a label's count times its accurate mean (0 where it has no items).
int accurate_labelled_sums(tavrik_group_mh_fn *f, int type, const Matrix &x,
                           const std::int32_t *labels, std::int32_t k, bool skip, int threads,
                           double *sums) {
  Scratch<std::int32_t> counts;
  Scratch<double> means, vars;
  if (!counts.reserve(k) || !means.reserve(k) || !vars.reserve(k)) return TAVRIK_HOST_NO_MEMORY;
  (void)f;
  int status = accurate_group_stats(type, x, labels, k, skip, threads, counts.get(),
                                    means.get(), vars.get());
  if (status != TAVRIK_HOST_OK) return status;
  for (std::int64_t g = 0; g < k; ++g)
    sums[g] = counts[g] > 0 ? static_cast<double>(counts[g]) * means[g] : 0.0;
  return TAVRIK_HOST_OK;
}

}  // namespace tavrik_host
