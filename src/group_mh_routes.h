// Runs one route of GroupMH on the back end that includes this file (which
// defines TAVRIK_GMH_NS, one namespace per instruction set). Wide is the
// back end's widest vector type; the AVX-512 back end runs only its own
// routes here and hands the others to the AVX2 back end. The route comes from plan_group_mh, or is
// forced by a test or the benchmark after route_fits agreed.
#pragma once

#include "count_groups.h"
#include "direct_sums.h"
#include "finalize.h"
#include "fused.h"
#include "groups_in_lanes.h"
#include "kernels.h"
#include "plan.h"
#include "registers.h"
#include "scatter.h"
#include "slots.h"
#include "tile.h"
#include "tuning.h"

namespace tavrik {
namespace TAVRIK_GMH_NS {

template <class Wide>
void run_route(Route route, const float *x, const int *labels, int k, int n, int m, float *means,
               float *vars, int *counts, const Tuning &tune) {
  if (n <= 0 || route == Route::count_only) {
    count_groups(labels, k, m, counts, tune);
    return;
  }
  switch (route) {
    // Routes that count while they sum, then finalise.
    case Route::one_group:
      one_group_strategy(x, labels, n, m, means, vars, counts);
      break;
    case Route::select_4:
      select_strategy<Vec128, 1>(x, labels, k, n, m, means, vars, counts);
      break;
#if defined(__AVX2__)
    case Route::select_8:
      select_strategy<Vec256, 1>(x, labels, k, n, m, means, vars, counts);
      break;
#endif
    case Route::pairs:
      paired_strategy(x, labels, k, n, m, means, vars, counts);
      break;
    case Route::fused:
      if (n == 1 && k < 8) {
        group_mh_fused_one_variable(x, labels, k, m, means, vars, counts);
        return;
      }
      fused_scatter(x, labels, k, n, m, means, vars, counts);
      break;

    // Routes after the counting pass that finalise from registers.
    case Route::registers_4:
      count_groups(labels, k, m, counts, tune);
      registers_4_route(x, labels, k, n, m, means, vars, counts);
      return;
    case Route::registers_8:
      count_groups(labels, k, m, counts, tune);
      registers_8_route(x, labels, k, n, m, means, vars, counts, tune);
      return;
    case Route::tile_4:
      count_groups(labels, k, m, counts, tune);
      tile_strategy<Vec128>(x, labels, k, n, m, means, vars, counts);
      return;
    case Route::direct_4:
      count_groups(labels, k, m, counts, tune);
      direct_strategy<Vec128>(x, labels, k, n, m, means, vars, counts);
      return;
#if defined(__AVX2__)
    case Route::tile_8:
      count_groups(labels, k, m, counts, tune);
      tile_strategy<Vec256>(x, labels, k, n, m, means, vars, counts);
      return;
    case Route::direct_8:
      count_groups(labels, k, m, counts, tune);
      direct_strategy<Vec256>(x, labels, k, n, m, means, vars, counts);
      return;
#endif

    // Routes after the counting pass, then finalised.
    case Route::slots:
      slots_route(x, labels, k, n, m, means, vars, count_groups(labels, k, m, counts, tune), tune);
      break;
    case Route::scatter:
      scatter_route(x, labels, k, n, m, means, vars, count_groups(labels, k, m, counts, tune),
                    tune);
      break;

    // plain, and any route this back end lacks (route_fits refuses them).
    default:
      group_mh_plain(x, labels, k, n, m, means, vars, counts);
      return;
  }
  finalize<Wide>(k, n, counts, means, vars);
}

}  // namespace TAVRIK_GMH_NS
}  // namespace tavrik
