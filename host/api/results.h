// The results' memory, asked of the host once their size is known, and
// their finish: single-precision results widened where the host wants
// double, and the variance of a group of fewer than two items the host's.
#pragma once

#include <cstdint>

#include "base/scratch.h"
#include "plan/plan.h"
#include "tavrik_host.h"

namespace tavrik_host {

// What a call's results hold: counts, means and variances; labelled sums
// only; or a summary's counts and the arrays of its statistics (means and
// variances both for either).
enum class ResultsKind { stats, sums, summary };

// Every statistic a summary can ask.
constexpr int kAllStatistics = TAVRIK_STAT_COUNT | TAVRIK_STAT_SUM | TAVRIK_STAT_MEAN |
                               TAVRIK_STAT_VAR | TAVRIK_STAT_DETECTED | TAVRIK_STAT_FRACTION |
                               TAVRIK_STAT_MEDIAN;

// A summary's results per group, for the stray label rule.
double summary_bytes_per_group(const Shape &s, int want);

// Sets the sizes and asks the host for the arrays of this kind.
int allocate_results(tavrik_results *results, std::int32_t k, std::int64_t n, bool skip,
                     ResultsKind kind, tavrik_error *error, double bytes_per_group);

// Where the default mode writes its single-precision results: the host's
// own arrays, or scratch that finish_results widens into them.
struct SingleResults {
  float *means = nullptr, *vars = nullptr, *sums = nullptr;
  Scratch<float> wide_means, wide_vars;
};
bool single_results(tavrik_results *results, bool sums, SingleResults &single);

// The default mode's float results into the host's arrays where they are
// double, then no_variance for every cell of fewer than two items.
void finish_results(tavrik_results *results, const SingleResults *single, bool skip, bool sums);

}  // namespace tavrik_host
