#include "no_contraction.h"

#include "partition.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "parallel.h"
#include "scratch.h"

namespace tavrik_host {
namespace {

// Where one call is cheaper: below this many items, or this many groups
// (with few groups one call streams through memory at its speed, and the
// partition's own passes over it cost more than the threads save). On Zen 5,
// 10^7 items on 8 threads: 10^4 groups 1.3x slower than one call, 3 x 10^4
// 1.3x faster, 10^6 2.1x; 2 x 10^6 items in 10^6 groups 1.3x.
constexpr std::int64_t kMinItems = std::int64_t{1} << 21;
constexpr std::int32_t kMinGroups = std::int32_t{1} << 15;
// Ranges per thread: a few, so that ranges of unequal work even out.
constexpr int kRangesPerThread = 4;
// Labels sampled, evenly spread, to place the ranges' bounds.
constexpr std::int64_t kSampled = std::int64_t{1} << 16;
// Groups are placed in ranges in buckets of 2^shift consecutive groups, at
// most this many buckets: the table from a label to its range is a table
// of buckets, not of groups.
constexpr int kBuckets = 4096;
// One range (one group, often) holding more than this share of the sampled
// items leaves too little to share: one call.
constexpr double kLargestShare = 0.5;

}  // namespace

bool may_partition(std::int64_t m, std::int32_t k, int threads) {
  return threads >= 2 && m >= kMinItems && k >= kMinGroups;
}

namespace {

struct Plan {
  int shift = 0;
  std::vector<std::uint16_t> range_of;  // per bucket
  std::vector<std::int32_t> lo, hi;     // per range: groups lo..hi-1 (0-based)
  int ranges = 0;
  int bucket(std::int32_t label) const { return (label - 1) >> shift; }
};

bool make_plan(const std::int32_t *labels, std::int64_t m, std::int32_t k, int threads,
               Plan &p) {
  if (!may_partition(m, k, threads)) return false;
  while (((std::int64_t{k} - 1) >> p.shift) >= kBuckets) ++p.shift;
  const int buckets = static_cast<int>(((std::int64_t{k} - 1) >> p.shift) + 1);
  std::vector<std::int64_t> sampled(static_cast<std::size_t>(buckets));
  const std::int64_t samples = std::min(m, kSampled);
  std::int64_t seen = 0;
  for (std::int64_t s = 0; s < samples; ++s) {
    std::int32_t l = labels[m / samples * s + (m % samples) * s / samples];
    if (l >= 1 && l <= k) {
      ++sampled[static_cast<std::size_t>(p.bucket(l))];
      ++seen;
    }
  }
  if (seen == 0) return false;
  const std::int64_t wanted = std::int64_t{kRangesPerThread} * threads;
  p.range_of.resize(static_cast<std::size_t>(buckets));
  std::int64_t so_far = 0, in_range = 0, largest = 0;
  int first = 0;
  for (int b = 0; b < buckets; ++b) {
    p.range_of[static_cast<std::size_t>(b)] = static_cast<std::uint16_t>(p.ranges);
    so_far += sampled[static_cast<std::size_t>(b)];
    in_range += sampled[static_cast<std::size_t>(b)];
    bool last = b + 1 == buckets;
    if (last || so_far * wanted >= seen * (p.ranges + 1)) {
      p.lo.push_back(first << p.shift);
      p.hi.push_back(last ? k : static_cast<std::int32_t>(std::min<std::int64_t>(k, std::int64_t{b + 1} << p.shift)));
      largest = std::max(largest, in_range);
      in_range = 0;
      first = b + 1;
      ++p.ranges;
    }
  }
  return p.ranges >= 2 && static_cast<double>(largest) <= kLargestShare * static_cast<double>(seen);
}

// The partitioned copy: per range, its items' labels (numbered from 1) and
// values (n columns of the range's items, one after the other).
struct Layout {
  std::vector<std::int64_t> start, size;  // per range, in items
  Scratch<std::int32_t> labels;
  Scratch<float> values;
};

// The range of each item (or -1: its label is outside 1..k, or its value
// is missing and missing values are left out), as plain arguments so that
// the loops below keep them in registers.
template <typename E>
struct Ranger {
  const std::int32_t *labels;
  const typename E::raw *x0;  // variable 0
  std::int64_t is;
  std::uint32_t k;
  int shift;
  const std::uint16_t *range_of;
  bool skip;

