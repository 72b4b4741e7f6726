/*
 * Builds the list of callables that test suites run over, all with one pair of signatures. The
 * loaded library comes first, then two entries for each instruction set this CPU supports: one as
 * it runs here, one with the choices made for another vendor's cores. Suites can thus reach code
 * that the library would not pick on this machine.
 */
#include "implementations.h"

#include <string>

#include "kernels.h"
#include "tavrik_library.h"

std::vector<Implementation> implementations() {
  std::vector<Implementation> all;
  const TavrikLibrary &lib = tavrik_library();
  all.push_back({"library", lib.group_mh, lib.nullsum});
  // Some choices depend on the core (which vendor's), not on the instruction
  // set: each back end also runs as it would on the other vendor's cores.
  const tavrik::Vendor here = tavrik::cpu_vendor();
  // Any vendor but Intel is paired with Intel, so other always differs from here.
  const tavrik::Vendor other =
      here == tavrik::Vendor::intel ? tavrik::Vendor::amd : tavrik::Vendor::intel;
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
    // Stays the back end's usual kernel except on AVX-512, where the test picks the variant
    // opposite to this core's.
    tavrik::NullsumKernel other_nullsum = tavrik::nullsum_kernel(isa);
#if defined(TAVRIK_X86_KERNELS)
    // AVX-512 nullsum has a variant for each kind of core.
    if (isa == tavrik::Isa::avx512)
      other_nullsum = tavrik::few_labels_in_lanes() ? tavrik::nullsum_avx512
                                                    : tavrik::nullsum_avx512_rows;
#endif
    // The lambdas capture by value because they outlive this turn of the loop.
    all.push_back(
        {std::string(tavrik::isa_name(isa)) + "_other_core",
         [isa, other](const float *x, const int *labels, const int *k, const int *n, const int *m,
                      float *means, float *vars, int *counts) {
           tavrik::group_mh_tuned_for(other, isa, x, labels, k, n, m, means, vars, counts);
         },
         [other_nullsum](const float *values, const int *labels, const int *n, const void *,
                         float *sums) { other_nullsum(values, labels, *n, sums); }});
  }
  return all;
}
