// GroupMH for AVX2: 8 lanes.
#define TAVRIK_GMH_NS gmh_avx2
#include "group_mh_body.h"
#include "kernels.h"

namespace tavrik {

void group_mh_avx2(const float *x, const int *labels, int k, int n, int m, float *means,
                   float *vars, int *counts, Vendor vendor) {
  using namespace gmh_avx2;
  // Where select is tried, 2 to 4 groups take Vec128 and 5 to 8 Vec256; 9 exceed NoLanes' zero
  // groups, so another strategy runs.
  group_mh_body<Vec256, Lanes<Vec128, 1>, Lanes<Vec256, 1>, NoLanes>(
      x, labels, k, n, m, means, vars, counts, vendor);
}

}  // namespace tavrik
