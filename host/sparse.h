// Group statistics of sparse data, from their stored entries.
#pragma once

#include <cstdint>

#include "elements.h"

namespace tavrik_host {

int sparse_group_stats(tavrik_group_mh_fn *f, int by_items, std::int64_t m, std::int64_t n,
                       const void *indptr, const void *indices, int index_type, std::int64_t nnz,
                       const void *data, int type, const std::int32_t *labels, std::int32_t k,
                       bool accurate, bool skip, int threads, std::int32_t *counts, void *means,
                       void *vars);

// One variable's nnz stored entries (items in indices): per-label totals.
int sparse_labelled_sums(tavrik_nullsum_fn *f, std::int64_t m, std::int64_t nnz,
                         const void *indices, int index_type, const void *data, int type,
                         const std::int32_t *labels, std::int32_t k, bool accurate, bool skip,
                         void *sums);

}  // namespace tavrik_host
