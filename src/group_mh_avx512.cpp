// GroupMH for AVX-512 (F, DQ, BW, VL): 16 lanes.
#define TAVRIK_GMH_NS gmh_avx512
#include "group_mh_body.h"
#include "kernels.h"

namespace tavrik {

void group_mh_avx512(const float *x, const int *labels, int k, int n, int m, float *means,
                     float *vars, int *counts) {
  using namespace gmh_avx512;
  group_mh_body<Vec512, Lanes<Vec128, 1>, Lanes<Vec256, 1>, Lanes<Vec512, 1>>(x, labels, k, n, m,
                                                                              means, vars, counts);
}

}  // namespace tavrik
