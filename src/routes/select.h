// select: lanes are groups, for N < 4. One vector per chain holds every
// group's running sum; each item adds its value to its group's lane and
// -0.0, which changes nothing, to the others.
#pragma once

#include <cstddef>
#include <cstdint>

#include "routes/labels.h"
#include "vectors/vectors.h"

namespace tavrik {
namespace TAVRIK_ISA_NS {

// One vector of L::W lanes covers K <= L::W groups. Up to kSelectVarsPerPass
// variables share a pass over the items, so that their chains (one add per
// item each) run side by side instead of one after the other; the first
// pass counts the items too, so labels are read once when N fits one pass.

constexpr int kSelectVarsPerPass = 3;  // sums held in registers

// One item: its label's mask, and its value added to every chain.
template <class L, int NVAR>
[[gnu::always_inline]] inline void select_item(const float *const *xs, const int *labels, int i,
                                               typename L::I ids, typename L::F *s,
                                               typename L::F *q, typename L::Mask &mask) {
  mask = L::eq(L::set1i(labels[i]), ids);
  for (int j = 0; j < NVAR; ++j) {
    // Broadcast straight from memory: fewer instructions per item.
    const typename L::F vb = L::set1(xs[j][i]);
    L::add_selected(s[j], q[j], mask, vb);
  }
}

// Inlined, like select_pass: called out of line they cost small calls
// (64 items) 4% to 6%. Four items at a time, their masks counted together:
// a count per item, on a chain of its own, held the adds back (1.4x the
// time of the adds alone on Zen 5).
template <class L, int NVAR, bool Count>
[[gnu::always_inline]] inline void select_items(const float *const *xs, const int *labels, int m,
                                                typename L::I ids, typename L::F *s,
                                                typename L::F *q, typename L::I &cnt) {
  using Mask = typename L::Mask;
  int i = 0;
  for (; i + 4 <= m; i += 4) {
    Mask mk[4];
    for (int u = 0; u < 4; ++u) select_item<L, NVAR>(xs, labels, i + u, ids, s, q, mk[u]);
    if (Count) cnt = L::count4(cnt, mk[0], mk[1], mk[2], mk[3]);
  }
  for (; i < m; ++i) {
    Mask mk;
    select_item<L, NVAR>(xs, labels, i, ids, s, q, mk);
    if (Count) cnt = L::count(cnt, mk);
  }
}

// Variables j0 .. j0 + NVAR - 1 in one pass; the first pass counts, into
// cnt and then lane_count.
template <class L, int NVAR>
[[gnu::always_inline]] inline void select_pass(const float *x, const int *labels, int k, int m,
                                               int j0, float *means, float *vars,
                                               typename L::I ids, typename L::I &cnt,
                                               int *lane_count) {
  using F = typename L::F;
  constexpr int W = L::W;
  alignas(64) float out_s[W], out_q[W];
  const float *xs[NVAR];
  F s[NVAR], q[NVAR];
  const int lanes = min_int(W, k);
  for (int j = 0; j < NVAR; ++j) {
    xs[j] = x + static_cast<ptrdiff_t>(j0 + j) * m;
    const float *mj = means + static_cast<ptrdiff_t>(j0 + j) * k;
    const float *vj = vars + static_cast<ptrdiff_t>(j0 + j) * k;
    s[j] = lanes > 0 ? L::load_first(mj, lanes) : L::set1(0.0f);
    q[j] = lanes > 0 ? L::load_first(vj, lanes) : L::set1(0.0f);
  }
  if (j0 == 0) {
    select_items<L, NVAR, true>(xs, labels, m, ids, s, q, cnt);
    L::storei(lane_count, cnt);
  } else {
    select_items<L, NVAR, false>(xs, labels, m, ids, s, q, cnt);
  }
  for (int j = 0; j < NVAR; ++j) {
    L::store(out_s, s[j]);
    L::store(out_q, q[j]);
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

template <class L>
void select_route(const float *x, const int *labels, int k, int n, int m, float *means,
                  float *vars, int *counts) {
  using I = typename L::I;
  constexpr int per_pass = kSelectVarsPerPass;
  alignas(64) int lane_count[L::W];
  // Vectors built in registers, not loaded from scalars just stored: small
  // calls would wait on the failed store-to-load forwarding.
  const I ids = L::iota(1);
  I cnt = L::zeroi();
  for (int j0 = 0; j0 < n; j0 += per_pass) {
    const int nvar = min_int(per_pass, n - j0);
    if (nvar == 3)
      select_pass<L, 3>(x, labels, k, m, j0, means, vars, ids, cnt, lane_count);
    else if (nvar == 2)
      select_pass<L, 2>(x, labels, k, m, j0, means, vars, ids, cnt, lane_count);
    else
      select_pass<L, 1>(x, labels, k, m, j0, means, vars, ids, cnt, lane_count);
  }
  for (int g = 0; g < k; ++g)
    counts[g] = wrap_add(counts[g], static_cast<std::uint32_t>(lane_count[g]));
}

}  // namespace TAVRIK_ISA_NS
}  // namespace tavrik
