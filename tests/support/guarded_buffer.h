// Arrays placed flush against an inaccessible page, so that one element read
// or written past either end faults at once. Inputs can be made read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace guarded {

inline std::size_t page_size() {
#if defined(_WIN32)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// Pages start inaccessible, so guard pages need no further call; only the data pages are opened
// later. A failure aborts, so callers never get null.
inline void *map_pages(std::size_t bytes) {
#if defined(_WIN32)
  void *p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
#else
  void *p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap signals failure with MAP_FAILED, which is not null, so it is converted for the shared
  // check below.
  if (p == MAP_FAILED) p = nullptr;
#endif
  if (!p) {
    std::fprintf(stderr, "guarded: cannot map %zu bytes\n", bytes);
    std::abort();
  }
  return p;
}

enum class Access { none, read, read_write };

inline void protect(void *p, std::size_t bytes, Access access) {
  // An empty array has no data pages, so there is nothing to change.
  if (bytes == 0) return;
#if defined(_WIN32)
  // VirtualProtect fails without a place to store the old protection, even though it is not used
  // here.
  DWORD old;
  const DWORD mode = access == Access::none   ? PAGE_NOACCESS
                     : access == Access::read ? PAGE_READONLY
                                              : PAGE_READWRITE;
  const bool ok = VirtualProtect(p, bytes, mode, &old) != 0;
#else
  const int mode = access == Access::none   ? PROT_NONE
                   : access == Access::read ? PROT_READ
                                            : PROT_READ | PROT_WRITE;
  const bool ok = mprotect(p, bytes, mode) == 0;
#endif
  if (!ok) {
    std::fprintf(stderr, "guarded: cannot protect pages\n");
    std::abort();
  }
}

inline void unmap_pages(void *p, std::size_t bytes) {
#if defined(_WIN32)
  (void)bytes;
  // MEM_RELEASE requires a size of 0 and frees the whole reservation.
  VirtualFree(p, 0, MEM_RELEASE);
#else
  munmap(p, bytes);
#endif
}

// Where the elements sit in their accessible pages: flush against the
// inaccessible page after them, or the one before them.
enum class Flush { end, start };

// Owns one mapping: a guard page, the data pages, then another guard page.
template <typename T>
class Array {
 public:
  Array(const std::vector<T> &contents, Flush flush) : size_(contents.size()) {
    const std::size_t page = page_size();
    const std::size_t bytes = size_ * sizeof(T);
    // Rounds up to whole pages: with 4096-byte pages, 4400 bytes need (4400 + 4095) / 4096 = 2.
    data_pages_ = (bytes + page - 1) / page;
    total_ = (data_pages_ + 2) * page;
    base_ = static_cast<unsigned char *>(map_pages(total_));
    unsigned char *first = base_ + page;
    protect(first, data_pages_ * page, Access::read_write);
    // Only the chosen end touches a guard page. Ten floats flush to the end of a 4096-byte page
    // start at offset 4056, and the bytes before them stay accessible. With no elements, the
    // address is that of the second guard page.
    unsigned char *at = flush == Flush::end ? first + data_pages_ * page - bytes : first;
    data_ = reinterpret_cast<T *>(at);
    if (bytes) std::memcpy(data_, contents.data(), bytes);
  }
  // A copy would unmap the same pages a second time.
  Array(const Array &) = delete;
  Array &operator=(const Array &) = delete;
  ~Array() { unmap_pages(base_, total_); }

  T *data() { return data_; }
  std::size_t size() const { return size_; }
  // Call this after the contents are in place: data() still returns a non-const pointer, but
  // writing through it then faults.
  void make_read_only() { protect(base_ + page_size(), data_pages_ * page_size(), Access::read); }
  std::vector<T> contents() const { return std::vector<T>(data_, data_ + size_); }

 private:
  std::size_t size_;
  std::size_t data_pages_ = 0;
  std::size_t total_ = 0;
  unsigned char *base_ = nullptr;
  T *data_ = nullptr;
};

// One whole inaccessible page: any access through this address faults.
class NoAccessPage {
 public:
  // The page keeps the no-access protection that map_pages gives it.
  NoAccessPage() : p_(map_pages(page_size())) {}
  NoAccessPage(const NoAccessPage &) = delete;
  NoAccessPage &operator=(const NoAccessPage &) = delete;
  ~NoAccessPage() { unmap_pages(p_, page_size()); }
  const void *address() const { return p_; }

 private:
  void *p_;
};

}  // namespace guarded
