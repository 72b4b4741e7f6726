// How the host core splits the variables into library calls: blocks for
// threads start at multiples of 8 (the library's vector paths take 8 at a
// time), and no call passes the routine's 32-bit block offsets, which real
// data reach only at several gigabytes.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "default_mode.h"

namespace {

using Bounds = std::vector<std::int64_t>;

TEST(HostBlocks, VariablesSplitAtMultiplesOfEightWithinTheOffsetBound) {
  struct Case {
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
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " variables, " << c.parts << " parts, widest "
                                    << c.widest);
    Bounds got = tavrik_host::variable_blocks(c.n, c.parts, c.widest);
    EXPECT_EQ(got, c.want);
  }
  // (widest - 1) * max(items, groups) stays within 2^31 - 1.
  for (std::int64_t m : {std::int64_t{1}, std::int64_t{1000}, std::int64_t{1} << 31})
    EXPECT_LE((tavrik_host::widest_call(m, 7) - 1) * m, std::int64_t{2147483647});
  EXPECT_EQ(tavrik_host::widest_call(3, 1 << 30), 2);
}

}  // namespace
