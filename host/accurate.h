// The accurate mode: double-precision results.
#pragma once

#include <cstdint>

#include "elements.h"

namespace tavrik_host {

std::int64_t accurate_chunk_items(std::int32_t k);

// Partials of the chunks of x (starting at a chunk boundary): chunk c's
// counts, means and sums of squared deviations at partials + c * 3 * k * n.
int accurate_partials(int type, const Matrix &x,
                      const std::int32_t *labels, std::int32_t k, bool skip, int threads,
                      double *partials);

// The chunks' partials combined in the fixed tree, then finalised.
int accurate_combine(const double *partials, std::int64_t chunks, std::int32_t k,
                     std::int64_t n, bool skip, std::int32_t *counts, double *means,
                     double *vars);

int accurate_group_stats(int type, const Matrix &x,
                         const std::int32_t *labels, std::int32_t k, bool skip, int threads,
                         std::int32_t *counts, double *means, double *vars);

}  // namespace tavrik_host
