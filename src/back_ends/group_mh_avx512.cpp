// GroupMH for AVX-512 (F, DQ, BW, VL): 16 lanes and compress for the
// routes that use them, and every other route's code compiled for AVX-512
// (the plan may run the AVX2 back end's instead: code_for in plan.h).
#define TAVRIK_ISA_NS gmh_avx512
#include "routes/run_route.h"

namespace tavrik {

void group_mh_avx512(Route route, const float *x, const int *labels, int k, int n, int m,
                     float *means, float *vars, int *counts, const Tuning &tune) {
  using namespace gmh_avx512;
  // The two routes only this back end has first, each called on its own:
  // through the switch over every route, whose set-up is sized for the
  // largest, small calls of split_two took 1.04x the time.
  if (n >= 1 && route == Route::split_two)
    return run_one<Vec512, Route::split_two>(x, labels, k, n, m, means, vars, counts, tune);
  if (n >= 1 && route == Route::select_16)
    return run_one<Vec512, Route::select_16>(x, labels, k, n, m, means, vars, counts, tune);
  run_route<Vec512>(route, x, labels, k, n, m, means, vars, counts, tune);
}

}  // namespace tavrik
