// The accurate mode. The items are cut into blocks of kAccurateBlockItems.
// In each block every value is widened to double, and each cell's
// (variable's and group's) mean is taken from running sums in a fixed
// order, then the sum of the values' squared deviations from it (M2), in
// double. Up to kAccurateInPlaceGroups groups the items stay in place and
// each value finds its group through its label; with more, the block's
// items are laid out group by group (a stable counting sort of its labels,
// made once for all variables), so that a cell's values lie side by side.
// Each block's counts, means and M2 are merged into their chunk's, block
// after block; the chunks (of accurate_chunk_items items) are then merged
// pairwise, level by level, in a fixed tree. Blocks and chunks depend on the
// number of items and groups only, so the results depend only on the data:
// never on threads, on how the variables are split, on the element type of
// the same values, on the CPU's vector code, or on which host asked.
#include "base/no_contraction.h"

#include "modes/accurate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "base/scratch.h"
#include "plan/limits.h"
#include "base/run_tasks.h"
#include "vectors/in_place_lanes.h"
#include "vectors/lanes.h"

namespace tavrik_host {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char *kBlockMemory = "a block's items sorted by group";
constexpr const char *kBatchMemory = "a batch of values in double precision";

// Merges part b into part a (Chan, Golub and LeVeque's pairwise update):
// n = na + nb, mean = ma + d nb / n, M2 = M2a + M2b + d^2 na nb / n, d = mb - ma.
inline void merge(double &na, double &ma, double &m2a, double nb, double mb, double m2b) {
  if (nb == 0) return;
  if (na == 0) {
    na = nb;
    ma = mb;
    m2a = m2b;
    return;
  }
  double n = na + nb;
  double w = nb / n;
  double d = mb - ma;
  if (std::isfinite(d)) {
    ma = ma + d * w;
  } else {
    // An infinite mean stays infinite (ma + d * w would be inf - inf).
    ma = ma * (na / n) + mb * w;
  }
  m2a = m2a + m2b + d * d * (na * w);
  na = n;
}

// Chunk c's partials: counts, means and M2 of k x nw cells each.
struct Partials {
  double *base;
  std::int64_t k, nw;
  double *count(std::int64_t c) const { return base + c * 3 * k * nw; }
  double *mean(std::int64_t c) const { return count(c) + k * nw; }
  double *m2(std::int64_t c) const { return count(c) + 2 * k * nw; }
};

// A block's items group by group: the groups present (numbered 0..groups-1
// in order of first appearance), where each starts, and the items in that
// order, each group's in item order.
struct Block {
  std::int64_t begin = 0, len = 0;
  int groups = 0;
  int present = 0;  // items with a label in 1..k
  // Few groups: the items stay in place, each finding its group by its own
  // label (labels outside 1..k are left out).
  bool in_place = false;
  const std::int32_t *given = nullptr;
  Scratch<std::int32_t> local_of;  // k: 1 + local number of a global group, 0 if absent
  Scratch<std::int32_t> global, start, next, local, order;

  bool prepare(const std::int32_t *all, std::int32_t k, std::int64_t b0, std::int64_t b1) {
    begin = b0;
    len = b1 - b0;
    given = all + b0;
    in_place = k <= kAccurateInPlaceGroups;
    if (in_place) return count_in_place(all + b0, k);
    if (!global.reserve(len, kBlockMemory) || !start.reserve(len + 1, kBlockMemory) ||
        !order.reserve(2 * len, kBlockMemory))
      return false;
    return k <= kAccurateFewGroups ? sort_few(all + b0, k) : sort_many(all + b0, k);
  }

 private:
  // In place: every group is numbered as itself, and counted.
  bool count_in_place(const std::int32_t *in, std::int32_t k) {
    if (!global.reserve(k, kBlockMemory) || !next.zeroed(k + 1, kBlockMemory)) return false;
    std::int32_t *h = next.get();
    const std::uint32_t top = static_cast<std::uint32_t>(k);
    for (std::int64_t i = counts_in_lanes(in, len, k, h); i < len; ++i) {
      std::int32_t l = in[i];
      ++h[static_cast<std::uint32_t>(l) - 1u < top ? l : 0];
    }
    for (std::int32_t c = 0; c < k; ++c) global[c] = c;
    groups = k;
    present = static_cast<int>(len - h[0]);
    return true;
  }

