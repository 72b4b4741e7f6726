// One cell's finalisation, in scalar code: the plain passes' formula, which
// every vector finalisation matches lane by lane.
#pragma once

namespace tavrik {
namespace TAVRIK_ISA_NS {

// One cell's mean, then its variance where the count exceeds 1, exactly as
// the scalar formula.
inline void finalize_cell(int count, float *mean_cell, float *var_cell) {
  const float mean = *mean_cell / static_cast<float>(count);
  *mean_cell = mean;
  if (count > 1) {
    const double dn = count;
    const double dm = mean;
    const double f = 1.0 / (dn - 1.0);
    *var_cell = static_cast<float>(f * (static_cast<double>(*var_cell) - (dm * dm) * dn));
  }
}

}  // namespace TAVRIK_ISA_NS
}  // namespace tavrik
