// Reading sparse data's stored entries: each major's entries in index
// order (the dense matrix's values: duplicates summed), and the arrays in
// their types.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "modes/sparse.h"
#include "plan/limits.h"

namespace tavrik_host {

struct Entry {
  std::int64_t index;  // the item (by variable) or the variable (by item)
  double value;        // in the data's type, widened exactly
};

// Visits the entries p0..p1-1 (index, value) in index order: in place where
// their indices rise (the usual canonical form), else sorted stably into
// `scratch` with the duplicates of an index summed in storage order in the
// data's type T.
template <typename T, typename I, typename Visit>
void for_each_entry(const I *indices, const T *data, std::int64_t p0, std::int64_t p1,
                    std::vector<Entry> &scratch, Visit &&visit) {
  bool ordered = true;
  for (std::int64_t e = p0 + 1; e < p1; ++e) ordered &= indices[e] > indices[e - 1];
  if (ordered) {
    for (std::int64_t e = p0; e < p1; ++e)
      visit(static_cast<std::int64_t>(indices[e]), static_cast<double>(data[e]));
    return;
  }
  std::vector<Entry> &out = scratch;
  out.clear();
  for (std::int64_t e = p0; e < p1; ++e)
    out.push_back({static_cast<std::int64_t>(indices[e]), static_cast<double>(data[e])});
  std::stable_sort(out.begin(), out.end(),
                   [](const Entry &a, const Entry &b) { return a.index < b.index; });
  std::size_t w = 0;
  for (std::size_t r = 0; r < out.size(); ++r) {
    if (w > 0 && out[w - 1].index == out[r].index) {
      // In T: float data add in single, double data in double.
      out[w - 1].value = static_cast<double>(static_cast<T>(out[w - 1].value) +
                                             static_cast<T>(out[r].value));
    } else {
      out[w++] = out[r];
    }
  }
  out.resize(w);
  for (const Entry &e : out) visit(e.index, e.value);
}

// The group of item i, 0-based, or -1.
inline std::int32_t group_of(const std::int32_t *labels, std::int64_t i, std::int32_t k) {
  std::int32_t l = labels[i];
  return (l >= 1 && l <= k) ? l - 1 : -1;
}

template <typename T, typename I>
struct Arrays {
  const I *pointers, *indices;
  const T *data;
  std::int64_t begin(std::int64_t major) const { return static_cast<std::int64_t>(pointers[major]); }
  std::int64_t end(std::int64_t major) const { return static_cast<std::int64_t>(pointers[major + 1]); }
};

// f(Arrays<T, I>) for the matrix's types; one variable without pointers
// gets {0, stored}.
template <typename F>
auto with_arrays(const SparseMatrix &x, F &&f) {
  const std::int64_t all64[2] = {0, x.stored};
  const std::int32_t all32[2] = {0, static_cast<std::int32_t>(std::min<std::int64_t>(x.stored, kIntMax))};
  auto typed = [&](auto t, auto i) {
    using T = decltype(t);
    using I = decltype(i);
    const I *pointers = x.pointers ? static_cast<const I *>(x.pointers)
                                   : reinterpret_cast<const I *>(x.wide_indices ? static_cast<const void *>(all64) : all32);
    return f(Arrays<T, I>{pointers, static_cast<const I *>(x.indices), static_cast<const T *>(x.values)});
  };
  if (x.double_values)
    return x.wide_indices ? typed(double{}, std::int64_t{}) : typed(double{}, std::int32_t{});
  return x.wide_indices ? typed(float{}, std::int64_t{}) : typed(float{}, std::int32_t{});
}

}  // namespace tavrik_host
