#include "plan/plan.h"

#include <cstddef>

namespace tavrik {

bool route_fits(Route route, Isa isa, int k, int n, int m) {
  if (!back_end_has(isa, route)) return false;
  if (route == Route::plain) return true;
  if (route == Route::count_only) return n <= 0;
  if (n <= 0) return false;
  const bool one_tile = k <= kTileMaxK && m <= kTileMaxItems;
  switch (route) {
    case Route::one_group: return k == 1;
    case Route::select_4: return k <= 4;
    case Route::select_8: return k <= 8;
    case Route::select_16: return k <= 16;
    case Route::split_two: return k == 2;
    case Route::fused_one_variable: return n == 1;
    case Route::pairs: return k <= kPairsMaxK;
    case Route::registers_4:
    case Route::registers_8:
    case Route::registers_8_runs: return k <= kRegistersMaxK && m <= kTileMaxItems;
    case Route::tile_4:
    case Route::tile_8: return one_tile;
    case Route::direct_4: return k <= kDirectMaxK4;
    case Route::direct_8: return k <= kDirectMaxK8;
    case Route::fused:
    case Route::slots:
    case Route::scatter: return true;
    case Route::plain:
    case Route::count_only: break;
  }
  return false;
}

namespace {

// Whether the block at p holds one label throughout, or labels 1 and 2
// only: the bits that differ from the first label's, and the bits of
// label - 1 beyond the lowest (none for 1 and 2), or-ed over the block
// without a branch (a few vector instructions where the compiler has
// them). Raises *largest to the block's largest label.
bool block_has_run(const int *p, int *largest) {
  const unsigned first = static_cast<unsigned>(p[0]);
  unsigned other = 0, beyond_two = 0;
  int top = *largest;
  for (int t = 0; t < kNullsumBlock; ++t) {
    const unsigned label = static_cast<unsigned>(p[t]);
    other |= label ^ first;
    beyond_two |= (label - 1u) & ~1u;
    top = p[t] > top ? p[t] : top;
  }
  *largest = top;
  return (other == 0) | (beyond_two == 0);
}

}  // namespace

LabelLook look_at_labels(const int *labels, int n) {
  LabelLook look = {false, 0};
  const int last = n / kNullsumBlock - 1;  // the last whole block
  int looks = n / kNullsumLookItems;
  looks = looks < 1 ? 1 : looks < kNullsumLookBlocks ? looks : kNullsumLookBlocks;
  const int step = looks > 1 ? last / (looks - 1) : 0;
  for (int b = 0; b < looks && !look.runs; ++b) {
    const int at = b == 0 ? 0 : b + 1 < looks ? b * step : last;
    look.runs = block_has_run(labels + static_cast<std::ptrdiff_t>(at) * kNullsumBlock,
                              &look.largest);
  }
  return look;
}

}  // namespace tavrik
