// GroupMH for AVX-512 (F, DQ, BW, VL): 16 lanes and compress for the
// routes that use them, and every other route's code compiled for AVX-512
// (the plan may run the AVX2 back end's instead: code_for in plan.h).
#define TAVRIK_ISA_NS gmh_avx512
#include "routes/run_route.h"

namespace tavrik {

void group_mh_avx512(Route route, const float *x, const int *labels, int k, int n, int m,
                     float *means, float *vars, int *counts, const Tuning &tune) {
  gmh_avx512::run_route<gmh_avx512::Vec512>(route, x, labels, k, n, m, means, vars, counts, tune);
}

}  // namespace tavrik
