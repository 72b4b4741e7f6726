// Everything that computes the two routines: the built library loaded by
// name, and each back end this CPU supports, called directly. Suites run
// over all of them so that a back end dispatch does not pick is still tested.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

struct Implementation {
  std::string name;
  std::function<void(const float *, const int *, const int *, const int *, const int *, float *,
                     float *, int *)>
      group_mh;
  std::function<void(const float *, const int *, const int *, const void *, float *)> nullsum;
};

inline void PrintTo(const Implementation &i, std::ostream *os) { *os << i.name; }

std::vector<Implementation> implementations();
