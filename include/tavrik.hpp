// tavrik.hpp: checked C++ calls of the two routines of tavrik.h.
//
// Header-only; adds no symbol to the library. Every size, every label and
// every array length is checked before the routine is called, and a misuse
// throws std::invalid_argument naming the argument (for labels, the first
// offending position and value; a view with null data and a non-zero size
// too). The routines themselves check nothing. C++17 or newer.
//
//   std::vector<float> x = ...;     // nvar blocks of M values, variable j at x[j*M + k]
//   std::vector<int> labels = ...;  // M labels, 1..K
//   tavrik::GroupStats s = tavrik::group_stats(x, labels, K, nvar);
//   s.mean(g, j); s.variance(g, j); s.counts[g - 1];
#ifndef TAVRIK_HPP
#define TAVRIK_HPP

// MSVC keeps __cplusplus at 199711L unless /Zc:__cplusplus is given.
#if defined(_MSVC_LANG) && _MSVC_LANG > __cplusplus
#define TAVRIK_HPP_LANGUAGE _MSVC_LANG
#else
#define TAVRIK_HPP_LANGUAGE __cplusplus
#endif
#if TAVRIK_HPP_LANGUAGE < 201703L
// The rest is left out, so this message is the only error the compiler gives.
#error "tavrik.hpp needs C++17 or newer (-std=c++17 or /std:c++17); from older C++ or from C, include tavrik.h"
#else
#undef TAVRIK_HPP_LANGUAGE

#include <climits>
#include <cstddef>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tavrik.h"

namespace tavrik {

// A run of elements the caller owns: a pointer and a length, or any
// contiguous container (std::vector, std::array, a C array).
template <typename T>
class view {
 public:
  constexpr view() noexcept = default;
  constexpr view(T *data, std::size_t size) noexcept : data_(data), size_(size) {}
  template <typename C,
            typename = std::enable_if_t<
                !std::is_same_v<std::decay_t<C>, view> &&
                std::is_convertible_v<decltype(std::data(std::declval<C &>())), T *>>>
  constexpr view(C &&c) noexcept : data_(std::data(c)), size_(std::size(c)) {}

  constexpr T *data() const noexcept { return data_; }
  constexpr std::size_t size() const noexcept { return size_; }
  constexpr T &operator[](std::size_t i) const noexcept { return data_[i]; }

 private:
  T *data_ = nullptr;
  std::size_t size_ = 0;
};

// Plain results of group_stats: cells are column-major, variable j and group
// g (1-based) at [j * groups + g - 1], as the routine lays them out.
struct GroupStats {
  int groups = 0;
  int variables = 0;
  std::vector<int> counts;        // groups elements
  std::vector<float> means;       // variables * groups; NaN for an empty group
  std::vector<float> variances;   // variables * groups; NaN for fewer than two items

  // group 1..groups, variable 0..variables-1; std::out_of_range otherwise.
  float mean(int group, int variable) const { return means[cell(group, variable)]; }
  float variance(int group, int variable) const { return variances[cell(group, variable)]; }

 private:
  std::size_t cell(int group, int variable) const {
    if (group < 1 || group > groups || variable < 0 || variable >= variables)
      throw std::out_of_range("tavrik::GroupStats: no group " + std::to_string(group) +
                              " (1.." + std::to_string(groups) + ") of variable " +
                              std::to_string(variable) + " (0.." +
                              std::to_string(variables - 1) + ")");
    return static_cast<std::size_t>(variable) * static_cast<std::size_t>(groups) +
           static_cast<std::size_t>(group - 1);
  }
};

namespace detail {

[[noreturn]] inline void refuse(const char *routine, const std::string &why) {
  throw std::invalid_argument(std::string("tavrik::") + routine + ": " + why);
}

inline void check_not_negative(const char *routine, const char *name, int v) {
  if (v < 0) refuse(routine, std::string(name) + " = " + std::to_string(v) + " is negative");
}

// A null view with elements would have the routine read or write at address 0.
template <typename T>
void check_data(const char *routine, const char *name, view<T> v) {
  if (v.data() == nullptr && v.size() != 0)
    refuse(routine, std::string(name) + " is a null pointer with " + std::to_string(v.size()) +
                        " elements");
}

inline int item_count(const char *routine, std::size_t m) {
  if (m > static_cast<std::size_t>(INT_MAX))
    refuse(routine, "labels has " + std::to_string(m) + " items; the library takes at most " +
                        std::to_string(INT_MAX));
  return static_cast<int>(m);
}

inline void check_length(const char *routine, const char *name, std::size_t have,
                         unsigned long long want, const char *what) {
  if (have != want)
    refuse(routine, std::string(name) + " has " + std::to_string(have) + " elements, " + what +
                        " = " + std::to_string(want));
}

// Every label in 1..upper; `name` says what bounds it.
inline void check_labels(const char *routine, view<const int> labels, unsigned long long upper,
                         const char *name) {
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const int v = labels[i];
    if (v < 1 || static_cast<unsigned long long>(v) > upper) {
      std::string why = "labels[" + std::to_string(i) + "] = " + std::to_string(v) +
                        " is outside 1.." + name + "=" + std::to_string(upper);
      if (v == 0) why += " (labels are 1-based: add 1 to 0-based labels)";
      refuse(routine, why);
    }
  }
}

inline void check_group_mh(const char *routine, view<const float> x, view<const int> labels,
                           int ngroups, int nvar) {
  check_data(routine, "x", x);
  check_data(routine, "labels", labels);
  check_not_negative(routine, "ngroups", ngroups);
  check_not_negative(routine, "nvar", nvar);
  const int m = item_count(routine, labels.size());
  const auto items = static_cast<unsigned long long>(m);
  const auto n = static_cast<unsigned long long>(nvar);
  const auto k = static_cast<unsigned long long>(ngroups);
  check_length(routine, "x", x.size(), n * items, "nvar * labels.size()");
  // The interface holds the block offsets j*M and j*K to 32 bits. This
  // library forms them in 64 bits, but a checked call keeps to the interface.
  const unsigned long long widest = (n > 0 ? n - 1 : 0) * (items > k ? items : k);
  if (widest > static_cast<unsigned long long>(INT_MAX))
    refuse(routine, "(nvar - 1) * max(items, ngroups) = " + std::to_string(widest) +
                        " exceeds " + std::to_string(INT_MAX) +
                        "; split the variables into several calls");
  check_labels(routine, labels, k, "ngroups");
}

inline void checked_nullsum(const char *routine, view<const float> values, view<const int> labels,
                            view<float> sums, const char *bound) {
  check_data(routine, "values", values);
  check_data(routine, "labels", labels);
  check_data(routine, "sums", sums);
  const int m = item_count(routine, labels.size());
  check_length(routine, "values", values.size(), static_cast<unsigned long long>(m),
               "labels.size()");
  check_labels(routine, labels, sums.size(), bound);
  ::nullsum(values.data(), labels.data(), &m, nullptr, sums.data());
}

}  // namespace detail

