// The core's C interface: a call read and checked, planned, its labels
// taken, its results' memory asked of the host, the work run as the plan
// says, and the results finished. No exception leaves an entry point.
#include "base/no_contraction.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>

#include "api/messages.h"
#include "api/request.h"
#include "api/results.h"
#include "api/streams.h"
#include "api/take_labels.h"
#include "modes/accurate.h"
#include "modes/default_mode.h"
#include "modes/labelled_sums.h"
#include "modes/sparse.h"
#include "modes/summary.h"
#include "inputs/keys.h"
#include "plan/plan.h"
#include "tavrik_host.h"

using namespace tavrik_host;

namespace {

// Runs body, turning whatever escapes it into a status and a message.
template <typename Body>
int guarded(tavrik_error *error, Body &&body) {
  // The host may pass no error. Where it does, the fields are cleared first, so that a message
  // from an earlier call cannot be taken for this one's.
  if (error) {
    error->status = TAVRIK_OK;
    error->position = -1;
    error->message[0] = '\0';
  }
  // Reset before body runs, so that a failed allocation recorded by an earlier call is not
  // reported for this one.
  allocation_failure() = AllocationFailure{};
  int status;
  // std::bad_alloc derives from std::exception, so its handler must stay first; otherwise lack of
  // memory would be reported as TAVRIK_FAILED.
  try {
    status = body();
  } catch (const std::bad_alloc &) {
    status = fail(error, TAVRIK_NO_MEMORY, "not enough memory for the call's working tables");
  } catch (const std::exception &e) {
    status = fail(error, TAVRIK_FAILED, "the tavrik host core failed: %s", e.what());
  } catch (...) {
    status = fail(error, TAVRIK_FAILED, "the tavrik host core failed");
  }
  // Written last and from the returned value, so that a body may return a bare status without
  // having filled in error itself.
  if (error) error->status = status;
  return status;
}

// Called only once a routine turns out to be needed, so a host can make accurate calls without
// passing the library's addresses.
int missing_routine(tavrik_error *error, const char *name) {
  return fail(error, TAVRIK_BAD_ARGUMENT,
              "the tavrik library's %s is not loaded: the host passed no address for it", name);
}

// The plan of one run of a call's columns: its own type and width.
Shape run_shape(const Request &r, const Run &run) {
  // The number of items and the options stay the call's. Each run is planned by itself because its
  // type and number of columns can differ from those of the next.
  Shape s = r.shape;
  s.type = run.type;
  s.n = run.x.n;
  return s;
}

// A call's first steps: read and checked, its labels taken as the plan says,
// its results' memory had from the host.
int begin_call(const tavrik_call *call, Call kind, tavrik_results *results, Request &r,
               LabelsPlan &lp, TakenLabels &taken, tavrik_error *error) {
  // Tested before anything else because results->type is read in the next step.
  if (!results) return fail(error, TAVRIK_BAD_ARGUMENT, "no results");
  if (int status = read_request(call, kind, results->type, r, error)) return status;
  const Shape &s = r.shape;
  lp = plan_labels(s);
  // One figure for the bytes a group costs goes to both the labels and the results, so that the
  // two steps reckon alike.
  const double per_group = results_bytes_per_group(s);
  // The labels come before the allocation: the number of groups, which sizes the results, is known
  // only from taken.k.
  if (int status = take_labels(r, lp, per_group, nullptr, taken, error)) return status;
  // Labelled sums have one variable and no counts per cell, so the allocation is told not to skip
  // even where the call does.
  const bool sums = kind == Call::labelled_sums;
  return allocate_results(results, taken.k, sums ? 1 : s.n, s.skip && !sums,
                          sums ? ResultsKind::sums : ResultsKind::stats, error, per_group);
}

// The counts, means and variances of a call whose labels are taken and
// whose results' memory is had; sparse data's extras in the same pass.
int compute_stats(const tavrik_call *call, const Request &r, const LabelsPlan &lp,
                  const TakenLabels &taken, tavrik_results *results, tavrik_error *error,
                  const SparseExtras &extras = SparseExtras{}) {
  const Shape &s = r.shape;
  const std::int32_t k = taken.k;
  // Comes before the test for the routine: a call without groups succeeds even if the library is
  // not loaded.
  if (k == 0) return TAVRIK_OK;
  tavrik_group_mh_fn *f = call->routines.group_mh;
  const bool uses_library = !s.accurate;
  if (uses_library && !f) return missing_routine(error, "GroupMH");
  // The default mode computes in single precision into these arrays, which finish_results is
  // handed at the end. The accurate mode writes its doubles straight into the results.
  SingleResults single;
  if (!s.accurate && !single_results(results, false, single)) return no_memory(error, s.m, s.n, k);
  std::int32_t *counts = results->counts;
  // Starts at m, so a path that counts no items never sets off the recheck below. The accurate
  // mode with missing values skipped is such a path: its counts are per cell and also lack the NaN
  // values, so they say nothing about the labels.
  std::int64_t counted = s.m;
  int status = TAVRIK_OK;
  if (s.n == 0) {
    // Counts alone (none to write where they would be per variable).
    counted = 0;
    if (results->counts_length > 0) std::fill(counts, counts + k, 0);
    for (std::int64_t i = 0; i < s.m; ++i) {
      std::int32_t l = taken.labels[i];
      // A label outside 1..k is passed over, which leaves counted short of m for the test at the
      // end to notice.
      if (l < 1 || l > k) continue;
      ++counted;
      if (results->counts_length > 0) ++counts[l - 1];
    }
  } else if (r.is_sparse) {
    const WorkPlan wp = plan_work(s, k);
    status = sparse_group_stats(f, r.sparse, taken.labels, k, s.accurate, s.skip, wp, counts,
                                s.accurate ? results->means : static_cast<void *>(single.means),
                                s.accurate ? results->variances : static_cast<void *>(single.vars),
                                &counted, extras);
  } else {
    for (const Run &run : r.runs) {
      const WorkPlan wp = plan_work(run_shape(r, run), k);
      // The results hold k cells for each variable, one variable after the other. A run whose
      // first column is 3 starts at cell 30 when k = 10.
      const std::int64_t at = run.x.first * k;
      // With skipping, each variable has its own k counts, so the run writes at its offset.
      // Without it there is one set of k counts, which every run fills from the same labels.
      std::int32_t *run_counts = s.skip ? counts + at : counts;
      if (s.accurate) {
        status = accurate_group_stats(run.type, run.x, taken.labels, k, s.skip, wp, run_counts,
                                      static_cast<double *>(results->means) + at,
                                      static_cast<double *>(results->variances) + at);
      } else {
        std::int64_t run_counted = 0;
        status = default_group_stats(f, run.type, run.x, taken.labels, k, s.skip, wp, run_counts,
                                     single.means + at, single.vars + at, &run_counted);
        // The labels are the same for every run, so one run's count is enough; adding them up
        // would give 200 for two runs over 100 items.
        if (run.x.first == 0) counted = run_counted;
      }
      if (status != TAVRIK_OK) break;
    }
    // The accurate mode reports no number of counted items, so it is added up from the groups, in
    // 64 bits. It equals m only if no item was left out.
    if (s.accurate && !s.skip) {
      counted = 0;
      for (std::int32_t g = 0; g < k; ++g) counted += counts[g];
    }
  }
  if (status == TAVRIK_NO_MEMORY) return no_memory(error, s.m, s.n, k);
  if (status != TAVRIK_OK) return fail(error, status, "the tavrik host core failed (status %d)", status);
  // Here the labels were taken on trust, to be vouched for by the counts. A count of 999 for 1,000
  // items means that one was stray, and the labels are read again to report it. This stays ahead
  // of finish_results so that results from faulty labels are not finished.
  if (lp.pass == LabelsPass::vouched_by_counts && counted != s.m)
    if (int fault = recheck_labels(r, lp, k, error)) return fault;
  finish_results(results, s.accurate ? nullptr : &single, s.skip, false);
  return TAVRIK_OK;
}

}  // namespace

