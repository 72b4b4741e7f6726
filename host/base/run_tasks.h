// Running tasks on up to a given number of threads. Tasks write disjoint
// outputs, so which thread runs which task changes no result.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "base/scratch.h"

#if defined(_WIN32)
// MinGW's GCC before 13 has no std::thread with its win32 thread model.
#include <windows.h>
#else
#include <system_error>
#include <thread>
#endif

namespace tavrik_host {

// The threads this process may run on at once (at least 1): on Linux the
// CPUs its affinity allows, elsewhere the machine's.
int hardware_threads();

// f(task, slot) for task = 0..tasks-1, on at most `threads` threads: slot
// (0..threads-1) names the thread, for scratch memory of its own. Returns
// false if a task failed (f returned false, or a container of its own
// could not allocate); the first failure a task noted is then the calling
// thread's. A thread that cannot be started leaves its share to the others.
template <typename F>
bool run_tasks(int threads, std::int64_t tasks, F &&f) {
  if (tasks <= 0) return true;
  int workers = threads < 1 ? 1 : threads;
  if (workers > tasks) workers = static_cast<int>(tasks);
  std::atomic<std::int64_t> next{0};
  std::atomic<bool> ok{true};
  std::mutex failure_lock;
  AllocationFailure failure;
  auto work = [&](int slot) {
    for (;;) {
      std::int64_t t = next.fetch_add(1, std::memory_order_relaxed);
      if (t >= tasks || !ok.load(std::memory_order_relaxed)) return;
      bool done = false;
      try {
        done = f(t, slot);
      } catch (const std::bad_alloc &) {  // a task's own containers: as no scratch
        note_allocation_failure("a task's working tables", 0);
      }
      if (!done) {
        ok.store(false, std::memory_order_relaxed);
        AllocationFailure &mine = allocation_failure();
        std::lock_guard<std::mutex> hold(failure_lock);
        if (!failure.what && mine.what) failure = mine;
      }
    }
  };
#if defined(_WIN32)
  struct Start {
    decltype(work) *w;
    int slot;
  };
  std::vector<Start> starts(static_cast<std::size_t>(workers));
  std::vector<HANDLE> pool;
  for (int s = 1; s < workers; ++s) {
    starts[static_cast<std::size_t>(s)] = Start{&work, s};
    HANDLE h = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          Start *st = static_cast<Start *>(p);
          (*st->w)(st->slot);
          return 0;
        },
        &starts[static_cast<std::size_t>(s)], 0, nullptr);
    if (h) pool.push_back(h);
  }
  work(0);
  for (HANDLE h : pool) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
#else
  std::vector<std::thread> pool;
  try {
    pool.reserve(static_cast<std::size_t>(workers - 1));
    for (int s = 1; s < workers; ++s) pool.emplace_back(work, s);
  } catch (const std::system_error &) {
  } catch (const std::bad_alloc &) {
  }
  work(0);
  for (auto &t : pool) t.join();
#endif
  if (failure.what) note_allocation_failure(failure.what, failure.bytes);
  return ok.load();
}

}  // namespace tavrik_host
