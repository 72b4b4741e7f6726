// The default mode's tiles of items, each a library call that leaves its
// sums for the next, small enough here to be many: the bits of the whole
// variables' calls, missing values left out or not, on threads.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "float_bits.h"
#include "inputs/data.h"
#include "modes/default_mode.h"
#include "plan/plan.h"
#include "tavrik_library.h"

namespace {

using namespace tavrik_host;

struct Out {
  std::vector<std::int32_t> counts;
  std::vector<float> means, vars;
};

// Runs one plan and returns its results. The outputs start at zero, and the status is checked with
// EXPECT since a function that returns a value cannot use ASSERT.
Out run(const Matrix &x, int type, const std::vector<std::int32_t> &labels, std::int32_t k,
        bool skip, const WorkPlan &plan) {
  // With skip each variable has its own counts, as its missing values differ from the others': for
  // k = 7 and n = 3 that is 21 counts, against 7 without skip.
  Out o{std::vector<std::int32_t>(static_cast<std::size_t>(skip ? k * x.n : k)),
        std::vector<float>(static_cast<std::size_t>(k * x.n)),
        std::vector<float>(static_cast<std::size_t>(k * x.n))};
  std::int64_t counted = 0;
  EXPECT_EQ(default_group_stats(tavrik_library().group_mh, type, x, labels.data(), k, skip, plan,
                                o.counts.data(), o.means.data(), o.vars.data(), &counted),
            TAVRIK_OK);
  return o;
}

TEST(HostTiles, ManyTilesGiveTheWholeCallsBits) {
  const std::int64_t m = 5003, n = 3;
  const std::int32_t k = 7;
  std::mt19937_64 rng(44);
  std::normal_distribution<double> normal(50.0, 9.0);
  std::vector<double> x(static_cast<std::size_t>(m * n));  // Fortran order
  for (double &v : x) v = normal(rng);
  // At most 40 cells become NaN, since a draw may hit the same cell twice.
  for (int t = 0; t < 40; ++t) x[rng() % x.size()] = std::nan("");
  std::vector<std::int32_t> labels(static_cast<std::size_t>(m));
  // The remainder by 9 runs from 0 to 8, so 0 and 8 are the labels outside 1..7.
  for (auto &l : labels) l = static_cast<std::int32_t>(rng() % (k + 2));  // some outside 1..k
  const Matrix fortran{x.data(), m, n, 1, m};
  std::vector<double> c(x.size());
  // Transposes into C order: variable 2 of item 1 moves from x[2 * 5003 + 1] to c[1 * 3 + 2]. The
  // strides of the Matrix below swap roles to match, n between items and 1 between variables.
  for (std::int64_t i = 0; i < m; ++i)
    for (std::int64_t j = 0; j < n; ++j) c[static_cast<std::size_t>(i * n + j)] = x[static_cast<std::size_t>(j * m + i)];
  const Matrix c_order{c.data(), m, n, n, 1};
  for (bool skip : {false, true}) {
    Shape s;
    s.type = TAVRIK_FLOAT64;
    s.m = m;
    s.n = n;
    s.variable_stride = m;
    s.skip = skip;
    s.results_type = TAVRIK_FLOAT32;
    const WorkPlan whole = plan_work(s, k);
    // Pins the untiled route for the yardstick; were the planner to pick tiles here, the test
    // would compare tiles with tiles.
    ASSERT_EQ(whole.work, Work::converted_blocks);
    const Out want = run(fortran, TAVRIK_FLOAT64, labels, k, skip, whole);
    // 5003 items make 5003 tiles of 1, 79 tiles of 64 with 11 items in the last, or 7 tiles of 777
    // with 341 in the last, so the larger sizes both end in a partial tile.
    for (std::int64_t tile : {std::int64_t{1}, std::int64_t{64}, std::int64_t{777}}) {
      for (int threads : {1, 3}) {
        // Starts from the planned values, so that fields not set below stay as the planner chose
        // them.
        WorkPlan tiles = whole;
        tiles.work = Work::converted_tiles;
        tiles.tile_items = tile;
        tiles.threads = threads;
        // Kept different from tile_items, so the bits may not depend on the two being equal.
        tiles.again_tile_items = tile + 5;
        for (const Matrix *x_as : {&fortran, &c_order}) {
          // In C order an item's three values lie side by side and block is 3; in Fortran order it
          // is 1.
          tiles.block = x_as == &fortran ? 1 : n;
          SCOPED_TRACE(testing::Message() << "skip " << skip << ", tiles of " << tile << ", "
                                          << threads << " threads, " << (x_as == &fortran ? "Fortran" : "C") << " order");
          Out got = run(*x_as, TAVRIK_FLOAT64, labels, k, skip, tiles);
          EXPECT_TRUE(same_vector("counts", got.counts, want.counts));
          EXPECT_TRUE(same_vector("means", got.means, want.means));
          EXPECT_TRUE(same_vector("vars", got.vars, want.vars));
        }
      }
    }
  }
}

}  // namespace
