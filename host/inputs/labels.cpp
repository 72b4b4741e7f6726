// Reading the hosts' labels into the library's int32 labels, checked, in
// one pass. A fast loop narrows them and tracks the largest without a
// branch per item (narrow.h); only a range it finds wrong (or one holding
// missing labels) is read again item by item, to name the first fault.
#include "base/no_contraction.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "inputs/labels.h"
#include "base/run_tasks.h"
#include "vectors/narrow.h"

namespace tavrik_host {
namespace {

constexpr std::int32_t kNA = std::numeric_limits<std::int32_t>::min();

// Float labels: a value that is not a whole number in 1..upper (NaN
// included) is replaced by 1 before narrowing, so the conversion is always
// defined, and marks the range as wrong.
bool fast_doubles(const double *in, std::int64_t n, std::int64_t upper, std::int32_t *out,
                  std::int64_t *largest) {
  const double top = static_cast<double>(upper);
  bool bad = false;
  std::int32_t hi = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    double v = in[i];
    double c = (v >= 1.0 && v <= top) ? v : 1.0;
    std::int32_t t = static_cast<std::int32_t>(c);
    bad |= static_cast<double>(t) != v;
    out[i] = t;
    hi = t > hi ? t : hi;
  }
  *largest = hi;
  return !bad;
}

// Item by item, for a range the fast loop found wrong or that has a mask.
template <typename T>
LabelsRead careful(const T *in, int type, const std::uint8_t *mask, std::int64_t begin,
                    std::int64_t end, std::int64_t upper, bool drop, std::int32_t *out) {
  LabelsRead r;
  for (std::int64_t i = begin; i < end; ++i) {
    T v = in[i];
    bool missing = (mask && mask[i]) || (type == TAVRIK_R_INT && v == static_cast<T>(kNA));
    if constexpr (std::is_floating_point_v<T>) missing = missing || std::isnan(v);
    if (missing) {
      if (!drop) {
        r.status = TAVRIK_LABEL_MISSING;
        r.position = i;
        r.value = std::nan("");
        return r;
      }
      if (out) out[i] = 0;
      ++r.missing;
      continue;
    }
    if constexpr (std::is_floating_point_v<T>) {
      if (!std::isfinite(v) || v != std::floor(v)) {
        r.status = TAVRIK_LABEL_NOT_WHOLE;
        r.position = i;
        r.value = v;
        return r;
      }
      if (!(v >= 1.0 && v <= static_cast<double>(upper))) {
        r.status = TAVRIK_LABEL_OUT_OF_RANGE;
        r.position = i;
        r.value = v;
        r.int_value = v >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
                      : v <= -9.2e18 ? std::numeric_limits<std::int64_t>::min()
                                     : static_cast<std::int64_t>(v);
        return r;
      }
      r.largest = std::max<std::int64_t>(r.largest, static_cast<std::int64_t>(v));
      if (out) out[i] = static_cast<std::int32_t>(v);
    } else {
      std::int64_t w = static_cast<std::int64_t>(v);
      if (w < 1 || w > upper) {
        r.status = TAVRIK_LABEL_OUT_OF_RANGE;
        r.position = i;
        r.value = static_cast<double>(w);
        r.int_value = w;
        return r;
      }
      if (out) out[i] = static_cast<std::int32_t>(w);
      r.largest = std::max(r.largest, w);
    }
  }
  return r;
}

template <typename T>
LabelsRead read_range(const T *in, int type, const std::uint8_t *mask, std::int64_t begin,
                       std::int64_t end, std::int64_t upper, bool drop, std::int32_t *out) {
  LabelsRead r;
  if (!mask) {
    bool ok;
    if constexpr (std::is_floating_point_v<T>) {
      ok = fast_doubles(in + begin, end - begin, upper, out + begin, &r.largest);
    } else {
      Narrowed got = narrow(in + begin, end - begin, out ? out + begin : nullptr);
      ok = end == begin || got.fits(upper);
      r.largest = end == begin ? 0 : std::int64_t{got.top} + 1;
    }
    if (ok) return r;
  }
  return careful(in, type, mask, begin, end, upper, drop, out);
}

template <typename T>
LabelsRead read_all(const T *in, int type, const std::uint8_t *mask, std::int64_t m,
                    std::int64_t upper, bool drop, std::int32_t *out, int shares) {
  std::vector<LabelsRead> results(static_cast<std::size_t>(shares));
  run_tasks(shares, shares, [&](std::int64_t s, int) {
    std::int64_t begin = m * s / shares, end = m * (s + 1) / shares;
    results[static_cast<std::size_t>(s)] = read_range(in, type, mask, begin, end, upper, drop, out);
    return true;
  });
  LabelsRead all;
  for (const LabelsRead &r : results) {
    if (r.status != TAVRIK_OK) {
      // Ranges are in item order: the first range with a fault holds the first.
      all.status = r.status;
      all.position = r.position;
      all.value = r.value;
      all.int_value = r.int_value;
      return all;
    }
    all.largest = std::max(all.largest, r.largest);
    all.missing += r.missing;
  }
  return all;
}

}  // namespace

LabelsRead read_labels(const void *labels, int type, const std::uint8_t *mask, std::int64_t m,
                       std::int64_t upper, bool drop, std::int32_t *out, int shares) {
  upper = std::min<std::int64_t>(upper, std::numeric_limits<std::int32_t>::max());
  shares = std::max(shares, 1);
  switch (type) {
    case TAVRIK_INT32:
    case TAVRIK_R_INT:
      return read_all(static_cast<const std::int32_t *>(labels), type, mask, m, upper, drop, out,
                      shares);
    case TAVRIK_INT64:
      return read_all(static_cast<const std::int64_t *>(labels), type, mask, m, upper, drop, out,
                      shares);
    default:
      return read_all(static_cast<const double *>(labels), type, mask, m, upper, drop, out,
                      shares);
  }
}

std::int64_t find_label(const void *labels, int type, std::int64_t m, std::int64_t value) {
  for (std::int64_t i = 0; i < m; ++i) {
    bool hit = false;
    switch (type) {
      case TAVRIK_INT32:
      case TAVRIK_R_INT: hit = static_cast<const std::int32_t *>(labels)[i] == value; break;
      case TAVRIK_INT64: hit = static_cast<const std::int64_t *>(labels)[i] == value; break;
      default: hit = static_cast<const double *>(labels)[i] == static_cast<double>(value); break;
    }
    if (hit) return i;
  }
  return -1;
}

}  // namespace tavrik_host
