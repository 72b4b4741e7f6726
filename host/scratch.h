// Scratch memory that reports failure instead of throwing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace tavrik_host {

template <typename T>
struct Scratch {
  std::unique_ptr<T[]> p;
  std::size_t size = 0;

  // At least n elements (contents unspecified); false when out of memory.
  bool reserve(std::int64_t n) {
    std::size_t want = n > 0 ? static_cast<std::size_t>(n) : 1;
    if (want <= size) return true;
    p.reset(new (std::nothrow) T[want]);
    size = p ? want : 0;
    return p != nullptr;
  }
  bool zeroed(std::int64_t n) {
    if (!reserve(n)) return false;
    std::memset(static_cast<void *>(p.get()), 0, sizeof(T) * (n > 0 ? static_cast<std::size_t>(n) : 1));
    return true;
  }
  T *get() { return p.get(); }
  T &operator[](std::int64_t i) { return p[static_cast<std::size_t>(i)]; }
  const T &operator[](std::int64_t i) const { return p[static_cast<std::size_t>(i)]; }
};

}  // namespace tavrik_host
