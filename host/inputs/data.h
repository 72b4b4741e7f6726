// The hosts' data as the core reads it: the element types, read as single
// or double, and a dense matrix of any strides, or of columns that lie apart.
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

inline bool is_data_type(int type) {
  return type == TAVRIK_FLOAT32 || type == TAVRIK_FLOAT64 || type == TAVRIK_INT32 ||
         type == TAVRIK_R_INT || type == TAVRIK_INT64;
}

// Dense data of one element type: m items by n variables, (i, j) at
// data + i * is + (first + j) * js, or, where columns is set, at
// columns[first + j] + i * is.
struct Matrix {
  const void *data;
  std::int64_t m, n, is, js;
  const void *const *columns = nullptr;
  std::int64_t first = 0;

  template <typename E>
  const typename E::raw *at(std::int64_t i, std::int64_t j) const {
    using T = typename E::raw;
    if (columns) return static_cast<const T *>(columns[first + j]) + i * is;
    return static_cast<const T *>(data) + i * is + (first + j) * js;
  }
  // Each variable's items side by side, variable after variable: float32
  // values lying so are what the library reads.
  bool as_library_reads() const { return !columns && is == 1 && (js == m || n == 1); }
  // Variables j0..j1-1 of this matrix.
  Matrix variables(std::int64_t j0, std::int64_t j1) const {
    Matrix s = *this;
    s.first = first + j0;
    s.n = j1 - j0;
    return s;
  }
};

}  // namespace tavrik_host
