// The host plan, pinned on both sides of every threshold: how the labels are
// read, and the work of a call, from its sizes, layout, types, modes and
// threads.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "plan/limits.h"
#include "plan/plan.h"
#include "tavrik_host.h"

namespace {

using namespace tavrik_host;

// Builds the baseline that the tests alter: one thread asked for on a machine of 16, int32 labels,
// groups given. Fortran order puts a variable's items 1 apart and its variables m apart; C order
// puts items n apart and variables 1 apart. The strides are set once from the m and n passed here,
// so a test that later changes s.m or s.n must set the strides itself if they matter.
Shape dense(std::int64_t m, std::int64_t n, int type = TAVRIK_FLOAT32, bool c_order = false) {
  Shape s;
  s.layout = TAVRIK_DENSE;
  s.type = type;
  s.m = m;
  s.n = n;
  s.item_stride = c_order ? n : 1;
  s.variable_stride = c_order ? 1 : m;
  s.labels_type = TAVRIK_INT32;
  s.groups_given = true;
  s.threads = 1;
  s.hardware = 16;
  s.results_type = TAVRIK_FLOAT32;
  return s;
}

// Takes the shape by value and returns the changed copy, so one base can serve a whole table and
// no row sees another row's change.
template <typename F>
Shape with(Shape s, F &&change) {
  change(s);
  return s;
}

// The rows also pin which rule wins. Labels already checked need no pass even as int64, which
// would otherwise be narrowed. A mask or a type other than the two 32-bit integer types narrows.
// Of the rest, the counts vouch only where the groups are given and the call yields one count a
// group, so inferred groups, labelled sums and accurate counts per variable are checked in place.
TEST(HostPlan, LabelsPass) {
  const Shape base = dense(1000, 3);
  struct Case {
    const char *what;
    Shape shape;
    LabelsPass pass;
  } cases[] = {
      {"int32, groups given, default mode: the counts vouch", base, LabelsPass::vouched_by_counts},
      {"R's integers too", with(base, [](Shape &s) { s.labels_type = TAVRIK_R_INT; }), LabelsPass::vouched_by_counts},
      {"sparse too", with(base, [](Shape &s) { s.layout = TAVRIK_BY_ITEM; }), LabelsPass::vouched_by_counts},
      {"groups inferred", with(base, [](Shape &s) { s.groups_given = false; }), LabelsPass::checked_in_place},
      {"accurate: its group counts vouch too", with(base, [](Shape &s) { s.accurate = true; }), LabelsPass::vouched_by_counts},
      {"accurate, missing values left out: counts per variable", with(base, [](Shape &s) { s.accurate = true; s.skip = true; }), LabelsPass::checked_in_place},
      {"labelled sums", with(base, [](Shape &s) { s.call = Call::labelled_sums; }), LabelsPass::checked_in_place},
      {"a mask", with(base, [](Shape &s) { s.labels_masked = true; }), LabelsPass::narrowed},
      {"int64", with(base, [](Shape &s) { s.labels_type = TAVRIK_INT64; }), LabelsPass::narrowed},
      {"float64", with(base, [](Shape &s) { s.labels_type = TAVRIK_FLOAT64; }), LabelsPass::narrowed},
      {"checked already", with(base, [](Shape &s) { s.labels_checked = true; s.labels_type = TAVRIK_INT64; }), LabelsPass::none},
  };
  for (const Case &c : cases) EXPECT_EQ(plan_labels(c.shape).pass, c.pass) << c.what;
  // A range a thread, of at least kLabelsPerThread labels, no more threads
  // than asked or than the machine has.
  struct Shares {
    // The expected shares are m / kLabelsPerThread rounded down, then held to the threads asked
    // for and to the hardware, and never below 1. Three full ranges give 3, one label fewer gives
    // 2, and less than a single range still gives 1.
    std::int64_t m, threads;
    int hardware, shares;
  } shares[] = {
      {kLabelsPerThread * 3, 8, 16, 3}, {kLabelsPerThread * 3 - 1, 8, 16, 2},
      {kLabelsPerThread * 3, 2, 16, 2}, {kLabelsPerThread * 30, 1000000, 16, 16},
      {kLabelsPerThread * 30, 8, 1, 1}, {kLabelsPerThread - 1, 8, 16, 1},
  };
  for (const Shares &c : shares) {
    Shape s = with(dense(c.m, 1), [&](Shape &t) {
      t.threads = c.threads;
      t.hardware = c.hardware;
    });
    EXPECT_EQ(plan_labels(s).shares, c.shares) << c.m << " labels, " << c.threads << " threads";
  }
}

// All rows ask for one thread, so the table isolates the choice of work and block width from the
// sharing of work. Rows come in pairs around a bound: 200 items in 50 groups are exactly 4 a group
// and stay with summed rows, while 51 groups fall just below 4 and go to converted blocks.
TEST(HostPlan, DefaultModeOnDenseData) {
  struct Case {
    const char *what;
    Shape shape;
    std::int32_t k;
    Work work;
    // Variables handled at a time. For C order the width is the least of three: the variables
    // there are, a 2 KiB piece of a row (512 float32), and what keeps the sums within 32 KiB at 8
    // bytes a group and variable, rounded down to a multiple of 16. With 20 groups, 32,768 / 160 =
    // 204 gives 192; with 50 groups, 81 gives 80; with 1,000 groups, 4 is raised to kRowsUnit.
    std::int64_t block;
    int threads;
  } cases[] = {
      {"no groups", dense(100, 3), 0, Work::nothing, 0, 1},
      {"no variables", dense(100, 0), 3, Work::counts_only, 0, 1},
      {"float32 Fortran order as it lies", dense(200, 100000), 4, Work::library_as_lies, 0, 1},
      {"one variable of float32 at a stride", with(dense(200, 1), [](Shape &s) { s.item_stride = 2; }), 4, Work::converted_blocks, 1, 1},
      {"float64 Fortran order converted", dense(200, 100000, TAVRIK_FLOAT64), 4, Work::converted_blocks, kBlockFloats / 200, 1},
      {"C order: rows summed where they lie, pieces of 2 KiB", dense(200, 100000, TAVRIK_FLOAT32, true), 4, Work::summed_rows, kRowsPieceBytes / 4, 1},
      {"C order, float64: pieces of 2 KiB", dense(200, 100000, TAVRIK_FLOAT64, true), 4, Work::summed_rows, kRowsPieceBytes / 8, 1},
      {"C order, 20 groups: sums of 32 KiB", dense(200, 100000, TAVRIK_FLOAT32, true), 20, Work::summed_rows, 192, 1},
      {"C order, 1,000 groups: the narrowest block", dense(1000000, 100, TAVRIK_FLOAT32, true), 1000, Work::summed_rows, kRowsUnit, 1},
      {"C order, fewer variables than a block", dense(200000, 40, TAVRIK_FLOAT32, true), 8, Work::summed_rows, 40, 1},
      {"C order, 4 items a group: still rows", dense(200, 100000, TAVRIK_FLOAT32, true), 50, Work::summed_rows, 80, 1},
      {"C order, fewer than 4 items a group: the library's converted blocks", dense(200, 100000, TAVRIK_FLOAT32, true), 51, Work::converted_blocks, kBlockFloats / 200, 1},
      {"C order, few items a group, too many for blocks of whole lines: rows", dense(kBlockFloats / kNarrowestGather + 1, 100, TAVRIK_FLOAT32, true), 100000, Work::summed_rows, kRowsUnit, 1},
      {"C order, int32: tiles of rows", dense(200000, 40, TAVRIK_INT32, true), 8, Work::converted_tiles, 40, 1},
      {"C order, int64, many items: tiles, never the whole", dense(10000000, 16, TAVRIK_INT64, true), 8, Work::converted_tiles, 16, 1},
      {"float64 Fortran order, a variable converted whole", dense(kWholeVariableFloats, 3, TAVRIK_FLOAT64), 8, Work::converted_blocks, 1, 1},
      {"float64 Fortran order, one item more: tiles of one variable", dense(kWholeVariableFloats + 1, 3, TAVRIK_FLOAT64), 8, Work::converted_tiles, 1, 1},
      {"columns apart, long: a call each", with(dense(1 << 16, 5), [](Shape &s) { s.layout = TAVRIK_COLUMNS; }), 4, Work::library_as_lies, 1, 1},
      {"columns apart, short: converted blocks", with(dense(200, 500), [](Shape &s) { s.layout = TAVRIK_COLUMNS; }), 4, Work::converted_blocks, kBlockFloats / 200, 1},
  };
  for (const Case &c : cases) {
    WorkPlan p = plan_work(c.shape, c.k);
    EXPECT_EQ(p.work, c.work) << c.what;
    // The two rows where the library reads the data as it lies do not pin a block, so the number
    // in their block column is not compared.
    if (c.work != Work::library_as_lies) {
      EXPECT_EQ(p.block, c.block) << c.what;
    }
    EXPECT_EQ(p.threads, c.threads) << c.what;
    // Partitioning needs more than one thread, so it must stay off in every row here; its own
    // bounds have a separate test.
    EXPECT_FALSE(p.partition) << c.what;
  }
}

// 16 lanes for rows only where measured faster (Zen 5, wide blocks).
TEST(HostPlan, RowsLanesByCoreFamily) {
  // With 4 groups of float32 the block is min(n, 512), so n alone moves the block width across the
  // bound of 128. A core of 0 stays on the narrow lanes however wide the block is.
  struct Case {
    const char *what;
    int core;
    std::int64_t n;
    bool wide;
  } cases[] = {
      {"Zen 5, blocks of 512", 1, 100000, true},
      {"Zen 5, 127 variables", 1, 127, false},
      {"Zen 5, 128 variables", 1, 128, true},
      {"an unknown core", 0, 100000, false},
  };
  for (const Case &c : cases) {
    Shape s = with(dense(200, c.n, TAVRIK_FLOAT32, true), [&](Shape &t) { t.core = c.core; });
    WorkPlan p = plan_work(s, 4);
    // The lanes matter only to summed rows, so the work is pinned first; 200 items in 4 groups are
    // 50 a group, well above the 4 that rows need.
    EXPECT_EQ(p.work, Work::summed_rows) << c.what;
    EXPECT_EQ(p.wide_lanes, c.wide) << c.what;
  }
}

// The count is the smallest of the threads asked for, the machine's, and the blocks there are to
// hand out. Data read as it lies is shared in eights of variables, so 16 variables occupy 2
// threads of the 8 asked for; where a converted block is a single variable, 3 variables occupy 3.
TEST(HostPlan, ThreadsAreTheWorksAndTheMachinesAtMost) {
  struct Case {
    const char *what;
    Shape shape;
    std::int32_t k;
    int threads;
  } cases[] = {
      {"variables in blocks of 8: 100,000 give 12,500, 15 threads",
       with(dense(200, 100000), [](Shape &s) { s.threads = 15; }), 4, 15},
      {"a million asked, the machine's 16", with(dense(200, 100000), [](Shape &s) { s.threads = 1000000; }), 4, 16},
      {"16 variables: two blocks of 8", with(dense(1000, 16), [](Shape &s) { s.threads = 8; }), 4, 2},
      {"converted blocks of one variable: three", with(dense(40000, 3, TAVRIK_FLOAT64), [](Shape &s) { s.threads = 8; }), 4, 3},
      {"one core", with(dense(200, 100000), [](Shape &s) { s.threads = 8; s.hardware = 1; }), 4, 1},
  };
  for (const Case &c : cases) EXPECT_EQ(plan_work(c.shape, c.k).threads, c.threads) << c.what;
}

TEST(HostPlan, PartitionOnBothSidesOfItsBounds) {
  // The base lies exactly on the minimum of items, and the first row adds the exact minimum of
  // groups, so both bounds are inclusive and one step down in either turns partitioning off.
  const Shape base = with(dense(kPartitionMinItems, 1), [](Shape &s) { s.threads = 8; });
  struct Case {
    const char *what;
    Shape shape;
    std::int32_t k;
    // Up to 8 variables form a single unit of sharing, which leaves nothing to split among threads
    // except the items; a ninth makes a second unit. When missing values are skipped the limit
    // drops to one variable, and the accurate mode does not partition at all.
    bool partition;
  } cases[] = {
      {"many items, many groups", base, kPartitionMinGroups, true},
      {"one item fewer", with(base, [](Shape &s) { s.m -= 1; }), kPartitionMinGroups, false},
      {"one group fewer", base, kPartitionMinGroups - 1, false},
      {"one thread", with(base, [](Shape &s) { s.threads = 1; }), kPartitionMinGroups, false},
      {"a machine of one core", with(base, [](Shape &s) { s.hardware = 1; }), kPartitionMinGroups, false},
      {"8 variables", with(base, [](Shape &s) { s.n = 8; s.variable_stride = s.m; }), kPartitionMinGroups, true},
      {"9 variables: split the variables instead", with(base, [](Shape &s) { s.n = 9; s.variable_stride = s.m; }), kPartitionMinGroups, false},
      {"skipping missing values, one variable", with(base, [](Shape &s) { s.skip = true; }), kPartitionMinGroups, true},
      {"skipping missing values, two variables", with(base, [](Shape &s) { s.skip = true; s.n = 2; }), kPartitionMinGroups, false},
      {"labelled sums", with(base, [](Shape &s) { s.call = Call::labelled_sums; }), kPartitionMinGroups, true},
      {"labelled sums, one thread", with(base, [](Shape &s) { s.call = Call::labelled_sums; s.threads = 1; }), kPartitionMinGroups, false},
      {"accurate", with(base, [](Shape &s) { s.accurate = true; s.results_type = TAVRIK_FLOAT64; }), kPartitionMinGroups, false},
  };
  for (const Case &c : cases) EXPECT_EQ(plan_work(c.shape, c.k).partition, c.partition) << c.what;
}

TEST(HostPlan, AccurateChunksWavesAndPieces) {
  // Below a certain number of groups the chunk has a fixed size. The next check takes the group
  // count at which the demand per group reaches that size, where the fixed size must still hold.
  EXPECT_EQ(accurate_chunk_items(5), kAccurateChunkItems);
  EXPECT_EQ(accurate_chunk_items(static_cast<std::int32_t>(kAccurateChunkItems / kAccurateChunkItemsPerGroup)),
            kAccurateChunkItems);
  // Past that, 4 items a group, rounded up to whole blocks.
  EXPECT_EQ(accurate_chunk_items(1000001), 4001792);
  // Four items for each of 1,000,001 groups are 4,000,004, and rounding up adds 1,788. This check
  // ties the literal above to the block constant, so a changed block size shows up here too.
  EXPECT_EQ(accurate_chunk_items(1000001) % kAccurateBlockItems, 0);
  struct Case {
    const char *what;
    std::int64_t m, n;
    std::int32_t k;
    // Chunks of 262,144 items give 39 for 10,000,000 items, the last one partly filled. A wave is
    // the variables whose partials fit in 256 KiB at 24 bytes a group: 262,144 / 96 = 2,730,
    // rounded down to 2,728, a multiple of 8. For 5,000 groups only 2 would fit, so the wave is
    // raised to 8. Pieces are at most 4 a thread and at most the strips of 8 in a wave: 40
    // variables make 5.
    std::int64_t threads, chunks, wave, pieces;
    // Whether chunks are handed to threads as well as pieces. With 8 threads, 320 variables make
    // 40 strips, enough to share by variables alone. 40 variables make 5, too few for 8 threads,
    // but 2 chunks of 5 pieces give 10 tasks.
    bool chunk_tasks;
    int used;
  } cases[] = {
      {"genes, one thread: waves of 256 KiB of partials", 200, 100000, 4, 1, 1, 2728, 1, false, 1},
      {"genes: pieces of the variables for the threads", 200, 100000, 4, 8, 1, 2728, 32, false, 8},
      {"many strips, many chunks: still by variables", 1 << 20, 320, 8, 8, 4, 320, 32, false, 8},
      {"long: chunks for the threads", 10000000, 1, 8, 8, 39, 1, 1, true, 8},
      {"few strips, two chunks: pieces of them", 1 << 19, 40, 8, 8, 2, 40, 5, true, 8},
      {"partials past 256 KiB a variable: waves of one strip", 1 << 20, 1000, 5000, 1, 4, 8, 1, false, 1},
  };
  for (const Case &c : cases) {
    Shape s = with(dense(c.m, c.n), [&](Shape &t) {
      t.accurate = true;
      t.results_type = TAVRIK_FLOAT64;
      t.threads = c.threads;
    });
    WorkPlan p = plan_work(s, c.k);
    EXPECT_EQ(p.work, Work::accurate) << c.what;
    EXPECT_EQ(p.chunks, c.chunks) << c.what;
    EXPECT_EQ(p.wave, c.wave) << c.what;
    EXPECT_EQ(p.pieces, c.pieces) << c.what;
    EXPECT_EQ(p.chunk_tasks, c.chunk_tasks) << c.what;
    EXPECT_EQ(p.threads, c.used) << c.what;
    // A wave ends on a thread unit unless it takes in all the variables, as with the single
    // variable of the long case.
    EXPECT_EQ(p.wave % kThreadUnit == 0 || p.wave == c.n, true) << c.what;
  }
  // The host's partials are planned as the results are.
  Shape partials = with(dense(1 << 20, 1000), [](Shape &s) { s.call = Call::partials; });
  // The shape leaves accurate unset and the results as float32, yet gets the wave of 8 that the
  // accurate row with 5,000 groups gets.
  EXPECT_EQ(plan_work(partials, 5000).wave, 8);
}

TEST(HostPlan, SparseAndLabelledSums) {
  Shape csc = with(dense(50000, 20000), [](Shape &s) {
    s.layout = TAVRIK_BY_VARIABLE;
    s.threads = 4;
  });
  WorkPlan p = plan_work(csc, 20);
  EXPECT_EQ(p.work, Work::sparse_by_variable);
  // A block is as many whole variables of 50,000 items as kSparseBlockFloats holds, since a block
  // may be made dense.
  EXPECT_EQ(p.block, kSparseBlockFloats / 50000);
  EXPECT_EQ(p.threads, 4);
  Shape csr = with(csc, [](Shape &s) { s.layout = TAVRIK_BY_ITEM; });
  p = plan_work(csr, 20);
  EXPECT_EQ(p.work, Work::sparse_by_item);
  // The shape still asks for 4 threads, carried over from csc; data compressed by item is planned
  // for one.
  EXPECT_EQ(p.threads, 1);
  // The bound is inclusive: 40 against 100 counts as dense, 39.9 does not.
  EXPECT_TRUE(sparse_block_dense(40, 100));
  EXPECT_FALSE(sparse_block_dense(39.9, 100));
  Shape sums = with(dense(1000, 1), [](Shape &s) { s.call = Call::labelled_sums; });
  p = plan_work(sums, 3);
  EXPECT_EQ(p.work, Work::sums_in_blocks);
  EXPECT_EQ(p.block, kSumsBlockItems);
  // Accuracy and sparse layout each replace the plain blocks of sums, and each is tried alone from
  // the same base.
  EXPECT_EQ(plan_work(with(sums, [](Shape &s) { s.accurate = true; }), 3).work, Work::sums_accurate);
  EXPECT_EQ(plan_work(with(sums, [](Shape &s) { s.layout = TAVRIK_BY_VARIABLE; }), 3).work, Work::sums_sparse);
}

TEST(HostPlan, ResultsAndStrayLabels) {
  Shape s = dense(10, 3);
  // One 4-byte count, then a mean and a variance for each of 3 variables at 4 bytes: 28 bytes a
  // group. Skipping missing values needs a count per variable, so with float64 results it is 12 +
  // 48 = 60. Labelled sums return one float32 and no count.
  EXPECT_EQ(results_bytes_per_group(s), 4 + 2 * 3 * 4);
  EXPECT_EQ(results_bytes_per_group(with(s, [](Shape &t) { t.skip = true; t.results_type = TAVRIK_FLOAT64; })),
            4 * 3 + 2 * 3 * 8);
  EXPECT_EQ(results_bytes_per_group(with(s, [](Shape &t) { t.call = Call::labelled_sums; })), 4);
  EXPECT_FALSE(stray_groups(1000, 10, 12));            // small results
  EXPECT_FALSE(stray_groups(20000000, 30000000, 12));  // no more groups than items
  // Both conditions must hold: more groups than items, and results above 64 MiB (67,108,864
  // bytes). At 12 bytes a group, 5,592,405 groups take 67,108,860 bytes and pass, while one group
  // more takes 67,108,872 and is reported.
  EXPECT_TRUE(stray_groups(20000000, 4, 12));
  EXPECT_FALSE(stray_groups(5592405, 4, 12));          // just within 64 MiB
  EXPECT_TRUE(stray_groups(5592406, 4, 12));
}

TEST(HostPlan, VariablesSplitAtMultiplesOfEightWithinTheOffsetBound) {
  using Bounds = std::vector<std::int64_t>;
  struct Case {
    // The number of blocks is the larger of two needs: the parts asked for, capped at the eights
    // in n, and n / widest rounded up. For 40 variables, 2 parts and widest 16, three blocks are
    // needed; the 5 eights split as 1, 2 and 2, giving 0, 8, 24, 40. With widest 7 the cuts are 20
    // / 3 and 40 / 3 rounded down: 6 and 13.
    std::int64_t n, parts, widest;
    Bounds want;
  } cases[] = {
      {15, 8, 1 << 20, {0, 8, 15}},          // as many blocks as there are eights
      {41, 3, 1 << 20, {0, 16, 32, 41}},     // at multiples of 8
      {7, 4, 1 << 20, {0, 7}},
      {64, 1, 1 << 20, {0, 64}},
      {9, 1, 3, {0, 3, 6, 9}},               // the offset bound splits one call
      {40, 2, 16, {0, 8, 24, 40}},           // both, at multiples of 8 where they fit
      {20, 1, 7, {0, 6, 13, 20}},            // no multiple of 8 fits: even blocks
  };
  for (const Case &c : cases)
    EXPECT_EQ(variable_blocks(c.n, c.parts, c.widest), c.want)
        << c.n << " variables, " << c.parts << " parts, widest " << c.widest;
  // (widest - 1) * max(items, groups) stays within 2^31 - 1.
  for (std::int64_t m : {std::int64_t{1}, std::int64_t{1000}, std::int64_t{1} << 31})
    EXPECT_LE((widest_call(m, 7) - 1) * m, std::int64_t{2147483647});
  // Here the groups, not the items, set the bound: two variables reach an offset of 2^30, which
  // fits, while three would reach 2^31, one past the largest 32-bit signed integer.
  EXPECT_EQ(widest_call(3, 1 << 30), 2);
}

}  // namespace
