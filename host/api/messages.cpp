/*
 * Turns faults found by other code into the status and message that a host passes on. names_of
 * settles the wording, and the reporters turn sizes and numbers into text and hand everything to
 * fail. That one fills the error struct and gives the status back, so a caller can report and
 * return in one statement. no_memory also reads the failure that the allocation code noted.
 */
#include "base/no_contraction.h"

#include "api/messages.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "base/scratch.h"
#include "plan/limits.h"

namespace tavrik_host {

// A null struct or null field keeps the default from Names. An empty string is not null, so it
// replaces the default.
Names names_of(const tavrik_names *given) {
  Names n;
  if (!given) return n;
  auto take = [](std::string &to, const char *from) {
    if (from) to = from;
  };
  take(n.data, given->data);
  take(n.labels, given->labels);
  take(n.groups, given->groups);
  take(n.threads, given->threads);
  take(n.drop, given->drop);
  take(n.equals, given->equals);
  take(n.check, given->check);
  n.first = given->first_position;
  return n;
}

std::string size_text(double bytes) {
  char text[64];
  const struct {
    const char *unit;
    double scale;
  } units[] = {{"GB", 1e9}, {"MB", 1e6}, {"kB", 1e3}};
  // Units run from largest to smallest and the first that fits wins: 2,500,000 is below 1e9 but
  // not below 1e6, so it gives 2.5 MB.
  for (const auto &u : units)
    if (bytes >= u.scale) {
      std::snprintf(text, sizeof text, "%.1f %s", bytes / u.scale, u.unit);
      return text;
    }
  std::snprintf(text, sizeof text, "%.0f bytes", bytes);
  return text;
}

std::string number_text(double v) {
  char text[64];
  // These tests guard the cast below: converting a NaN, an infinity or a double beyond the range
  // of long long is undefined.
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9007199254740992.0) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
    return text;
  }
  // Adds digits until the text reads back equal: 2.5 fails with one digit and stops at two.
  // Seventeen are enough for any finite double. NaN and infinities leave on the first pass, since
  // NaN would never compare equal.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    if (!std::isfinite(v) || std::strtod(text, nullptr) == v) break;
  }
  return text;
}

// With a null error the status still comes back and the text is dropped. A message too long for
// its field is cut and still terminated.
int fail(tavrik_error *error, int status, const char *format, ...) {
  if (!error) return status;
  error->status = status;
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(error->message, sizeof error->message, format, args);
  va_end(args);
  return status;
}

int label_fault(tavrik_error *error, const Names &names, const LabelsRead &read, int type,
                std::int64_t groups) {
  if (error) error->position = read.position;
  // The reading position counts from 0; the host's first index is added for the text alone.
  // Position 4 with first 1 prints labels[5], while error->position stays 4.
  const long long at = static_cast<long long>(read.position + names.first);
  const char *labels = names.labels.c_str();
  switch (read.status) {
    case TAVRIK_LABEL_MISSING:
      return fail(error, read.status,
                  "%s[%lld] is missing: pass %s to leave out the items whose label is missing",
                  labels, at, names.drop.c_str());
    case TAVRIK_LABEL_NOT_WHOLE:
      return fail(error, read.status, "%s[%lld] = %s is not a whole number: labels are group numbers",
                  labels, at, number_text(read.value).c_str());
    default: {
      // Float labels past 2^53 as given, not as the integer they round to.
      const std::string value = type == TAVRIK_FLOAT64 ? number_text(read.value)
                                                       : std::to_string(read.int_value);
      const char *hint = read.int_value == 0 ? "; labels are 1-based: add 1 to 0-based labels" : "";
      if (groups == TAVRIK_GROUPS_FROM_LABELS)
        return fail(error, read.status, "%s[%lld] = %s is not a group number (1..%lld)%s", labels,
                    at, value.c_str(), static_cast<long long>(kIntMax), hint);
      // Under the default names, label 7 with 5 groups reads "7 is outside 1..groups=5".
      return fail(error, read.status, "%s[%lld] = %s is outside 1..%s%s%lld%s", labels, at,
                  value.c_str(), names.groups.c_str(), names.equals.c_str(),
                  static_cast<long long>(groups), hint);
    }
  }
}

int no_memory(tavrik_error *error, std::int64_t m, std::int64_t n, std::int64_t k) {
  const AllocationFailure &f = allocation_failure();
  // A failure noted without a description falls back to general words, and one without a size
  // leaves the brackets out.
  const std::string what = f.what ? f.what : "the call's working tables";
  const std::string size = f.bytes > 0 ? " (" + size_text(f.bytes) + ")" : "";
  return fail(error, TAVRIK_NO_MEMORY,
              "not enough memory for %s%s, in a call on %lld items x %lld variables in %lld groups",
              what.c_str(), size.c_str(), static_cast<long long>(m), static_cast<long long>(n),
              static_cast<long long>(k));
}

}  // namespace tavrik_host
