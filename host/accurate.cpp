// The accurate mode. The items are cut into blocks of kBlockItems. In each
// block every value is widened to double, less a reference near its own
// cell's mean (the mean, in double, of up to kSample of the cell's items in
// the block, spread evenly over them), and rounded once to single; the
// library sums the shifted block, whose values are deviations, so that its
// single-precision sums lose little. Each block's counts, means and sums of
// squared deviations (M2) are taken back to double and merged into their
// chunk's, block after block; the chunks (of accurate_chunk_items items)
// are then merged pairwise, level by level, in a fixed tree. Blocks and
// chunks depend on the number of items and groups only, so the results
// depend only on the data: never on threads, on how the variables are
// split, or on which host asked.
#include "no_contraction.h"

#include "accurate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "parallel.h"
#include "scratch.h"

namespace tavrik_host {
namespace {

// A group's items in a block are summed one after the other in single
// precision: up to 4,096 keep the rounding of the sum of squares near 1e-6
// of it.
constexpr std::int64_t kBlockItems = 4096;
// Items of a cell whose mean is its reference in a block: the reference
// lies within about a third of a standard deviation of the cell's mean.
constexpr int kSample = 8;
// Items per chunk at least, and per group: the chunks' partials (3 doubles
// a cell) stay small beside the items.
constexpr std::int64_t kChunkItems = 1 << 18;
constexpr std::int64_t kChunkItemsPerGroup = 4;
// Up to this many groups a block keeps the global labels; with more, its
// groups are numbered 1..(groups present), so that a block's work is in
// proportion to its items, not to all groups.
constexpr std::int32_t kIdentityGroups = 64;
// Shifted values per library call at most (256 KiB), a cache's worth.
constexpr std::int64_t kShiftedFloats = 1 << 16;
// Partials held at once, at most, where the variables allow: beyond, the
// variables are taken a few at a time.
constexpr double kPartialBytes = 64.0 * (1 << 20);

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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

// A block's groups: the library's labels for its items, the groups present,
// their counts and the positions of their sampled items.
struct Block {
  std::int64_t begin = 0, len = 0;
  bool identity = true;
  const std::int32_t *labels = nullptr;  // the library's labels: global or local
  int groups = 0;                        // the library's number of groups
  Scratch<std::int32_t> local, local_of, global, count, seen, taken, target, offset, pos;

  // Group index (0-based, in the library's numbering) of item i, or -1.
  int group_of(std::int64_t i) const {
    std::int32_t l = labels[i];
    return (l >= 1 && l <= groups) ? l - 1 : -1;
  }
  std::int32_t global_group(int c) const { return identity ? c : global.p[static_cast<std::size_t>(c)] - 1; }
  int sampled(int c) const { return std::min(kSample, count.p[static_cast<std::size_t>(c)]); }