  // Few groups: four quarters of the block counted and laid out side by
  // side, so that four chains of counter updates are in flight, not one.
  // Bucket 0 holds the items left out, laid out past the block's end.
  bool sort_few(const std::int32_t *in, std::int32_t k) {
    const std::int64_t buckets = k + 1, q = len / 4;
    if (!next.zeroed(4 * buckets, kBlockMemory)) return false;
    std::int32_t *h = next.get();
    const std::uint32_t top = static_cast<std::uint32_t>(k);
    auto bucket = [top](std::int32_t l) {
      return static_cast<std::uint32_t>(l) - 1u < top ? l : 0;
    };
    for (std::int64_t i = 0; i < q; ++i) {
      ++h[bucket(in[i])];
      ++h[buckets + bucket(in[q + i])];
      ++h[2 * buckets + bucket(in[2 * q + i])];
      ++h[3 * buckets + bucket(in[3 * q + i])];
    }
    for (std::int64_t i = 4 * q; i < len; ++i) ++h[3 * buckets + bucket(in[i])];
    // Present groups in ascending order; each quarter's place in each.
    std::int32_t *g = global.get(), *st = start.get();
    int kb = 0;
    std::int32_t at = 0, dropped = static_cast<std::int32_t>(len);
    st[0] = 0;
    for (std::int64_t b = 0; b < buckets; ++b) {
      std::int32_t total = h[b] + h[buckets + b] + h[2 * buckets + b] + h[3 * buckets + b];
      std::int32_t &place = b == 0 ? dropped : at;
      if (b != 0 && total == 0) continue;
      for (int r = 0; r < 4; ++r) {
        std::int32_t count = h[r * buckets + b];
        h[r * buckets + b] = place;
        place += count;
      }
      if (b != 0) {
        g[kb++] = static_cast<std::int32_t>(b - 1);
        st[kb] = at;
      }
    }
    groups = kb;
    present = at;
    std::int32_t *o = order.get();
    for (std::int64_t i = 0; i < q; ++i) {
      o[h[bucket(in[i])]++] = static_cast<std::int32_t>(i);
      o[h[buckets + bucket(in[q + i])]++] = static_cast<std::int32_t>(q + i);
      o[h[2 * buckets + bucket(in[2 * q + i])]++] = static_cast<std::int32_t>(2 * q + i);
      o[h[3 * buckets + bucket(in[3 * q + i])]++] = static_cast<std::int32_t>(3 * q + i);
    }
    for (std::int64_t i = 4 * q; i < len; ++i)
      o[h[3 * buckets + bucket(in[i])]++] = static_cast<std::int32_t>(i);
    return true;
  }

