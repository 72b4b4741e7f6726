// Lanes are groups, for N < 4: select (one vector per chain holds every
// group's running sum; each item adds its value to its group's lane and
// -0.0, which changes nothing, to the others) and one group (both chains in
// scalar registers).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cells.h"
#include "group_mh_vec.h"

namespace tavrik {
namespace TAVRIK_GMH_NS {

// select: lanes are groups, NV vectors of L::W lanes cover K <= NV * L::W.
// Up to kSelectVarsPerPass(NV) variables share a pass over the items, so
// that their chains (one add per item each) run side by side instead of
// one after the other; the first pass counts the items too, so labels are
// read once when N fits one pass.

template <int NV>
constexpr int kSelectVarsPerPass = NV == 1 ? 3 : 2;  // sums held in registers

// One item: its label's masks, and its value added to every chain.
template <class L, int NV, int NVAR>
[[gnu::always_inline]] inline void select_item(const float *const *xs, const int *labels, int i,
                                               const typename L::I *ids, typename L::F (*s)[NV],
                                               typename L::F (*q)[NV], typename L::Mask *mask) {
  const typename L::I lb = L::set1i(labels[i]);
  for (int v = 0; v < NV; ++v) mask[v] = L::eq(lb, ids[v]);
  for (int j = 0; j < NVAR; ++j) {
    // Broadcast straight from memory: fewer instructions per item.
    const typename L::F vb = L::set1(xs[j][i]);
    for (int v = 0; v < NV; ++v) L::add_selected(s[j][v], q[j][v], mask[v], vb);
  }
}

// Inlined, like select_pass: called out of line they cost small calls
// (64 items) 4% to 6%. Four items at a time, their masks counted together:
// a count per item, on a chain of its own, held the adds back (1.4x the
// time of the adds alone on Zen 5).
template <class L, int NV, int NVAR, bool Count>
[[gnu::always_inline]] inline void select_items(const float *const *xs, const int *labels, int m,
                                                const typename L::I *ids, typename L::F (*s)[NV],
                                                typename L::F (*q)[NV], typename L::I *cnt) {
  using Mask = typename L::Mask;
  int i = 0;
  for (; i + 4 <= m; i += 4) {
    Mask mk[4][NV];
    for (int u = 0; u < 4; ++u) select_item<L, NV, NVAR>(xs, labels, i + u, ids, s, q, mk[u]);
    if (Count)
      for (int v = 0; v < NV; ++v) cnt[v] = L::count4(cnt[v], mk[0][v], mk[1][v], mk[2][v], mk[3][v]);
  }
  for (; i < m; ++i) {
    Mask mk[NV];
    select_item<L, NV, NVAR>(xs, labels, i, ids, s, q, mk);
    if (Count)
      for (int v = 0; v < NV; ++v) cnt[v] = L::count(cnt[v], mk[v]);
  }
}

// Variables j0 .. j0 + NVAR - 1 in one pass; the first pass counts, into
// cnt and then lane_count.
template <class L, int NV, int NVAR>
[[gnu::always_inline]] inline void select_pass(const float *x, const int *labels, int k, int m,
                                               int j0, float *means, float *vars,
                                               const typename L::I *ids, typename L::I *cnt,
                                               int *lane_count) {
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
  if (j0 == 0) {
    select_items<L, NV, NVAR, true>(xs, labels, m, ids, s, q, cnt);
    for (int v = 0; v < NV; ++v) L::storei(lane_count + v * W, cnt[v]);
  } else {
    select_items<L, NV, NVAR, false>(xs, labels, m, ids, s, q, cnt);
  }
  for (int j = 0; j < NVAR; ++j) {
    for (int v = 0; v < NV; ++v) {
      L::store(out_s + v * W, s[j][v]);
      L::store(out_q + v * W, q[j][v]);
    }
    float *mj = means + static_cast<ptrdiff_t>(j0 + j) * k;
    float *vj = vars + static_cast<ptrdiff_t>(j0 + j) * k;
    for (int g = 0; g < k; ++g) {
      // A group without items keeps both cells as they were: the other
      // lanes' +0.0 squares (add_selected) would turn a -0.0 into +0.0.
      if (lane_count[g] == 0) continue;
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
        select_pass<L, NV, 3>(x, labels, k, m, j0, means, vars, ids, cnt, lane_count);
        continue;
      }
    }
    if (nvar == 2)
      select_pass<L, NV, 2>(x, labels, k, m, j0, means, vars, ids, cnt, lane_count);
    else
      select_pass<L, NV, 1>(x, labels, k, m, j0, means, vars, ids, cnt, lane_count);
  }
  for (int g = 0; g < k; ++g)
    counts[g] = wrap_add(counts[g], static_cast<std::uint32_t>(lane_count[g]));
}

// One group: both chains in registers, one add each per item, the count as
// well. The branch only skips items out of range, so it is predictable
// whenever they are rare. Both streams are fetched kOneGroupAhead items
// ahead, a line of each per 16 items: with the hardware prefetcher alone
// the chains waited on memory (1.11x the latency floor, 0.97x-0.99x now).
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

}  // namespace TAVRIK_GMH_NS
}  // namespace tavrik