// Exceptions pass through this function, so its caller has to run it inside guarded or catch them
// itself. The request and the taken labels live here until the work is done, as the work reads
// them throughout.
int tavrik_host::group_stats_call(const tavrik_call *call, tavrik_results *results, tavrik_error *error) {
  Request r;
  LabelsPlan lp;
  TakenLabels taken;
  if (int status = begin_call(call, Call::group_stats, results, r, lp, taken, error)) return status;
  return compute_stats(call, r, lp, taken, results, error);
}

// The statistics come in up to three steps. Means and variances come from compute_stats, which can
// take sparse sums and detected values along; whatever is still wanted then goes through the
// summary pass; last, counts and fractions are derived from what both left behind. A pointer in
// cells that is null means there is nothing to compute for that statistic, which is how one step
// tells the next what has been done.
int tavrik_host::group_summary_call(const tavrik_call *call, tavrik_results *results, tavrik_error *error) {
  if (!results) return fail(error, TAVRIK_BAD_ARGUMENT, "no results");
  const int want = results->statistics;
  if (want & ~kAllStatistics)
    return fail(error, TAVRIK_BAD_ARGUMENT, "the tavrik host core was called wrongly: statistics %d", want);
  Request r;
  if (int status = read_request(call, Call::summary, results->type, r, error)) return status;
  const Shape &s = r.shape;
  const LabelsPlan lp = plan_labels(s);
  const bool moments = (want & (TAVRIK_STAT_MEAN | TAVRIK_STAT_VAR)) != 0;
  const double per_group = summary_bytes_per_group(s, want);
  TakenLabels taken;
  if (int status = take_labels(r, lp, per_group, nullptr, taken, error)) return status;
  const std::int32_t k = taken.k;
  if (int status = allocate_results(results, k, s.n, s.skip, ResultsKind::summary, error, per_group))
    return status;
  if (k == 0) return TAVRIK_OK;
  // Counted in 64 bits: 70,000 groups by 40,000 variables make 2.8e9 cells, more than 32 bits
  // hold.
  const std::int64_t cells_count = std::int64_t{k} * s.n;
  // The groups' items, for the sparse data's zeros and the counts.
  Scratch<std::int32_t> group_counts, detected, missing;
  if (!group_counts.zeroed(k, "the groups' counts")) return no_memory(error, s.m, s.n, k);
  // These counts come from the labels alone and include items whose values are NaN; the missing
  // values are taken off per cell later.
  for (std::int64_t i = 0; i < s.m; ++i) {
    const std::int32_t l = taken.labels[i];
    if (l >= 1 && l <= k) ++group_counts[l - 1];
  }
  const bool fractions = (want & TAVRIK_STAT_FRACTION) != 0;
  SummaryCells cells;
  cells.sums = (want & TAVRIK_STAT_SUM) ? static_cast<double *>(results->sums) : nullptr;
  cells.medians = (want & TAVRIK_STAT_MEDIAN) ? results->medians : nullptr;
  cells.detected = (want & TAVRIK_STAT_DETECTED) ? results->detected : nullptr;
  // Fractions are worked out from the detected counts, so when the host did not ask for those they
  // go to working memory instead.
  if (!cells.detected && fractions) {
    if (!detected.reserve(cells_count, "the detected values, for their fractions")) return no_memory(error, s.m, s.n, k);
    cells.detected = detected.get();
  }
  // Kept apart because cells.detected is set to null once the moments' pass takes it over, while
  // the fractions still need the counts at the end.
  std::int32_t *const detected_cells = cells.detected;
  if (moments) {
    // Sparse data's sums and values above the threshold in the moments' own
    // pass; the implicit zeros detected (a negative threshold) in a pass of
    // their own.
    SparseExtras fused;
    // With a threshold of -0.5 every implicit zero is above it and must be counted, so both
    // detected values and sums are left to the later pass. With a threshold of 0 no zero counts,
    // as 0 > 0 is false, and the passes can be joined.
    if (r.is_sparse && cells_count > 0 && !(0.0 > results->threshold && cells.detected)) {
      fused.sums = cells.sums;
      fused.detected = cells.detected;
      fused.threshold = results->threshold;
      // Cleared so that the summary pass does not compute again what the moments' pass now
      // delivers.
      cells.sums = nullptr;
      cells.detected = nullptr;
    }
    if (int status = compute_stats(call, r, lp, taken, results, error, fused)) return status;
  } else if (!s.skip) {
    // compute_stats writes the counts where it runs; here it did not, so they are copied from the
    // labels' own.
    std::copy(group_counts.get(), group_counts.get() + k, results->counts);
  }
  // Without the moments, the counts per cell are the groups' less the values left out.
  if (s.skip && !moments) {
    if (!missing.reserve(cells_count, "the missing values of each cell")) return no_memory(error, s.m, s.n, k);
    cells.missing = missing.get();
  }
  const int threads = usable_threads(s);
  // Nothing may be left to do, for instance when only means were asked for, or when the moments'
  // pass took the sparse sums and detected values along.
  if (cells_count > 0 && (cells.sums || cells.medians || cells.detected || cells.missing)) {
    int status = TAVRIK_OK;
    if (r.is_sparse) {
      status = summary_sparse(r.sparse, taken.labels, k, s.skip, results->threshold, group_counts.get(),
                              threads, cells);
    } else {
      for (const Run &run : r.runs) {
        const std::int64_t at = run.x.first * k;
        // Each array is moved on to the run's first cell, but a null one stays null: with the
        // offset added it would look like a statistic that was asked for.
        SummaryCells part;
        part.sums = cells.sums ? cells.sums + at : nullptr;
        part.detected = cells.detected ? cells.detected + at : nullptr;
        part.medians = cells.medians ? cells.medians + at : nullptr;
        part.missing = cells.missing ? cells.missing + at : nullptr;
        status = summary_dense(run.type, run.x, taken.labels, k, s.skip, results->threshold, threads, part);
        if (status != TAVRIK_OK) break;
      }
    }
    if (status == TAVRIK_NO_MEMORY) return no_memory(error, s.m, s.n, k);
    if (status != TAVRIK_OK) return fail(error, status, "the tavrik host core failed (status %d)", status);
  }
  // Cell c belongs to group c % k: with k = 4, cell 9 is group 1 of variable 2, counting from 0. A
  // group of 10 items with 3 NaN values in that variable gets a count of 7.
  if (s.skip && !moments)
    for (std::int64_t c = 0; c < cells_count; ++c) results->counts[c] = group_counts[c % k] - missing[c];
  // Has to follow the counts, which are the divisors. With skipping, NaN values are therefore left
  // out of the divisor too.
  if (fractions)
    for (std::int64_t c = 0; c < cells_count; ++c) {
      const std::int32_t count = s.skip ? results->counts[c] : results->counts[c % k];
      // The cast keeps this from being an integer division: 3 of 4 gives 0.75, not 0. An empty
      // cell gives NaN.
      results->fractions[c] = count > 0 ? static_cast<double>(detected_cells[c]) / count
                                        : std::numeric_limits<double>::quiet_NaN();
    }
  return TAVRIK_OK;
}

