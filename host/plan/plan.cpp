#include "base/no_contraction.h"

#include "plan/plan.h"

#include <algorithm>

#include "plan/limits.h"
#include "plan/tuning.h"
#include "tavrik_host.h"

namespace tavrik_host {

namespace {

std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

bool sparse(const Shape &s) { return s.layout == TAVRIK_BY_VARIABLE || s.layout == TAVRIK_BY_ITEM; }

// The accurate mode's chunks, waves and pieces.
void plan_accurate(const Shape &s, std::int32_t k, int threads, WorkPlan &p) {
  p.chunk_items = accurate_chunk_items(k);
  p.chunks = ceil_div(s.m, p.chunk_items);
  const std::int64_t n = std::max<std::int64_t>(s.n, 1);
  const std::int64_t strips = ceil_div(n, kThreadUnit);
  const double per_variable = 3.0 * sizeof(double) * static_cast<double>(k) *
                              static_cast<double>(std::max<std::int64_t>(p.chunks, 1));
  // Whole strips of variables in each wave (one variable is a wave of its own).
  auto wave_within = [&](double bytes) {
    const std::int64_t w = static_cast<std::int64_t>(bytes / per_variable) / kThreadUnit * kThreadUnit;
    return std::clamp<std::int64_t>(w, kThreadUnit, strips * kThreadUnit);
  };
  p.chunk_tasks = threads > 1 && p.chunks > 1 && strips < kAccurateStripsPerThread * threads;
  if (!p.chunk_tasks) {
    p.wave = std::min(wave_within(kAccurateWaveBytes), n == 1 ? 1 : strips * kThreadUnit);
    p.pieces = threads <= 1 ? 1 : std::min<std::int64_t>(strips, kAccuratePiecesPerThread * threads);
    p.threads = static_cast<int>(std::min<std::int64_t>(threads, p.pieces));
    return;
  }
  p.wave = std::min(wave_within(kAccuratePartialBytes), n == 1 ? 1 : strips * kThreadUnit);
  // Enough pieces of a wave's strips that every thread has work.
  const std::int64_t wave_strips = ceil_div(p.wave, kThreadUnit);
  p.pieces = std::clamp<std::int64_t>(ceil_div(2 * threads, p.chunks), 1, wave_strips);
  p.threads = static_cast<int>(std::min<std::int64_t>(threads, p.chunks * p.pieces));
}

}  // namespace

int usable_threads(const Shape &s) {
  return static_cast<int>(std::clamp<std::int64_t>(s.threads, 1, std::max(s.hardware, 1)));
}

std::int64_t widest_call(std::int64_t m, std::int64_t k) {
  return 1 + kIntMax / std::max<std::int64_t>({m, k, 1});
}

std::vector<std::int64_t> variable_blocks(std::int64_t n, std::int64_t parts,
                                          std::int64_t widest) {
  std::int64_t units = ceil_div(n, kThreadUnit);
  std::int64_t blocks = std::max<std::int64_t>({1, std::min(parts, units), ceil_div(n, widest)});
  std::vector<std::int64_t> bounds(static_cast<std::size_t>(blocks + 1));
  bool fits = blocks <= units;
  if (fits) {
    for (std::int64_t b = 0; b <= blocks; ++b)
      bounds[static_cast<std::size_t>(b)] = std::min(n, kThreadUnit * (units * b / blocks));
    for (std::int64_t b = 0; b < blocks && fits; ++b)
      fits = bounds[static_cast<std::size_t>(b + 1)] - bounds[static_cast<std::size_t>(b)] <= widest;
  }
  if (!fits)
    for (std::int64_t b = 0; b <= blocks; ++b) bounds[static_cast<std::size_t>(b)] = n * b / blocks;
  return bounds;
}

std::int64_t accurate_chunk_items(std::int32_t k) {
  std::int64_t c = std::max(kAccurateChunkItems, kAccurateChunkItemsPerGroup * std::int64_t{std::max(k, 0)});
  return ceil_div(c, kAccurateBlockItems) * kAccurateBlockItems;
}

bool sparse_block_dense(double entries, double cells) { return entries >= kSparseDenseShare * cells; }

double results_bytes_per_group(const Shape &s) {
  const double item = s.results_type == TAVRIK_FLOAT32 ? 4.0 : 8.0;
  const double n = static_cast<double>(s.n);
  if (s.call == Call::labelled_sums) return item;
  return 4.0 * (s.skip ? n : 1.0) + 2.0 * n * item;
}

bool stray_groups(std::int64_t k, std::int64_t m, double bytes_per_group) {
  return k > m && static_cast<double>(k) * bytes_per_group > kStrayResultsBytes;
}

LabelsPlan plan_labels(const Shape &s) {
  LabelsPlan p;
  p.shares = static_cast<int>(std::clamp<std::int64_t>(s.m / kLabelsPerThread, 1, usable_threads(s)));
  const bool int32 = (s.labels_type == TAVRIK_INT32 || s.labels_type == TAVRIK_R_INT) && !s.labels_masked;
  if (s.labels_checked) {
    p.pass = LabelsPass::none;
  } else if (int32 && s.groups_given && s.call == Call::group_stats && !(s.accurate && s.skip)) {
    // The default mode counts every item whose label lies in 1..K, so the
    // counts add up to the items exactly when every label does (sparse data
    // too: the core counts the labels itself); so does the accurate mode,
    // where its counts are the groups' (not per variable, less the values
    // left out).
    p.pass = LabelsPass::vouched_by_counts;
  } else if (int32) {
    p.pass = LabelsPass::checked_in_place;
  } else {
    p.pass = LabelsPass::narrowed;
  }
  return p;
}

WorkPlan plan_work(const Shape &s, std::int32_t k) {
  WorkPlan p;
  p.bytes_per_group = results_bytes_per_group(s);
  const int t = usable_threads(s);
  if (k <= 0) return p;
  if (s.call == Call::partials) {
    p.work = Work::accurate;
    plan_accurate(s, k, t, p);
    return p;
  }
  if (s.call == Call::labelled_sums) {
    if (sparse(s)) {
      p.work = Work::sums_sparse;
      p.block = kSumsBlockItems;
    } else if (s.accurate) {
      p.work = Work::sums_accurate;
      plan_accurate(s, k, t, p);
    } else {
      p.work = Work::sums_in_blocks;
      p.block = kSumsBlockItems;
      p.partition = t > 1 && s.m >= kPartitionMinItems && k >= kPartitionMinGroups;
      p.partition_threads = t;
    }
    return p;
  }
  if (s.n == 0) {
    p.work = Work::counts_only;
    return p;
  }
  if (sparse(s)) {
    if (s.layout == TAVRIK_BY_ITEM) {
      p.work = Work::sparse_by_item;
    } else {
      p.work = Work::sparse_by_variable;
      p.block = std::clamp<std::int64_t>(kSparseBlockFloats / std::max<std::int64_t>(s.m, 1), 1, s.n);
      p.threads = static_cast<int>(std::min<std::int64_t>(t, ceil_div(s.n, p.block)));
    }
    p.widest = widest_call(s.m, k);
    return p;
  }
  if (s.accurate) {
    p.work = Work::accurate;
    plan_accurate(s, k, t, p);
    return p;
  }
  // The default mode on dense data. Up to 8 variables (one block of the
  // library's: splitting the variables gives the threads nothing), many
  // items and many groups, the items are split by ranges of groups instead;
  // skipping missing values there only for one variable.
  p.widest = widest_call(s.m, k);
  p.partition = s.n <= kThreadUnit && t > 1 && (!s.skip || s.n == 1) &&
                s.m >= kPartitionMinItems && k >= kPartitionMinGroups;
  p.partition_threads = t;
  p.again_for_missing = s.skip;
  p.again_tile_items = s.m <= kWholeVariableFloats ? s.m : kBlockFloats;
  const std::int64_t w =
      std::min(std::clamp<std::int64_t>(kBlockFloats / std::max<std::int64_t>(s.m, 1), 1, s.n), p.widest);
  const bool contiguous = s.item_stride == 1;
  const bool float32 = s.type == TAVRIK_FLOAT32;
  const bool few_items_a_group = s.m < kRowsMinItemsPerGroup * k && w >= kNarrowestGather;
  if (s.layout == TAVRIK_DENSE && s.variable_stride == 1 && s.item_stride != 1 && s.n >= 2 &&
      (float32 || s.type == TAVRIK_FLOAT64) && !few_items_a_group) {
    // Rows side by side: summed where they lie, a block of variables at a
    // time, its group rows within the first caches and its rows' pieces
    // short enough to come from memory side by side.
    p.work = Work::summed_rows;
    const std::int64_t by_sums = kRowsSumsBytes / (8 * std::int64_t{k});
    const std::int64_t by_pieces = kRowsPieceBytes / (float32 ? 4 : 8);
    p.block = std::min<std::int64_t>(
        s.n, std::max<std::int64_t>(kRowsUnit, std::min(by_sums, by_pieces) / kRowsUnit * kRowsUnit));
    p.wide_lanes = host_tuning(s.core).rows_wide_lanes && p.block >= kRowsWideLanes;
    p.threads = static_cast<int>(std::min<std::int64_t>(t, ceil_div(s.n, p.block)));
  } else if (float32 && contiguous &&
      (s.layout == TAVRIK_DENSE ? (s.variable_stride == s.m || s.n == 1) : (w == 1 || s.n == 1))) {
    // Each variable as the library reads it: a call per block of variables,
    // or (columns that lie apart) per variable.
    p.work = Work::library_as_lies;
    p.block = s.layout == TAVRIK_DENSE ? 0 : 1;
    p.parts = t;
    const std::int64_t blocks = s.layout == TAVRIK_DENSE
                                    ? static_cast<std::int64_t>(variable_blocks(s.n, t, p.widest).size()) - 1
                                    : s.n;
    p.threads = static_cast<int>(std::min<std::int64_t>(t, blocks));
  } else if ((s.layout == TAVRIK_DENSE && !contiguous && w < kNarrowestGather && s.n > w) ||
             s.m > kWholeVariableFloats) {
    // Items far apart and too many for a block wide enough to read whole
    // cache lines, or too many to convert a variable whole: tiles of items,
    // rows of variables side by side where the items lie apart.
    p.work = Work::converted_tiles;
    p.block = contiguous ? 1 : std::min(s.n, kTileVariables);
    p.tile_items = kBlockFloats / p.block;
    p.threads = static_cast<int>(std::min<std::int64_t>(t, ceil_div(s.n, p.block)));
  } else {
    p.work = Work::converted_blocks;
    p.block = w;
    p.threads = static_cast<int>(std::min<std::int64_t>(t, ceil_div(s.n, w)));
  }
  return p;
}

}  // namespace tavrik_host
