// Every array flush against an inaccessible page, inputs read-only: a read
// or write one element outside an array, or a write into an input, faults.
#include <vector>

#include <gtest/gtest.h>

#include "float_bits.h"
#include "guarded_buffer.h"
#include "random_cases.h"
#include "reference.h"
#include "implementations.h"

namespace {

using guarded::Array;
using guarded::Flush;

// Runs each back end's group_mh and nullsum on arrays placed against inaccessible pages, then
// compares the outputs with the reference implementation. The two helpers each run one generated
// case, and the parameterized tests sweep sizes and both placements through them. A stray access
// shows up as a fault during the call, a wrong result as a failed comparison after it.
class GuardPages : public ::testing::TestWithParam<Implementation> {};

void run_guarded_group_case(const Implementation &impl, const GroupCase &c, Flush flush) {
  Array<float> x(c.x, flush);
  Array<int> labels(c.labels, flush);
  // The sizes are passed by pointer, so each gets its own one-element array: reading k[1] would
  // fault just as an overrun of labels would.
  Array<int> k({c.k}, flush), n({c.n}, flush), m({c.m}, flush);
  Array<float> means(c.means, flush), vars(c.vars, flush);
  Array<int> counts(c.counts, flush);
  // Only inputs are locked; means, vars and counts stay writable because the call fills them.
  for (auto *input : {&labels, &k, &n, &m}) input->make_read_only();
  x.make_read_only();

  impl.group_mh(x.data(), labels.data(), k.data(), n.data(), m.data(), means.data(),
                            vars.data(), counts.data());

  // The reference starts from a copy of the same case, initial outputs included, so an output slot
  // that the reference leaves alone must also keep its starting value in the guarded arrays.
  GroupCase want = c;
  reference_group_mh(want.x.data(), want.labels.data(), want.k, want.n, want.m,
                     want.means.data(), want.vars.data(), want.counts.data());
  ASSERT_TRUE(same_vector("counts", counts.contents(), want.counts)) << c.description;
  ASSERT_TRUE(same_vector("means", means.contents(), want.means)) << c.description;
  ASSERT_TRUE(same_vector("vars", vars.contents(), want.vars)) << c.description;
}

TEST_P(GuardPages, GroupMHStaysInsideEveryArray) {
  CaseGenerator gen(7);
  const int ks[] = {-1, 0, 1, 2, 3, 5, 8, 17, 1000};
  const int ns[] = {-1, 0, 1, 2, 3, 9, 17};
  const int ms[] = {-1, 0, 1, 3, 7, 8, 9, 16, 17, 33, 1025};
  // One placement puts the page after the last element, the other before the first, so both are
  // needed to catch overruns and underruns.
  for (Flush flush : {Flush::end, Flush::start})
    for (int k : ks)
      for (int n : ns)
        for (int m : ms) {
          run_guarded_group_case(
              GetParam(),
              gen.group_case(k, n, m, LabelPattern::some_out_of_range, ValueKind::ordinary,
                             Start::random),
              flush);
          // A failed ASSERT returns only from the helper, so without this check the sweep would
          // carry on after the first bad case.
          if (HasFatalFailure()) return;
        }
}

void run_guarded_sum_case(const Implementation &impl, const SumCase &c, Flush flush) {
  Array<float> values(c.values, flush);
  Array<int> labels(c.labels, flush);
  Array<int> n({c.n}, flush);
  Array<float> sums(c.sums, flush);
  values.make_read_only();
  labels.make_read_only();
  n.make_read_only();
  // Passing the address is harmless, but reading or writing through it faults, which proves that
  // nullsum leaves this argument alone.
  const guarded::NoAccessPage spare;

  impl.nullsum(values.data(), labels.data(), n.data(), spare.address(), sums.data());

  SumCase want = c;
  reference_nullsum(want.values.data(), want.labels.data(), want.n, want.sums.data());
  ASSERT_TRUE(same_vector("sums", sums.contents(), want.sums)) << c.description;
}

TEST_P(GuardPages, NullsumStaysInsideEveryArrayAndNeverTouchesSpare) {
  CaseGenerator gen(8);
  for (Flush flush : {Flush::end, Flush::start})
    for (int slots : {1, 2, 7, 16, 1000})
      for (int n : {-1, 0, 1, 2, 7, 8, 9, 16, 17, 33, 1025}) {
        run_guarded_sum_case(
            GetParam(),
            gen.sum_case(n, slots, LabelPattern::some_out_of_range, ValueKind::ordinary,
                         Start::random),
            flush);
        if (HasFatalFailure()) return;
      }
}

// The largest label is exactly the length of sums: the last slot is written
// and nothing past it.
TEST_P(GuardPages, NullsumLargestLabelFillsTheLastSlot) {
  Array<float> values({1, 2, 4}, Flush::end);
  Array<int> labels({3, 3, 1}, Flush::end);
  const int n = 3;
  Array<float> sums({0, 0, 0}, Flush::end);
  // Slot 3 receives 1 + 2 = 3, slot 1 receives 4, and slot 2, which no label names, keeps its 0.
  GetParam().nullsum(values.data(), labels.data(), &n, nullptr, sums.data());
  EXPECT_TRUE(same_vector("sums", sums.contents(), std::vector<float>{4, 0, 3}));
}

INSTANTIATE_TEST_SUITE_P(All, GuardPages, ::testing::ValuesIn(implementations()),
                         [](const ::testing::TestParamInfo<Implementation> &p) {
                           // GoogleTest appends this to the test name, so names must be unique and
                           // hold only letters, digits and underscores.
                           return p.param.name;
                         });

}  // namespace