namespace {

int combine(tavrik_keys *keys, const tavrik_names *names, tavrik_error *error) {
  return combine_keys(keys, names_of(names), error);
}

int labelled_sums(const tavrik_call *call, tavrik_results *results, tavrik_error *error) {
  Request r;
  LabelsPlan lp;
  TakenLabels taken;
  if (int status = begin_call(call, Call::labelled_sums, results, r, lp, taken, error)) return status;
  const Shape &s = r.shape;
  const std::int32_t k = taken.k;
  // As for the statistics, a call without groups ends before the library's routine is looked for.
  if (k == 0) return TAVRIK_OK;
  tavrik_nullsum_fn *f = call->routines.nullsum;
  if (!s.accurate && !f) return missing_routine(error, "nullsum");
  SingleResults single;
  if (!s.accurate && !single_results(results, true, single)) return no_memory(error, s.m, 1, k);
  const WorkPlan wp = plan_work(s, k);
  int status;
  if (r.is_sparse) {
    status = sparse_labelled_sums(f, r.sparse, taken.labels, k, s.accurate, s.skip, wp,
                                  s.accurate ? results->sums : static_cast<void *>(single.sums));
  } else if (s.accurate) {
    // The values are a single variable, so the first run holds all of them.
    status = accurate_labelled_sums(r.runs[0].type, r.runs[0].x, taken.labels, k, s.skip, wp,
                                    static_cast<double *>(results->sums));
  } else {
    status = default_labelled_sums(f, r.runs[0].type, r.runs[0].x, taken.labels, k, s.skip, wp,
                                   single.sums);
  }
  if (status == TAVRIK_NO_MEMORY) return no_memory(error, s.m, 1, k);
  if (status != TAVRIK_OK) return fail(error, status, "the tavrik host core failed (status %d)", status);
  // The last flag marks the results as sums, matching the true given to single_results above;
  // there are no counts per cell to finish.
  finish_results(results, s.accurate ? nullptr : &single, false, true);
  return TAVRIK_OK;
}

int read_labels_only(const tavrik_call *call, std::int32_t *out, std::int32_t *groups,
                     tavrik_error *error) {
  Request r;
  // Read as if for group statistics, because the labels are then taken just as such a call would
  // take them. There are no results to name a type, so one is passed here and the mode's own is
  // set below.
  if (int status = read_request(call, Call::group_stats, TAVRIK_FLOAT64, r, error)) return status;
  if (!groups || (r.shape.m > 0 && !out)) return fail(error, TAVRIK_BAD_ARGUMENT, "nowhere to read the labels into");
  Shape s = r.shape;
  s.results_type = s.accurate ? TAVRIK_FLOAT64 : TAVRIK_FLOAT32;
  TakenLabels taken;
  // Passing out makes the caller's array the place for the labels; the other entry points pass
  // null there. The number of groups is stored only after this has succeeded.
  if (int status = take_labels(r, plan_labels(s), results_bytes_per_group(s), out, taken, error))
    return status;
  *groups = taken.k;
  return TAVRIK_OK;
}

int partials(const tavrik_call *call, double *out, tavrik_error *error) {
  Request r;
  if (int status = read_request(call, Call::partials, TAVRIK_FLOAT64, r, error)) return status;
  const Shape &s = r.shape;
  TakenLabels taken;
  if (int status = take_labels(r, plan_labels(s), results_bytes_per_group(s), nullptr, taken, error))
    return status;
  const std::int32_t k = taken.k;
  // Precedes the test of out, which may be null when there is no cell or no item to write for.
  if (k == 0 || s.n == 0 || s.m == 0) return TAVRIK_OK;
  if (!out) return fail(error, TAVRIK_BAD_ARGUMENT, "nowhere to write the partials");
  const WorkPlan wp = plan_work(s, k);
  int status = accurate_partials(r.runs[0].type, r.runs[0].x, taken.labels, k, s.skip, wp, out);
  if (status == TAVRIK_NO_MEMORY) return no_memory(error, s.m, s.n, k);
  return status;
}

int combine(const double *parts, std::int64_t chunks, std::int32_t k, std::int64_t n,
            const tavrik_options *options, tavrik_results *results, tavrik_error *error) {
  // No labels are read here, so k, n and the number of chunks are the host's word and are checked
  // directly.
  if (!results || !options || chunks < 0 || k < 0 || n < 0 || (chunks > 0 && k > 0 && n > 0 && !parts))
    return fail(error, TAVRIK_BAD_ARGUMENT, "the tavrik host core was called wrongly: partials");
  // The means and variances are written below as doubles through untyped pointers, so results of
  // any other type must be turned away first.
  if (results->type != TAVRIK_FLOAT64)
    return fail(error, TAVRIK_BAD_ARGUMENT, "the tavrik host core was called wrongly: accurate results that are not float64");
  const bool skip = options->skip_missing != 0;
  // Bytes per group: 4 for a count, once or per variable when skipping, and 16 per variable for a
  // mean and a variance. With n = 10 that is 200 when skipping and 164 otherwise.
  const double per_group = 4.0 * (skip ? static_cast<double>(n) : 1.0) + 16.0 * static_cast<double>(n);
  if (int status = allocate_results(results, k, n, skip, ResultsKind::stats, error, per_group)) return status;
  if (k == 0) return TAVRIK_OK;
  // accurate_combine returns at once when there are no variables and would leave the counts unset,
  // so they are zeroed here.
  if (n == 0) {
    std::fill(results->counts, results->counts + results->counts_length, 0);
    return TAVRIK_OK;
  }
  int status = accurate_combine(parts, chunks, k, n, skip, results->counts,
                                static_cast<double *>(results->means),
                                static_cast<double *>(results->variances));
  // The number of items is not known from the partials, hence the 0.
  if (status == TAVRIK_NO_MEMORY) return no_memory(error, 0, n, k);
  finish_results(results, nullptr, skip, false);
  return status;
}

// The name is turned into text before any macro expansion while the second use expands to the
// value, so an entry's text and value cannot drift apart.
#define TAVRIK_CONSTANT(name) {#name, name}
// The sizes let a host that declares these structs in its own language compare its layout with the
// core's before passing one.
#define TAVRIK_SIZE(type) {"sizeof " #type, static_cast<std::int64_t>(sizeof(type))}

// The entry with a null name ends the table and must stay last, because tavrik_constants returns a
// bare pointer without a length.
const tavrik_constant kConstants[] = {
    TAVRIK_CONSTANT(TAVRIK_HOST_INTERFACE),
    TAVRIK_CONSTANT(TAVRIK_FLOAT32),
    TAVRIK_CONSTANT(TAVRIK_FLOAT64),
    TAVRIK_CONSTANT(TAVRIK_INT32),
    TAVRIK_CONSTANT(TAVRIK_R_INT),
    TAVRIK_CONSTANT(TAVRIK_INT64),
    TAVRIK_CONSTANT(TAVRIK_DENSE),
    TAVRIK_CONSTANT(TAVRIK_COLUMNS),
    TAVRIK_CONSTANT(TAVRIK_BY_VARIABLE),
    TAVRIK_CONSTANT(TAVRIK_BY_ITEM),
    TAVRIK_CONSTANT(TAVRIK_OK),
    TAVRIK_CONSTANT(TAVRIK_NO_MEMORY),
    TAVRIK_CONSTANT(TAVRIK_BAD_ARGUMENT),
    TAVRIK_CONSTANT(TAVRIK_LABEL_MISSING),
    TAVRIK_CONSTANT(TAVRIK_LABEL_NOT_WHOLE),
    TAVRIK_CONSTANT(TAVRIK_LABEL_OUT_OF_RANGE),
    TAVRIK_CONSTANT(TAVRIK_STRAY_LABEL),
    TAVRIK_CONSTANT(TAVRIK_SPARSE_MALFORMED),
    TAVRIK_CONSTANT(TAVRIK_FAILED),
    TAVRIK_CONSTANT(TAVRIK_GROUPS_FROM_LABELS),
    TAVRIK_CONSTANT(TAVRIK_STAT_COUNT),
    TAVRIK_CONSTANT(TAVRIK_STAT_SUM),
    TAVRIK_CONSTANT(TAVRIK_STAT_MEAN),
    TAVRIK_CONSTANT(TAVRIK_STAT_VAR),
    TAVRIK_CONSTANT(TAVRIK_STAT_DETECTED),
    TAVRIK_CONSTANT(TAVRIK_STAT_FRACTION),
    TAVRIK_CONSTANT(TAVRIK_STAT_MEDIAN),
    TAVRIK_SIZE(tavrik_data),
    TAVRIK_SIZE(tavrik_labels),
    TAVRIK_SIZE(tavrik_options),
    TAVRIK_SIZE(tavrik_names),
    TAVRIK_SIZE(tavrik_routines),
    TAVRIK_SIZE(tavrik_call),
    TAVRIK_SIZE(tavrik_results),
    TAVRIK_SIZE(tavrik_error),
    TAVRIK_SIZE(tavrik_keys),
    {nullptr, 0},
};

}  // namespace

