// The host core's label reading: every label type narrowed to the library's
// int32 labels, and the first fault named, whichever thread's range holds it.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tavrik_host.h"

namespace {

constexpr std::int32_t kNA = std::numeric_limits<std::int32_t>::min();

struct Read {
  int status;
  tavrik_labels_report report;
  std::vector<std::int32_t> out;
};

template <typename T>
Read read(const std::vector<T> &in, int type, std::int64_t upper, int drop, int threads = 1,
          const std::vector<std::uint8_t> *mask = nullptr) {
  Read r;
  r.out.assign(in.size(), -7);
  r.status = tavrik_read_labels(in.data(), type, mask ? mask->data() : nullptr,
                                static_cast<std::int64_t>(in.size()), upper, drop, r.out.data(),
                                &r.report, threads);
  return r;
}

TEST(HostLabels, EveryTypeNarrowedWithItsLargest) {
  std::vector<std::int32_t> want = {3, 1, 2, 3, 7};
  for (int threads : {1, 4}) {
    Read a = read(std::vector<std::int32_t>{3, 1, 2, 3, 7}, TAVRIK_INT32, 7, 0, threads);
    Read b = read(std::vector<std::int64_t>{3, 1, 2, 3, 7}, TAVRIK_INT64, 7, 0, threads);
    Read c = read(std::vector<double>{3, 1, 2, 3, 7}, TAVRIK_FLOAT64, 7, 0, threads);
    Read d = read(std::vector<std::int32_t>{3, 1, 2, 3, 7}, TAVRIK_R_INT, 7, 0, threads);
    for (const Read *r : {&a, &b, &c, &d}) {
      EXPECT_EQ(r->status, TAVRIK_HOST_OK);
      EXPECT_EQ(r->out, want);
      EXPECT_EQ(r->report.largest, 7);
      EXPECT_EQ(r->report.missing, 0);
    }
  }
}

struct Fault {
  const char *what;
  int status;
  std::int64_t position;
  double value;
};

TEST(HostLabels, NamesTheFirstFault) {
  const std::int64_t big = std::int64_t{1} << 40;
  struct Case {
    Fault want;
    Read got;
  } cases[] = {
      {{"0 among int32", TAVRIK_LABEL_OUT_OF_RANGE, 2, 0},
       read(std::vector<std::int32_t>{1, 2, 0, 9}, TAVRIK_INT32, 3, 0)},
      {{"INT_MIN is a number in plain int32", TAVRIK_LABEL_OUT_OF_RANGE, 1, double(kNA)},
       read(std::vector<std::int32_t>{1, kNA}, TAVRIK_INT32, 3, 1)},
      {{"R's NA not dropped", TAVRIK_LABEL_MISSING, 1, std::nan("")},
       read(std::vector<std::int32_t>{1, kNA, 5}, TAVRIK_R_INT, 3, 0)},
      {{"past int32 in int64 does not wrap", TAVRIK_LABEL_OUT_OF_RANGE, 1, double(big + 1)},
       read(std::vector<std::int64_t>{1, big + 1}, TAVRIK_INT64, 1 << 30, 0)},
      {{"1.5 is not whole", TAVRIK_LABEL_NOT_WHOLE, 1, 1.5},
       read(std::vector<double>{2, 1.5, 0}, TAVRIK_FLOAT64, 3, 0)},
      {{"inf is not whole", TAVRIK_LABEL_NOT_WHOLE, 0, HUGE_VAL},
       read(std::vector<double>{HUGE_VAL}, TAVRIK_FLOAT64, 3, 0)},
      {{"1e300 named as given", TAVRIK_LABEL_OUT_OF_RANGE, 0, 1e300},
       read(std::vector<double>{1e300}, TAVRIK_FLOAT64, 3, 0)},
      {{"NaN not dropped", TAVRIK_LABEL_MISSING, 1, std::nan("")},
       read(std::vector<double>{1, std::nan(""), 0.5}, TAVRIK_FLOAT64, 3, 0)},
      {{"above the given number of groups", TAVRIK_LABEL_OUT_OF_RANGE, 0, 4},
       read(std::vector<double>{4, 1}, TAVRIK_FLOAT64, 3, 0)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want.what);
    EXPECT_EQ(c.got.status, c.want.status);
    EXPECT_EQ(c.got.report.position, c.want.position);
    if (std::isnan(c.want.value)) {
      EXPECT_TRUE(std::isnan(c.got.report.value));
    } else {
      EXPECT_EQ(c.got.report.value, c.want.value);
    }
  }
}

TEST(HostLabels, MissingLabelsDroppedAsZero) {
  std::vector<std::uint8_t> mask = {0, 1, 0, 0};
  Read masked = read(std::vector<std::int64_t>{1, -5, 2, 2}, TAVRIK_INT64, 2, 1, 1, &mask);
  EXPECT_EQ(masked.status, TAVRIK_HOST_OK);
  EXPECT_EQ(masked.out, (std::vector<std::int32_t>{1, 0, 2, 2}));
  EXPECT_EQ(masked.report.missing, 1);
  Read na = read(std::vector<std::int32_t>{kNA, 3, kNA}, TAVRIK_R_INT, 3, 1);
  EXPECT_EQ(na.status, TAVRIK_HOST_OK);
  EXPECT_EQ(na.out, (std::vector<std::int32_t>{0, 3, 0}));
  EXPECT_EQ(na.report.missing, 2);
  EXPECT_EQ(na.report.largest, 3);
  Read all = read(std::vector<double>{std::nan(""), std::nan("")}, TAVRIK_FLOAT64, 5, 1);
  EXPECT_EQ(all.status, TAVRIK_HOST_OK);
  EXPECT_EQ(all.report.largest, 0);
  EXPECT_EQ(all.report.missing, 2);
}

// Ranges are read side by side: a fault late in the data and one in a later
// range must not hide the first.
TEST(HostLabels, FirstFaultAcrossThreadRanges) {
  const std::int64_t m = 3 << 20;
  std::vector<std::int64_t> labels(m, 2);
  labels[m - 5] = 0;
  labels[m / 2 + 7] = 99;
  labels[m / 3] = 1 << 20;
  for (int threads : {1, 2, 8}) {
    Read r = read(labels, TAVRIK_INT64, 50, 0, threads);
    EXPECT_EQ(r.status, TAVRIK_LABEL_OUT_OF_RANGE);
    EXPECT_EQ(r.report.position, m / 3) << threads << " threads";
    EXPECT_EQ(r.report.int_value, 1 << 20);
  }
  labels[m / 3] = 2;
  labels[m / 2 + 7] = 2;
  labels[m - 5] = 40;
  Read ok = read(labels, TAVRIK_INT64, 50, 0, 8);
  EXPECT_EQ(ok.status, TAVRIK_HOST_OK);
  EXPECT_EQ(ok.report.largest, 40);
  EXPECT_EQ(tavrik_find_label(labels.data(), TAVRIK_INT64, m, 40), m - 5);
}

// Labels whose low 32 bits look right, and the largest and smallest that
// fit, in the vector loop (not its tail) and past its streaming threshold.
TEST(HostLabels, WrappingLabelsCaughtInTheVectorLoop) {
  const std::int64_t two32 = std::int64_t{1} << 32;
  for (std::int64_t m : {std::int64_t{40}, std::int64_t{(1 << 20) + 13}}) {
    for (std::int64_t bad : {two32 + 3, -two32 + 3, std::int64_t{-1}, std::int64_t{0}}) {
      std::vector<std::int64_t> labels(static_cast<std::size_t>(m), 3);
      labels[static_cast<std::size_t>(m / 2 + 1)] = bad;
      Read r = read(labels, TAVRIK_INT64, 1 << 30, 0);
      EXPECT_EQ(r.status, TAVRIK_LABEL_OUT_OF_RANGE) << bad;
      EXPECT_EQ(r.report.position, m / 2 + 1);
      EXPECT_EQ(r.report.int_value, bad);
    }
    std::vector<std::int32_t> ints(static_cast<std::size_t>(m), 1);
    ints[7] = std::numeric_limits<std::int32_t>::max();
    Read top = read(ints, TAVRIK_INT32, std::numeric_limits<std::int32_t>::max(), 0);
    EXPECT_EQ(top.status, TAVRIK_HOST_OK);
    EXPECT_EQ(top.report.largest, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(top.out, ints);
    // Checked only, without a copy.
    tavrik_labels_report report;
    EXPECT_EQ(tavrik_read_labels(ints.data(), TAVRIK_INT32, nullptr, m, 1, 0, nullptr, &report, 2),
              TAVRIK_LABEL_OUT_OF_RANGE);
    EXPECT_EQ(report.position, 7);
  }
}

TEST(HostLabels, StrayGroupsRule) {
  EXPECT_FALSE(tavrik_stray_groups(1000, 10, 12));           // small results
  EXPECT_FALSE(tavrik_stray_groups(20000000, 30000000, 12));  // no more groups than items
  EXPECT_TRUE(tavrik_stray_groups(20000000, 4, 12));
  EXPECT_TRUE(tavrik_stray_groups(2000000000, 4, 12));
}

}  // namespace
