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
#if defined(TAVRIK_X86_KERNELS)
  // AVX-512 has two nullsum variants and a CPU runs one of them: test both.
  if (tavrik::isa_supported(tavrik::Isa::avx512)) {
    const auto avx512_with = [&all](const char *name, tavrik::NullsumKernel kernel) {
      all.push_back(
          {name,
           [](const float *x, const int *labels, const int *k, const int *n, const int *m,
              float *means, float *vars, int *counts) {
             tavrik::group_mh(tavrik::Isa::avx512, x, labels, k, n, m, means, vars, counts);
           },
           [kernel](const float *values, const int *labels, const int *n, const void *,
                    float *sums) { kernel(values, labels, *n, sums); }});
    };
    const bool lanes = tavrik::few_labels_in_lanes();
    avx512_with(lanes ? "avx512_memory" : "avx512_lanes",
                lanes ? tavrik::nullsum_avx512 : tavrik::nullsum_avx512_rows);
  }
#endif
  return all;
}