  // Many groups: numbered in order of first appearance, through a table
  // of all groups that is left zeroed again.
  bool sort_many(const std::int32_t *in, std::int32_t k) {
    if (!local.reserve(len, kBlockMemory) || !next.reserve(len, kBlockMemory)) return false;
    if (local_of.size < static_cast<std::size_t>(k) && !local_of.zeroed(k, "a table of the groups"))
      return false;
    std::int32_t *loc = local.get(), *of = local_of.get(), *g = global.get(), *nx = next.get();
    int kb = 0;
    for (std::int64_t i = 0; i < len; ++i) {
      std::int32_t l = in[i], c = 0;
      if (l >= 1 && l <= k) {
        c = of[l - 1];
        if (c == 0) {
          c = ++kb;
          of[l - 1] = c;
          g[c - 1] = l - 1;
          nx[c - 1] = 0;
        }
        ++nx[c - 1];
      }
      loc[i] = c;
    }
    for (int c = 0; c < kb; ++c) of[g[c]] = 0;
    groups = kb;
    std::int32_t *st = start.get();
    st[0] = 0;
    for (int c = 0; c < kb; ++c) {
      st[c + 1] = st[c] + nx[c];
      nx[c] = st[c];
    }
    present = st[kb];
    std::int32_t *o = order.get();
    for (std::int64_t i = 0; i < len; ++i) {
      std::int32_t c = loc[i];
      if (c) o[nx[c - 1]++] = static_cast<std::int32_t>(i);
    }
    return true;
  }
};

// What the gather keeps of a value: a float as it is, anything else widened.
template <typename E>
using Kept = std::conditional_t<std::is_same_v<E, Float32>, float, double>;

template <typename E>
struct Worker {
  Block block;
  Scratch<Kept<E>> values;  // gathered, group by group
  Scratch<double> means, m2, sums, squares;
  Scratch<Kept<E>> kept;
  Scratch<std::int32_t> kept_labels, kept_start, cell_counts;
};

// Variables ja..jb-1 of the block's items, in the block's order.
template <typename E>
void gather(const Matrix &x, const Block &b, std::int64_t ja, std::int64_t jb, Kept<E> *out) {
  const std::int64_t n = b.present;
  const std::int32_t *order = b.order.p.get();
  if (x.is == 1) {
    for (std::int64_t j = ja; j < jb; ++j) {
      const typename E::raw *col = x.at<E>(b.begin, j);
      Kept<E> *o = out + (j - ja) * n;
      for (std::int64_t p = 0; p < n; ++p) o[p] = static_cast<Kept<E>>(E::wide(col[order[p]]));
    }
    return;
  }
  // Items far apart (C order): each item's variables are read together.
  for (std::int64_t p = 0; p < n; ++p) {
    const typename E::raw *row = x.at<E>(b.begin + order[p], ja);
    for (std::int64_t j = 0; j < jb - ja; ++j)
      out[j * n + p] = static_cast<Kept<E>>(E::wide(row[j * x.js]));
  }
}

// One variable's block results (counts, means and M2 by the block's group
// numbers) merged into the chunk's.
void merge_block(const Block &b, const std::int32_t *counts, const double *means,
                 const double *m2, double *count, double *mean, double *m2s) {
  for (int c = 0; c < b.groups; ++c) {
    double nb = counts[c];
    if (nb == 0) continue;
    std::int64_t g = b.global[c];
    merge(count[g], mean[g], m2s[g], nb, means[c], m2[c]);
  }
}

// Sorted blocks: each cell's values lie side by side; its mean, then the
// sum of its squared deviations from it, in double. True when a mean is NaN.
template <typename T>
bool cells_of(const T *v, const std::int32_t *start, int groups, double *mean, double *m2) {
  bool nan = false;
  for (int c = 0; c < groups; ++c) {
    std::int64_t n = start[c + 1] - start[c];
    mean[c] = n ? sum_of(v + start[c], n) / static_cast<double>(n) : 0.0;
    m2[c] = n ? squared_deviations(v + start[c], n, mean[c]) : 0.0;
    nan = nan || std::isnan(mean[c]);
  }
  return nan;
}

// Variables read ahead of their turn: a short column (a few hundred items)
// gives the hardware's prefetcher too little to go on.
constexpr std::int64_t kAhead = 4;

template <typename T>
inline void prefetch(const T *p, std::int64_t n) {
#if defined(__GNUC__)
  const char *c = reinterpret_cast<const char *>(p);
  for (std::int64_t at = 0; at < n * static_cast<std::int64_t>(sizeof(T)); at += 64)
    __builtin_prefetch(c + at);
#else
  (void)p, (void)n;
#endif
}

// In place: each group's sum, in double, of its values (or, for the second
// pass, of the values' squared deviations), in eight running sums (item i
// into sum i % 8, combined as in_place_lanes.h says). Bucket 0 holds the
// items left out.
template <typename E>
void sums_in_place(const typename E::raw *col, std::int64_t is, const std::int32_t *labels,
                   std::int64_t len, std::int32_t k, double *sums, double *total) {
  const std::int64_t buckets = k + 1;
  std::int64_t i = 0;
  if constexpr (std::is_same_v<E, Float32> || std::is_same_v<E, Float64>)
    if (is == 1) i = sums_in_lanes(col, labels, len, k, sums);
  if (i == 0) std::fill(sums, sums + 8 * buckets, 0.0);
  const std::uint32_t top = static_cast<std::uint32_t>(k);
  auto bucket = [top](std::int32_t l) { return static_cast<std::uint32_t>(l) - 1u < top ? l : 0; };
  for (; i + 8 <= len; i += 8)
    for (int r = 0; r < 8; ++r) sums[r * buckets + bucket(labels[i + r])] += E::wide(col[(i + r) * is]);
  for (; i < len; ++i) sums[(i % 8) * buckets + bucket(labels[i])] += E::wide(col[i * is]);
  for (std::int32_t c = 0; c < k; ++c) {
    const double *sc = sums + c + 1;
    total[c] = ((sc[0] + sc[buckets]) + (sc[2 * buckets] + sc[3 * buckets])) +
               ((sc[4 * buckets] + sc[5 * buckets]) + (sc[6 * buckets] + sc[7 * buckets]));
  }
}

// In place: each value's squared deviation from its group's mean, in double.
template <typename E>
void squares_in_place(const typename E::raw *col, std::int64_t is, const std::int32_t *labels,
                      std::int64_t len, std::int32_t k, const double *mean, double *out) {
  std::int64_t i = 0;
  if constexpr (std::is_same_v<E, Float32> || std::is_same_v<E, Float64>)
    if (is == 1) i = squares_in_lanes(col, labels, len, k, mean, out);
  const std::uint32_t top = static_cast<std::uint32_t>(k);
  for (; i < len; ++i) {
    std::int32_t l = labels[i];
    double d = E::wide(col[i * is]) - (static_cast<std::uint32_t>(l) - 1u < top ? mean[l - 1] : 0.0);
    out[i] = d * d;
  }
}

// In place, one variable: the groups' means and M2 over the items whose
// labels are given; true when a mean is NaN.
template <typename E>
bool moments_in_place(const typename E::raw *col, std::int64_t is, const std::int32_t *labels,
                      std::int64_t len, std::int32_t k, const std::int32_t *counts, Worker<E> &w,
                      double *mean, double *m2) {
  sums_in_place<E>(col, is, labels, len, k, w.sums.get(), mean);
  bool nan = false;
  for (std::int32_t c = 0; c < k; ++c) {
    mean[c] = counts[c + 1] ? mean[c] / counts[c + 1] : 0.0;
    nan = nan || std::isnan(mean[c]);
  }
  std::int64_t taken = 0;
  if constexpr (std::is_same_v<E, Float32> || std::is_same_v<E, Float64>)
    if (is == 1) taken = deviations_in_lanes(col, labels, len, k, mean, w.sums.get());
  if (taken > 0) {
    // The vector loop's running sums, the rest added as the portable loop adds them.
    const std::int64_t buckets = k + 1;
    const std::uint32_t top = static_cast<std::uint32_t>(k);
    double *sums = w.sums.get();
    for (std::int64_t i = taken; i < len; ++i) {
      std::int32_t l = labels[i];
      bool in = static_cast<std::uint32_t>(l) - 1u < top;
      double d = E::wide(col[i * is]) - (in ? mean[l - 1] : 0.0);
      sums[(i % 8) * buckets + (in ? l : 0)] += d * d;
    }
    for (std::int32_t c = 0; c < k; ++c) {
      const double *sc = sums + c + 1;
      m2[c] = ((sc[0] + sc[buckets]) + (sc[2 * buckets] + sc[3 * buckets])) +
              ((sc[4 * buckets] + sc[5 * buckets]) + (sc[6 * buckets] + sc[7 * buckets]));
    }
    return nan;
  }
  squares_in_place<E>(col, is, labels, len, k, mean, w.squares.get());
  sums_in_place<Float64>(w.squares.get(), 1, labels, len, k, w.sums.get(), m2);
  return nan;
}

template <typename E>
bool in_place_batch(const Matrix &x, Worker<E> &w, std::int64_t ja, std::int64_t jb, bool skip,
                    const Partials &p, std::int64_t chunk, std::int64_t w0) {
  Block &b = w.block;
  const std::int64_t len = b.len;
  const std::int32_t k = b.groups;
  if (b.present == 0) return true;
  if (!w.means.reserve(k, kBatchMemory) || !w.m2.reserve(k, kBatchMemory) || !w.sums.reserve(8 * (k + 1), kBatchMemory) ||
      !w.squares.reserve(len, kBatchMemory) || !w.cell_counts.reserve(k, kBatchMemory))
    return false;
  const std::int32_t *counts = b.next.get();  // by bucket: counts[c + 1] for group c
  for (std::int64_t j = ja; j < jb; ++j) {
    const typename E::raw *col = x.at<E>(b.begin, j);
    if (x.is == 1 && j + kAhead < jb) prefetch(x.at<E>(b.begin, j + kAhead), len);
    const std::int32_t *labels = b.given, *n = counts;
    if (moments_in_place<E>(col, x.is, labels, len, k, n, w, w.means.get(), w.m2.get()) && skip) {
      // NaN values left out of this variable only: label 0 for their items.
      if (!w.kept_labels.reserve(len, kBatchMemory) || !w.kept_start.zeroed(k + 1, kBatchMemory)) return false;
      const std::uint32_t top = static_cast<std::uint32_t>(k);
      for (std::int64_t i = 0; i < len; ++i) {
        std::int32_t l = std::isnan(E::wide(col[i * x.is])) ? 0 : b.given[i];
        w.kept_labels[i] = l;
        ++w.kept_start[static_cast<std::uint32_t>(l) - 1u < top ? l : 0];
      }
      labels = w.kept_labels.get();
      n = w.kept_start.get();
      moments_in_place<E>(col, x.is, labels, len, k, n, w, w.means.get(), w.m2.get());
    }
    for (std::int32_t c = 0; c < k; ++c) w.cell_counts[c] = n[c + 1];
    std::int64_t cells = (j - w0) * p.k;
    merge_block(b, w.cell_counts.get(), w.means.get(), w.m2.get(), p.count(chunk) + cells,
                p.mean(chunk) + cells, p.m2(chunk) + cells);
  }
  return true;
}

template <typename E>
bool block_batch(const Matrix &x, Worker<E> &w, std::int64_t ja, std::int64_t jb, bool skip,
                 const Partials &p, std::int64_t chunk, std::int64_t w0) {
  Block &b = w.block;
  if (b.in_place) return in_place_batch<E>(x, w, ja, jb, skip, p, chunk, w0);
  const std::int64_t n = b.present, nv = jb - ja;
  const int kb = b.groups;
  if (kb == 0) return true;
  if (!w.values.reserve(nv * n, kBatchMemory) || !w.means.reserve(kb, kBatchMemory) || !w.m2.reserve(kb, kBatchMemory) ||
      !w.cell_counts.reserve(kb, kBatchMemory))
    return false;
  gather<E>(x, b, ja, jb, w.values.get());
  for (std::int64_t jj = 0; jj < nv; ++jj) {
    const Kept<E> *v = w.values.get() + jj * n;
    const std::int32_t *start = b.start.get();
    if (cells_of(v, start, kb, w.means.get(), w.m2.get()) && skip) {
      // NaN values left out of this variable only: its other values, group
      // by group.
      if (!w.kept.reserve(n, kBatchMemory) || !w.kept_start.reserve(kb + 1, kBatchMemory)) return false;
      std::int32_t at = 0;
      w.kept_start[0] = 0;
      for (int c = 0; c < kb; ++c) {
        for (std::int32_t q = b.start[c]; q < b.start[c + 1]; ++q)
          if (!std::isnan(static_cast<double>(v[q]))) w.kept[at++] = v[q];
        w.kept_start[c + 1] = at;
      }
      v = w.kept.get();
      start = w.kept_start.get();
      cells_of(v, start, kb, w.means.get(), w.m2.get());
    }
    for (int c = 0; c < kb; ++c) w.cell_counts[c] = start[c + 1] - start[c];
    std::int64_t cells = (ja + jj - w0) * p.k;
    merge_block(b, w.cell_counts.get(), w.means.get(), w.m2.get(), p.count(chunk) + cells,
                p.mean(chunk) + cells, p.m2(chunk) + cells);
  }
  return true;
}

// Chunk `chunk` (items c0..c1-1) of variables ja..jb-1, into its partials
// (whose columns start at variable w0).
template <typename E>
bool chunk_partials(const Matrix &x, const std::int32_t *labels,
                    std::int32_t k, bool skip, Worker<E> &w, std::int64_t chunk, std::int64_t c0,
                    std::int64_t c1, std::int64_t ja, std::int64_t jb, const Partials &p,
                    std::int64_t w0) {
  for (double *a : {p.count(chunk), p.mean(chunk), p.m2(chunk)})
    std::fill(a + (ja - w0) * k, a + (jb - w0) * k, 0.0);
  for (std::int64_t b0 = c0; b0 < c1; b0 += kAccurateBlockItems) {
    std::int64_t b1 = std::min(c1, b0 + kAccurateBlockItems);
    if (b1 < c1 && x.is == 1 && jb - ja == 1) {
      // One variable: its next block, labels and values, on its way in
      // while this one is worked on.
      std::int64_t next = std::min(c1, b1 + kAccurateBlockItems) - b1;
      prefetch(labels + b1, next);
      prefetch(x.at<E>(b1, ja), next);
    }
    if (!w.block.prepare(labels, k, b0, b1)) return false;
    std::int64_t batch = std::clamp<std::int64_t>(kAccurateBatchValues / (b1 - b0), 1, jb - ja);
    for (std::int64_t j = ja; j < jb; j += batch)
      if (!block_batch<E>(x, w, j, std::min(jb, j + batch), skip, p, chunk, w0)) return false;
  }
  return true;
}

// Partials of every chunk of x for variables w0..w0+p.nw-1.
template <typename E>
bool wave(const Matrix &x, const std::int32_t *labels, std::int32_t k, bool skip,
          const WorkPlan &plan, std::vector<Worker<E>> &workers, const Partials &p,
          std::int64_t w0) {
  const std::int64_t size = plan.chunk_items, chunks = plan.chunks;
  const std::int64_t width = (p.nw + std::min(plan.pieces, p.nw) - 1) / std::min(plan.pieces, p.nw);
  const std::int64_t pieces = (p.nw + width - 1) / width;
  return run_tasks(plan.threads, chunks * pieces, [&](std::int64_t t, int slot) {
    std::int64_t c = t / pieces, piece = t % pieces;
    std::int64_t ja = w0 + piece * width, jb = std::min(w0 + p.nw, ja + width);
    return chunk_partials<E>(x, labels, k, skip, workers[static_cast<std::size_t>(slot)], c,
                             c * size, std::min(x.m, (c + 1) * size), ja, jb, p, w0);
  });
}

// The fixed tree: chunks 0 and 1, 2 and 3, ... merged, then their results
// pairwise, and so on; an odd last one waits for the next level.
void merge_tree(const Partials &p, std::int64_t chunks) {
  std::int64_t cells = p.k * p.nw;
  for (std::int64_t step = 1; step < chunks; step *= 2)
    for (std::int64_t c = 0; c + step < chunks; c += 2 * step) {
      double *na = p.count(c), *ma = p.mean(c), *m2a = p.m2(c);
      const double *nb = p.count(c + step), *mb = p.mean(c + step), *m2b = p.m2(c + step);
      for (std::int64_t i = 0; i < cells; ++i) merge(na[i], ma[i], m2a[i], nb[i], mb[i], m2b[i]);
    }
}

// Results of the merged chunk 0 (or of none) for variables j0.. of the
// outputs. A variance needs two items and a finite mean.
void finalise(const Partials &p, std::int64_t chunks, bool skip, std::int64_t j0,
              std::int32_t *counts, double *means, double *vars) {
  std::int64_t cells = p.k * p.nw;
  for (std::int64_t i = 0; i < cells; ++i) {
    double n = chunks ? p.count(0)[i] : 0;
    double mean = n > 0 ? p.mean(0)[i] : kNaN;
    means[j0 * p.k + i] = mean;
    vars[j0 * p.k + i] = n > 1 && std::isfinite(mean) ? p.m2(0)[i] / (n - 1) : kNaN;
    if (skip) {
      counts[j0 * p.k + i] = static_cast<std::int32_t>(n);
    } else if (j0 == 0 && i < p.k) {
      counts[i] = static_cast<std::int32_t>(n);  // every variable's counts are the groups'
    }
  }
}

template <typename E>
int stats(const Matrix &x, const std::int32_t *labels, std::int32_t k, bool skip,
          const WorkPlan &plan, std::int32_t *counts, double *means, double *vars) {
  const std::int64_t chunks = plan.chunks, nw = std::min(plan.wave, x.n);
  Scratch<double> memory;
  if (!memory.reserve(std::max<std::int64_t>(chunks, 1) * 3 * k * nw, "the accurate mode's partial results"))
    return TAVRIK_NO_MEMORY;
  std::vector<Worker<E>> workers(static_cast<std::size_t>(std::max(plan.threads, 1)));
  for (std::int64_t w0 = 0; w0 < x.n; w0 += nw) {
    Partials p{memory.get(), k, std::min(nw, x.n - w0)};
    if (!wave<E>(x, labels, k, skip, plan, workers, p, w0)) return TAVRIK_NO_MEMORY;
    merge_tree(p, chunks);
    finalise(p, chunks, skip, w0, counts, means, vars);
  }
  return TAVRIK_OK;
}

}  // namespace

