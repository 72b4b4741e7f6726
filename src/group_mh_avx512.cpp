// GroupMH for AVX-512 (F, DQ, BW, VL): the routes that use 16 lanes or
// AVX-512's compress; every other route runs the AVX2 back end's code
// (code_for in kernels.h), and is handed on there if it arrives here.
#define TAVRIK_GMH_NS gmh_avx512
#include "finalize.h"
#include "groups_in_lanes.h"
#include "kernels.h"
#include "split_two_avx512.h"

namespace tavrik {

void group_mh_avx512(Route route, const float *x, const int *labels, int k, int n, int m,
                     float *means, float *vars, int *counts, const Tuning &tune) {
  using namespace gmh_avx512;
  if (n >= 1 && route == Route::select_16) {
    select_strategy<Vec512, 1>(x, labels, k, n, m, means, vars, counts);
  } else if (n >= 1 && route == Route::split_two) {
    split_strategy<2>(x, labels, n, m, means, vars, counts);
  } else {
    group_mh_avx2(route, x, labels, k, n, m, means, vars, counts, tune);
    return;
  }
  finalize<Vec512>(k, n, counts, means, vars);
}

}  // namespace tavrik
