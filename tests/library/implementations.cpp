#include "implementations.h"

#include <string>

#include "entry/for_tests.h"
#include "tavrik_library.h"

std::vector<Implementation> implementations() {
  std::vector<Implementation> all;
  const TavrikLibrary &lib = tavrik_library();
  all.push_back({"library", lib.group_mh, lib.nullsum});
  // Some choices depend on the core family, not on the instruction set:
  // each back end also runs as it would on a core of another family (Zen
  // 3's, whose choices differ most from the defaults; on Zen 3, the
  // defaults of an unknown core).
  const tavrik::Core here = tavrik::cpu_core();
  const tavrik::Core other = here == tavrik::Core::zen3 ? tavrik::Core::unknown : tavrik::Core::zen3;
  for (int i = 0; i < tavrik::kIsaCount; ++i) {
    const auto isa = static_cast<tavrik::Isa>(i);
    if (!tavrik::isa_supported(isa)) continue;
    for (const tavrik::Core core : {here, other}) {
      // Without generic vectors the portable back end runs the plain passes
      // whatever the tuning.
      if (core != here && isa == tavrik::Isa::portable && !tavrik::kPortableVectors) continue;
      all.push_back({std::string(tavrik::isa_name(isa)) + (core == here ? "" : "_on_") +
                         (core == here ? "" : tavrik::core_name(core)),
                     [isa, core](const float *x, const int *labels, const int *k, const int *n,
                                 const int *m, float *means, float *vars, int *counts) {
                       tavrik::for_tests::group_mh_for_core(core, isa, x, labels, k, n, m, means,
                                                            vars, counts);
                     },
                     [isa, core](const float *values, const int *labels, const int *n,
                                 const void *, float *sums) {
                       tavrik::for_tests::nullsum_for_core(core, isa, values, labels, n, sums);
                     }});
    }
  }
  return all;
}
