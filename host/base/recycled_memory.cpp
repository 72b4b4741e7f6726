/*
 * Serves large scratch from a process-wide pool behind one mutex, and from the system where no
 * kept piece fits. A piece taken leaves the pool, so its holder has it alone until give_back
 * stores it in an empty slot or frees it. The granted size must travel with the pointer, as the
 * pool keeps no record of pieces in use.
 */
#include "base/no_contraction.h"

#include "base/recycled_memory.h"

#include <cstdlib>

#if defined(_WIN32)
#include <malloc.h>
#endif
#include <mutex>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__unix__)
#include <pthread.h>
#endif

namespace tavrik_host {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A null p marks an empty slot.
struct Kept {
  void *p = nullptr;
  std::size_t bytes = 0;
};

struct Pool {
  std::mutex lock;
  Kept pieces[kKeptPieces];
  std::size_t total = 0;
};

#if defined(__unix__)
void unlock_in_child();
#endif

// Never destroyed: calls may still give memory back while the process ends.
Pool &pool() {
  static Pool *p = [] {
    Pool *made = new Pool;
#if defined(__unix__)
    pthread_atfork(nullptr, nullptr, unlock_in_child);
#endif
    return made;
  }();
  return *p;
}

#if defined(__unix__)
// A child forked while another thread held the lock starts with it free.
void unlock_in_child() { new (&pool().lock) std::mutex; }
#endif

void *fresh(std::size_t bytes) {
#if defined(__linux__)
  void *p = nullptr;
  // Freed by std::free like line_memory's, so free_line_memory serves both.
  if (posix_memalign(&p, kHugePage, bytes) != 0) return nullptr;
  madvise(p, bytes, MADV_HUGEPAGE);  // a hint: without it the memory is as good
  return p;
#else
  return line_memory(bytes);
#endif
}

}  // namespace

void *line_memory(std::size_t bytes) {
#if defined(_WIN32)
  return _aligned_malloc(bytes, kLineBytes);
#else
  void *p = nullptr;
  return posix_memalign(&p, kLineBytes, bytes) == 0 ? p : nullptr;
#endif
}

void free_line_memory(void *p) {
#if defined(_WIN32)
  _aligned_free(p);
#else
  std::free(p);
#endif
}

void *take_memory(std::size_t bytes, std::size_t *granted) {
  // Rounded up to whole 2 MiB pages: 5 MiB becomes 6.
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  {
    Pool &p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    int best = -1;
    for (int i = 0; i < kKeptPieces; ++i) {
      const Kept &k = p.pieces[i];
      // The smallest fit wins, if under twice the need: for 6 MiB a 10 MiB piece will do, a 12 MiB
      // one not.
      if (k.p && k.bytes >= rounded && k.bytes / 2 < rounded &&
          (best < 0 || k.bytes < p.pieces[best].bytes))
        best = i;
    }
    if (best >= 0) {
      void *q = p.pieces[best].p;
      *granted = p.pieces[best].bytes;
      p.total -= *granted;
      p.pieces[best] = Kept{};
      return q;
    }
  }
  *granted = rounded;
  return fresh(rounded);
}

void give_back(void *q, std::size_t granted) {
  if (!q) return;
  {
    Pool &p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    if (p.total + granted <= kKeptBytes)
      for (Kept &k : p.pieces)
        if (!k.p) {
          k = Kept{q, granted};
          p.total += granted;
          return;
        }
  }
  // Reached when the slots or the byte limit are full; the lock is already released.
  free_line_memory(q);
}

}  // namespace tavrik_host
