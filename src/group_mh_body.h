// The GroupMH body shared by the x86-64 back ends, over the vector types of
// group_mh_vec.h. Each back end's file defines TAVRIK_GMH_NS and includes
// this, so every instantiation stays private to the file compiled for its
// instruction set.
//
// Every cell still receives its group's values in ascending item order,
// starting from the caller's value; only work bound for different cells,
// variables or passes is reordered. Eight strategies, chosen by K, N and M:
//
//   select  (N < 4, K <= 16; K <= 4 on SSE2, K <= 8 on AVX2): lanes are
//           groups. One vector
//           per chain holds every group's running sum; each item adds its
//           value to its group's lane and -0.0 (which changes nothing) to the
//           others. The chain costs one add per item whatever the labels, and
//           no store ever waits for a load of the same cell; the variables'
//           chains share one pass over the items. One group keeps its two
//           chains in scalar registers.
//   tile    (N >= 4, K <= 32, M <= 256): lanes are
//           variables. The items of W variables are loaded row by
//           row, transposed in registers so that each vector holds one
//           item's W values, and stored into stack
//           scratch grouped by label (a stable counting sort of the
//           items, done once for all variables). Each group's run is then
//           summed in registers, two groups at a time, and the block is
//           finalised while still in registers.
//   registers (SSE2 and AVX2 on AMD, N >= 4, K <= 4, M <= 256): lanes are
//           variables, as in tile, but each transposed item is added
//           straight onto its group's sums, all held in registers, picked by
//           a branch on the label (the same labels for every block, so the
//           branches are learnt).
//   direct  (N >= 4, otherwise, up to 895 groups; N = 2 or 3 with at least
//           8 items per group where select does not take them): lanes are
//           variables, no sort; each transposed item is added onto its
//           group's sums, which stay in stack scratch for a whole block of
//           variables.
//   slots   (N >= 4, otherwise, at least one item per group; and, from
//           32,768 groups, N >= 2): four (or two) variables at a time, a
//           group's four sums and four sums of squares on one 32-byte slot
//           of the caller's arrays (the cells of blocks of eight groups
//           transposed in place), one random line per item for the four.
//   fused   (N < 4, otherwise, up to 4096 groups with fewer than 8 items
//           each; and, ahead of every other, calls too small for their
//           set-up: fewer than 24 items over N < 4, or few items per group
//           over N >= 4): the plain per-variable loop, the items counted in
//           the first variable's pass.
//   pairs   (otherwise, up to 2388 groups with at least 8 items each): one
//           variable at a time, a group's sum and sum of squares side by
//           side in stack scratch, one 8-byte add per item; the first
//           variable's pass counts the items.
//   scatter (everything else, and the variables that slots leave): the
//           plain per-variable loop on labels
//           checked once by the counting pass, with the cells of items ahead
//           prefetched when there are too many of them for the caches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "cpu_features.h"
#include "group_mh_vec.h"

