// The host core's label reading: every label type narrowed to the library's
// int32 labels, the number of groups inferred, and the first fault named in
// the host's own words, whichever thread's range holds it.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core_call.h"

namespace {

constexpr std::int32_t kNA = std::numeric_limits<std::int32_t>::min();

struct Read {
  int status;
  std::int64_t position;
  std::string message;
  std::int32_t groups = -1;
  std::vector<std::int32_t> out;
};

// The labels read as tavrik_group_stats reads them, for data of one
// variable; groups: as given, or TAVRIK_GROUPS_FROM_LABELS.
template <typename T>
Read read(const std::vector<T> &in, int type, std::int64_t groups, int drop, int threads = 1,
          const std::vector<std::uint8_t> *mask = nullptr, const tavrik_names *names = nullptr) {
  const std::int64_t m = static_cast<std::int64_t>(in.size());
  static const float none = 0;
  CoreCall call;
  call.dense(&none, TAVRIK_FLOAT32, m, 1, 0, 0)
      .labels(in.data(), type, m, groups, mask ? mask->data() : nullptr)
      .drop(drop)
      .threads(threads);
  if (names) call.names(*names);
  Read r;
  r.out.assign(in.size(), -7);
  tavrik_error e;
  r.status = tavrik_read_labels(&call.raw(), r.out.data(), &r.groups, &e);
  r.position = e.position;
  r.message = e.message;
  return r;
}

TEST(HostLabels, EveryTypeNarrowedWithTheLargest) {
  std::vector<std::int32_t> want = {3, 1, 2, 3, 7};
  for (int threads : {1, 4}) {
    Read a = read(std::vector<std::int32_t>{3, 1, 2, 3, 7}, TAVRIK_INT32, TAVRIK_GROUPS_FROM_LABELS, 0, threads);
    Read b = read(std::vector<std::int64_t>{3, 1, 2, 3, 7}, TAVRIK_INT64, TAVRIK_GROUPS_FROM_LABELS, 0, threads);
    Read c = read(std::vector<double>{3, 1, 2, 3, 7}, TAVRIK_FLOAT64, TAVRIK_GROUPS_FROM_LABELS, 0, threads);
    Read d = read(std::vector<std::int32_t>{3, 1, 2, 3, 7}, TAVRIK_R_INT, TAVRIK_GROUPS_FROM_LABELS, 0, threads);
    for (const Read *r : {&a, &b, &c, &d}) {
      EXPECT_EQ(r->status, TAVRIK_OK) << r->message;
      EXPECT_EQ(r->out, want);
      EXPECT_EQ(r->groups, 7);
    }
  }
}

// Each fault named by its position and value, in Python's words (0-based)
// and in R's (1-based).
TEST(HostLabels, NamesTheFirstFault) {
  const std::int64_t big = std::int64_t{1} << 40;
  const tavrik_names r_words = {"x", "g", "ngroups", "threads", "na.rm = TRUE", " = ",
                                "methods::validObject(x)", 1};
  struct Case {
    const char *what;
    Read got;
    int status;
    std::int64_t position;
    const char *message;
  } cases[] = {
      {"0 among int32", read(std::vector<std::int32_t>{1, 2, 0, 9}, TAVRIK_INT32, 3, 0),
       TAVRIK_LABEL_OUT_OF_RANGE, 2,
       "labels[2] = 0 is outside 1..groups=3; labels are 1-based: add 1 to 0-based labels"},
      {"INT_MIN is a number in plain int32", read(std::vector<std::int32_t>{1, kNA}, TAVRIK_INT32, 3, 1),
       TAVRIK_LABEL_OUT_OF_RANGE, 1, "labels[1] = -2147483648 is outside 1..groups=3"},
      {"R's NA not dropped", read(std::vector<std::int32_t>{1, kNA, 5}, TAVRIK_R_INT, 3, 0, 1, nullptr, &r_words),
       TAVRIK_LABEL_MISSING, 1,
       "g[2] is missing: pass na.rm = TRUE to leave out the items whose label is missing"},
      {"past int32 in int64 does not wrap", read(std::vector<std::int64_t>{1, big + 1}, TAVRIK_INT64, 1 << 30, 0),
       TAVRIK_LABEL_OUT_OF_RANGE, 1, "labels[1] = 1099511627777 is outside 1..groups=1073741824"},
      {"1.5 is not whole", read(std::vector<double>{2, 1.5, 0}, TAVRIK_FLOAT64, 3, 0),
       TAVRIK_LABEL_NOT_WHOLE, 1, "labels[1] = 1.5 is not a whole number: labels are group numbers"},
      {"inf is not whole", read(std::vector<double>{HUGE_VAL}, TAVRIK_FLOAT64, 3, 0),
       TAVRIK_LABEL_NOT_WHOLE, 0, "labels[0] = inf is not a whole number: labels are group numbers"},
      {"1e300 named as given", read(std::vector<double>{1e300}, TAVRIK_FLOAT64, TAVRIK_GROUPS_FROM_LABELS, 0),
       TAVRIK_LABEL_OUT_OF_RANGE, 0, "labels[0] = 1e+300 is not a group number (1..2147483647)"},
      {"NaN not dropped", read(std::vector<double>{1, std::nan(""), 0.5}, TAVRIK_FLOAT64, 3, 0),
       TAVRIK_LABEL_MISSING, 1,
       "labels[1] is missing: pass drop_missing_labels to leave out the items whose label is missing"},
      {"above the given number of groups", read(std::vector<double>{4, 1}, TAVRIK_FLOAT64, 3, 0, 1, nullptr, &r_words),
       TAVRIK_LABEL_OUT_OF_RANGE, 0, "g[1] = 4 is outside 1..ngroups = 3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got.status, c.status);
    EXPECT_EQ(c.got.position, c.position);
    EXPECT_EQ(c.got.message, c.message);
  }
}

TEST(HostLabels, MissingLabelsDroppedAsZero) {
  std::vector<std::uint8_t> mask = {0, 1, 0, 0};
  Read masked = read(std::vector<std::int64_t>{1, -5, 2, 2}, TAVRIK_INT64, 2, 1, 1, &mask);
  EXPECT_EQ(masked.status, TAVRIK_OK) << masked.message;
  EXPECT_EQ(masked.out, (std::vector<std::int32_t>{1, 0, 2, 2}));
  Read na = read(std::vector<std::int32_t>{kNA, 3, kNA}, TAVRIK_R_INT, TAVRIK_GROUPS_FROM_LABELS, 1);
  EXPECT_EQ(na.status, TAVRIK_OK) << na.message;
  EXPECT_EQ(na.out, (std::vector<std::int32_t>{0, 3, 0}));
  EXPECT_EQ(na.groups, 3);
  Read all = read(std::vector<double>{std::nan(""), std::nan("")}, TAVRIK_FLOAT64, TAVRIK_GROUPS_FROM_LABELS, 1);
  EXPECT_EQ(all.status, TAVRIK_OK) << all.message;
  EXPECT_EQ(all.groups, 0);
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
    EXPECT_EQ(r.position, m / 3) << threads << " threads";
  }
  labels[m / 3] = 2;
  labels[m / 2 + 7] = 2;
  labels[m - 5] = 40;
  Read ok = read(labels, TAVRIK_INT64, TAVRIK_GROUPS_FROM_LABELS, 0, 8);
  EXPECT_EQ(ok.status, TAVRIK_OK) << ok.message;
  EXPECT_EQ(ok.groups, 40);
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
      EXPECT_EQ(r.position, m / 2 + 1);
      EXPECT_NE(r.message.find(" = " + std::to_string(bad) + " is outside"), std::string::npos)
          << r.message;
    }
    std::vector<std::int32_t> ints(static_cast<std::size_t>(m), 1);
    ints[7] = std::numeric_limits<std::int32_t>::max();
    Read top = read(ints, TAVRIK_INT32, TAVRIK_GROUPS_FROM_LABELS, 0);
    EXPECT_EQ(top.status, TAVRIK_STRAY_LABEL);  // 2^31 - 1 groups for so few items
    Read given = read(ints, TAVRIK_INT32, std::numeric_limits<std::int32_t>::max(), 0);
    EXPECT_EQ(given.status, TAVRIK_OK) << given.message;
    EXPECT_EQ(given.out, ints);
    // Checked in place, without a copy, where a call reads int32 labels.
    std::vector<float> x(static_cast<std::size_t>(m), 1.0f);
    CoreResults r = CoreCall().fortran(x, m, 1).labels(ints.data(), TAVRIK_INT32, m, TAVRIK_GROUPS_FROM_LABELS).group_stats();
    EXPECT_EQ(r.status, TAVRIK_STRAY_LABEL);
    EXPECT_EQ(r.position, 7);
  }
}