  int operator()(std::int64_t i) const {
    std::int32_t l = labels[i];
    if (static_cast<std::uint32_t>(l) - 1u >= k) return -1;
    if (skip && std::isnan(E::wide(x0[i * is]))) return -1;
    return range_of[(l - 1) >> shift];
  }
};

template <typename E>
void count_chunk(const Ranger<E> ranger, std::int64_t begin, std::int64_t end, std::int64_t *c) {
  for (std::int64_t i = begin; i < end; ++i) {
    int r = ranger(i);
    if (r >= 0) ++c[r];
  }
}

template <typename E>
void place_chunk(const Ranger<E> ranger, const Matrix x, std::int64_t begin, std::int64_t end,
                 std::int64_t *pos, const std::int32_t *lo, const std::int64_t *start,
                 const std::int64_t *size, std::int32_t *lab, float *val) {
  const std::int64_t n = x.n;
  for (std::int64_t i = begin; i < end; ++i) {
    int r = ranger(i);
    if (r < 0) continue;
    std::int64_t q = pos[r]++;
    lab[q] = ranger.labels[i] - lo[r];
    if (n == 1) {
      val[q] = E::narrow(ranger.x0[i * ranger.is]);
    } else {
      float *column = val + n * start[r] + (q - start[r]);
      for (std::int64_t j = 0; j < n; ++j) column[j * size[r]] = E::narrow(*x.at<E>(i, j));
    }
  }
}

template <typename E>
bool lay_out(const Matrix &x, const std::int32_t *labels, std::int32_t k, bool skip, int threads,
             const Plan &p, Layout &out) {
  const std::int64_t m = x.m, R = p.ranges;
  const int chunks = threads;
  const Ranger<E> ranger{labels, x.at<E>(0, 0), x.is, static_cast<std::uint32_t>(k), p.shift,
                         p.range_of.data(), skip};
  std::vector<std::int64_t> count(static_cast<std::size_t>(chunks * R));
  // Each thread counts in a table of its own, on its own stack: threads
  // incrementing neighbouring counters would pass one cache line back and
  // forth.
  run_tasks(threads, chunks, [&](std::int64_t t, int) {
    std::vector<std::int64_t> c(static_cast<std::size_t>(R));
    count_chunk(ranger, m * t / chunks, m * (t + 1) / chunks, c.data());
    std::copy(c.begin(), c.end(), count.begin() + t * R);
    return true;
  });
  // Range by range, and within a range chunk by chunk: the items of a group
  // keep their order.
  out.start.assign(static_cast<std::size_t>(R), 0);
  out.size.assign(static_cast<std::size_t>(R), 0);
  std::vector<std::int64_t> at(static_cast<std::size_t>(chunks * R));
  std::int64_t total = 0;
  for (std::int64_t r = 0; r < R; ++r) {
    out.start[static_cast<std::size_t>(r)] = total;
    for (int t = 0; t < chunks; ++t) {
      at[static_cast<std::size_t>(t * R + r)] = total;
      total += count[static_cast<std::size_t>(t * R + r)];
    }
    out.size[static_cast<std::size_t>(r)] = total - out.start[static_cast<std::size_t>(r)];
  }
  if (!out.labels.reserve(total) || !out.values.reserve(total * x.n)) return false;
  run_tasks(threads, chunks, [&](std::int64_t t, int) {
    std::vector<std::int64_t> pos(at.begin() + t * R, at.begin() + (t + 1) * R);
    place_chunk(ranger, x, m * t / chunks, m * (t + 1) / chunks, pos.data(), p.lo.data(),
                out.start.data(), out.size.data(), out.labels.get(), out.values.get());
    return true;
  });
  return true;
}

template <typename E>
bool stats_by_ranges(tavrik_group_mh_fn *f, const Matrix &x, const std::int32_t *labels,
                     std::int32_t k, bool skip, int threads, std::int32_t *counts, float *means,
                     float *vars, bool *ok) {
  Plan p;
  if (x.n < 1 || (skip && x.n != 1) || !make_plan(labels, x.m, k, threads, p)) return false;
  Layout l;
  *ok = lay_out<E>(x, labels, k, skip, threads, p, l);
  if (!*ok) return true;
  const std::int64_t n = x.n;
  struct Own {
    Scratch<float> m, v;
    Scratch<std::int32_t> c;
  };
  std::vector<Own> own(static_cast<std::size_t>(threads));
  *ok = run_tasks(threads, p.ranges, [&](std::int64_t r, int slot) {
    std::size_t ri = static_cast<std::size_t>(r);
    int kr = p.hi[ri] - p.lo[ri], nv = static_cast<int>(n), mr = static_cast<int>(l.size[ri]);
    const float *v = l.values.get() + n * l.start[ri];
    const std::int32_t *lab = l.labels.get() + l.start[ri];
    if (n == 1) {
      // The range's cells are consecutive in the outputs.
      f(v, lab, &kr, &nv, &mr, means + p.lo[ri], vars + p.lo[ri], counts + p.lo[ri]);
      return true;
    }
    Own &o = own[static_cast<std::size_t>(slot)];
    if (!o.m.zeroed(std::int64_t{kr} * n) || !o.v.zeroed(std::int64_t{kr} * n) || !o.c.zeroed(kr))
      return false;
    f(v, lab, &kr, &nv, &mr, o.m.get(), o.v.get(), o.c.get());
    std::copy(o.c.get(), o.c.get() + kr, counts + p.lo[ri]);
    for (std::int64_t j = 0; j < n; ++j) {
      std::copy(o.m.get() + j * kr, o.m.get() + (j + 1) * kr, means + j * k + p.lo[ri]);
      std::copy(o.v.get() + j * kr, o.v.get() + (j + 1) * kr, vars + j * k + p.lo[ri]);
    }
    return true;
  });
  return true;
}

template <typename E>
bool sums_by_ranges(tavrik_nullsum_fn *f, const Matrix &x, const std::int32_t *labels,
                    std::int32_t k, bool skip, int threads, float *sums, bool *ok) {
  Plan p;
  if (!make_plan(labels, x.m, k, threads, p)) return false;
  Layout l;
  *ok = lay_out<E>(x, labels, k, skip, threads, p, l);
  if (!*ok) return true;
  run_tasks(threads, p.ranges, [&](std::int64_t r, int) {
    std::size_t ri = static_cast<std::size_t>(r);
    int mr = static_cast<int>(l.size[ri]);
    f(l.values.get() + l.start[ri], l.labels.get() + l.start[ri], &mr, nullptr, sums + p.lo[ri]);
    return true;
  });
  return true;
}

}  // namespace

bool partitioned_group_stats(tavrik_group_mh_fn *f, int type, const Matrix &x,
                             const std::int32_t *labels, std::int32_t k, bool skip, int threads,
                             std::int32_t *counts, float *means, float *vars, bool *ok) {
  bool done = false;
  *ok = true;
  with_data_type(type, [&](auto e) {
    done = stats_by_ranges<decltype(e)>(f, x, labels, k, skip, threads, counts, means, vars, ok);
  });
  return done;
}

bool partitioned_sums(tavrik_nullsum_fn *f, int type, const Matrix &x, const std::int32_t *labels,
                      std::int32_t k, bool skip, int threads, float *sums, bool *ok) {
  bool done = false;
  *ok = true;
  with_data_type(type, [&](auto e) {
    done = sums_by_ranges<decltype(e)>(f, x, labels, k, skip, threads, sums, ok);
  });
  return done;
}

}  // namespace tavrik_host
