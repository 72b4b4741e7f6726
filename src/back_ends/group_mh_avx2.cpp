// GroupMH for AVX2: 8 lanes.
#define TAVRIK_ISA_NS gmh_avx2
#include "routes/run_route.h"

namespace tavrik {

void group_mh_avx2(Route route, const float *x, const int *labels, int k, int n, int m,
                    float *means, float *vars, int *counts, const Tuning &tune) {
  // The qualifier must match TAVRIK_ISA_NS above, the namespace that holds this back end's copy of
  // the route templates.
  gmh_avx2::run_route<gmh_avx2::Vec256>(route, x, labels, k, n, m, means, vars, counts, tune);
}

}  // namespace tavrik
