// GroupMH for SSE2, which every x86-64 CPU has: 4 lanes.
#define TAVRIK_ISA_NS gmh_sse2
#include "routes/run_route.h"

namespace tavrik {

void group_mh_sse2(Route route, const float *x, const int *labels, int k, int n, int m,
                    float *means, float *vars, int *counts, const Tuning &tune) {
  gmh_sse2::run_route<gmh_sse2::Vec128>(route, x, labels, k, n, m, means, vars, counts, tune);
}

}  // namespace tavrik
