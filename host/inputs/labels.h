// The hosts' labels read into the library's int32 labels, checked, in one
// pass.
#pragma once

#include <cstdint>

#include "tavrik_host.h"

namespace tavrik_host {

// What reading found. On a fault, status, position and value name the
// first offending label in item order (int_value exact for integer labels);
// else largest is the largest label read (0 if none) and missing counts the
// labels dropped.
struct LabelsRead {
  int status = TAVRIK_OK;
  std::int64_t position = -1;
  double value = 0;
  std::int64_t int_value = 0;
  std::int64_t largest = 0;
  std::int64_t missing = 0;
};

// m labels of type (TAVRIK_INT32, TAVRIK_R_INT, TAVRIK_INT64 or
// TAVRIK_FLOAT64) into out as int32, in `shares` ranges side by side. A
// label is missing where mask (may be null) is non-zero, or it is NA/NaN;
// missing labels become 0 when drop, else are a fault. Every other label
// must be a whole number in 1..upper. out may be null for int32 labels
// without a mask: they are then only checked. On a fault out's contents are
// unspecified.
LabelsRead read_labels(const void *labels, int type, const std::uint8_t *mask, std::int64_t m,
                       std::int64_t upper, bool drop, std::int32_t *out, int shares);

// The position of the first label equal to value, or -1.
std::int64_t find_label(const void *labels, int type, std::int64_t m, std::int64_t value);

}  // namespace tavrik_host
