/*
 * Gives each route a printable name and tells whether a route can run a call of given sizes on an
 * instruction set. The check covers only hard limits, such as vector width and scratch size; which
 * route pays is decided by plan_group_mh. Both functions are pure and share no state.
 */
#include "plan.h"

namespace tavrik {

const char *route_name(Route route) {
  switch (route) {
    case Route::plain: return "plain";
    case Route::count_only: return "count_only";
    case Route::one_group: return "one_group";
    case Route::select_4: return "select_4";
    case Route::select_8: return "select_8";
    case Route::select_16: return "select_16";
    case Route::split_two: return "split_two";
    case Route::fused: return "fused";
    case Route::pairs: return "pairs";
    case Route::registers_4: return "registers_4";
    case Route::registers_8: return "registers_8";
    case Route::tile_4: return "tile_4";
    case Route::tile_8: return "tile_8";
    case Route::direct_4: return "direct_4";
    case Route::direct_8: return "direct_8";
    case Route::slots: return "slots";
    case Route::scatter: return "scatter";
  }
  // Reached only by a value cast to Route that matches no enumerator.
  return "unknown";
}

bool route_fits(Route route, Isa isa, int k, int n, int m) {
  if (route == Route::plain) return true;
  if (isa == Isa::portable && !kPortableVectors) return false;
  // From here on the order matters: an empty call is settled before any size limit, so the switch
  // sees only n of at least 1.
  if (route == Route::count_only) return n <= 0;
  if (n <= 0) return false;
  const bool avx2 = isa == Isa::avx2 || isa == Isa::avx512;
  const bool avx512 = isa == Isa::avx512;
  const bool one_tile = k <= kTileMaxK && m <= kTileMaxItems;
  switch (route) {
    case Route::one_group: return k == 1;
    case Route::select_4: return k <= 4;
    case Route::select_8: return avx2 && k <= 8;
    case Route::select_16: return avx512 && k <= 16;
    case Route::split_two: return avx512 && k == 2;
    case Route::pairs: return k <= kPairsMaxK;
    case Route::registers_4:
    case Route::registers_8: return k <= kRegistersMaxK && m <= kTileMaxItems;
    case Route::tile_4: return one_tile;
    case Route::tile_8: return avx2 && one_tile;
    // With k = 600 on AVX2, direct_4 fits (at most 895) but direct_8 does not (at most 447), since
    // its wider lanes double the scratch per group.
    case Route::direct_4: return k <= kDirectMaxK4;
    case Route::direct_8: return avx2 && k <= kDirectMaxK8;
    case Route::fused:
    case Route::slots:
    case Route::scatter: return true;
    case Route::plain:
    case Route::count_only: break;
  }
  return false;
}

}  // namespace tavrik
