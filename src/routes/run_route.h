// Runs one route of GroupMH on the back end that includes this file (which
// defines TAVRIK_ISA_NS, one namespace per instruction set). Wide is the
// back end's widest vector type. The route comes from plan_group_mh, or is
// forced by a test or the benchmark after route_fits agreed. A route added
// to the list and not wired here fails the build.
#pragma once

#include "plan/plan.h"
#include "plan/tuning.h"
#include "routes/count_groups.h"
#include "routes/direct.h"
#include "routes/finalize.h"
#include "routes/fused.h"
#include "routes/one_group.h"
#include "routes/pairs.h"
#include "routes/plain.h"
#include "routes/registers.h"
#include "routes/scatter.h"
#include "routes/select.h"
#include "routes/slots.h"
#include "routes/tile.h"
#if defined(__AVX512F__)
#include "routes/split_two.h"
#endif

namespace tavrik {
namespace TAVRIK_ISA_NS {

// Whether this unit has the code of routes that need 8 lanes or AVX-512.
constexpr bool compiled_here(Route route) {
  switch (kRouteNeeds[static_cast<int>(route)]) {
    case Needs::nothing:
    case Needs::vectors: return true;
#if defined(__AVX2__)
    case Needs::lanes_8: return true;
#else
    case Needs::lanes_8: return false;
#endif
#if defined(__AVX512F__)
    case Needs::avx512: return true;
#else
    case Needs::avx512: return false;
#endif
  }
  return false;
}

// One route whole: its passes, then the finalisation where the route does
// not finalise from registers itself. A route with code in this unit that
// is not wired here fails the build at the static_assert.
template <class Wide, Route R>
inline void run_one(const float *x, const int *labels, int k, int n, int m,
                               float *means, float *vars, int *counts, const Tuning &tune) {
  // Routes that count while they sum, then finalise.
  if constexpr (R == Route::one_group) {
    one_group_route(x, labels, n, m, means, vars, counts);
  } else if constexpr (R == Route::select_4) {
    select_route<Vec128>(x, labels, k, n, m, means, vars, counts);
#if defined(__AVX2__)
  } else if constexpr (R == Route::select_8) {
    select_route<Vec256>(x, labels, k, n, m, means, vars, counts);
#endif
#if defined(__AVX512F__)
  } else if constexpr (R == Route::select_16) {
    select_route<Vec512>(x, labels, k, n, m, means, vars, counts);
  } else if constexpr (R == Route::split_two) {
    split_two_route<2>(x, labels, n, m, means, vars, counts);
#endif
  } else if constexpr (R == Route::pairs) {
    pairs_route(x, labels, k, n, m, means, vars, counts);
  } else if constexpr (R == Route::fused) {
    fused_scatter(x, labels, k, n, m, means, vars, counts);

    // Routes after the counting pass, then finalised.
  } else if constexpr (R == Route::slots) {
    slots_route(x, labels, k, n, m, means, vars, count_groups(labels, k, m, counts, tune), tune);
  } else if constexpr (R == Route::scatter) {
    scatter_route(x, labels, k, n, m, means, vars, count_groups(labels, k, m, counts, tune),
                  tune);

    // Routes that finalise themselves.
  } else if constexpr (R == Route::count_only) {
    count_groups(labels, k, m, counts, tune);
    return;
  } else if constexpr (R == Route::fused_one_variable) {
    group_mh_fused_one_variable(x, labels, k, m, means, vars, counts);
    return;
  } else if constexpr (R == Route::registers_4) {
    count_groups(labels, k, m, counts, tune);
    registers_4_route(x, labels, k, n, m, means, vars, counts);
    return;
  } else if constexpr (R == Route::registers_8 || R == Route::registers_8_runs) {
    count_groups(labels, k, m, counts, tune);
    registers_8_route<R == Route::registers_8_runs>(x, labels, k, n, m, means, vars, counts);
    return;
  } else if constexpr (R == Route::tile_4) {
    count_groups(labels, k, m, counts, tune);
    tile_route<Vec128>(x, labels, k, n, m, means, vars, counts);
    return;
  } else if constexpr (R == Route::direct_4) {
    count_groups(labels, k, m, counts, tune);
    direct_route<Vec128>(x, labels, k, n, m, means, vars, counts);
    return;
#if defined(__AVX2__)
  } else if constexpr (R == Route::tile_8) {
    count_groups(labels, k, m, counts, tune);
    tile_route<Vec256>(x, labels, k, n, m, means, vars, counts);
    return;
  } else if constexpr (R == Route::direct_8) {
    count_groups(labels, k, m, counts, tune);
    direct_route<Vec256>(x, labels, k, n, m, means, vars, counts);
    return;
#endif
  } else {
    // plain, and the routes this unit lacks: never planned for it, and
    // route_fits refuses them; if they came, the plain passes' bits.
    static_assert(R == Route::plain || !compiled_here(R), "a route not wired in run_one");
    (void)tune;
    group_mh_plain(x, labels, k, n, m, means, vars, counts);
    return;
  }
  finalize<Wide>(k, n, counts, means, vars);
}

template <class Wide>
void run_route(Route route, const float *x, const int *labels, int k, int n, int m, float *means,
               float *vars, int *counts, const Tuning &tune) {
  if (n <= 0) route = Route::count_only;
  switch (route) {
#define TAVRIK_RUN_ONE(name, needs) \
  case Route::name:                 \
    return run_one<Wide, Route::name>(x, labels, k, n, m, means, vars, counts, tune);
    TAVRIK_ROUTES(TAVRIK_RUN_ONE)
#undef TAVRIK_RUN_ONE
  }
}

}  // namespace TAVRIK_ISA_NS
}  // namespace tavrik
