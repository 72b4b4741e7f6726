// Per-label totals. The default mode hands the items to nullsum a block at a
// time: successive calls on the same sums add in item order, so the blocks
// change no bit. nullsum is not told the length of the sums, so a label
// past it is given 0 (left out) here first. With threads, the items are
// split by ranges of labels (partition.h).
#include "base/no_contraction.h"

#include "modes/labelled_sums.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/scratch.h"
#include "inputs/convert.h"
#include "modes/accurate.h"
#include "threads/partition.h"

namespace tavrik_host {
namespace {

template <typename E>
int sums_of(tavrik_nullsum_fn *f, int type, const Matrix &x, const std::int32_t *labels,
            std::int32_t k, bool skip, const WorkPlan &plan, float *sums) {
  std::fill(sums, sums + k, 0.0f);
  bool ok = true;
  if (plan.partition &&
      partitioned_sums(f, type, x, labels, k, skip, plan.partition_threads, sums, &ok))
    return ok ? TAVRIK_OK : TAVRIK_NO_MEMORY;
  const std::int64_t block = std::min(x.m, plan.block);
  Scratch<float> values;
  Scratch<std::int32_t> own;
  if (!values.reserve(block, "a block of values in single precision") ||
      !own.reserve(block, "a block of labels"))
    return TAVRIK_NO_MEMORY;
  for (std::int64_t i0 = 0; i0 < x.m; i0 += plan.block) {
    std::int64_t len = std::min(plan.block, x.m - i0);
    const float *v = values.get();
    if (std::is_same_v<E, Float32> && x.is == 1) {
      v = x.at<Float32>(i0, 0);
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
  return TAVRIK_OK;
}

}  // namespace

int default_labelled_sums(tavrik_nullsum_fn *f, int type, const Matrix &x,
                          const std::int32_t *labels, std::int32_t k, bool skip,
                          const WorkPlan &plan, float *sums) {
  int status = TAVRIK_BAD_ARGUMENT;
  with_data_type(type, [&](auto e) {
    status = sums_of<decltype(e)>(f, type, x, labels, k, skip, plan, sums);
  });
  return status;
}

int accurate_labelled_sums(int type, const Matrix &x, const std::int32_t *labels,
                           std::int32_t k, bool skip, const WorkPlan &plan, double *sums) {
  Scratch<std::int32_t> counts;
  Scratch<double> means, vars;
  if (!counts.reserve(k, "the labels' counts") || !means.reserve(k, "the labels' means") ||
      !vars.reserve(k, "the labels' variances"))
    return TAVRIK_NO_MEMORY;
  int status = accurate_group_stats(type, x, labels, k, skip, plan, counts.get(), means.get(),
                                    vars.get());
  if (status != TAVRIK_OK) return status;
  for (std::int64_t g = 0; g < k; ++g)
    sums[g] = counts[g] > 0 ? static_cast<double>(counts[g]) * means[g] : 0.0;
  return TAVRIK_OK;
}

}  // namespace tavrik_host
