#include "implementations.h"

#include "kernels.h"
#include "tavrik_library.h"

std::vector<Implementation> implementations() {
  std::vector<Implementation> all;
  const TavrikLibrary &lib = tavrik_library();
  all.push_back({"library", lib.group_mh, lib.nullsum});
  for (int i = 0; i < tavrik::kIsaCount; ++i) {
    const auto isa = static_cast<tavrik::Isa>(i);
    if (!tavrik::isa_supported(isa)) continue;
    all.push_back(
        {tavrik::isa_name(isa),
         [isa](const float *x, const int *labels, const int *k, const int *n, const int *m,
               float *means, float *vars, int *counts) {
           tavrik::group_mh(isa, x, labels, k, n, m, means, vars, counts);
         },
         [isa](const float *values, const int *labels, const int *n, const void *,
               float *sums) { tavrik::nullsum(isa, values, labels, n, sums); }});
  }
  return all;
}
