// GroupMH for SSE2, which every x86-64 CPU has: 4 lanes.
#define TAVRIK_GMH_NS gmh_sse2
#include "group_mh_body.h"
#include "kernels.h"

namespace tavrik {

void group_mh_sse2(const float *x, const int *labels, int k, int n, int m, float *means,
                   float *vars, int *counts, Vendor vendor) {
  using namespace gmh_sse2;
  group_mh_body<Vec128, Lanes<Vec128, 1>, NoLanes, NoLanes>(x, labels, k, n, m, means, vars,
                                                            counts, vendor);
}

}  // namespace tavrik
