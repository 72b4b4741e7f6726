// Scratch memory that reports failure instead of throwing, and remembers
// what it was for: a call that runs out of memory tells its user what it
// could not have and how much. Large pieces are recycled between calls and
// asked of Linux in huge pages (recycled_memory.h): fresh memory costs a
// page fault per page on first write, which for the hundreds of megabytes a
// partition of many items copies, in 4 KiB pages, cost more than the work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "base/recycled_memory.h"

namespace tavrik_host {

// The first allocation that failed on this thread since the last clear: a
// task's failure is handed to the calling thread (run_tasks.h), whose entry
// point words it.
struct AllocationFailure {
  const char *what = nullptr;
  double bytes = 0;
};

inline AllocationFailure &allocation_failure() {
  static thread_local AllocationFailure failure;
  return failure;
}

inline void note_allocation_failure(const char *what, double bytes) {
  AllocationFailure &f = allocation_failure();
  if (!f.what) f = AllocationFailure{what, bytes};
}

// Frees a piece of `bytes` bytes: large ones go back to be recycled.
struct FreeScratch {
  std::size_t bytes = 0;
  void operator()(void *p) const {
    if (bytes >= kLargeBytes) {
      give_back(p, bytes);
    } else {
      free_line_memory(p);
    }
  }
};

template <typename T>
struct Scratch {
  std::unique_ptr<T[], FreeScratch> p;
  std::size_t size = 0;

  // At least n elements (contents unspecified); false when out of memory,
  // noting `what` the memory was for.
  bool reserve(std::int64_t n, const char *what = "working memory") {
    std::size_t want = n > 0 ? static_cast<std::size_t>(n) : 1;
    if (want <= size) return true;
    p.reset();
    size = 0;
    void *q = nullptr;
    std::size_t granted = 0;
    if (want <= SIZE_MAX / sizeof(T)) {
      const std::size_t bytes = want * sizeof(T);
      q = bytes >= kLargeBytes ? take_memory(bytes, &granted) : line_memory(bytes);
      if (bytes < kLargeBytes) granted = bytes;
    }
    if (!q) {
      note_allocation_failure(what, static_cast<double>(want) * sizeof(T));
      return false;
    }
    p = std::unique_ptr<T[], FreeScratch>(static_cast<T *>(q), FreeScratch{granted});
    size = granted / sizeof(T);
    return true;
  }
  bool zeroed(std::int64_t n, const char *what = "working memory") {
    if (!reserve(n, what)) return false;
    std::memset(static_cast<void *>(p.get()), 0, sizeof(T) * (n > 0 ? static_cast<std::size_t>(n) : 1));
    return true;
  }
  T *get() { return p.get(); }
  const T *get() const { return p.get(); }
  T &operator[](std::int64_t i) { return p[static_cast<std::size_t>(i)]; }
  const T &operator[](std::int64_t i) const { return p[static_cast<std::size_t>(i)]; }
};

}  // namespace tavrik_host
