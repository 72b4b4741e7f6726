// The host core under an address-space limit: memory that cannot be had is a
// status and a message naming what it was for and how much, never the end of
// the process; and a call's memory does not grow with the threads it asks
// for. Run on its own (the limit is the whole process's), where no
// sanitizer reserves its shadow memory.
#include <malloc.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tavrik_host.h"
#include "tavrik_library.h"

namespace {

int failures = 0;

void expect(bool ok, const std::string &what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what.c_str());
    ++failures;
  }
}

// The process's address space now, in bytes.
double address_space() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stod(line.substr(7)) * 1024;
  return 0;
}

// Results into vectors; the host's own failure to allocate is a non-zero
// return, never an exception through the core.
struct Held {
  std::vector<std::int32_t> counts;
  std::vector<float> means, vars;
  static int allocate(tavrik_results *r) {
    Held *h = static_cast<Held *>(r->context);
    try {
      const std::size_t cells = static_cast<std::size_t>(r->groups) * static_cast<std::size_t>(r->variables);
      h->counts.resize(static_cast<std::size_t>(r->counts_length));
      h->means.resize(cells);
      h->vars.resize(cells);
    } catch (const std::bad_alloc &) {
      return 1;
    }
    r->counts = h->counts.data();
    r->means = h->means.data();
    r->variances = h->vars.data();
    return 0;
  }
};

struct Outcome {
  int status;
  std::string message;
};

Outcome group_stats(const float *x, std::int64_t m, std::int64_t n, const std::int32_t *labels,
                    std::int64_t k, std::int64_t threads) {
  tavrik_call call{};
  call.routines.group_mh = tavrik_library().group_mh;
  call.data.layout = TAVRIK_DENSE;
  call.data.type = TAVRIK_FLOAT32;
  call.data.items = m;
  call.data.variables = n;
  call.data.values = x;
  call.data.item_stride = 1;
  call.data.variable_stride = m;
  call.labels = tavrik_labels{labels, TAVRIK_INT32, nullptr, m, k};
  call.options.threads = threads;
  Held held;
  tavrik_results results{};
  results.type = TAVRIK_FLOAT32;
  results.allocate = Held::allocate;
  results.context = &held;
  tavrik_error error;
  int status = tavrik_group_stats(&call, &results, &error);
  return Outcome{status, error.message};
}

bool says(const Outcome &o, const char *text) {
  return o.message.find(text) != std::string::npos;
}

// Allows this much more address space than the process has now.
bool allow(double bytes) {
  rlimit limit{static_cast<rlim_t>(address_space() + bytes), RLIM_INFINITY};
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace

int main() {
  tavrik_library();  // loaded before any limit
  // One malloc arena for every thread: each thread's own would reserve 64 MB
  // of address space, which is not what a call's memory is.
  mallopt(M_ARENA_MAX, 1);
  const std::int64_t m = std::int64_t{1} << 23, n = 8, k = std::int64_t{1} << 16;
  std::vector<float> x(static_cast<std::size_t>(m * n), 1.5f);
  std::vector<std::int32_t> labels(static_cast<std::size_t>(m));
  for (std::int64_t i = 0; i < m; ++i) labels[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(1 + i % k);
  // A thread's stack, and the calls' small needs.
  const double stack = 16e6, small = 100e6;
  const double cores = std::max(1u, std::thread::hardware_concurrency());

  // Threads far past the machine's: as many as it has, memory as for them
  // (the partition's copy of one variable's items, 67 MB, and a stack each).
  if (!allow(small + 70e6 + stack * cores)) return std::printf("cannot limit the address space\n"), 1;
  Outcome many = group_stats(x.data(), m, 1, labels.data(), k, 100000);
  expect(many.status == TAVRIK_OK, "100,000 threads asked: " + many.message);

  // The partition's copy of 8 variables' items (302 MB) does not fit.
  if (!allow(small + stack * 4)) return 1;
  Outcome copy = group_stats(x.data(), m, n, labels.data(), k, 4);
  expect(copy.status == TAVRIK_NO_MEMORY && says(copy, "the partitioned copy of the values (268.4 MB)"),
         "the partition's copy: " + copy.message);

  // Results the host cannot hold.
  Outcome results = group_stats(x.data(), 100, 1000, labels.data(), 10000000, 1);
  expect(results.status == TAVRIK_NO_MEMORY &&
             says(results, "the results for 10000000 groups x 1000 variables would need"),
         "results: " + results.message);

  // And afterwards, a call that fits still works.
  Outcome after = group_stats(x.data(), 1000, 2, labels.data(), k, 4);
  expect(after.status == TAVRIK_OK, "after: " + after.message);
  std::printf(failures ? "%d failed\n" : "all passed\n", failures);
  return failures ? 1 : 0;
}
