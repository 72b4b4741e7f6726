// The default mode: the library's own single-precision results.
#pragma once

#include <cstdint>

#include "elements.h"

namespace tavrik_host {

int default_group_stats(tavrik_group_mh_fn *f, int type, const Matrix &x,
                        const std::int32_t *labels, std::int32_t k, bool skip, int threads,
                        std::int32_t *counts, float *means, float *vars);

}  // namespace tavrik_host
