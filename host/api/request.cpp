/*
 * Checks a host's call descriptors and turns them into a Request. read_request takes the names
 * first, because later messages use them, then has read_data check the data and store it as typed
 * runs or as one sparse matrix, and then checks labels, options and the results' type. Only when
 * all of that passes does it fill the Shape, partly from the runs just built. The first fault ends
 * the reading, so a Request is complete only after TAVRIK_OK.
 */
#include "base/no_contraction.h"

#include "api/request.h"

#include "base/run_tasks.h"
#include "plan/limits.h"
#include "vectors/cpu.h"

namespace tavrik_host {

namespace {

bool is_label_type(int type) {
  return type == TAVRIK_INT32 || type == TAVRIK_R_INT || type == TAVRIK_INT64 ||
         type == TAVRIK_FLOAT64;
}

// For descriptors the host filled in wrongly. Faults in sizes, labels or options that a user may
// have passed go to fail directly, worded with the host's names.
int bad(tavrik_error *error, const char *what) {
  return fail(error, TAVRIK_BAD_ARGUMENT, "the tavrik host core was called wrongly: %s", what);
}

// Appends to r.runs and only ever sets is_sparse to true, so r must be newly made. The caller
// takes any nonzero return as failure, which relies on TAVRIK_OK being zero.
int read_data(const tavrik_data &d, Call kind, Request &r, tavrik_error *error) {
  const Names &names = r.names;
  const bool sparse = d.layout == TAVRIK_BY_VARIABLE || d.layout == TAVRIK_BY_ITEM;
  if (d.layout != TAVRIK_DENSE && d.layout != TAVRIK_COLUMNS && !sparse)
    return bad(error, "an unknown layout");
  if (d.items < 0 || d.variables < 0) return bad(error, "a negative size");
  // Both sizes are held to kIntMax here, before anything multiplies them or uses them as a range.
  if (d.items > kIntMax)
    return fail(error, TAVRIK_BAD_ARGUMENT, "%s has %lld items; the library takes at most %lld",
                names.data.c_str(), static_cast<long long>(d.items), static_cast<long long>(kIntMax));
  if (d.variables > kIntMax)
    return fail(error, TAVRIK_BAD_ARGUMENT, "%s has %lld variables; the library takes at most %lld",
                names.data.c_str(), static_cast<long long>(d.variables),
                static_cast<long long>(kIntMax));
  if (kind == Call::labelled_sums && d.variables != 1)
    return fail(error, TAVRIK_BAD_ARGUMENT, "%s must be one variable, not %lld",
                names.data.c_str(), static_cast<long long>(d.variables));
  if (kind == Call::labelled_sums && d.layout == TAVRIK_BY_ITEM)
    return bad(error, "labelled sums of sparse data by item (one variable is by variable)");
  if (kind == Call::partials && d.layout != TAVRIK_DENSE)
    return bad(error, "partials of data that is not dense");
  // Data without a single cell may come with null values.
  const bool some = d.items > 0 && d.variables > 0;
  if (sparse) {
    if (d.type != TAVRIK_FLOAT32 && d.type != TAVRIK_FLOAT64)
      return bad(error, "sparse values that are not float32 or float64");
    if (d.index_type != TAVRIK_INT32 && d.index_type != TAVRIK_INT64)
      return bad(error, "sparse indices that are not int32 or int64");
    if (d.stored < 0 || (d.stored > 0 && (!d.indices || !d.values)))
      return bad(error, "sparse data without its stored entries");
    // A single sparse variable may leave out its index pointers, since all stored entries belong
    // to it.
    const bool one = d.layout == TAVRIK_BY_VARIABLE && d.variables == 1;
    if (!d.pointers && !one) return bad(error, "sparse data without its index pointers");
    r.is_sparse = true;
    r.sparse = SparseMatrix{d.layout == TAVRIK_BY_ITEM, d.items, d.variables, d.pointers,
                            d.indices, d.index_type == TAVRIK_INT64, d.stored, d.values,
                            d.type == TAVRIK_FLOAT64, d.sorted_indices != 0};
    // Runs after the null and type checks above, as it works on the assembled matrix. The message
    // follows the sorted_indices flag: with it set, the pointers must end exactly at the stored
    // count and indices must rise; without it, the pointers may end earlier.
    if (!sparse_well_formed(r.sparse))
      return fail(error, TAVRIK_SPARSE_MALFORMED,
                  "%s is a malformed sparse matrix of %lld x %lld with %lld stored values: its "
                  "index pointers must start at 0, never fall and end %s its stored values, and "
                  "its indices lie within its shape%s (%s names the fault)",
                  names.data.c_str(), static_cast<long long>(d.items),
                  static_cast<long long>(d.variables), static_cast<long long>(d.stored),
                  d.sorted_indices ? "at" : "within",
                  d.sorted_indices ? " and rise within each row or column" : "",
                  names.check.c_str());
    return TAVRIK_OK;
  }
  if (some && !d.values) return bad(error, "data without values");
  if (d.layout == TAVRIK_DENSE) {
    if (!is_data_type(d.type)) return bad(error, "an unknown element type");
    r.runs.push_back(Run{d.type, Matrix{d.values, d.items, d.variables, d.item_stride,
                                        d.variable_stride}});
    return TAVRIK_OK;
  }
  // Columns: a run for each stretch of one element type.
  const void *const *columns = static_cast<const void *const *>(d.values);
  // A null column_types means that every column has the type given for the whole data.
  auto type_of = [&](std::int64_t j) { return d.column_types ? d.column_types[j] : d.type; };
  // All columns are checked before the first run is made. With no items the table is not read, so
  // it may be null.
  for (std::int64_t j = 0; j < d.variables; ++j)
    if (!is_data_type(type_of(j)) || (d.items > 0 && !columns[j]))
      return bad(error, "a column of an unknown element type or without values");
  // Types float32, float32, float64 give two runs: columns 0 to 1, then column 2. Each pass starts
  // where the last one stopped, so the runs cover every column once and in order.
  for (std::int64_t j0 = 0; j0 < d.variables;) {
    std::int64_t j1 = j0 + 1;
    while (j1 < d.variables && type_of(j1) == type_of(j0)) ++j1;
    Matrix x{nullptr, d.items, j1 - j0, d.item_stride, 0, columns};
    // Every run keeps the whole column table, so it needs the number of its own first column to
    // find its place in it.
    x.first = j0;
    r.runs.push_back(Run{type_of(j0), x});
    j0 = j1;
  }
  // The loop above makes no run without variables. This empty one keeps r.runs filled for the
  // columns layout, so the shape takes its type from it.
  if (d.variables == 0) r.runs.push_back(Run{TAVRIK_FLOAT32, Matrix{nullptr, d.items, 0, 1, 0, columns}});
  return TAVRIK_OK;
}

}  // namespace

int read_request(const tavrik_call *call, Call kind, int results_type, Request &r,
                 tavrik_error *error) {
  if (!call) return bad(error, "no call");
  // Only pointers are kept, here and in the runs, so the call and its arrays must outlive the
  // Request.
  r.call = call;
  r.names = names_of(call->names);
  const tavrik_data &d = call->data;
  const tavrik_labels &l = call->labels;
  const tavrik_options &o = call->options;
  if (o.threads < 1)
    return fail(error, TAVRIK_BAD_ARGUMENT, "%s must be at least 1, not %lld",
                r.names.threads.c_str(), static_cast<long long>(o.threads));
  // The lower bound is the marker for groups taken from the labels, so that marker passes as well
  // as a given K.
  if (l.groups < TAVRIK_GROUPS_FROM_LABELS || l.groups > kIntMax)
    return fail(error, TAVRIK_BAD_ARGUMENT, "%s must lie in 0..%lld, not %lld", r.names.groups.c_str(),
                static_cast<long long>(kIntMax), static_cast<long long>(l.groups));
  if (int status = read_data(d, kind, r, error)) return status;
  // Compared only after read_data has ruled out negative and oversized item counts.
  if (l.count != d.items)
    return fail(error, TAVRIK_BAD_ARGUMENT, "%s has %lld labels for %lld items of %s",
                r.names.labels.c_str(), static_cast<long long>(l.count),
                static_cast<long long>(d.items), r.names.data.c_str());
  if (!is_label_type(l.type)) return bad(error, "labels of an unknown type");
  if (d.items > 0 && !l.values) return bad(error, "no labels");
  // Labels can count as checked only against a known K, and only in the int32 form.
  if (o.labels_checked && (l.type != TAVRIK_INT32 || l.groups == TAVRIK_GROUPS_FROM_LABELS))
    return bad(error, "labels said to be checked that are not int32 with their groups given");
  if (results_type != TAVRIK_FLOAT32 && results_type != TAVRIK_FLOAT64)
    return bad(error, "results that are neither float32 nor float64");
  if (o.accurate && results_type != TAVRIK_FLOAT64)
    return bad(error, "accurate results that are not float64");
  Shape &s = r.shape;
  s.call = kind;
  s.layout = d.layout;
  // Sparse data has no runs and uses the descriptor's type. Columns of mixed types show only the
  // first run's type here; the others stay in r.runs.
  s.type = r.runs.empty() ? d.type : r.runs[0].type;
  s.m = d.items;
  s.n = d.variables;
  s.item_stride = d.item_stride;
  s.variable_stride = d.variable_stride;
  s.labels_type = l.type;
  s.labels_masked = l.missing != nullptr;
  s.labels_checked = o.labels_checked != 0;
  s.groups_given = l.groups != TAVRIK_GROUPS_FROM_LABELS;
  s.accurate = o.accurate != 0;
  s.skip = o.skip_missing != 0;
  s.drop = o.drop_missing_labels != 0;
  s.threads = o.threads;
  s.hardware = o.threads > 1 ? hardware_threads() : 1;  // a system call only where it matters
  s.results_type = results_type;
  s.core = static_cast<int>(core_family());
  return TAVRIK_OK;
}

}  // namespace tavrik_host