namespace tavrik {
namespace TAVRIK_GMH_NS {

using std::ptrdiff_t;

// counts wrap modulo 2^32; adding in unsigned keeps that free of
// signed-overflow undefined behaviour.
inline int wrap_add(int c, std::uint32_t add) {
  const std::uint32_t u = static_cast<std::uint32_t>(c) + add;
  return u <= 0x7fffffffu ? static_cast<int>(u) : -static_cast<int>(~u) - 1;
}

// label - 1 for a label of 1..k, and k for any other: one unsigned compare
// covers both ends without forming label - 1 in signed arithmetic.
inline std::uint32_t bucket_of(int label, int k) {
  const std::uint32_t u = static_cast<std::uint32_t>(label) - 1u;
  return u < static_cast<std::uint32_t>(k) ? u : static_cast<std::uint32_t>(k);
}

inline bool in_groups(int label, int k) {
  return static_cast<std::uint32_t>(label) - 1u < static_cast<std::uint32_t>(k);
}

inline int min_int(int a, int b) { return a < b ? a : b; }

// ---------------------------------------------------------------------------
// Choices that depend on the core rather than on the instruction set.
//
// Where the cells a pass updates at random outgrow the caches, fetching the
// cells of the item 64 ahead keeps many misses in flight. On AMD Zen (32 MB
// of shared last-level cache): 1.1x faster on 12 MB of counts, 1.2x on 80 MB
// of sums, but 1.1x to 1.15x slower on 10^5 and 10^6 groups' sums (up to
// 8 MB), side by side. On Intel Ice Lake, whose last-level cache answers
// later, they pay sooner: 1.15x to 1.2x faster on 10^6 groups' sums (8 MB),
// 1.1x on 4 MB, none on 2 MB.
//
// The scatter pass can also put each group's sum and sum of squares side by
// side in the caller's arrays for the length of the pass (pair_in_place):
// on Ice Lake 1.3x faster from 2^18 groups (2 MiB of cells, past a core's
// second-level cache) with 8 or more items per group, 1.1x on 1.6 * 10^5,
// 0.85x to 1.1x on 4 * 10^4 to 1.3 * 10^5 (0.7x on 10^4);
// on AMD Zen 3 scalar pairs measured 1.1x slower, so they stay off there.
struct CoreTuning {
  std::size_t prefetch_min_bytes;
  bool pair_in_place;
  bool sums_in_registers;
};

inline CoreTuning core_tuning(Vendor vendor) {
  if (vendor == Vendor::intel) return {std::size_t{4} << 20, true, false};
  return {std::size_t{10} << 20, false, true};
}

constexpr int kPrefetchAhead = 64;

// Whether a pass over k groups' cells of cell_bytes each prefetches.
inline bool prefetch_cells(int k, std::size_t cell_bytes, const CoreTuning &tune) {
  return static_cast<std::size_t>(k) * cell_bytes >= tune.prefetch_min_bytes;
}

// Counting pass. Returns true when every label lies in 1..k.

constexpr int kHistogramMaxK = 256;
constexpr int kCountSpan = 64;

inline bool count_groups(const int *labels, int k, int m, int *counts, const CoreTuning &tune) {
  // Histograms only for more items than groups: zeroing and summing four of
  // K + 1 slots cost more than counting fewer items straight into the cells
  // (counts alone, 8 to 200 items over 50 or 256 groups: 1.2x-6.9x faster
  // below the line, the same above it).
  if (k <= kHistogramMaxK && m > k) {
    // Four histograms, filled in turn, so that a run of one label is four
    // independent chains of increments instead of one; the last slot of each
    // counts labels out of range.
    std::uint32_t h[4][kHistogramMaxK + 1];
    for (int q = 0; q < 4; ++q)
      for (int g = 0; g <= k; ++g) h[q][g] = 0;
    int i = 0;
    for (; i + 4 <= m; i += 4) {
      ++h[0][bucket_of(labels[i], k)];
      ++h[1][bucket_of(labels[i + 1], k)];
      ++h[2][bucket_of(labels[i + 2], k)];
      ++h[3][bucket_of(labels[i + 3], k)];
    }
    for (; i < m; ++i) ++h[0][bucket_of(labels[i], k)];
    for (int g = 0; g < k; ++g)
      counts[g] = wrap_add(counts[g], h[0][g] + h[1][g] + h[2][g] + h[3][g]);
    return h[0][k] + h[1][k] + h[2][k] + h[3][k] == 0;
  }
  bool all_in = true;
  const bool prefetch = prefetch_cells(k, sizeof(int), tune);
  int i = 0;
  if (!prefetch) {
    // Spans of labels checked at once (the largest label - 1, unsigned, is
    // below k), then counted without a branch each. Counts alone on Zen 3,
    // side by side with the plain loop (which checks nothing): 10^6 groups
    // 0.92x -> 1.07x-1.13x, 1,000 groups 0.69x -> 1.4x.
    for (; i <= m - kCountSpan; i += kCountSpan) {
      std::uint32_t top = 0;
      for (int t = 0; t < kCountSpan; ++t) {
        const std::uint32_t b = static_cast<std::uint32_t>(labels[i + t]) - 1u;
        top = b > top ? b : top;
      }
      if (top >= static_cast<std::uint32_t>(k)) break;
      for (int t = 0; t < kCountSpan; ++t) {
        int &c = counts[labels[i + t] - 1];
        c = wrap_add(c, 1u);
      }
    }
  }
  for (; i < m; ++i) {
    if (prefetch && i + kPrefetchAhead < m) {
      const int ahead = labels[i + kPrefetchAhead];
      prefetch_l2(counts + (in_groups(ahead, k) ? ahead - 1 : 0));
    }
    const int l = labels[i];
    if (in_groups(l, k))
      counts[l - 1] = wrap_add(counts[l - 1], 1u);
    else
      all_in = false;
  }
  return all_in;
}

// ---------------------------------------------------------------------------
// Finalisation, cell by cell: the mean, then the variance where n > 1.

inline void finalize_cell(int count, float *mean_cell, float *var_cell) {
  const float mean = *mean_cell / static_cast<float>(count);
  *mean_cell = mean;
  if (count > 1) {
    const double dn = count;
    const double dm = mean;
    const double f = 1.0 / (dn - 1.0);
    *var_cell = static_cast<float>(f * (static_cast<double>(*var_cell) - (dm * dm) * dn));
  }
}

// One variable's cells one by one. Out of line: inlined into the caller's
// dispatch, the same loop measured 1.25x slower on calls of 8 to 20 items.
[[gnu::noinline]] inline void finalize_one_by_one(int k, const int *counts, float *means,
                                                  float *vars) {
  for (int g = 0; g < k; ++g) finalize_cell(counts[g], means + g, vars + g);
}

// Lanes are groups: V::W cells of one variable at a time, the rest one by one.
template <class V>
void finalize(int k, int n, const int *counts, float *means, float *vars) {
  for (int j = 0; j < n; ++j) {
    float *mj = means + static_cast<ptrdiff_t>(j) * k;
    float *vj = vars + static_cast<ptrdiff_t>(j) * k;
    int g = 0;
    for (; g + V::W <= k; g += V::W) V::finalize_cells(counts + g, mj + g, vj + g);
    // The groups past the last full vector in narrower ones: one by one,
    // 12 groups took twice as long as in three vectors of four.
#if defined(__AVX2__)
    if constexpr (V::W > 8) {
      if (g + 8 <= k) {
        Vec256::finalize_cells(counts + g, mj + g, vj + g);
        g += 8;
      }
    }
#endif
    if constexpr (V::W > 4) {
      if (g + 4 <= k) {
        Vec128::finalize_cells(counts + g, mj + g, vj + g);
        g += 4;
      }
    }
    for (; g < k; ++g) finalize_cell(counts[g], mj + g, vj + g);
  }
}

// ---------------------------------------------------------------------------
// select: lanes are groups, NV vectors of L::W lanes cover K <= NV * L::W.
// Up to kSelectVarsPerPass(NV) variables share a pass over the items, so
// that their chains (one add per item each) run side by side instead of
// one after the other; the first pass counts the items too, so labels are
// read once when N fits one pass.

template <int NV>
constexpr int kSelectVarsPerPass = NV == 1 ? 3 : 2;  // sums held in registers

// Inlined, like select_pass: called out of line they cost small calls
// (64 items) 4% to 6%.
template <class L, int NV, int NVAR, bool Count>
[[gnu::always_inline]] inline void select_items(const float *const *xs, const int *labels, int m,
                                                const typename L::I *ids, typename L::F (*s)[NV],
                                                typename L::F (*q)[NV], typename L::I *cnt) {
  for (int i = 0; i < m; ++i) {
    const typename L::I lb = L::set1i(labels[i]);
    typename L::Mask mask[NV];
    for (int v = 0; v < NV; ++v) {
      mask[v] = L::eq(lb, ids[v]);
      if (Count) cnt[v] = L::count(cnt[v], mask[v]);
    }
    for (int j = 0; j < NVAR; ++j) {
      const float value = xs[j][i];
      const typename L::F vb = L::set1(value), qb = L::set1(value * value);
      for (int v = 0; v < NV; ++v) {
        s[j][v] = L::add_masked(s[j][v], mask[v], vb);
        q[j][v] = L::add_masked(q[j][v], mask[v], qb);
      }
    }
  }
}

// Variables j0 .. j0 + NVAR - 1 in one pass.
template <class L, int NV, int NVAR>
[[gnu::always_inline]] inline void select_pass(const float *x, const int *labels, int k, int m,
                                               int j0, float *means, float *vars,
                                               const typename L::I *ids, typename L::I *cnt) {
  using F = typename L::F;
  constexpr int W = L::W;
  alignas(64) float out_s[NV * W], out_q[NV * W];
  const float *xs[NVAR];
  F s[NVAR][NV], q[NVAR][NV];
  for (int j = 0; j < NVAR; ++j) {
    xs[j] = x + static_cast<ptrdiff_t>(j0 + j) * m;
    const float *mj = means + static_cast<ptrdiff_t>(j0 + j) * k;
    const float *vj = vars + static_cast<ptrdiff_t>(j0 + j) * k;
    for (int v = 0; v < NV; ++v) {
      const int lanes = min_int(W, k - v * W);
      s[j][v] = lanes > 0 ? L::load_first(mj + v * W, lanes) : L::set1(0.0f);
      q[j][v] = lanes > 0 ? L::load_first(vj + v * W, lanes) : L::set1(0.0f);
    }
  }
  if (j0 == 0)
    select_items<L, NV, NVAR, true>(xs, labels, m, ids, s, q, cnt);
  else
    select_items<L, NV, NVAR, false>(xs, labels, m, ids, s, q, cnt);
  for (int j = 0; j < NVAR; ++j) {
    for (int v = 0; v < NV; ++v) {
      L::store(out_s + v * W, s[j][v]);
      L::store(out_q + v * W, q[j][v]);
    }
    float *mj = means + static_cast<ptrdiff_t>(j0 + j) * k;
    float *vj = vars + static_cast<ptrdiff_t>(j0 + j) * k;
    for (int g = 0; g < k; ++g) {
      mj[g] = out_s[g];
      vj[g] = out_q[g];
    }
  }
}

template <class L, int NV>
void select_strategy(const float *x, const int *labels, int k, int n, int m, float *means,
                     float *vars, int *counts) {
  using I = typename L::I;
  constexpr int W = L::W;
  constexpr int per_pass = kSelectVarsPerPass<NV>;
  alignas(64) int lane_count[NV * W];
  // Vectors built in registers, not loaded from scalars just stored: small
  // calls would wait on the failed store-to-load forwarding.
  I ids[NV], cnt[NV];
  for (int v = 0; v < NV; ++v) {
    ids[v] = L::iota(v * W + 1);
    cnt[v] = L::zeroi();
  }
  for (int j0 = 0; j0 < n; j0 += per_pass) {
    const int nvar = min_int(per_pass, n - j0);
    if constexpr (per_pass == 3) {
      if (nvar == 3) {
        select_pass<L, NV, 3>(x, labels, k, m, j0, means, vars, ids, cnt);
        continue;
      }
    }
    if (nvar == 2)
      select_pass<L, NV, 2>(x, labels, k, m, j0, means, vars, ids, cnt);
    else
      select_pass<L, NV, 1>(x, labels, k, m, j0, means, vars, ids, cnt);
  }
  for (int v = 0; v < NV; ++v) L::storei(lane_count + v * W, cnt[v]);
  for (int g = 0; g < k; ++g)
    counts[g] = wrap_add(counts[g], static_cast<std::uint32_t>(lane_count[g]));
}

// Where lanes are variables: one group's sums of a block of nv variables,
// finalised (every lane shares the group's count) and written to the cells,
// the first at mean0 and var0, the next k further on.
template <class V>
inline void finalize_lanes(typename V::F s, typename V::F q, int count, float *mean0, float *var0,
                           int k, int nv, float *lane) {
  s = V::div(s, V::set1(static_cast<float>(count)));
  if (count > 1) {
    const double dn = count;
    q = V::variance(q, s, dn, 1.0 / (dn - 1.0));
  }
  V::store(lane, s);
  for (int l = 0; l < nv; ++l) mean0[static_cast<ptrdiff_t>(l) * k] = lane[l];
  V::store(lane, q);
  for (int l = 0; l < nv; ++l) var0[static_cast<ptrdiff_t>(l) * k] = lane[l];
}

// The tile strategy loads the items of W rows W at a time. A load that
// spans two cache lines costs two, and on rows offset from the vector width
// half the loads do: genes (200 items, rows 16 bytes off) took 1.2x to 1.3x
// as long as on rows 32 bytes aligned, side by side. Where every row has
// the same offset (M a multiple of W), the items up to the first aligned
// one are taken apart, like the tail, and the W-item loads that follow never
// span two lines: 0.81x to 0.84x the time on genes with rows 16 or 48 bytes
// off, within 1.02x of before on aligned rows. (The direct strategy's long
// rows gained nothing from it.)
template <class V>
inline int head_items(const float *x, int m) {
  constexpr std::uintptr_t bytes = V::W * sizeof(float);
  const std::uintptr_t off = reinterpret_cast<std::uintptr_t>(x) % bytes;
  if (m % V::W != 0 || off % sizeof(float) != 0 || off == 0) return 0;
  return min_int(m, static_cast<int>((bytes - off) / sizeof(float)));
}

// ---------------------------------------------------------------------------
// tile: lanes are variables.

constexpr int kTileItems = 256;  // at most this many items
constexpr int kTileMaxK = 32;
constexpr int kTileAhead = 2;  // blocks

// Bytes to fetch into the second-level cache ahead of use, a line or two at
// a time between pieces of work, so that the requests stay spread over the
// whole block instead of coming in bursts.
struct Ahead {
  const char *base = nullptr;
  std::size_t bytes = 0, off = 0;
  void fetch(int lines) {
    for (; lines > 0 && off < bytes; --lines) {
      prefetch_l2(base + off);
      off += 64;
      // The range's last line, where it starts mid-line.
      if (off >= bytes) prefetch_l2(base + bytes - 1);
    }
  }
};

// The rows of the block of W variables from j0, nv of them, and each lane's
// first cell: lanes past the last variable repeat it, and their results are
// dropped.
template <int W>
inline void block_rows(const float *x, int j0, int nv, int m, int k, const float **rows,
                       int *cell_index) {
  for (int l = 0; l < W; ++l) {
    rows[l] = x + static_cast<ptrdiff_t>(j0 + min_int(l, nv - 1)) * m;
    cell_index[l] = min_int(l, nv - 1) * k;
  }
}

// The block of W variables blocks_ahead blocks after the one at j0, to
// fetch while that one is worked on: empty past the last variable.
template <int W>
inline Ahead block_ahead(const float *x, int j0, int n, int m, int blocks_ahead = kTileAhead) {
  Ahead ahead;
  if (n - j0 > blocks_ahead * W) {
    const int ja = j0 + blocks_ahead * W;
    ahead.base = reinterpret_cast<const char *>(x + static_cast<ptrdiff_t>(ja) * m);
    ahead.bytes = static_cast<std::size_t>(min_int(W, n - ja)) * static_cast<std::size_t>(m) *
                  sizeof(float);
  }
  return ahead;
}

// Sums one group's run of transposed items onto its running sums.
template <class V>
inline void sum_run(const float *p, const float *e, float *acc_s, float *acc_q) {
  using F = typename V::F;
  F s = V::load(acc_s), q = V::load(acc_q);
  for (; p != e; p += V::W) {
    const F v = V::load(p);
    s = V::add(s, v);
    q = V::add(q, V::mul(v, v));
  }
  V::store(acc_s, s);
  V::store(acc_q, q);
}

// Two groups' runs side by side: four independent chains in flight.
template <class V>
inline void sum_two_runs(const float *pa, const float *ea, const float *pb, const float *eb,
                         float *acc_a_s, float *acc_a_q, float *acc_b_s, float *acc_b_q,
                         Ahead &ahead) {
  using F = typename V::F;
  F as = V::load(acc_a_s), aq = V::load(acc_a_q);
  F bs = V::load(acc_b_s), bq = V::load(acc_b_q);
  for (; pa != ea && pb != eb; pa += V::W, pb += V::W) {
    ahead.fetch(1);
    const F va = V::load(pa), vb = V::load(pb);
    as = V::add(as, va);
    aq = V::add(aq, V::mul(va, va));
    bs = V::add(bs, vb);
    bq = V::add(bq, V::mul(vb, vb));
  }
  V::store(acc_a_s, as);
  V::store(acc_a_q, aq);
  V::store(acc_b_s, bs);
  V::store(acc_b_q, bq);
  sum_run<V>(pa, ea, acc_a_s, acc_a_q);
  sum_run<V>(pb, eb, acc_b_s, acc_b_q);
}

// Fewer than W items of W rows, from rows[l] on, into their slots.
template <class V>
inline void tile_partial(const float *const *rows, int count, const unsigned short *slot,
                         float *scratch) {
  typename V::F r[V::W];
  for (int l = 0; l < V::W; ++l) r[l] = V::load_first(rows[l], count);
  V::transpose(r);
  for (int q = 0; q < count; ++q) V::store(scratch + slot[q] * V::W, r[q]);
}

// Blocks of W variables over all m <= kTileItems items: the items are
// sorted by label once for all variables, and each block is summed and
// finalised in scratch and registers, then written once.
template <class V>
void tile_strategy(const float *x, const int *labels, int k, int n, int m, float *means,
                   float *vars, const int *counts) {
  using F = typename V::F;
  constexpr int W = V::W;
  // 16 KiB of transposed items for 16 lanes, 4 KiB of running sums.
  alignas(64) float scratch[kTileItems * W];
  alignas(64) float acc_s[kTileMaxK * W], acc_q[kTileMaxK * W];
  alignas(64) float lane[W];
  alignas(64) int cell_index[W];
  unsigned short slot[kTileItems];
  unsigned char bucket[kTileItems];
  int start[kTileMaxK + 2], fill[kTileMaxK + 1];

  if (m == 0) {
    finalize<V>(k, n, counts, means, vars);
    return;
  }

  // Stable counting sort of the items by label: slot[i] is where item i
  // goes; group g occupies slots start[g] to start[g + 1] - 1, and items out
  // of range go after the last group, never to be read.
  for (int g = 0; g <= k; ++g) fill[g] = 0;
  for (int i = 0; i < m; ++i) {
    const std::uint32_t b = bucket_of(labels[i], k);
    bucket[i] = static_cast<unsigned char>(b);
    ++fill[b];
  }
  start[0] = 0;
  for (int g = 0; g <= k; ++g) {
    start[g + 1] = start[g] + fill[g];
    fill[g] = start[g];
  }
  for (int i = 0; i < m; ++i) slot[i] = static_cast<unsigned short>(fill[bucket[i]]++);

  const int head = head_items<V>(x, m);
  const int tiles = (m - head) / W;
  // The block kTileAhead blocks on is fetched into the second-level cache
  // while this one is worked on, in address order, a line or a few at a
  // time: the rows of a block are adjacent, so it is one range. Many short
  // rows read side by side defeat the hardware prefetcher (measured: row by
  // row prefetching stayed 1.7x a sequential read, in address order 1.35x),
  // and all of a block's lines at once measured 1.2x slower than spread.
  // From 128 items on, half the lines of a block are fetched during the
  // transposes and the rest while the runs are summed: side by side,
  // 1.05-1.1x faster on 200 and 256 items than all during the transposes,
  // which stayed 1.04x faster on 50 and 100 items, where the runs are
  // short. At most 16 KiB of block: the line count fits an int.
  const int block_lines = W * m * static_cast<int>(sizeof(float)) / 64 + 2;
  const int tile_lines = m >= 128 ? block_lines / 2 : block_lines;
  const int lines_per_tile = tiles > 0 ? (tile_lines + tiles - 1) / tiles : 0;

  for (int j0 = 0; j0 < n; j0 += W) {
    const int nv = min_int(W, n - j0);
    const float *rows[W];
    block_rows<W>(x, j0, nv, m, k, rows, cell_index);
    // The running sums start from the cells, lane l from variable j0 + l.
    const ptrdiff_t block_cells = static_cast<ptrdiff_t>(j0) * k;
    for (int g = 0; g < k; ++g) {
      V::store(acc_s + g * W, V::gather(means + block_cells + g, cell_index));
      V::store(acc_q + g * W, V::gather(vars + block_cells + g, cell_index));
    }

    Ahead ahead = block_ahead<W>(x, j0, n, m);

    if (head > 0) {
      tile_partial<V>(rows, head, slot, scratch);
      for (int l = 0; l < W; ++l) rows[l] += head;
    }
    const unsigned short *slot_from = slot + head;
    for (int t = 0; t < tiles; ++t) {
      const int i = t * W;
      F r[W];
      for (int l = 0; l < W; ++l) r[l] = V::loadu(rows[l] + i);
      ahead.fetch(lines_per_tile);
      V::transpose(r);
      for (int q = 0; q < W; ++q) V::store(scratch + slot_from[i + q] * W, r[q]);
    }
    if (head + tiles * W < m) {
      const int i = tiles * W;
      const float *rest[W];
      for (int l = 0; l < W; ++l) rest[l] = rows[l] + i;
      tile_partial<V>(rest, m - head - i, slot_from + i, scratch);
    }

    // Each group's run in item order, two groups at a time, fetching the
    // rest of the block ahead where the runs are long enough.
    Ahead none;
    Ahead &during_runs = tile_lines < block_lines ? ahead : none;
    int g = 0;
    for (; g + 1 < k; g += 2)
      sum_two_runs<V>(scratch + start[g] * W, scratch + start[g + 1] * W,
                      scratch + start[g + 1] * W, scratch + start[g + 2] * W, acc_s + g * W,
                      acc_q + g * W, acc_s + (g + 1) * W, acc_q + (g + 1) * W, during_runs);
    if (g < k)
      sum_run<V>(scratch + start[g] * W, scratch + start[g + 1] * W, acc_s + g * W,
                 acc_q + g * W);
    ahead.fetch(block_lines);  // what the runs left

    for (g = 0; g < k; ++g)
      finalize_lanes<V>(V::load(acc_s + g * W), V::load(acc_q + g * W), counts[g],
                        means + block_cells + g, vars + block_cells + g, k, nv, lane);
  }
}

// The narrowest vectors that hold all n variables, up to Wide: wider ones
// would only carry copies of the last variable.
template <class Wide>
void tile_by_width(const float *x, const int *labels, int k, int n, int m, float *means,
                   float *vars, const int *counts) {
  if (Wide::W > 4 && n <= 4) {
    tile_strategy<Vec128>(x, labels, k, n, m, means, vars, counts);
    return;
  }
#if defined(__AVX2__)
  if (Wide::W > 8 && n <= 8) {
    tile_strategy<Vec256>(x, labels, k, n, m, means, vars, counts);
    return;
  }
#endif
  tile_strategy<Wide>(x, labels, k, n, m, means, vars, counts);
}

// ---------------------------------------------------------------------------
// registers (N >= 4, K <= 4, M <= kTileItems; 4 or 8 lanes; chosen for
// AMD's cores): lanes are variables, as in the tile strategy, but each
// transposed item goes straight onto its group's sums, all of which stay in
// registers for the whole block, chosen by a branch on the item's label.
// Every block of variables shares the labels, so the branches repeat block
// after block and the predictor learns them. No sort, no scratch to store
// and reload. Side by side on Zen 3 against the tile strategy, 100,000
// variables of 200 items, AVX2: 4 random groups 0.85x-0.92x the time
// (1.26x-1.33x the bandwidth floor), sorted labels 0.89x, 2 groups 0.83x,
// 1 group 0.73x; 256 items 0.77x-0.81x, 100 items 0.86x-0.95x, 50 items
// 0.97x; SSE2 0.84x-0.86x; calls whose data stay in the caches (4 to 33
// variables, 9 to 256 items) 1.2x-2.5x faster. Not measured on Intel's
// cores, which keep the tile strategy. Where the labels come in long runs,
// only the current group's sums stay in registers (RunSums, below).

constexpr int kRegistersMaxK = 4;

// The sums of up to four groups, each a separate variable so that the
// compiler keeps them in registers.
template <class V>
struct GroupSums {
  typename V::F s0, s1, s2, s3, q0, q1, q2, q3;
};

// v onto group b's sums; labels out of range (b = kRegistersMaxK) add nothing.
template <class V>
[[gnu::always_inline]] inline void add_to_group(unsigned b, typename V::F v, GroupSums<V> &a) {
  switch (b) {
    case 0: a.s0 = V::add(a.s0, v); a.q0 = V::add(a.q0, V::mul(v, v)); break;
    case 1: a.s1 = V::add(a.s1, v); a.q1 = V::add(a.q1, V::mul(v, v)); break;
    case 2: a.s2 = V::add(a.s2, v); a.q2 = V::add(a.q2, V::mul(v, v)); break;
    case 3: a.s3 = V::add(a.s3, v); a.q3 = V::add(a.q3, V::mul(v, v)); break;
    default: break;
  }
}

// For labels in long runs: only the current group's sums in registers, every
// group's in memory, swapped where the label changes (a branch that the
// runs make rare). Eight lanes' sums of four groups would not all fit the
// registers on SSE2, and the compiler's choice of which to keep on the
// stack would make a run of such a group wait on memory at every add.
// Slot kRegistersMaxK takes labels out of range and is never read back.
template <class V>
struct RunSums {
  typename V::F s, q;  // the current group's
  unsigned current;
  typename V::F sums[kRegistersMaxK + 1], squares[kRegistersMaxK + 1];
};

template <class V>
[[gnu::always_inline]] inline void add_to_group(unsigned b, typename V::F v, RunSums<V> &a) {
  if (b != a.current) {
    a.sums[a.current] = a.s;
    a.squares[a.current] = a.q;
    a.current = b;
    a.s = a.sums[b];
    a.q = a.squares[b];
  }
  a.s = V::add(a.s, v);
  a.q = V::add(a.q, V::mul(v, v));
}

// Items i to i + 3 of the block's rows, one vector per item.
[[gnu::always_inline]] inline void load_quad(const float *const *rows, int i, Vec128::F *v) {
  for (int l = 0; l < 4; ++l) v[l] = Vec128::loadu(rows[l] + i);
  Vec128::transpose(v);
}
// Four items of rows 0-3 (lo) and of rows 4-7 (hi) to one vector per item,
// rows 0-3 in its low half.
[[gnu::always_inline]] inline void transpose_halves(__m128 *lo, __m128 *hi, Vec128x2::F *v) {
  Vec128::transpose(lo);
  Vec128::transpose(hi);
  for (int t = 0; t < 4; ++t) v[t] = {lo[t], hi[t]};
}
[[gnu::always_inline]] inline void load_quad(const float *const *rows, int i, Vec128x2::F *v) {
  __m128 lo[4], hi[4];
  for (int l = 0; l < 4; ++l) {
    lo[l] = Vec128::loadu(rows[l] + i);
    hi[l] = Vec128::loadu(rows[l + 4] + i);
  }
  transpose_halves(lo, hi, v);
}
#if defined(__AVX2__)
// The low halves of rows l and l + 4 side by side, so that one in-lane 4x4
// transpose gives each item's 8 values: 4 vectors of items and 8 of sums
// fit the registers, where an 8x8 transpose spilled.
[[gnu::always_inline]] inline void load_quad(const float *const *rows, int i, Vec256::F *v) {
  __m256 h[4];
  for (int l = 0; l < 4; ++l)
    h[l] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(rows[l] + i)),
                                _mm_loadu_ps(rows[l + 4] + i), 1);
  const __m256 t0 = _mm256_unpacklo_ps(h[0], h[1]), t1 = _mm256_unpackhi_ps(h[0], h[1]);
  const __m256 t2 = _mm256_unpacklo_ps(h[2], h[3]), t3 = _mm256_unpackhi_ps(h[2], h[3]);
  v[0] = _mm256_shuffle_ps(t0, t2, 0x44);
  v[1] = _mm256_shuffle_ps(t0, t2, 0xee);
  v[2] = _mm256_shuffle_ps(t1, t3, 0x44);
  v[3] = _mm256_shuffle_ps(t1, t3, 0xee);
}
#endif

