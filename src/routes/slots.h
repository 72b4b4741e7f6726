// slots: V = 4 (or 2) variables at a time, each group's V sums and V sums
// of squares on one slot of 2V floats in the caller's arrays for the length
// of the pass, so that an item updates one random line for V variables
// instead of 2V.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plan/tuning.h"
#include "routes/labels.h"
#include "routes/prefetch_cells.h"
#include "routes/scatter.h"
#include "vectors/vectors.h"

namespace tavrik {
namespace TAVRIK_ISA_NS {

using SlotVec = Vec128::F;  // slots hold 4 or 2 variables: four lanes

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
      SlotVec a[4];
      for (int r = 0; r < 4; ++r) a[r] = Vec128::loadu(row[r]);
      Vec128::transpose(a);
      for (int r = 0; r < 4; ++r) Vec128::storeu(row[r], a[r]);
    } else {
      static_assert(V == 4, "slots of 2 or 4 variables");
      SlotVec a[4], c[4], d[4], e[4];  // quarters: rows 0-3 / 4-7, columns 0-3 / 4-7
      for (int r = 0; r < 4; ++r) {
        a[r] = Vec128::loadu(row[r]);
        c[r] = Vec128::loadu(row[r] + 4);
        d[r] = Vec128::loadu(row[4 + r]);
        e[r] = Vec128::loadu(row[4 + r] + 4);
      }
      Vec128::transpose(a);
      Vec128::transpose(c);
      Vec128::transpose(d);
      Vec128::transpose(e);
      for (int r = 0; r < 4; ++r) {
        Vec128::storeu(row[r], a[r]);
        Vec128::storeu(row[r] + 4, d[r]);
        Vec128::storeu(row[4 + r], c[r]);
        Vec128::storeu(row[4 + r] + 4, e[r]);
      }
    }
  }
}


// Variables j .. j + V - 1 (rows xj, mj and vj of the first), items in order,
// the blocks from group first on. Shifted: first is not 0 (a template
// parameter, because the extra arithmetic per item cost 5%-10% on two
// variables where the blocks start at 0).
template <int V, bool Checked, bool Shifted>
void scatter_slots(const float *xj, const int *labels, int k, int m, float *mj, float *vj,
                   int first, const Tuning &tune) {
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
  const auto add = [&](int l, SlotVec v) {
    if (Checked && !in_groups(l, k)) return;
    const int g = l - 1;
    const SlotVec q = Vec128::mul(v, v);
    if (in_block(static_cast<std::uint32_t>(g))) {
      float *p = slot_of(g);
      if constexpr (V == 2) {
        Vec128::storeu(p, Vec128::add(Vec128::loadu(p), Vec128::low_halves(v, q)));
      } else {
        Vec128::storeu(p, Vec128::add(Vec128::loadu(p), v));
        Vec128::storeu(p + 4, Vec128::add(Vec128::loadu(p + 4), q));
      }
    } else {
      alignas(16) float s4[4], q4[4];
      Vec128::store(s4, v);
      Vec128::store(q4, q);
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
    SlotVec v[4];
    if constexpr (V == 2) {
      const SlotVec a = Vec128::loadu(xr[0] + i), b = Vec128::loadu(xr[1] + i);
      v[0] = Vec128::interleave_low(a, b);
      v[1] = Vec128::high_half(v[0]);
      v[2] = Vec128::interleave_high(a, b);
      v[3] = Vec128::high_half(v[2]);
    } else {
      for (int r = 0; r < 4; ++r) v[r] = Vec128::loadu(xr[r] + i);
      Vec128::transpose(v);
    }
    for (int d = 0; d < 4; ++d) add(labels[i + d], v[d]);
  }
  for (; i < m; ++i) {
    alignas(16) float item[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int r = 0; r < V; ++r) item[r] = xr[r][i];
    add(labels[i], Vec128::load(item));
  }
  transpose_slot_blocks<V>(mj, vj, k, g0);
}

// Slots of V variables for the first n / V * V variables; returns how
// many they took.
template <int V>
int scatter_slot_blocks(const float *x, const int *labels, int k, int n, int m, float *means,
                        float *vars, bool all_in, const Tuning &tune) {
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

// The slots route: four variables at a time, then two at a time from
// two_variable_slots_min_k groups, the rest one by one through scatter.
inline void slots_route(const float *x, const int *labels, int k, int n, int m, float *means,
                        float *vars, bool all_in, const Tuning &tune) {
  int done = scatter_slot_blocks<4>(x, labels, k, n, m, means, vars, all_in, tune);
  if (n - done >= 2 && k >= tune.two_variable_slots_min_k)
    done += scatter_slot_blocks<2>(x + static_cast<ptrdiff_t>(done) * m, labels, k, n - done, m,
                                   means + static_cast<ptrdiff_t>(done) * k,
                                   vars + static_cast<ptrdiff_t>(done) * k, all_in, tune);
  scatter_route(x + static_cast<ptrdiff_t>(done) * m, labels, k, n - done, m,
                means + static_cast<ptrdiff_t>(done) * k, vars + static_cast<ptrdiff_t>(done) * k,
                all_in, tune);
}

}  // namespace TAVRIK_ISA_NS
}  // namespace tavrik
