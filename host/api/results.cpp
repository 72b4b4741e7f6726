/*
 * Sizes, obtains and completes the arrays that a call returns. allocate_results has the host
 * provide them, single_results then picks where single-precision values are written, and
 * finish_results widens those values if the host wants doubles and marks variances that have too
 * few items. The calls must come in that order, with the computation between the last two, because
 * each relies on the sizes, pointers or counts left by the one before.
 */
#include "base/no_contraction.h"

#include "api/results.h"

#include <algorithm>

#include "api/messages.h"

namespace tavrik_host {

// An estimate in doubles, so large sizes cannot overflow.
double summary_bytes_per_group(const Shape &s, int want) {
  const bool moments = (want & (TAVRIK_STAT_MEAN | TAVRIK_STAT_VAR)) != 0;
  const double n = static_cast<double>(s.n);
  // Without moments, counts take 4 bytes per group, or per group and variable when skipping. With
  // n = 100, skipping, and sums and detected wanted, that is 400 + 100 * (8 + 4) = 1600 bytes.
  return (moments ? results_bytes_per_group(s) : 4.0 * (s.skip ? n : 1.0)) +
         n * (8.0 * !!(want & TAVRIK_STAT_SUM) + 4.0 * !!(want & TAVRIK_STAT_DETECTED) +
              8.0 * !!(want & TAVRIK_STAT_FRACTION) + 8.0 * !!(want & TAVRIK_STAT_MEDIAN));
}

int allocate_results(tavrik_results *results, std::int32_t k, std::int64_t n, bool skip,
                     ResultsKind kind, tavrik_error *error, double bytes_per_group) {
  const bool sums = kind == ResultsKind::sums;
  // The statistics field is read for summaries alone; other kinds count as wanting means, which
  // brings in variances too.
  const int want = kind == ResultsKind::summary ? results->statistics : TAVRIK_STAT_MEAN;
  results->groups = k;
  results->variables = n;
  // Skipping gives each variable its own counts: 3 groups and 4 variables need 12, otherwise 3.
  // The product is taken in 64 bits.
  results->counts_length = sums ? 0 : skip ? std::int64_t{k} * n : k;
  // The pointers are cleared before the callback runs, so the check below sees only what it set.
  // The sizes above must also be in place by then, since results is all it receives.
  results->counts = results->detected = nullptr;
  results->means = results->variances = results->sums = nullptr;
  results->fractions = results->medians = nullptr;
  const bool given = results->allocate && results->allocate(results) == 0;
  const bool cells = std::int64_t{k} * n > 0;
  // An array is required only if one of its statistics is wanted. Asking for either mean or
  // variance requires both arrays.
  auto has = [&](int statistic, const void *array) { return !(want & statistic) || array; };
  const bool complete =
      sums ? (k == 0 || results->sums)
           : (results->counts_length == 0 || results->counts) &&
                 (!cells || (has(TAVRIK_STAT_MEAN | TAVRIK_STAT_VAR, results->means) &&
                             has(TAVRIK_STAT_MEAN | TAVRIK_STAT_VAR, results->variances) &&
                             has(TAVRIK_STAT_SUM, results->sums) && has(TAVRIK_STAT_DETECTED, results->detected) &&
                             has(TAVRIK_STAT_FRACTION, results->fractions) &&
                             has(TAVRIK_STAT_MEDIAN, results->medians)));
  if (!given || !complete)
    return fail(error, TAVRIK_NO_MEMORY,
                "the results for %lld groups x %lld variables would need %s, more than this "
                "machine can give",
                static_cast<long long>(k), static_cast<long long>(n),
                size_text(static_cast<double>(k) * bytes_per_group).c_str());
  return TAVRIK_OK;
}

// Float32 results are written in place. Otherwise the values go to buffers owned by single, which
// must therefore live until finish_results has copied them. False means that a buffer could not be
// had.
bool single_results(tavrik_results *results, bool sums, SingleResults &single) {
  const std::int64_t cells = sums ? results->groups : std::int64_t{results->groups} * results->variables;
  if (results->type == TAVRIK_FLOAT32) {
    single.means = static_cast<float *>(results->means);
    single.vars = static_cast<float *>(results->variances);
    single.sums = static_cast<float *>(results->sums);
    return true;
  }
  if (!single.wide_means.reserve(cells, "the results in single precision")) return false;
  // Sums have one value per group and borrow the means buffer; no variances are needed.
  if (sums) {
    single.sums = single.wide_means.get();
    return true;
  }
  if (!single.wide_vars.reserve(cells, "the results in single precision")) return false;
  single.means = single.wide_means.get();
  single.vars = single.wide_vars.get();
  return true;
}

void finish_results(tavrik_results *results, const SingleResults *single, bool skip, bool sums) {
  const std::int64_t k = results->groups, n = results->variables;
  const bool wide = results->type == TAVRIK_FLOAT64;
  // Sums carry no counts or variances, so they must leave before the marking below.
  if (sums) {
    if (single && wide)
      std::copy(single->sums, single->sums + k, static_cast<double *>(results->sums));
    return;
  }
  // The copy has to precede the marking, or it would overwrite the no_variance values. A null
  // single means there is nothing to widen.
  if (single && wide) {
    std::copy(single->means, single->means + k * n, static_cast<double *>(results->means));
    std::copy(single->vars, single->vars + k * n, static_cast<double *>(results->variances));
  }
  const std::int32_t *counts = results->counts;
  auto none = [&](std::int64_t cell) {
    if (wide) {
      static_cast<double *>(results->variances)[cell] = results->no_variance;
    } else {
      static_cast<float *>(results->variances)[cell] = static_cast<float>(results->no_variance);
    }
  };
  // Here counts and variances share one index, so each cell is judged by its own count.
  if (skip) {
    for (std::int64_t c = 0; c < k * n; ++c)
      if (counts[c] < 2) none(c);
    return;
  }
  // Every variable's counts are the groups': only groups of fewer than two.
  for (std::int64_t g = 0; g < k; ++g)
    if (counts[g] < 2)
      for (std::int64_t j = 0; j < n; ++j) none(j * k + g);
}

}  // namespace tavrik_host