// The head (fewer items than one row load takes) or the tail (fewer than
// four) of the block's rows, from rows[l] + i on, onto their groups' sums.
template <class V, class Sums>
[[gnu::always_inline]] inline void registers_partial(const float *const *rows, int i, int count,
                                                     const unsigned char *group, Sums &a) {
  typename V::F r[V::W];
  if constexpr (std::is_same<V, Vec128x2>::value) {
    __m128 lo[4], hi[4];
    for (int l = 0; l < 4; ++l) {
      lo[l] = Vec128::load_first(rows[l] + i, count);
      hi[l] = Vec128::load_first(rows[l + 4] + i, count);
    }
    transpose_halves(lo, hi, r);
  } else {
    for (int l = 0; l < V::W; ++l) r[l] = V::load_first(rows[l] + i, count);
    V::transpose(r);
  }
  for (int t = 0; t < count; ++t) add_to_group<V>(group[i + t], r[t], a);
}

// The vector that one load from a row fills: V itself, or its halves.
template <class V>
struct RowLoad {
  using type = V;
};
template <>
struct RowLoad<Vec128x2> {
  using type = Vec128;
};

// Runs: the sums as RunSums, else as GroupSums.
template <class V, bool Runs = false>
void registers_strategy(const float *x, const int *labels, int k, int n, int m, float *means,
                        float *vars, const int *counts) {
  using F = typename V::F;
  constexpr int W = V::W;
  alignas(64) float lane[W];
  alignas(64) int cell_index[W];
  unsigned char group[kTileItems];
  if (m == 0) {
    finalize<typename RowLoad<V>::type>(k, n, counts, means, vars);
    return;
  }
  for (int i = 0; i < m; ++i)
    group[i] = static_cast<unsigned char>(in_groups(labels[i], k) ? labels[i] - 1 : kRegistersMaxK);

  // Items four at a time, from the first aligned one where every row has
  // the same alignment; the few before it and after the last four alone.
  const int head = head_items<typename RowLoad<V>::type>(x, m);
  const int quads = (m - head) / 4;
  const int tail = m - head - 4 * quads;
  // A block ahead is fetched into the second-level cache while this one is
  // worked on, as in the tile strategy. On 4 lanes, the block two on, as
  // many lines every quad as cover it in the first half of the quads; on 8,
  // the block about 6 KB on (the next one for 200 items or more), its lines
  // spread evenly over all the quads, one at a time. Side by side on Zen 3,
  // genes: on 8 lanes 0.81x-0.88x the time of the 4-lane schedule (1.22x-
  // 1.29x the bandwidth floor against 1.39x-1.52x; 50 and 100 items gained
  // less, and most with 2 to 4 blocks ahead), where on 4 lanes the 8-lane
  // one took 1.04x-1.10x as long.
  const int block_bytes = W * m * static_cast<int>(sizeof(float));
  const int blocks_ahead = W == 4 ? 2 : (6400 + block_bytes - 1) / block_bytes;
  const int block_lines = block_bytes / 64 + 2;
  const int lines_per_quad = quads > 0 ? (block_lines + quads - 1) / quads : 0;

  for (int j0 = 0; j0 < n; j0 += W) {
    const int nv = min_int(W, n - j0);
    const float *rows[W];
    block_rows<W>(x, j0, nv, m, k, rows, cell_index);
    const ptrdiff_t block_cells = static_cast<ptrdiff_t>(j0) * k;
    // The running sums start from the cells of the groups there are (none
    // where K is 0); the others are never added to or written.
    const auto cells = [&](const float *base, int g) {
      return g < k ? V::gather(base + block_cells + g, cell_index) : V::set1(0.0f);
    };
    std::conditional_t<Runs, RunSums<V>, GroupSums<V>> a;
    if constexpr (Runs) {
      for (int g = 0; g < kRegistersMaxK; ++g) {
        a.sums[g] = cells(means, g);
        a.squares[g] = cells(vars, g);
      }
      a.sums[kRegistersMaxK] = a.squares[kRegistersMaxK] = V::set1(0.0f);
      a.current = kRegistersMaxK;
      a.s = a.q = V::set1(0.0f);
    } else {
      a.s0 = cells(means, 0);
      a.q0 = cells(vars, 0);
      a.s1 = cells(means, 1);
      a.q1 = cells(vars, 1);
      a.s2 = cells(means, 2);
      a.q2 = cells(vars, 2);
      a.s3 = cells(means, 3);
      a.q3 = cells(vars, 3);
    }
    Ahead ahead = block_ahead<W>(x, j0, n, m, blocks_ahead);
    int share = 0;  // block_lines per quad, in lines of 1 / quads

    if (head > 0) registers_partial<V>(rows, 0, head, group, a);
    for (int t = 0; t < quads; ++t) {
      const int i = head + 4 * t;
      F v[4];
      load_quad(rows, i, v);
      if constexpr (W == 4) {
        ahead.fetch(lines_per_quad);
      } else {
        for (share += block_lines; share >= quads; share -= quads) ahead.fetch(1);
      }
      for (int q = 0; q < 4; ++q) add_to_group<V>(group[i + q], v[q], a);
    }
    if (tail > 0) registers_partial<V>(rows, m - tail, tail, group, a);
    ahead.fetch(block_lines);  // what the quads left

    F sums[kRegistersMaxK], squares[kRegistersMaxK];
    if constexpr (Runs) {
      a.sums[a.current] = a.s;
      a.squares[a.current] = a.q;
      for (int g = 0; g < kRegistersMaxK; ++g) {
        sums[g] = a.sums[g];
        squares[g] = a.squares[g];
      }
    } else {
      sums[0] = a.s0, sums[1] = a.s1, sums[2] = a.s2, sums[3] = a.s3;
      squares[0] = a.q0, squares[1] = a.q1, squares[2] = a.q2, squares[3] = a.q3;
    }
    for (int g = 0; g < k; ++g)
      finalize_lanes<V>(sums[g], squares[g], counts[g], means + block_cells + g,
                        vars + block_cells + g, k, nv, lane);
  }
}