extern "C" int tavrik_host_interface(void) { return TAVRIK_HOST_INTERFACE; }

extern "C" const tavrik_constant *tavrik_constants(void) { return kConstants; }

extern "C" int tavrik_group_stats(const tavrik_call *call, tavrik_results *results,
                                  tavrik_error *error) {
  return guarded(error, [&] { return group_stats_call(call, results, error); });
}

extern "C" int tavrik_group_summary(const tavrik_call *call, tavrik_results *results,
                                    tavrik_error *error) {
  return guarded(error, [&] { return group_summary_call(call, results, error); });
}

extern "C" int tavrik_combine_keys(tavrik_keys *keys, const tavrik_names *names, tavrik_error *error) {
  return guarded(error, [&] { return combine(keys, names, error); });
}

extern "C" int tavrik_labelled_sums(const tavrik_call *call, tavrik_results *results,
                                    tavrik_error *error) {
  return guarded(error, [&] { return labelled_sums(call, results, error); });
}

extern "C" int tavrik_read_labels(const tavrik_call *call, std::int32_t *out,
                                  std::int32_t *groups, tavrik_error *error) {
  return guarded(error, [&] { return read_labels_only(call, out, groups, error); });
}

// Up to 65,536 groups, and for a negative number too, this gives the minimum of 262,144 items, as
// the larger of that and four per group is taken.
extern "C" std::int64_t tavrik_accurate_chunk_items(std::int32_t groups) {
  return accurate_chunk_items(groups);
}