int accurate_group_stats(int type, const Matrix &x, const std::int32_t *labels, std::int32_t k,
                         bool skip, const WorkPlan &plan, std::int32_t *counts, double *means,
                         double *vars) {
  int status = TAVRIK_BAD_ARGUMENT;
  with_data_type(type, [&](auto e) {
    status = stats<decltype(e)>(x, labels, k, skip, plan, counts, means, vars);
  });
  return status;
}

int accurate_partials(int type, const Matrix &x, const std::int32_t *labels, std::int32_t k,
                      bool skip, const WorkPlan &plan, double *partials) {
  int status = TAVRIK_BAD_ARGUMENT;
  with_data_type(type, [&](auto e) {
    using E = decltype(e);
    std::vector<Worker<E>> workers(static_cast<std::size_t>(std::max(plan.threads, 1)));
    Partials p{partials, k, x.n};
    status = wave<E>(x, labels, k, skip, plan, workers, p, 0) ? TAVRIK_OK : TAVRIK_NO_MEMORY;
  });
  return status;
}

int accurate_combine(const double *partials, std::int64_t chunks, std::int32_t k,
                     std::int64_t n, bool skip, std::int32_t *counts, double *means,
                     double *vars) {
  Scratch<double> memory;
  std::int64_t size = std::max<std::int64_t>(chunks, 1) * 3 * k * n;
  if (!memory.reserve(size, "a copy of the partial results")) return TAVRIK_NO_MEMORY;
  if (chunks) std::copy(partials, partials + size, memory.get());
  Partials p{memory.get(), k, n};
  merge_tree(p, chunks);
  finalise(p, chunks, skip, 0, counts, means, vars);
  return TAVRIK_OK;
}

}  // namespace tavrik_host
