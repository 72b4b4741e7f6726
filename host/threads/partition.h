// The default mode's items split across threads by ranges of groups, bit for
// bit one call's results. A cell's additions must stay in item order, but
// different cells are free: the items are partitioned by contiguous ranges
// of groups, stably (each thread lays out its chunk of items, the chunks'
// pieces range by range in chunk order), and each range goes to the library
// in a call of its own, its labels numbered from 1. Every group's values
// reach the library in item order, and a cell's results depend only on its
// sums and count, so they are the one call's.
#pragma once

#include <cstdint>

#include "inputs/data.h"

namespace tavrik_host {

// GroupMH's results (counts, means, vars as the outputs of one call on all
// variables, the variances still the library's) through the partition, or
// false (nothing written) where the labels refuse it (partition_ranges.h).
// skip (leave NaN values out) only with one variable. *ok is false when
// memory ran out.
bool partitioned_group_stats(tavrik_group_mh_fn *f, int type, const Matrix &x,
                             const std::int32_t *labels, std::int32_t k, bool skip, int threads,
                             std::int32_t *counts, float *means, float *vars, bool *ok);

// nullsum's totals the same way, into zeroed sums.
bool partitioned_sums(tavrik_nullsum_fn *f, int type, const Matrix &x, const std::int32_t *labels,
                      std::int32_t k, bool skip, int threads, float *sums, bool *ok);

}  // namespace tavrik_host