// How often the labels repeat their predecessor's. Few repeats (at most
// 30% of the items): on SSE2, eight variables' sums of four groups are 16
// registers, all there are, so some live on the stack, and a run of items of
// one such group waits on each add's trip through memory; side by side on
// Zen 3, 100,000 variables of 200 items, eight lanes against four: random
// labels over 4 groups (25% repeats) 0.84x-0.86x the time, over 3 (33%)
// 0.95x, over 2 (50%) 1.03x; sorted labels 1.44x. Long runs (a change of
// label at most every 8 items) take RunSums instead. Against the registers
// strategy before it, sorted labels over 4 groups: SSE2 (eight lanes
// against four) 0.80x-0.91x for 50 to 256 items, 0.81x-0.94x for 5 to 2,000
// variables in the caches, over 2 groups 0.85x, one group 0.79x; AVX2
// 0.95x-0.98x, 0.89x-0.93x in the caches, one group 0.88x. RunSums on
// random labels over 2 groups (not long runs) took 1.25x (SSE2) and 1.13x
// (AVX2) as long.
struct LabelRepeats {
  bool few, long_runs;
};

inline LabelRepeats label_repeats(const int *labels, int m) {
  int repeats = 0;
  for (int i = 1; i < m; ++i) repeats += labels[i] == labels[i - 1];
  const int changes = m > 0 ? m - 1 - repeats : 0;
  return {10 * repeats <= 3 * m, 8 * changes <= m};
}

