// Several threads calling both routines at once on their own arrays get what
// one thread gets calling them in turn.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "float_bits.h"
#include "random_cases.h"
#include "tavrik_library.h"

namespace {

// Holds inputs and results together, so copying it gives a run its own arrays with the same
// starting contents.
struct Work {
  GroupCase group;
  SumCase sum;
};

// Results are added onto what the arrays already hold, so repeated calls form a chain: each round
// starts from the one before, and a wrong round can show in the final comparison.
void run(Work &w) {
  const TavrikLibrary &lib = tavrik_library();
  lib.group_mh(w.group.x.data(), w.group.labels.data(), &w.group.k, &w.group.n, &w.group.m,
               w.group.means.data(), w.group.vars.data(), w.group.counts.data());
  lib.nullsum(w.sum.values.data(), w.sum.labels.data(), &w.sum.n, nullptr, w.sum.sums.data());
}

TEST(Concurrency, ParallelCallsMatchSerialCalls) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  CaseGenerator gen(99);
  std::vector<Work> inputs;
  // Sizes differ by thread: 3 to 10 groups, 5000 to 5119 items, and sums over 20000 to 20007
  // values.
  for (int t = 0; t < kThreads; ++t)
    inputs.push_back({gen.group_case(3 + t, 6, 5000 + 17 * t, LabelPattern::random,
                                     ValueKind::ordinary, Start::random),
                      gen.sum_case(20000 + t, 50, LabelPattern::random, ValueKind::ordinary,
                                   Start::random)});

  std::vector<Work> serial = inputs;
  for (Work &w : serial)
    for (int r = 0; r < kRounds; ++r) run(w);

  std::vector<Work> parallel = inputs;
  tavrik_library();  // load before the threads start
  std::vector<std::thread> threads;
  // Each thread works on its own element by reference; parallel must not be resized until the
  // joins are done.
  for (Work &w : parallel)
    threads.emplace_back([&w] {
      for (int r = 0; r < kRounds; ++r) run(w);
    });
  for (std::thread &t : threads) t.join();

  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(same_vector("counts", parallel[t].group.counts, serial[t].group.counts));
    EXPECT_TRUE(same_vector("means", parallel[t].group.means, serial[t].group.means));
    EXPECT_TRUE(same_vector("vars", parallel[t].group.vars, serial[t].group.vars));
    EXPECT_TRUE(same_vector("sums", parallel[t].sum.sums, serial[t].sum.sums));
  }
}

}  // namespace
