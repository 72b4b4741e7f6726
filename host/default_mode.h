// The default mode: the library's own single-precision results.
#pragma once

#include <cstdint>
#include <vector>

#include "elements.h"

namespace tavrik_host {

// The most variables one library call may take: the routine's data model
// bounds (variables - 1) * max(items, groups) by 2^31 - 1.
std::int64_t widest_call(std::int64_t m, std::int64_t k);

// Bounds of up to `parts` blocks of variables, starting at multiples of 8
// where that keeps every block within `widest`.
std::vector<std::int64_t> variable_blocks(std::int64_t n, std::int64_t parts,
                                          std::int64_t widest);

// counted: the items whose label lies in 1..k.
int default_group_stats(tavrik_group_mh_fn *f, int type, const Matrix &x,
                        const std::int32_t *labels, std::int32_t k, bool skip, int threads,
                        std::int32_t *counts, float *means, float *vars, std::int64_t *counted);

}  // namespace tavrik_host