// The registers strategy on the narrowest of 4 or 8 lanes that holds all n
// variables; false where Wide is wider (no AVX-512 version, unmeasured).
// On SSE2, eight lanes in two halves where the labels seldom repeat or come
// in long runs, the blocks of eight first and a last block of at most four
// variables on four lanes: with 4 random groups and 200 items, 0.82x-0.87x
// the time of four lanes for 100,000 variables of 50 to 256 items,
// 0.86x-0.93x for 5 to 33 variables in the caches; 12 variables took 1.12x
// as long on eight lanes alone, 1.03x (within noise) split.
template <class Wide>
bool registers_by_width(const float *x, const int *labels, int k, int n, int m, float *means,
                        float *vars, const int *counts) {
  if constexpr (Wide::W == 4) {
    // Four variables or fewer stay on four lanes without a look at the labels.
    const LabelRepeats repeats = n > 4 ? label_repeats(labels, m) : LabelRepeats{false, false};
    int in_pairs = 0;  // variables on eight lanes
    if (repeats.few || repeats.long_runs) in_pairs = n % 8 > 4 ? n : n - n % 8;
    if (in_pairs > 0 && repeats.long_runs)
      registers_strategy<Vec128x2, true>(x, labels, k, in_pairs, m, means, vars, counts);
    else if (in_pairs > 0)
      registers_strategy<Vec128x2>(x, labels, k, in_pairs, m, means, vars, counts);
    if (in_pairs < n)
      registers_strategy<Vec128>(x + static_cast<ptrdiff_t>(in_pairs) * m, labels, k,
                                 n - in_pairs, m, means + static_cast<ptrdiff_t>(in_pairs) * k,
                                 vars + static_cast<ptrdiff_t>(in_pairs) * k, counts);
    return true;
  }
#if defined(__AVX2__)
  if constexpr (Wide::W == 8) {
    if (n <= 4)
      registers_strategy<Vec128>(x, labels, k, n, m, means, vars, counts);
    else if (label_repeats(labels, m).long_runs)
      registers_strategy<Vec256, true>(x, labels, k, n, m, means, vars, counts);
    else
      registers_strategy<Vec256>(x, labels, k, n, m, means, vars, counts);
    return true;
  }
#endif
  return false;
}

// ---------------------------------------------------------------------------
// direct: lanes are variables, for more items or groups than the tile
// strategy takes.
// Each transposed item is added straight onto its group's running sums, kept
// in stack scratch for the whole pass over a block of W variables; items are
// taken in order, so every cell still sees its values in item order. With
// tens to hundreds of groups a chunk holds only a few items per group, which
// would leave the tile strategy loading and storing every group's sums for
// two or three adds.

constexpr int kDirectBytes = 28 * 1024;  // running sums, within 32 KiB of stack

// The most groups whose sums (and a slot for labels out of range) fit.
template <class V>
constexpr int direct_max_k() {
  return kDirectBytes / static_cast<int>(2 * V::W * sizeof(float)) - 1;
}

// Kept out of line so that its scratch never shares a frame with another
// strategy's.
template <class V>
[[gnu::noinline]] void direct_strategy(const float *x, const int *labels, int k, int n, int m, float *means,
                     float *vars, const int *counts) {
  using F = typename V::F;
  constexpr int W = V::W;
  // Group g's sums at acc + 2Wg, its sums of squares W further; group k
  // takes the items out of range and is never read back.
  alignas(64) float acc[kDirectBytes / sizeof(float)];
  alignas(64) float lane[W];
  alignas(64) int cell_index[W];

  for (int j0 = 0; j0 < n; j0 += W) {
    const int nv = min_int(W, n - j0);
    const float *rows[W];
    block_rows<W>(x, j0, nv, m, k, rows, cell_index);
    const ptrdiff_t block_cells = static_cast<ptrdiff_t>(j0) * k;
    for (int g = 0; g < k; ++g) {
      V::store(acc + 2 * W * g, V::gather(means + block_cells + g, cell_index));
      V::store(acc + 2 * W * g + W, V::gather(vars + block_cells + g, cell_index));
    }
    V::store(acc + 2 * W * k, V::set1(0.0f));
    V::store(acc + 2 * W * k + W, V::set1(0.0f));

    int i = 0;
    for (; i + W <= m; i += W) {
      F r[W];
      for (int l = 0; l < W; ++l) r[l] = V::loadu(rows[l] + i);
      V::transpose(r);
      // W items of one group (runs of a label) are summed in registers, in
      // the same order: each item's sums would otherwise wait for the
      // previous item's store.
      int same = 1;
      while (same < W && labels[i + same] == labels[i]) ++same;
      if (same == W) {
        float *a = acc + 2 * W * static_cast<int>(bucket_of(labels[i], k));
        F sum = V::load(a), sq = V::load(a + W);
        for (int q = 0; q < W; ++q) {
          sum = V::add(sum, r[q]);
          sq = V::add(sq, V::mul(r[q], r[q]));
        }
        V::store(a, sum);
        V::store(a + W, sq);
        continue;
      }
      for (int q = 0; q < W; ++q) {
        float *a = acc + 2 * W * static_cast<int>(bucket_of(labels[i + q], k));
        V::store(a, V::add(V::load(a), r[q]));
        V::store(a + W, V::add(V::load(a + W), V::mul(r[q], r[q])));
      }
    }
    if (i < m) {
      const int rest = m - i;
      F r[W];
      for (int l = 0; l < W; ++l) r[l] = V::load_first(rows[l] + i, rest);
      V::transpose(r);
      for (int q = 0; q < rest; ++q) {
        float *a = acc + 2 * W * static_cast<int>(bucket_of(labels[i + q], k));
        V::store(a, V::add(V::load(a), r[q]));
        V::store(a + W, V::add(V::load(a + W), V::mul(r[q], r[q])));
      }
    }

    for (int g = 0; g < k; ++g)
      finalize_lanes<V>(V::load(acc + 2 * W * g), V::load(acc + 2 * W * g + W), counts[g],
                        means + block_cells + g, vars + block_cells + g, k, nv, lane);
  }
}