  bool prepare(const std::int32_t *all, std::int32_t k, std::int64_t b0, std::int64_t b1) {
    begin = b0;
    len = b1 - b0;
    const std::int32_t *in = all + b0;
    identity = k <= kIdentityGroups;
    if (identity) {
      labels = in;
      groups = k;
      if (!count.zeroed(k)) return false;
      for (std::int64_t i = 0; i < len; ++i) {
        int c = group_of(i);
        if (c >= 0) ++count[c];
      }
    } else {
      if (!local.reserve(len) || !global.reserve(len) || !count.reserve(len)) return false;
      if (local_of.size < static_cast<std::size_t>(k) && !local_of.zeroed(k)) return false;
      int kb = 0;
      for (std::int64_t i = 0; i < len; ++i) {
        std::int32_t l = in[i];
        std::int32_t c = 0;
        if (l >= 1 && l <= k) {
          c = local_of[l - 1];
          if (c == 0) {
            c = ++kb;
            local_of[l - 1] = c;
            global[c - 1] = l;
            count[c - 1] = 0;
          }
          ++count[c - 1];
        }
        local[i] = c;
      }
      for (int c = 0; c < kb; ++c) local_of[global[c] - 1] = 0;
      labels = local.get();
      groups = kb;
    }
    // Up to kSample items of each group, spread evenly over its items.
    int kb = groups;
    if (!seen.zeroed(kb) || !taken.zeroed(kb) || !target.zeroed(kb) || !offset.reserve(kb + 1) ||
        !pos.reserve(len))
      return false;
    offset[0] = 0;
    for (int c = 0; c < kb; ++c) offset[c + 1] = offset[c] + sampled(c);
    for (std::int64_t i = 0; i < len; ++i) {
      int c = group_of(i);
      if (c < 0) continue;
      int r = seen[c]++;
      if (r == target[c]) {
        int t = ++taken[c], ns = sampled(c);
        pos[offset[c] + t - 1] = static_cast<std::int32_t>(i);
        target[c] = t < ns ? static_cast<std::int32_t>(static_cast<std::int64_t>(t) * count[c] / ns) : -1;
      }
    }
    return true;
  }
};

struct Worker {
  Block block;
  Scratch<double> refs;
  Scratch<float> shifted, fm, fv, fm1, fv1;
  Scratch<int> fc, fc1;
  Scratch<std::int32_t> relabelled;
};

// The block's partial results of one variable merged into the chunk's.
void merge_block(const Block &b, const double *refs, const float *fm, const float *fv,
                 const int *fc, double *count, double *mean, double *m2) {
  for (int c = 0; c < b.groups; ++c) {
    double nb = fc[c];
    if (nb == 0) continue;
    std::int64_t g = b.global_group(c);
    double mb = refs[c] + static_cast<double>(fm[c]);
    // The library leaves the sum of squares where a group has one item,
    // which deviates by nothing from its own mean (unless it is not finite).
    double m2b = nb > 1 ? static_cast<double>(fv[c]) * (nb - 1) : (std::isfinite(fm[c]) ? 0.0 : kNaN);
    merge(count[g], mean[g], m2[g], nb, mb, m2b);
  }
}

// Per group of the block, the mean (in double) of its sampled items'
// finite values of one variable; 0 where there are none.
template <typename E>
void sample_refs(const Block &b, const typename E::raw *col, std::int64_t is, double *ref) {
  for (int c = 0; c < b.groups; ++c) {
    double sum = 0;
    int finite = 0;
    for (int r = b.offset[c]; r < b.offset[c + 1]; ++r) {
      double v = E::wide(col[b.pos[r] * is]);
      if (std::isfinite(v)) {
        sum += v;
        ++finite;
      }
    }
    ref[c] = finite ? sum / finite : 0.0;
  }
}

// Every value widened, less its group's reference, rounded once to single.
template <typename E>
void shift(const Block &b, const typename E::raw *col, std::int64_t is, const double *ref,
           float *out) {
  for (std::int64_t i = 0; i < b.len; ++i) {
    int c = b.group_of(i);
    out[i] = c >= 0 ? static_cast<float>(E::wide(col[i * is]) - ref[c]) : 0.0f;
  }
}

// A sampled reference lies a fraction of a standard deviation from its
// group's mean, and so many shifted values off centre bias their
// single-precision sums (by 2e-5 standard deviations on 4,096 items a third
// of one off). The mean of the first pass moves the reference to within
// about 1e-5 of one, where the second pass loses nothing to it.
void refine(const float *fm, const int *fc, int groups, double *ref) {
  for (int c = 0; c < groups; ++c)
    if (fc[c] > 0 && std::isfinite(fm[c])) ref[c] += static_cast<double>(fm[c]);
}

template <typename E>
bool block_batch(tavrik_group_mh_fn *f, const Matrix &x, Worker &w, std::int64_t ja,
                 std::int64_t jb, bool skip, const Partials &p, std::int64_t chunk,
                 std::int64_t w0) {
  Block &b = w.block;
  const std::int64_t len = b.len, nv = jb - ja;
  const int kb = b.groups;
  if (kb == 0) return true;
  if (!w.refs.reserve(nv * kb) || !w.shifted.reserve(nv * len) || !w.fm.reserve(nv * kb) ||
      !w.fv.reserve(nv * kb) || !w.fc.reserve(kb))
    return false;
  int groups = kb, vars = static_cast<int>(nv), items = static_cast<int>(len);
  auto call = [&](const std::int32_t *labels, int nvars, const float *values, float *fm,
                  float *fv, int *fc) {
    std::fill(fm, fm + nvars * kb, 0.0f);
    std::fill(fv, fv + nvars * kb, 0.0f);
    std::fill(fc, fc + kb, 0);
    f(values, labels, &groups, &nvars, &items, fm, fv, fc);
  };
  for (std::int64_t j = ja; j < jb; ++j)
    sample_refs<E>(b, x.at<E>(b.begin, j), x.is, w.refs.get() + (j - ja) * kb);
  for (int pass = 0; pass < 2; ++pass) {
    for (std::int64_t j = ja; j < jb; ++j)
      shift<E>(b, x.at<E>(b.begin, j), x.is, w.refs.get() + (j - ja) * kb,
               w.shifted.get() + (j - ja) * len);
    call(b.labels, vars, w.shifted.get(), w.fm.get(), w.fv.get(), w.fc.get());
    if (pass == 0)
      for (std::int64_t jj = 0; jj < nv; ++jj)
        refine(w.fm.get() + jj * kb, w.fc.get(), kb, w.refs.get() + jj * kb);
  }
  for (std::int64_t j = ja; j < jb; ++j) {
    std::int64_t jj = j - ja;
    double *ref = w.refs.get() + jj * kb;
    const float *fm = w.fm.get() + jj * kb, *fv = w.fv.get() + jj * kb;
    const int *fc = w.fc.get();
    if (skip) {
      // NaN values left out of this variable only: its items get label 0,
      // which the library skips. A NaN value makes its group's sum NaN, so
      // only such variables are passed again, both passes.
      bool nan = false;
      for (int c = 0; c < kb && !nan; ++c) nan = fc[c] > 0 && std::isnan(fm[c]);
      if (nan) {
        if (!w.relabelled.reserve(len) || !w.fm1.reserve(kb) || !w.fv1.reserve(kb) ||
            !w.fc1.reserve(kb))
          return false;
        const typename E::raw *col = x.at<E>(b.begin, j);
        for (std::int64_t i = 0; i < len; ++i)
          w.relabelled[i] = std::isnan(E::wide(col[i * x.is])) ? 0 : b.labels[i];
        float *values = w.shifted.get() + jj * len;
        sample_refs<E>(b, col, x.is, ref);
        for (int pass = 0; pass < 2; ++pass) {
          shift<E>(b, col, x.is, ref, values);
          call(w.relabelled.get(), 1, values, w.fm1.get(), w.fv1.get(), w.fc1.get());
          if (pass == 0) refine(w.fm1.get(), w.fc1.get(), kb, ref);
        }
        fm = w.fm1.get();
        fv = w.fv1.get();
        fc = w.fc1.get();
      }
    }
    std::int64_t cells = (j - w0) * p.k;
    merge_block(b, ref, fm, fv, fc, p.count(chunk) + cells, p.mean(chunk) + cells,
                p.m2(chunk) + cells);
  }
  return true;
}

// Chunk `chunk` (items c0..c1-1) of variables ja..jb-1, into its partials
// (whose columns start at variable w0).
template <typename E>
bool chunk_partials(tavrik_group_mh_fn *f, const Matrix &x, const std::int32_t *labels,
                    std::int32_t k, bool skip, Worker &w, std::int64_t chunk, std::int64_t c0,
                    std::int64_t c1, std::int64_t ja, std::int64_t jb, const Partials &p,
                    std::int64_t w0) {
  for (double *a : {p.count(chunk), p.mean(chunk), p.m2(chunk)})
    std::fill(a + (ja - w0) * k, a + (jb - w0) * k, 0.0);
  for (std::int64_t b0 = c0; b0 < c1; b0 += kBlockItems) {
    std::int64_t b1 = std::min(c1, b0 + kBlockItems);
    if (!w.block.prepare(labels, k, b0, b1)) return false;
    std::int64_t batch = std::clamp<std::int64_t>(kShiftedFloats / (b1 - b0), 1, jb - ja);
    for (std::int64_t j = ja; j < jb; j += batch)
      if (!block_batch<E>(f, x, w, j, std::min(jb, j + batch), skip, p, chunk, w0)) return false;
  }
  return true;
}

// Partials of every chunk of x for variables w0..w0+p.nw-1.
template <typename E>
bool wave(tavrik_group_mh_fn *f, const Matrix &x, const std::int32_t *labels, std::int32_t k,
          bool skip, int threads, std::vector<Worker> &workers, const Partials &p,
          std::int64_t w0) {
  std::int64_t size = accurate_chunk_items(k);
  std::int64_t chunks = (x.m + size - 1) / size;
  // Enough pieces of variables that every thread has work, where there are
  // too few chunks.
  std::int64_t pieces = std::clamp<std::int64_t>((2 * threads + chunks - 1) / std::max<std::int64_t>(chunks, 1), 1, p.nw);
  if (threads <= 1) pieces = 1;
  std::int64_t width = (p.nw + pieces - 1) / pieces;
  pieces = (p.nw + width - 1) / width;
  return run_tasks(threads, chunks * pieces, [&](std::int64_t t, int slot) {
    std::int64_t c = t / pieces, piece = t % pieces;
    std::int64_t ja = w0 + piece * width, jb = std::min(w0 + p.nw, ja + width);
    return chunk_partials<E>(f, x, labels, k, skip, workers[static_cast<std::size_t>(slot)], c,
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
// outputs.
void finalise(const Partials &p, std::int64_t chunks, bool skip, std::int64_t j0,
              std::int32_t *counts, double *means, double *vars) {
  std::int64_t cells = p.k * p.nw;
  for (std::int64_t i = 0; i < cells; ++i) {
    double n = chunks ? p.count(0)[i] : 0;
    double mean = n > 0 ? p.mean(0)[i] : kNaN;
    means[j0 * p.k + i] = mean;
    vars[j0 * p.k + i] = n > 1 && std::isfinite(mean) ? p.m2(0)[i] / (n - 1) : kNaN;
    if (skip) counts[j0 * p.k + i] = static_cast<std::int32_t>(n);
  }
}

void count_labels(const std::int32_t *labels, std::int64_t m, std::int32_t k,
                  std::int32_t *counts) {
  std::fill(counts, counts + k, 0);
  for (std::int64_t i = 0; i < m; ++i) {
    std::int32_t l = labels[i];
    if (l >= 1 && l <= k) ++counts[l - 1];
  }
}

template <typename E>
int stats(tavrik_group_mh_fn *f, const Matrix &x, const std::int32_t *labels, std::int32_t k,
          bool skip, int threads, std::int32_t *counts, double *means, double *vars) {
  if (!skip) count_labels(labels, x.m, k, counts);
  if (k == 0 || x.n == 0) return TAVRIK_HOST_OK;
  std::int64_t size = accurate_chunk_items(k);
  std::int64_t chunks = (x.m + size - 1) / size;
  double per_variable = 3.0 * sizeof(double) * static_cast<double>(k) * static_cast<double>(std::max<std::int64_t>(chunks, 1));
  std::int64_t nw = std::clamp<std::int64_t>(static_cast<std::int64_t>(kPartialBytes / per_variable), 1, x.n);
  Scratch<double> memory;
  if (!memory.reserve(std::max<std::int64_t>(chunks, 1) * 3 * k * nw)) return TAVRIK_HOST_NO_MEMORY;
  std::vector<Worker> workers(static_cast<std::size_t>(std::max(threads, 1)));
  for (std::int64_t w0 = 0; w0 < x.n; w0 += nw) {
    Partials p{memory.get(), k, std::min(nw, x.n - w0)};
    if (!wave<E>(f, x, labels, k, skip, threads, workers, p, w0)) return TAVRIK_HOST_NO_MEMORY;
    merge_tree(p, chunks);
    finalise(p, chunks, skip, w0, counts, means, vars);
  }
  return TAVRIK_HOST_OK;
}

}  // namespace

std::int64_t accurate_chunk_items(std::int32_t k) {
  std::int64_t c = std::max(kChunkItems, kChunkItemsPerGroup * static_cast<std::int64_t>(k));
  return (c + kBlockItems - 1) / kBlockItems * kBlockItems;
}

int accurate_group_stats(tavrik_group_mh_fn *f, int type, const Matrix &x,
                         const std::int32_t *labels, std::int32_t k, bool skip, int threads,
                         std::int32_t *counts, double *means, double *vars) {
  int status = TAVRIK_HOST_BAD_ARGUMENT;
  with_data_type(type, [&](auto e) {
    status = stats<decltype(e)>(f, x, labels, k, skip, threads, counts, means, vars);
  });
  return status;
}

int accurate_partials(tavrik_group_mh_fn *f, int type, const Matrix &x,
                      const std::int32_t *labels, std::int32_t k, bool skip, int threads,
                      double *partials) {
  if (k == 0 || x.n == 0) return TAVRIK_HOST_OK;
  int status = TAVRIK_HOST_BAD_ARGUMENT;
  with_data_type(type, [&](auto e) {
    std::vector<Worker> workers(static_cast<std::size_t>(std::max(threads, 1)));
    Partials p{partials, k, x.n};
    status = wave<decltype(e)>(f, x, labels, k, skip, threads, workers, p, 0)
                 ? TAVRIK_HOST_OK
                 : TAVRIK_HOST_NO_MEMORY;
  });
  return status;
}

int accurate_combine(const double *partials, std::int64_t chunks, std::int32_t k,
                     std::int64_t n, bool skip, std::int32_t *counts, double *means,
                     double *vars) {
  if (k == 0 || n == 0) return TAVRIK_HOST_OK;
  Scratch<double> memory;
  std::int64_t size = std::max<std::int64_t>(chunks, 1) * 3 * k * n;
  if (!memory.reserve(size)) return TAVRIK_HOST_NO_MEMORY;
  if (chunks) std::copy(partials, partials + size, memory.get());
  Partials p{memory.get(), k, n};
  merge_tree(p, chunks);
  finalise(p, chunks, skip, 0, counts, means, vars);
  if (!skip) {
    for (std::int64_t g = 0; g < k; ++g)
      counts[g] = chunks ? static_cast<std::int32_t>(p.count(0)[g]) : 0;
  }
  return TAVRIK_HOST_OK;
}

}  // namespace tavrik_host
