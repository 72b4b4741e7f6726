// nullsum's label blocks, shared by every back end with vectors: each back
// end includes this file (after defining TAVRIK_ISA_NS) with its own
// label-block tests (LabelBlock; Vec128Labels below serves 4-lane vectors)
// and instantiates nullsum_blocks once.
//
// Each slot receives its items in ascending item order, exactly as the plain
// loop adds them; what changes is where the running sums live:
//   - a block whose items all carry one label keeps that slot's sum in a
//     register across blocks (a serial chain of adds, no store-to-load trip);
//   - a block of labels 1 and 2 keeps both sums in the lanes of one
//     register, one vector add per item (two slots that alternate would
//     otherwise wait on each other's stores); on AVX-512, its items are
//     split by label and the two sums are two chains of scalar adds, each
//     as long as its label's items;
//   - any other block adds through memory, as the plain loop does, 64 items
//     per test while the labels stay many and at least 1; a block holding a
//     label below 1 checks each item.
// Blocks of W labels are tested with vector compares; the last n % W items
// take the checked scalar loop. Nothing is read outside the n items, and
// a slot is read or written only where an item carries its label.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "plan/limits.h"
#include "vectors/vectors.h"

namespace tavrik {
namespace TAVRIK_ISA_NS {

// Through memory, as the plain loop, for a block of labels at least 1. The
// labels are read in pairs: fewer loads compete with the sums' loads and
// stores (one load per label took 1.11x as long on 8 random labels). Each
// label - 1 is formed in 64 bits, where it folds into the address; in 32
// bits its wrap-around took one instruction more per pair (8 and 16
// random labels 1.02x as long, 100 up to 1.02x, 10^6 the same).
template <int W>
inline void add_block(const float *values, const int *labels, float *sums) {
  static_assert(W % 2 == 0, "labels are read in pairs");
  for (int t = 0; t < W; t += 2) {
    std::uint64_t pair;
    std::memcpy(&pair, labels + t, sizeof pair);
    const std::uint64_t a = pair & 0xffffffffu;
    const std::uint64_t b = pair >> 32;
    sums[a - 1] += values[t];
    sums[b - 1] += values[t + 1];
  }
}

// Through memory, as the plain loop, for a block with a label below 1.
template <int W>
void add_block_checked(const float *values, const int *labels, float *sums) {
  for (int t = 0; t < W; ++t)
    if (labels[t] >= 1) sums[labels[t] - 1] += values[t];
}

// Items per test where many labels are added through memory: each span of
// kSpan is checked for labels below 1, and every kSpansPerTest spans the
// labels are checked for a run that a better route would take.
constexpr int kSpan = 64;
constexpr int kSpansPerTest = 8;

// LabelBlock supplies kWidth and, for the kWidth labels at p:
//   uniform(p)   every label equals p[0];
//   all_are(p,l) every label equals l;
//   small(p)     every label is 1 or 2;
//   positive(p)  every label is at least 1;
//   scattered(p) positive, and neither uniform nor small;
//   positive_span(p) the kSpan labels at p are all at least 1;
//   kSplitTwo    whether two_label_run(values, labels, n, i, sums), which
//                adds the blocks from i on while they are small and returns
//                where it stopped, exists and replaces the two lanes of one
//                register;

template <class LabelBlock>
void nullsum_blocks(const float *values, const int *labels, int n, float *sums) {
  constexpr int W = LabelBlock::kWidth;
  static_assert(W == kNullsumBlock, "the plan looks at labels on the blocks' own boundaries");
  if (n <= 0) return;
  int i = 0;
  while (i <= n - W) {
    if (LabelBlock::uniform(labels + i)) {
      const int l = labels[i];
      if (l < 1) {  // every item ignored
        i += W;
        continue;
      }
      // A run of one label: its sum stays in a register until the run ends.
      float s = sums[l - 1];
      do {
        for (int t = 0; t < W; ++t) s += values[i + t];
        i += W;
      } while (i <= n - W && LabelBlock::all_are(labels + i, l));
      sums[l - 1] = s;
    } else if (LabelBlock::small(labels + i)) {
      // Labels 1 and 2, both present (the block is not uniform), so both
      // slots exist.
      if constexpr (LabelBlock::kSplitTwo) {
        i = LabelBlock::two_label_run(values, labels, n, i, sums);
      } else {
        // Both sums in the lanes of one register: each item one add, its
        // value in its slot's lane and -0.0 in the other.
        Vec128::F2 acc = Vec128::load2(sums);
        do {
          for (int t = 0; t < W; ++t)
            acc = Vec128::add2(acc, Vec128::in_lane_of(labels[i + t], values[i + t]));
          i += W;
        } while (i <= n - W && LabelBlock::small(labels + i));
        Vec128::store2(sums, acc);
      }
    } else if (LabelBlock::positive(labels + i)) {
      // Many labels: through memory, as the plain loop. While the blocks
      // qualify for nothing better, test 64 items at a time for labels
      // below 1 only, and look for a better route every 512: the full tests
      // on every block would cost as much as the adds.
      add_block<W>(values + i, labels + i, sums);
      i += W;
      if (i > n - kSpan) {
        // Less than a span left, too few items for a better route to pay:
        // the remaining blocks tested for labels below 1 only (small calls
        // of many labels paid three tests a block).
        while (i <= n - W && LabelBlock::positive(labels + i)) {
          add_block<W>(values + i, labels + i, sums);
          i += W;
        }
        continue;
      }
      if (!LabelBlock::scattered(labels + i)) continue;
      for (int spans = 0; i <= n - kSpan && LabelBlock::positive_span(labels + i);) {
        add_block<kSpan>(values + i, labels + i, sums);
        i += kSpan;
        if (++spans == kSpansPerTest) {
          if (i > n - W || !LabelBlock::scattered(labels + i)) break;
          spans = 0;
        }
      }
    } else {
      add_block_checked<W>(values + i, labels + i, sums);
      i += W;
    }
  }
  for (; i < n; ++i)
    if (labels[i] >= 1) sums[labels[i] - 1] += values[i];
}

// Label blocks of 16 as four 4-lane compares.
struct Vec128Labels {
  static constexpr int kWidth = 16;
  static constexpr bool kSplitTwo = false;
  static int two_label_run(const float *, const int *, int, int i, float *) { return i; }
  using I = Vec128::I;
  // All lanes of all four compares true.
  template <class Compare>
  static bool all(const int *p, Compare compare) {
    const I m = Vec128::andi(Vec128::andi(compare(Vec128::loadiu(p)), compare(Vec128::loadiu(p + 4))),
                             Vec128::andi(compare(Vec128::loadiu(p + 8)), compare(Vec128::loadiu(p + 12))));
    return Vec128::all(m);
  }
  static bool all_are(const int *p, int l) {
    const I want = Vec128::set1i(l);
    return all(p, [want](I x) { return Vec128::eq(x, want); });
  }
  static bool uniform(const int *p) { return all_are(p, p[0]); }
  // 1 or 2: label - 1 is 0 or 1.
  static I one_or_two(I x) {
    const I off = Vec128::andi(Vec128::subi(x, Vec128::set1i(1)), Vec128::set1i(~1));
    return Vec128::eq(off, Vec128::zeroi());
  }
  static bool small(const int *p) { return all(p, one_or_two); }
  static I at_least_one(I x) { return Vec128::gt(x, Vec128::zeroi()); }
  static bool positive(const int *p) { return all(p, at_least_one); }
  static bool scattered(const int *p) { return positive(p) && !uniform(p) && !small(p); }
  static bool positive_span(const int *p) {
    I m = at_least_one(Vec128::loadiu(p));
    for (int q = 4; q < kSpan; q += 4) m = Vec128::andi(m, at_least_one(Vec128::loadiu(p + q)));
    return Vec128::all(m);
  }
};

}  // namespace TAVRIK_ISA_NS
}  // namespace tavrik
