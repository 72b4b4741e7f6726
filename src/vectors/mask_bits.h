// Set bits of a 16-bit lane mask, without relying on a popcount instruction
// the compiler was not told of.
#pragma once

namespace tavrik {
namespace {

inline int bits_set(unsigned b) {
  b = b - ((b >> 1) & 0x5555u);
  b = (b & 0x3333u) + ((b >> 2) & 0x3333u);
  b = (b + (b >> 4)) & 0x0f0fu;
  return static_cast<int>((b + (b >> 8)) & 0x1fu);
}

}  // namespace
}  // namespace tavrik