// 8 lanes where there are more than 4 variables, or 4 lanes (also when
// the groups' sums would not fit 8 lanes' scratch). Not 16: on Zen 4,
// 16-lane stores made the mid shape (100 groups, 16 variables) 1.3x slower
// than 8-lane ones. False when even 4 lanes would not fit.
template <class Wide>
bool direct_by_width(const float *x, const int *labels, int k, int n, int m, float *means,
                     float *vars, const int *counts) {
#if defined(__AVX2__)
  if (Wide::W >= 8 && n > 4 && k <= direct_max_k<Vec256>()) {
    direct_strategy<Vec256>(x, labels, k, n, m, means, vars, counts);
    return true;
  }
#endif
  if (k <= direct_max_k<Vec128>()) {
    direct_strategy<Vec128>(x, labels, k, n, m, means, vars, counts);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// scatter: any K, one variable at a time.

template <bool Checked>
void scatter_variable(const float *xj, const int *labels, int k, int m, float *mj, float *vj,
                      const CoreTuning &tune) {
  int i = 0;
  if (prefetch_cells(k, 2 * sizeof(float), tune)) {  // a sum and a sum of squares
    for (; i + kPrefetchAhead < m; ++i) {
      const int ahead = labels[i + kPrefetchAhead];
      const int cell = Checked && !in_groups(ahead, k) ? 0 : ahead - 1;
      prefetch_l2(mj + cell);
      prefetch_l2(vj + cell);
      const int l = labels[i];
      if (Checked && !in_groups(l, k)) continue;
      const float v = xj[i];
      mj[l - 1] += v;
      vj[l - 1] += v * v;
    }
  }
  for (; i < m; ++i) {
    const int l = labels[i];
    if (Checked && !in_groups(l, k)) continue;
    const float v = xj[i];
    mj[l - 1] += v;
    vj[l - 1] += v * v;
  }
}

// pairs: up to kPairsMaxK groups with at least kPairsMinItemsPerGroup items
// each, where lanes are not variables. A variable's sum and sum of squares
// of each group sit side by side in stack scratch, so that an item is one
// 8-byte load, add and store instead of two of each, and the first
// variable's pass counts the items too, sparing the labels a pass of their
// own (measured on the adds alone: 1.2x to 1.4x faster from 8 to 3,000
// groups; with 4 items per group the copies in and out cost what they
// saved).
constexpr int kPairsMaxK = 2388;  // K + 1 pairs and tallies in 28 KiB
constexpr int kPairsMinItemsPerGroup = 8;

inline bool pairs_fit(int k, int m) { return k <= kPairsMaxK && m / kPairsMinItemsPerGroup >= k; }

inline __m128 load_pair(const float *p) {
  return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
}
inline void store_pair(float *p, __m128 v) {
  _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_castps_si128(v));
}

// Not inlined: its 28 KiB of scratch must not share a frame with another
// strategy's.
template <bool Count>
[[gnu::noinline]] void paired_variable(const float *xj, const int *labels, int k, int m, float *mj,
                                       float *vj, int *counts) {
  // Pair and tally k take the items out of range and are never read back.
  alignas(16) float pair[2 * (kPairsMaxK + 1)];
  std::uint32_t tally[Count ? kPairsMaxK + 1 : 1];
  for (int g = 0; g < k; ++g) {
    pair[2 * g] = mj[g];
    pair[2 * g + 1] = vj[g];
  }
  pair[2 * k] = 0.0f;
  pair[2 * k + 1] = 0.0f;
  if (Count)
    for (int g = 0; g <= k; ++g) tally[g] = 0;
  for (int i = 0; i < m; ++i) {
    // v and v * v in the low two lanes; the upper lanes add 0 to 0 and are
    // never stored.
    const __m128 v = _mm_set_ss(xj[i]);
    const __m128 add = _mm_unpacklo_ps(v, _mm_mul_ss(v, v));
    const std::uint32_t b = bucket_of(labels[i], k);
    float *cell = pair + 2 * b;
    store_pair(cell, _mm_add_ps(load_pair(cell), add));
    if (Count) ++tally[b];
  }
  for (int g = 0; g < k; ++g) {
    mj[g] = pair[2 * g];
    vj[g] = pair[2 * g + 1];
  }
  if (Count)
    for (int g = 0; g < k; ++g) counts[g] = wrap_add(counts[g], tally[g]);
}

inline void paired_strategy(const float *x, const int *labels, int k, int n, int m, float *means,
                            float *vars, int *counts) {
  for (int j = 0; j < n; ++j) {
    const float *xj = x + static_cast<ptrdiff_t>(j) * m;
    float *mj = means + static_cast<ptrdiff_t>(j) * k;
    float *vj = vars + static_cast<ptrdiff_t>(j) * k;
    if (j == 0)
      paired_variable<true>(xj, labels, k, m, mj, vj, counts);
    else
      paired_variable<false>(xj, labels, k, m, mj, vj, counts);
  }
}

// Swaps the sums of the odd groups with the sums of squares of the even
// ones: afterwards group 2h's pair sits at mj + 2h and group 2h + 1's at
// vj + 2h. Its own inverse. With k odd, the last group stays as it was.
inline void trade_pairs(float *mj, float *vj, int k) {
  for (int h = 0; 2 * h + 1 < k; ++h) {
    const float t = mj[2 * h + 1];
    mj[2 * h + 1] = vj[2 * h];
    vj[2 * h] = t;
  }
}

// From this many groups, with kPairInPlaceItemsPerGroup items per group.
constexpr int kPairInPlaceMinK = 262144;
constexpr int kPairInPlaceItemsPerGroup = 8;

// As scatter_variable, with each group's two cells on one cache line.
template <bool Checked>
void scatter_pairs_in_place(const float *xj, const int *labels, int k, int m, float *mj,
                            float *vj, const CoreTuning &tune) {
  trade_pairs(mj, vj, k);
  const int lone = k % 2 == 1 ? k - 1 : -1;
  // g >= 0: its low bit picks the array, the rest the pair.
  const auto pair_of = [mj, vj](int g) { return ((g & 1) != 0 ? vj : mj) + (g & ~1); };
  const auto add = [&](int l, float v) {
    const int g = l - 1;
    if (g == lone) {
      mj[g] += v;
      vj[g] += v * v;
    } else {
      float *p = pair_of(g);
      p[0] += v;
      p[1] += v * v;
    }
  };
  int i = 0;
  if (prefetch_cells(k, 2 * sizeof(float), tune)) {
    for (; i + kPrefetchAhead < m; ++i) {
      const int ahead = labels[i + kPrefetchAhead];
      prefetch_l2(pair_of(Checked && !in_groups(ahead, k) ? 0 : ahead - 1));
      const int l = labels[i];
      if (Checked && !in_groups(l, k)) continue;
      add(l, xj[i]);
    }
  }
  for (; i < m; ++i) {
    const int l = labels[i];
    if (Checked && !in_groups(l, k)) continue;
    add(l, xj[i]);
  }
  trade_pairs(mj, vj, k);
}

// ---------------------------------------------------------------------------
// slots: V = 4 (or 2) variables at a time, each group's V sums and V sums
// of squares on one slot of 2V floats in the caller's arrays for the length
// of the pass, so that an item updates one random line for V variables
// instead of V (pairs in place) or 2V (scatter).
//
// The groups come in blocks of 2V from group g0 on. A block's cells of the
// V variables are 2V runs of 2V floats, one per row: the V rows of sums,
// then the V of squares. Transposed as a 2V x 2V matrix in place, run i
// holds group g0 + 2V * b + i's sums of the V variables, then its squares.
// The transposition is its own inverse. The g0 groups before the blocks and
// the (k - g0) % 2V after them stay where they are and take their 2V adds
// one by one.

// The first group of the first block: where every row of both arrays has
// the same alignment, the one whose cells start on a multiple of the slot
// size, so that no slot spans two cache lines (in arrays 16 bytes off, as
// from malloc, half the slots of 4 variables did); else group 0.
template <int V>
inline int first_slot_group(const float *mj, const float *vj, int k) {
  constexpr std::uintptr_t kSlot = 2 * V * sizeof(float);
  const std::uintptr_t m0 = reinterpret_cast<std::uintptr_t>(mj) % kSlot;
  const std::uintptr_t v0 = reinterpret_cast<std::uintptr_t>(vj) % kSlot;
  const std::uintptr_t row = static_cast<std::uintptr_t>(k) * sizeof(float) % kSlot;
  if (m0 != v0 || row != 0 || m0 % sizeof(float) != 0) return 0;
  const int g0 = static_cast<int>((kSlot - m0) % kSlot / sizeof(float));
  return g0 < k ? g0 : 0;
}

// The transposition of every block: 4 x 4, or 8 x 8 as four 4 x 4 ones.
// The blocks start at group g0.
template <int V>
void transpose_slot_blocks(float *mj, float *vj, int k, int g0) {
  constexpr int B = 2 * V;  // groups per block, rows per block
  for (int b = 0; b < (k - g0) / B; ++b) {
    float *row[B];  // the V rows of sums, then the V of squares
    for (int r = 0; r < V; ++r) {
      row[r] = mj + static_cast<ptrdiff_t>(r) * k + g0 + B * b;
      row[V + r] = vj + static_cast<ptrdiff_t>(r) * k + g0 + B * b;
    }
    if constexpr (V == 2) {
      __m128 a[4];
      for (int r = 0; r < 4; ++r) a[r] = _mm_loadu_ps(row[r]);
      _MM_TRANSPOSE4_PS(a[0], a[1], a[2], a[3]);
      for (int r = 0; r < 4; ++r) _mm_storeu_ps(row[r], a[r]);
    } else {
      static_assert(V == 4, "slots of 2 or 4 variables");
      __m128 a[4], c[4], d[4], e[4];  // quarters: rows 0-3 / 4-7, columns 0-3 / 4-7
      for (int r = 0; r < 4; ++r) {
        a[r] = _mm_loadu_ps(row[r]);
        c[r] = _mm_loadu_ps(row[r] + 4);
        d[r] = _mm_loadu_ps(row[4 + r]);
        e[r] = _mm_loadu_ps(row[4 + r] + 4);
      }
      _MM_TRANSPOSE4_PS(a[0], a[1], a[2], a[3]);
      _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
      _MM_TRANSPOSE4_PS(d[0], d[1], d[2], d[3]);
      _MM_TRANSPOSE4_PS(e[0], e[1], e[2], e[3]);
      for (int r = 0; r < 4; ++r) {
        _mm_storeu_ps(row[r], a[r]);
        _mm_storeu_ps(row[r] + 4, d[r]);
        _mm_storeu_ps(row[4 + r], c[r]);
        _mm_storeu_ps(row[4 + r] + 4, e[r]);
      }
    }
  }
}

// Where lanes are not variables, with at least one item per group. Side by
// side on Ice Lake, four variables: 1.5x faster than the per-variable passes
// on 10^6 groups of 10 items, 1.0x to 3x on 3,000 to 3 * 10^6 groups of 1 to
// 40 items (least where one variable's cells fit a core's second-level
// cache and four do not, 10^5 groups), 2x faster than the pairs in stack
// scratch on 900 to 2,388 groups; below one item per group 0.75x to 1.1x,
// so those keep the plain passes. (Where lanes are variables the direct
// strategy stays: slots ran at 0.8x to 1.1x of it.) Not measured on AMD,
// where they take the same path: one random line per item instead of four
// to eight should pay there as well.
inline bool slots_pay(int k, int m) { return m >= k; }

// Slots of two variables, for N < 4 and the last two or three of more, from
// this many groups (two variables' cells past half a core's second-level
// cache). Side by side on Ice Lake, N = 2 or 3: 1.1x to 1.5x faster than
// the per-variable passes on 3 * 10^4 to 10^6 groups of 1 to 40 items;
// 0.8x to 1.3x, mixed, on 3,000 to 10^4 groups.
constexpr int kTwoVariableSlotsMinK = 32768;

// Variables j .. j + V - 1 (rows xj, mj and vj of the first), items in order,
// the blocks from group first on. Shifted: first is not 0 (a template
// parameter, because the extra arithmetic per item cost 5%-10% on two
// variables where the blocks start at 0).
template <int V, bool Checked, bool Shifted>
void scatter_slots(const float *xj, const int *labels, int k, int m, float *mj, float *vj,
                   int first, const CoreTuning &tune) {
  constexpr int B = 2 * V;
  const int g0 = Shifted ? first : 0;
  transpose_slot_blocks<V>(mj, vj, k, g0);
  const int in_blocks = (k - g0) / B * B;
  // Whether group g lies in a block, in unsigned arithmetic (g may be
  // below g0, or come from a label out of range).
  const auto in_block = [=](std::uint32_t g) {
    return g - static_cast<std::uint32_t>(g0) < static_cast<std::uint32_t>(in_blocks);
  };
  // Group g0 + h of the blocks: run h % B of block h / B.
  const auto slot_of = [=](int g) {
    const int h = g - g0;
    return ((h & V) != 0 ? vj : mj) + static_cast<ptrdiff_t>(h & (V - 1)) * k + g0 +
           (h & ~(B - 1));
  };
  // v: the item's values of the V variables in its low lanes.
  const auto add = [&](int l, __m128 v) {
    if (Checked && !in_groups(l, k)) return;
    const int g = l - 1;
    const __m128 q = _mm_mul_ps(v, v);
    if (in_block(static_cast<std::uint32_t>(g))) {
      float *p = slot_of(g);
      if constexpr (V == 2) {
        _mm_storeu_ps(p, _mm_add_ps(_mm_loadu_ps(p), _mm_movelh_ps(v, q)));
      } else {
        _mm_storeu_ps(p, _mm_add_ps(_mm_loadu_ps(p), v));
        _mm_storeu_ps(p + 4, _mm_add_ps(_mm_loadu_ps(p + 4), q));
      }
    } else {
      alignas(16) float s4[4], q4[4];
      _mm_store_ps(s4, v);
      _mm_store_ps(q4, q);
      for (int r = 0; r < V; ++r) {
        mj[static_cast<ptrdiff_t>(r) * k + g] += s4[r];
        vj[static_cast<ptrdiff_t>(r) * k + g] += q4[r];
      }
    }
  };
  const float *xr[V];
  for (int r = 0; r < V; ++r) xr[r] = xj + static_cast<ptrdiff_t>(r) * m;
  const bool prefetch = prefetch_cells(k, B * sizeof(float), tune);
  int i = 0;
  for (; i + 4 <= m; i += 4) {
    if (prefetch && i + 4 + kPrefetchAhead <= m)
      for (int d = 0; d < 4; ++d) {
        // Group ahead, in unsigned arithmetic: the label may be out of range.
        const std::uint32_t ahead = static_cast<std::uint32_t>(labels[i + kPrefetchAhead + d]) - 1u;
        if (in_block(ahead)) {
          // A slot may span two lines.
          const float *p = slot_of(static_cast<int>(ahead));
          prefetch_l2(p);
          prefetch_l2(p + B - 1);
        }
      }
    // Four items of the V variables, one vector per item.
    __m128 v[4];
    if constexpr (V == 2) {
      const __m128 a = _mm_loadu_ps(xr[0] + i), b = _mm_loadu_ps(xr[1] + i);
      v[0] = _mm_unpacklo_ps(a, b);
      v[1] = _mm_movehl_ps(v[0], v[0]);
      v[2] = _mm_unpackhi_ps(a, b);
      v[3] = _mm_movehl_ps(v[2], v[2]);
    } else {
      for (int r = 0; r < 4; ++r) v[r] = _mm_loadu_ps(xr[r] + i);
      _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
    }
    for (int d = 0; d < 4; ++d) add(labels[i + d], v[d]);
  }
  for (; i < m; ++i) {
    alignas(16) float item[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int r = 0; r < V; ++r) item[r] = xr[r][i];
    add(labels[i], _mm_load_ps(item));
  }
  transpose_slot_blocks<V>(mj, vj, k, g0);
}

// Slots of V variables for the first n / V * V variables; returns how
// many they took.
template <int V>
int scatter_slot_blocks(const float *x, const int *labels, int k, int n, int m, float *means,
                        float *vars, bool all_in, const CoreTuning &tune) {
  const int taken = n / V * V;
  for (int j = 0; j < taken; j += V) {
    const float *xj = x + static_cast<ptrdiff_t>(j) * m;
    float *mj = means + static_cast<ptrdiff_t>(j) * k;
    float *vj = vars + static_cast<ptrdiff_t>(j) * k;
    const int first = first_slot_group<V>(mj, vj, k);
    if (all_in && first != 0)
      scatter_slots<V, false, true>(xj, labels, k, m, mj, vj, first, tune);
    else if (all_in)
      scatter_slots<V, false, false>(xj, labels, k, m, mj, vj, 0, tune);
    else if (first != 0)
      scatter_slots<V, true, true>(xj, labels, k, m, mj, vj, first, tune);
    else
      scatter_slots<V, true, false>(xj, labels, k, m, mj, vj, 0, tune);
  }
  return taken;
}

inline void scatter_strategy(const float *x, const int *labels, int k, int n, int m, float *means,
                             float *vars, bool all_in, const CoreTuning &tune) {
  int done = 0;  // variables that slots took
  if (slots_pay(k, m)) {
    if (n >= 4) done = scatter_slot_blocks<4>(x, labels, k, n, m, means, vars, all_in, tune);
    if (n - done >= 2 && k >= kTwoVariableSlotsMinK)
      done += scatter_slot_blocks<2>(x + static_cast<ptrdiff_t>(done) * m, labels, k, n - done, m,
                                     means + static_cast<ptrdiff_t>(done) * k,
                                     vars + static_cast<ptrdiff_t>(done) * k, all_in, tune);
  }
  const bool in_place =
      tune.pair_in_place && k >= kPairInPlaceMinK && m / kPairInPlaceItemsPerGroup >= k;
  for (int j = done; j < n; ++j) {
    const float *xj = x + static_cast<ptrdiff_t>(j) * m;
    float *mj = means + static_cast<ptrdiff_t>(j) * k;
    float *vj = vars + static_cast<ptrdiff_t>(j) * k;
    if (in_place && all_in)
      scatter_pairs_in_place<false>(xj, labels, k, m, mj, vj, tune);
    else if (in_place)
      scatter_pairs_in_place<true>(xj, labels, k, m, mj, vj, tune);
    else if (all_in)
      scatter_variable<false>(xj, labels, k, m, mj, vj, tune);
    else
      scatter_variable<true>(xj, labels, k, m, mj, vj, tune);
  }
}

// ---------------------------------------------------------------------------
// The whole routine on one back end: Wide is the widest vector type, L4, L8
// and L16 the select strategy's vectors for up to 4, 8 and 16 groups.

// Below this many variables lanes are groups; from it on, variables.
constexpr int kSelectMaxN = 4;

// Two or three variables with enough items per group for the pairs
// strategy (and too many groups for select): lanes are variables instead,
// and each item is one vector add for all of them where the pairs took one
// per variable. Side by side on Ice Lake, 8 to 100 items per group: 5 to
// 895 groups, N = 3: 1.3x-1.7x the plain loops where the pairs (or
// scatter) ran at 0.85x-1.05x; N = 2: 1.0x-1.2x where they ran at
// 0.9x-1.05x. With fewer items per group the copies in and out of scratch
// cost more than that (0.7x-0.9x at one item per group).
inline bool direct_for_few_variables(int k, int n, int m) {
  return n >= 2 && n < kSelectMaxN && k <= direct_max_k<Vec128>() && pairs_fit(k, m);
}

// One group: both chains in registers, one add each per item, the count as
// well. The branch only skips items out of range, so it is predictable
// whenever they are rare. Both streams are fetched kOneGroupAhead items
// ahead, a line of each per 16 items: the chains run at one add per 4
// cycles, and the hardware prefetcher alone left them waiting on memory
// (1.11x the time of the serial sum of the values alone, side by side on
// Ice Lake; 0.97x-0.99x with the fetches).
constexpr int kOneGroupAhead = 1024;

template <bool Count>
inline void one_group_items(const float *xj, const int *labels, int m, float &s, float &q,
                            std::uint32_t &count) {
  // Blocks of 16 counted down from m, so that no index passes m.
  for (int i0 = 0, rest = m; rest > 0; i0 += min_int(rest, 16), rest -= 16) {
    if (rest > kOneGroupAhead) {
      prefetch_l1(xj + i0 + kOneGroupAhead);
      prefetch_l1(labels + i0 + kOneGroupAhead);
    }
    const int end = i0 + min_int(rest, 16);
    for (int i = i0; i < end; ++i) {
      if (labels[i] != 1) continue;
      const float v = xj[i];
      s += v;
      q += v * v;
      if (Count) ++count;
    }
  }
}

inline void one_group_strategy(const float *x, const int *labels, int n, int m, float *means,
                               float *vars, int *counts) {
  std::uint32_t count = 0;
  for (int j = 0; j < n; ++j) {
    const float *xj = x + static_cast<ptrdiff_t>(j) * m;
    float s = means[j], q = vars[j];
    if (j == 0)
      one_group_items<true>(xj, labels, m, s, q, count);
    else
      one_group_items<false>(xj, labels, m, s, q, count);
    means[j] = s;
    vars[j] = q;
  }
  counts[0] = wrap_add(counts[0], count);
}

// One choice of vectors for the select strategy: NV vectors of type L.
template <class L, int NV>
struct Lanes {
  static constexpr int groups = NV * L::W;
  static void run(const float *x, const int *labels, int k, int n, int m, float *means, float *vars,
                  int *counts) {
    select_strategy<L, NV>(x, labels, k, n, m, means, vars, counts);
  }
};

// No vectors for the select strategy: where blending costs more per item
// than the plain scatter loop loses to its store-to-load chains (SSE2 with
// more than one vector of groups: 0.55x the plain loops on 8 groups; AVX2
// with two, 9 to 16 groups: 1.2x-1.3x slower than pairs from 8 items per
// group, 0.65x-0.9x the plain loops on 32 to 128 items, where fused ran at
// 0.95x-1.45x).
struct NoLanes {
  static constexpr int groups = 0;
  static void run(const float *, const int *, int, int, int, float *, float *, int *) {}
};

// The narrowest of three choices whose lanes cover every group.
template <class L4, class L8, class L16>
bool select_by_group(const float *x, const int *labels, int k, int n, int m, float *means,
                     float *vars, int *counts) {
  if (k == 1)
    one_group_strategy(x, labels, n, m, means, vars, counts);
  else if (k <= L4::groups)
    L4::run(x, labels, k, n, m, means, vars, counts);
  else if (k <= L8::groups)
    L8::run(x, labels, k, n, m, means, vars, counts);
  else if (k <= L16::groups)
    L16::run(x, labels, k, n, m, means, vars, counts);
  else
    return false;
  return true;
}

// fused: N < 4 with fewer than 8 items per group, where select does not
// take them, up to kFusedMaxK groups (cells within a core's first caches):
// the plain per-variable loop with the count in the first variable's pass,
// so the labels are read N times instead of N + 1. Side by side on Ice
// Lake, 32 to 16,000 items: 17 to 4,000 groups 1.1x-1.6x the plain loops
// where the counting pass and scatter ran at 0.8x-1.5x; SSE2 with 5 to 16
// groups and AVX2 with 9 to 16 (whose two vectors of groups ran at
// 0.65x-0.9x on 32 to 128 items) 0.9x-1.3x. From 20,000 groups, with the
// counts a second random line per item, it lost (0.86x-1.0x of the
// separate pass).
constexpr int kFusedMaxK = 4096;

inline bool fused_fits(int k, int n, int m) {
  return n < kSelectMaxN && k <= kFusedMaxK && !pairs_fit(k, m);
}

// fused also takes calls whose items are too few for any other strategy's
// set-up to pay, ahead of them all: fewer than kFusedFewItems items over
// N < 4; over N >= 4, few items per group, where the tile and direct
// strategies spend more on each group's sums (gathered, finalised per
// lane) than on its items. Side by side on Ice Lake, every back end:
// N = 1 to 3, 2 to 16 groups of 8 items 0.45x-0.85x the plain loops with
// select, 0.7x-1.0x here (from 24 items select was as fast or faster);
// N = 4 to 32, 3 to 200 groups, 8 to 64 items: up to 0.3x-0.95x with tile
// or direct, 0.9x-2.6x here. With more variables the lanes fill, so the
// bound on items per group falls from 5 to 2 at eight variables; with
// more than kTileMaxK groups it is half an item per group.
constexpr int kFusedFewItems = 24;

inline bool fused_for_few_items(int k, int n, int m) {
  if (k < 2 || k > kFusedMaxK) return false;
  if (n < kSelectMaxN) return m < kFusedFewItems;
  if (k <= kTileMaxK) return m <= kTileItems && m < (n < 8 ? 5 : 2) * k;
  return k <= direct_max_k<Vec128>() && m < k / 2;
}

inline void fused_scatter(const float *x, const int *labels, int k, int n, int m, float *means,
                          float *vars, int *counts) {
  for (int j = 0; j < n; ++j) {
    const float *xj = x + static_cast<ptrdiff_t>(j) * m;
    float *mj = means + static_cast<ptrdiff_t>(j) * k;
    float *vj = vars + static_cast<ptrdiff_t>(j) * k;
    for (int i = 0; i < m; ++i) {
      const int l = labels[i];
      if (!in_groups(l, k)) continue;
      const float v = xj[i];
      mj[l - 1] += v;
      vj[l - 1] += v * v;
      if (j == 0) counts[l - 1] = wrap_add(counts[l - 1], 1u);
    }
  }
}

template <class Wide, class L4, class L8, class L16>
void group_mh_body(const float *x, const int *labels, int k, int n, int m, float *means,
                   float *vars, int *counts, Vendor vendor) {
  const CoreTuning tune = core_tuning(vendor);
  if (n <= 0) {
    count_groups(labels, k, m, counts, tune);
    return;
  }
  const bool few_items = fused_for_few_items(k, n, m);
  if (!few_items && n < kSelectMaxN &&
      select_by_group<L4, L8, L16>(x, labels, k, n, m, means, vars, counts)) {
    finalize<Wide>(k, n, counts, means, vars);
    return;
  }
  // Lanes are variables only when there are enough variables to fill them.
  const bool lanes_are_variables =
      (n >= kSelectMaxN || direct_for_few_variables(k, n, m)) && k <= direct_max_k<Vec128>();
  if (few_items || fused_fits(k, n, m)) {
    fused_scatter(x, labels, k, n, m, means, vars, counts);
    // The scatter has just written the cells one by one, and a vector load
    // of them waits for those stores to reach the cache: one variable of
    // fewer than 8 groups is finalised cell by cell. Side by side on Zen 3,
    // N = 1, 3 to 7 groups, 8 to 20 items: 1.03x-1.39x faster, and 0.95x-1.10x
    // the plain loops' speed where vectors gave 0.72x-1.05x. With 8 groups,
    // or 5 groups over 2 or 3 variables, vectors stayed faster (1.08x against
    // 1.0x, 1.21x against 1.08x); after the select strategy, whose cells are
    // written from vectors, cell by cell was 0.91x-0.95x.
    if (n == 1 && k < 8)
      finalize_one_by_one(k, counts, means, vars);
    else
      finalize<Wide>(k, n, counts, means, vars);
    return;
  }
  if (!lanes_are_variables && pairs_fit(k, m) && !(n >= 4 && slots_pay(k, m))) {
    paired_strategy(x, labels, k, n, m, means, vars, counts);
    finalize<Wide>(k, n, counts, means, vars);
    return;
  }
  const bool all_in = count_groups(labels, k, m, counts, tune);
  // The tile strategy takes at most kTileItems items: run chunk by chunk
  // over more, it reloaded every group's sums for each chunk, which cost
  // more than its sort saved: on
  // 16 variables of 10^6 items direct measured 1.2-1.6x faster for 2 and 4
  // groups and 1.6-2.4x for 8 to 32; on wide_random (16 groups, 1000 items)
  // 1.3x. On one chunk (200 items, 32 groups) the tile strategy was 1.3x
  // faster.
  if (n >= kSelectMaxN && k <= kTileMaxK && m <= kTileItems) {
    if (k <= kRegistersMaxK && tune.sums_in_registers &&
        registers_by_width<Wide>(x, labels, k, n, m, means, vars, counts))
      return;
    tile_by_width<Wide>(x, labels, k, n, m, means, vars, counts);
    return;
  }
  if (lanes_are_variables && direct_by_width<Wide>(x, labels, k, n, m, means, vars, counts)) return;
  scatter_strategy(x, labels, k, n, m, means, vars, all_in, tune);
  finalize<Wide>(k, n, counts, means, vars);
}

}  // namespace TAVRIK_GMH_NS
}  // namespace tavrik