// GroupMH with every argument checked, keeping the routine's semantics:
// means, vars and counts are added to (pass them zero-filled for plain
// results) and, where a group has at most one item, vars keeps the sum of
// squares. x holds nvar blocks of labels.size() values; means and vars hold
// nvar * ngroups cells, counts ngroups.
inline void group_mh(view<const float> x, view<const int> labels, int ngroups, int nvar,
                     view<float> means, view<float> vars, view<int> counts) {
  const char *routine = "group_mh";
  detail::check_group_mh(routine, x, labels, ngroups, nvar);
  const auto cells =
      static_cast<unsigned long long>(nvar) * static_cast<unsigned long long>(ngroups);
  detail::check_length(routine, "means", means.size(), cells, "nvar * ngroups");
  detail::check_length(routine, "vars", vars.size(), cells, "nvar * ngroups");
  detail::check_length(routine, "counts", counts.size(), static_cast<unsigned long long>(ngroups),
                       "ngroups");
  detail::check_data(routine, "means", means);
  detail::check_data(routine, "vars", vars);
  detail::check_data(routine, "counts", counts);
  const int m = static_cast<int>(labels.size());
  GroupMH(x.data(), labels.data(), &ngroups, &nvar, &m, means.data(), vars.data(), counts.data());
}

// Group sizes, means and sample variances from zero: the variance of a group
// of fewer than two items is NaN.
inline GroupStats group_stats(view<const float> x, view<const int> labels, int ngroups, int nvar) {
  detail::check_group_mh("group_stats", x, labels, ngroups, nvar);
  GroupStats s;
  s.groups = ngroups;
  s.variables = nvar;
  const std::size_t cells = static_cast<std::size_t>(nvar) * static_cast<std::size_t>(ngroups);
  s.counts.assign(static_cast<std::size_t>(ngroups), 0);
  s.means.assign(cells, 0.0f);
  s.variances.assign(cells, 0.0f);
  const int m = static_cast<int>(labels.size());
  GroupMH(x.data(), labels.data(), &ngroups, &nvar, &m, s.means.data(), s.variances.data(),
          s.counts.data());
  for (std::size_t c = 0; c < cells; ++c)
    if (s.counts[c % static_cast<std::size_t>(ngroups)] < 2)
      s.variances[c] = std::numeric_limits<float>::quiet_NaN();
  return s;
}

// nullsum with every argument checked: sums[g-1] += values[i] for every item
// labelled g, each label in 1..sums.size().
inline void nullsum(view<const float> values, view<const int> labels, view<float> sums) {
  detail::checked_nullsum("nullsum", values, labels, sums, "sums.size()");
}

// Per-label totals from zero, nlabels of them.
inline std::vector<float> labelled_sums(view<const float> values, view<const int> labels,
                                        int nlabels) {
  detail::check_not_negative("labelled_sums", "nlabels", nlabels);
  std::vector<float> sums(static_cast<std::size_t>(nlabels), 0.0f);
  detail::checked_nullsum("labelled_sums", values, labels, sums, "nlabels");
  return sums;
}

}  // namespace tavrik

#endif  // C++17 or newer
#endif  // TAVRIK_HPP
