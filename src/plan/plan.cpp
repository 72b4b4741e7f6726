#include "plan/plan.h"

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

}  // namespace tavrik
