// Per-label totals of one variable.
#pragma once

#include <cstdint>

#include "elements.h"

namespace tavrik_host {

// Clears sums[0..k-1] first, then adds; a label past k, or a NaN value under skip, is left out.
int default_labelled_sums(tavrik_nullsum_fn *f, int type, const Matrix &x,
                          const std::int32_t *labels, std::int32_t k, bool skip, int threads,
                          float *sums);

// Writes sums only after the group statistics succeed: 3 items of mean 2.5 give 7.5.
int accurate_labelled_sums(tavrik_group_mh_fn *f, int type, const Matrix &x,
                           const std::int32_t *labels, std::int32_t k, bool skip, int threads,
                           double *sums);

}  // namespace tavrik_host
