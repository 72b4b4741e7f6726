// A call's descriptors checked and read into what the plan and the modes
// take.
#pragma once

#include <cstdint>
#include <vector>

#include "api/messages.h"
#include "inputs/data.h"
#include "modes/sparse.h"
#include "plan/plan.h"
#include "tavrik_host.h"

namespace tavrik_host {

// A run of columns of one element type: columns first..first+n-1.
struct Run {
  int type;
  Matrix x;
};

struct Request {
  const tavrik_call *call = nullptr;
  Names names;
  Shape shape;
  std::vector<Run> runs;  // dense and columns: the data, a run per element type
  SparseMatrix sparse{};  // sparse layouts
  bool is_sparse = false;
};

// Checks the call (and the results' type) for an entry point of this kind;
// returns TAVRIK_OK, or the error's status with its message.
int read_request(const tavrik_call *call, Call kind, int results_type, Request &r,
                 tavrik_error *error);

}  // namespace tavrik_host
