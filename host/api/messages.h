// The text of every status, in the host's own words: both hosts word every
// error alike.
#pragma once

#include <cstdint>
#include <string>

#include "inputs/labels.h"
#include "tavrik_host.h"

namespace tavrik_host {

// The host's names, with the defaults for what it left out.
struct Names {
  std::string data = "x", labels = "labels", groups = "groups", threads = "threads",
              drop = "drop_missing_labels", equals = "=", check = "its own validity check";
  int first = 0;
};

Names names_of(const tavrik_names *given);

// "1.2 MB", "512 bytes".
std::string size_text(double bytes);

// A number as a user wrote it: whole numbers below 2^53 as integers, others
// as the shortest text that reads back as the same double.
std::string number_text(double v);

// Sets the error's status and message (printf-style); returns the status.
int fail(tavrik_error *error, int status, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// The first faulty label, as reading found it; groups: K as given, or
// TAVRIK_GROUPS_FROM_LABELS.
int label_fault(tavrik_error *error, const Names &names, const LabelsRead &read, int type,
                std::int64_t groups);

// Memory that could not be had, as the failed allocation noted it (or, with
// none noted, the call's working tables), in a call of these sizes.
int no_memory(tavrik_error *error, std::int64_t m, std::int64_t n, std::int64_t k);

}  // namespace tavrik_host
