// The element types of the hosts' data, read as single or double.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "tavrik_host.h"

namespace tavrik_host {

struct Float32 {
  using raw = float;
  static double wide(float v) { return v; }
  static float narrow(float v) { return v; }
};
struct Float64 {
  using raw = double;
  static double wide(double v) { return v; }
  static float narrow(double v) { return static_cast<float>(v); }
};
struct Int32 {
  using raw = std::int32_t;
  static double wide(std::int32_t v) { return v; }
  static float narrow(std::int32_t v) { return static_cast<float>(v); }
};
struct Int64 {
  using raw = std::int64_t;
  static double wide(std::int64_t v) { return static_cast<double>(v); }
  static float narrow(std::int64_t v) { return static_cast<float>(v); }
};
// R's integers and logicals: NA (INT_MIN) is NaN.
struct RInt {
  using raw = std::int32_t;
  static double wide(std::int32_t v) {
    return v == std::numeric_limits<std::int32_t>::min() ? std::nan("") : v;
  }
  static float narrow(std::int32_t v) {
    return v == std::numeric_limits<std::int32_t>::min() ? std::nanf("") : static_cast<float>(v);
  }
};

// The type code of an element tag.
template <typename E>
constexpr int type_of() {
  if constexpr (std::is_same_v<E, Float32>) return TAVRIK_FLOAT32;
  if constexpr (std::is_same_v<E, Float64>) return TAVRIK_FLOAT64;
  if constexpr (std::is_same_v<E, Int32>) return TAVRIK_INT32;
  if constexpr (std::is_same_v<E, Int64>) return TAVRIK_INT64;
  return TAVRIK_R_INT;
}

// f(element tag) for a data type; false for a type that is not data.
template <typename F>
bool with_data_type(int type, F &&f) {
  switch (type) {
    case TAVRIK_FLOAT32: f(Float32{}); return true;
    case TAVRIK_FLOAT64: f(Float64{}); return true;
    case TAVRIK_INT32: f(Int32{}); return true;
    case TAVRIK_R_INT: f(RInt{}); return true;
    case TAVRIK_INT64: f(Int64{}); return true;
    default: return false;
  }
}

// The hosts' data: m items by n variables, (i, j) at i * is + j * js.
struct Matrix {
  const void *data;
  std::int64_t m, n, is, js;

  template <typename E>
  const typename E::raw *at(std::int64_t i, std::int64_t j) const {
    return static_cast<const typename E::raw *>(data) + i * is + j * js;
  }
};

}  // namespace tavrik_host
