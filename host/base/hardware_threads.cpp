// The threads a call may use at most, whatever it asks for.
#include "base/no_contraction.h"

#include "base/run_tasks.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace tavrik_host {

int hardware_threads() {
#if defined(_WIN32)
  DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return n > 0 ? static_cast<int>(n) : 1;
#else
#if defined(__linux__)
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    int n = CPU_COUNT(&allowed);
    if (n > 0) return n;
  }
#endif
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
#endif
}

}  // namespace tavrik_host