extern "C" int tavrik_accurate_partials(const tavrik_call *call, double *out,
                                        tavrik_error *error) {
  return guarded(error, [&] { return partials(call, out, error); });
}

// Joins what tavrik_accurate_partials wrote for separate stretches of items. They must be laid end
// to end in the order of the items, as the merging goes by position.
extern "C" int tavrik_accurate_combine(const double *parts, std::int64_t chunks,
                                       std::int32_t groups, std::int64_t variables,
                                       const tavrik_options *options, tavrik_results *results,
                                       tavrik_error *error) {
  return guarded(error, [&] { return combine(parts, chunks, groups, variables, options, results, error); });
}

// The stream outlives this call, so the handle goes back through the stream argument, and later
// calls report through their own error.
extern "C" int tavrik_stream_open(const tavrik_call *call, tavrik_results *results,
                                  tavrik_stream **stream, tavrik_error *error) {
  return guarded(error, [&] { return stream_open(call, results, stream, error); });
}

extern "C" int tavrik_stream_add(tavrik_stream *stream, const tavrik_data *block,
                                 tavrik_error *error) {
  return guarded(error, [&] { return stream_add(stream, block, error); });
}

extern "C" int tavrik_stream_finish(tavrik_stream *stream, tavrik_error *error) {
  return guarded(error, [&] { return stream_finish(stream, error); });
}

// Runs outside guarded and reports nothing, so stream_close must not let an exception out.
extern "C" void tavrik_stream_close(tavrik_stream *stream) { stream_close(stream); }
