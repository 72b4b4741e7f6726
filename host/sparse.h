// Group statistics of sparse data, from their stored entries.
#pragma once

#include <cstdint>

#include "elements.h"

namespace tavrik_host {

int sparse_group_stats(tavrik_group_mh_fn *f, int by_items, std::int64_t m, std::int64_t n,
                       const void *indptr, const void *indices, int index_type,
                       const void *data, int type, const std::int32_t *labels, std::int32_t k,
                       bool accurate, bool skip, int threads, std::int32_t *counts, void *means,
                       void *vars);

}  // namespace tavrik_host
