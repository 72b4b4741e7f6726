// Runs one route of GroupMH on the back end that includes this file (which
// defines TAVRIK_ISA_NS, one namespace per instruction set). Wide is the
// back end's widest vector type. The route comes from plan_group_mh, or is
// forced by a test or the benchmark after route_fits agreed. The switch
// names every route, so a route added to the list and not wired here fails
// the build (-Werror=switch).
#pragma once

#include "routes/count_groups.h"
#include "routes/direct.h"
#include "routes/finalize.h"
#include "routes/fused.h"
#include "routes/one_group.h"
#include "routes/pairs.h"
#include "routes/select.h"
#include "entry/back_ends.h"
#include "plan/plan.h"
#include "routes/registers.h"
#include "routes/scatter.h"
#include "routes/slots.h"
#if defined(__AVX512F__)
#include "routes/split_two.h"
#endif
#include "routes/tile.h"
#include "plan/tuning.h"

namespace tavrik {
namespace TAVRIK_ISA_NS {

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
      one_group_route(x, labels, n, m, means, vars, counts);
      break;
    case Route::select_4:
      select_route<Vec128>(x, labels, k, n, m, means, vars, counts);
      break;
#if defined(__AVX2__)
    case Route::select_8:
      select_route<Vec256>(x, labels, k, n, m, means, vars, counts);
      break;
#endif
#if defined(__AVX512F__)
    case Route::select_16:
      select_route<Vec512>(x, labels, k, n, m, means, vars, counts);
      break;
    case Route::split_two:
      split_two_route<2>(x, labels, n, m, means, vars, counts);
      break;
#endif
    case Route::pairs:
      pairs_route(x, labels, k, n, m, means, vars, counts);
      break;
    case Route::fused:
      fused_scatter(x, labels, k, n, m, means, vars, counts);
      break;
    case Route::fused_one_variable:
      group_mh_fused_one_variable(x, labels, k, m, means, vars, counts);
      return;

    // Routes after the counting pass that finalise from registers.
    case Route::registers_4:
      count_groups(labels, k, m, counts, tune);
      registers_4_route(x, labels, k, n, m, means, vars, counts);
      return;
    case Route::registers_8:
      count_groups(labels, k, m, counts, tune);
      registers_8_route<false>(x, labels, k, n, m, means, vars, counts);
      return;
    case Route::registers_8_runs:
      count_groups(labels, k, m, counts, tune);
      registers_8_route<true>(x, labels, k, n, m, means, vars, counts);
      return;
    case Route::tile_4:
      count_groups(labels, k, m, counts, tune);
      tile_route<Vec128>(x, labels, k, n, m, means, vars, counts);
      return;
    case Route::direct_4:
      count_groups(labels, k, m, counts, tune);
      direct_route<Vec128>(x, labels, k, n, m, means, vars, counts);
      return;
#if defined(__AVX2__)
    case Route::tile_8:
      count_groups(labels, k, m, counts, tune);
      tile_route<Vec256>(x, labels, k, n, m, means, vars, counts);
      return;
    case Route::direct_8:
      count_groups(labels, k, m, counts, tune);
      direct_route<Vec256>(x, labels, k, n, m, means, vars, counts);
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

    // The routes this back end lacks are never planned for it, and
    // route_fits refuses them; if they came, the plain passes' bits.
#if !defined(__AVX2__)
    case Route::select_8:
    case Route::tile_8:
    case Route::direct_8:
#endif
#if !defined(__AVX512F__)
    case Route::select_16:
    case Route::split_two:
#endif
    case Route::plain:
    case Route::count_only:  // counted above
      group_mh_plain(x, labels, k, n, m, means, vars, counts);
      return;
  }
  finalize<Wide>(k, n, counts, means, vars);
}

}  // namespace TAVRIK_ISA_NS
}  // namespace tavrik
