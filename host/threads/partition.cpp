// One variable's items (or a few variables') split across threads in the
// default mode, bit for bit one call's results: the items are laid out range
// by range of groups (the ranges are the plan's, partition_ranges.h), stably
// and in parallel, and each range goes to the library in a call of its own.
#include "base/no_contraction.h"

#include "threads/partition.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/scratch.h"
#include "plan/partition_ranges.h"
#include "base/run_tasks.h"

namespace tavrik_host {
namespace {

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
             const Ranges &p, Layout &out) {
  const std::int64_t m = x.m, R = p.count;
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
  if (!out.labels.reserve(total, "the partitioned copy of the labels") ||
      !out.values.reserve(total * x.n, "the partitioned copy of the values"))
    return false;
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
  Ranges p;
  if (!place_ranges(labels, x.m, k, threads, p)) return false;
  Layout l;
  *ok = lay_out<E>(x, labels, k, skip, threads, p, l);
  if (!*ok) return true;
  const std::int64_t n = x.n;
  struct Own {
    Scratch<float> m, v;
    Scratch<std::int32_t> c;
  };
  std::vector<Own> own(static_cast<std::size_t>(threads));
  *ok = run_tasks(threads, p.count, [&](std::int64_t r, int slot) {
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
    if (!o.m.zeroed(std::int64_t{kr} * n, "a range's results") ||
        !o.v.zeroed(std::int64_t{kr} * n, "a range's results") ||
        !o.c.zeroed(kr, "a range's results"))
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
  Ranges p;
  if (!place_ranges(labels, x.m, k, threads, p)) return false;
  Layout l;
  *ok = lay_out<E>(x, labels, k, skip, threads, p, l);
  if (!*ok) return true;
  run_tasks(threads, p.count, [&](std::int64_t r, int) {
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