// The largest label makes the groups; more groups than items, whose results
// would need more than 64 MiB, are a stray label, unless the groups are given.
TEST(HostLabels, StrayLabelRule) {
  const tavrik_names python = {"x", "labels", "ngroups", "threads", "dropna=True", "=",
                               "x.check_format()", 0};
  struct Case {
    std::vector<std::int32_t> labels;
    std::int64_t groups;
    int status;
  } cases[] = {
      {{1, 1000, 2, 3}, TAVRIK_GROUPS_FROM_LABELS, TAVRIK_OK},         // small results
      {{1, 20000000, 2, 3}, TAVRIK_GROUPS_FROM_LABELS, TAVRIK_STRAY_LABEL},
      {{1, 20000000, 2, 3}, 20000000, TAVRIK_OK},                      // meant
  };
  for (const Case &c : cases) {
    Read r = read(c.labels, TAVRIK_INT32, c.groups, 0, 1, nullptr, &python);
    EXPECT_EQ(r.status, c.status) << r.message;
    if (c.status == TAVRIK_STRAY_LABEL) {
      EXPECT_EQ(r.position, 1);
      EXPECT_EQ(r.message,
                "labels[1] = 20000000 would make 20000000 groups for 4 items: the results would "
                "need 240.0 MB. Pass ngroups=20000000 if that many groups are meant");
    }
  }
  // No more groups than items: never stray, whatever the results' size (here
  // 20 variables: 164 bytes a group, 164 MB).
  const std::int64_t m = 1000000;
  std::vector<std::int32_t> many(static_cast<std::size_t>(m), 1);
  many[5] = static_cast<std::int32_t>(m);
  static const float none = 0;
  CoreCall call;
  call.dense(&none, TAVRIK_FLOAT32, m, 20, 0, 0).labels(many.data(), TAVRIK_INT32, m, TAVRIK_GROUPS_FROM_LABELS);
  std::vector<std::int32_t> out(many.size());
  std::int32_t groups = 0;
  tavrik_error e;
  EXPECT_EQ(tavrik_read_labels(&call.raw(), out.data(), &groups, &e), TAVRIK_OK) << e.message;
  EXPECT_EQ(groups, m);
}

}  // namespace
