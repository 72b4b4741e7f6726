// GroupMH for any platform: the routes of the 4-lane back ends on the
// compiler's generic vectors (GCC and Clang), or the plain passes where the
// compiler has none.
#include "back_ends/back_ends.h"

#if TAVRIK_PORTABLE_VECTORS
#define TAVRIK_ISA_NS gmh_portable
#define TAVRIK_GENERIC_VECTORS 1
#include "routes/run_route.h"
#endif

namespace tavrik {

void group_mh_portable(Route route, const float *x, const int *labels, int k, int n, int m,
                       float *means, float *vars, int *counts, const Tuning &tune) {
#if TAVRIK_PORTABLE_VECTORS
  gmh_portable::run_route<gmh_portable::Vec128>(route, x, labels, k, n, m, means, vars, counts,
                                                tune);
#else
  (void)route;
  (void)tune;
  group_mh_plain(x, labels, k, n, m, means, vars, counts);
#endif
}

}  // namespace tavrik
