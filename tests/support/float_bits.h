// Bitwise comparison of results: equal bits, or both NaN (payloads are not
// promised).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Plain == would treat -0.0f and 0.0f as equal and a NaN as different from itself. Comparing bits
// tells the zeros apart, so NaNs have to be matched first.
inline bool same_float(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  std::uint32_t ua, ub;
  std::memcpy(&ua, &a, sizeof ua);
  std::memcpy(&ub, &b, sizeof ub);
  return ua == ub;
}

// Reports the first differing element, with both values' bits.
template <typename T>
::testing::AssertionResult same_array(const char *what, const T *got, const T *want, long long n) {
  // With n of zero or less nothing is read and the result is success, so null pointers are fine
  // for empty arrays.
  for (long long i = 0; i < n; ++i) {
    bool same;
    if constexpr (std::is_same_v<T, float>) {
      same = same_float(got[i], want[i]);
    } else {
      // Only float gets the bitwise comparison; other element types, double included, use ==.
      same = got[i] == want[i];
    }
    if (!same) {
      std::ostringstream msg;
      // Nine significant digits are enough to tell any two different floats apart in decimal.
      msg.precision(9);
      msg << what << "[" << i << "]: got " << got[i] << ", want " << want[i];
      if constexpr (std::is_same_v<T, float>) {
        std::uint32_t ug, uw;
        std::memcpy(&ug, &got[i], 4);
        std::memcpy(&uw, &want[i], 4);
        msg << std::hex << " (0x" << ug << " vs 0x" << uw << ")";
      }
      return ::testing::AssertionFailure() << msg.str();
    }
  }
  return ::testing::AssertionSuccess();
}

template <typename T>
::testing::AssertionResult same_vector(const char *what, const std::vector<T> &got,
                                       const std::vector<T> &want) {
  // same_array takes one length for both arrays, so unequal sizes must stop here or it would read
  // past the shorter one.
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << what << ": sizes " << got.size() << " vs "
                                         << want.size();
  return same_array(what, got.data(), want.data(), static_cast<long long>(got.size()));
}
