// A call whose data comes a block at a time. The labels are read and the
// results' memory had once, when the stream opens. Blocks of items add into
// every cell (host/modes/item_blocks.h), finished when the last is in; blocks of
// variables are whole-matrix calls of their own, each writing its
// variables' results in place. With threads to spare, a block is summed on a
// thread of the stream's own while the host reads the next.
#include "base/no_contraction.h"

#include "api/streams.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "api/messages.h"
#include "api/request.h"
#include "api/results.h"
#include "api/take_labels.h"
#include "modes/item_blocks.h"
#include "plan/plan.h"

// What a stream keeps from stream_open to stream_close. While worker runs it owns cells, block,
// block_call, block_status and block_error, so the calling thread joins it before touching them.
// names and results are the host's own pointers and must stay valid as long as the stream does.
struct tavrik_stream {
  const tavrik_names *names = nullptr;
  tavrik_host::Names own_names;
  tavrik_routines routines{};
  tavrik_options options{};
  tavrik_results *results = nullptr;
  bool by_variable = false, summary = false, skip = false, accurate = false;
  int want = 0;
  // next is the first item (or variable, by_variable) not yet brought by a block; it never passes
  // m (or n).
  std::int64_t m = 0, n = 0, next = 0;
  std::vector<std::int32_t> labels;
  std::int32_t k = 0;
  tavrik_host::ItemBlocks cells;
  tavrik_host::SingleResults single;
  tavrik_host::Scratch<std::int32_t> detected;  // for fractions, where detected is not asked
  // Set on a block's failure; stream_add and stream_finish then refuse the stream, as its results
  // are incomplete.
  bool failed = false;
  // The block being summed, and how it went.
  std::thread worker;
  // Kept here and not on stream_add's stack: block refers to it, and the worker may still read
  // both after stream_add has returned.
  tavrik_call block_call{};
  tavrik_host::Request block;
  tavrik_error block_error{};
  int block_status = TAVRIK_OK;
};

namespace tavrik_host {
namespace {

// What a block brings some of; called with the flag negated it gives the other dimension, which
// each block must hold whole.
const char *majors_word(bool by_variable) { return by_variable ? "variables" : "items"; }

// The host's results for a block of variables: the stream's own arrays at
// the block's first variable.
struct BlockResults {
  // Must stay the first member: point_into_whole is handed a pointer to it and casts that back to
  // the BlockResults around it.
  tavrik_results results;
  const tavrik_results *whole;
  std::int64_t first;
  bool counts_per_cell;
};

// Stands in for the host's allocate in a block's call: instead of new memory it gives places
// inside arrays that stream_open already had. With 3 groups and first = 10, at is 30, so double
// means start 240 bytes in.
int point_into_whole(tavrik_results *r) {
  const BlockResults *b = reinterpret_cast<const BlockResults *>(r);
  const tavrik_results &w = *b->whole;
  const std::int64_t at = b->first * w.groups;
  const std::size_t size = w.type == TAVRIK_FLOAT64 ? sizeof(double) : sizeof(float);
  auto shift = [&](void *p, std::size_t bytes) {
    // An array the host did not ask for is null and stays so; adding an offset to it would make it
    // look wanted.
    return p ? static_cast<void *>(static_cast<char *>(p) + at * static_cast<std::int64_t>(bytes)) : nullptr;
  };
  // With skip there is a count per cell, moved like the means. Otherwise there is one per group,
  // the same for every block of variables, so each block writes it at the same place.
  r->counts = b->counts_per_cell ? static_cast<std::int32_t *>(shift(w.counts, 4)) : w.counts;
  r->means = shift(w.means, size);
  r->variances = shift(w.variances, size);
  // Sums are double whatever the results' type, hence not size.
  r->sums = shift(w.sums, sizeof(double));
  r->detected = static_cast<std::int32_t *>(shift(w.detected, 4));
  r->fractions = static_cast<double *>(shift(w.fractions, sizeof(double)));
  r->medians = static_cast<double *>(shift(w.medians, sizeof(double)));
  return 0;
}

}  // namespace

void stream_close(tavrik_stream *s);

namespace {

// A stream without a running worker is not joinable, so calling this again does nothing.
void wait_for_block(tavrik_stream *s) {
  if (s->worker.joinable()) s->worker.join();
}

// The block's work: into the cells, or a call of its own.
void sum_block(tavrik_stream *s, std::int64_t first) {
  // An exception leaving a std::thread's function would end the process, so each one caught here
  // becomes a status that block_outcome passes on.
  try {
    if (!s->by_variable) {
      if (s->block.is_sparse) {
        s->cells.add_sparse(s->block.sparse, first);
      } else {
        for (const Run &run : s->block.runs) s->cells.add_dense(run.type, run.x, first);
      }
      return;
    }
    // A copy of the host's results: the shifted pointers land in it and leave the host's own at
    // the start of the whole arrays, while the type and statistics asked carry over.
    BlockResults b{*s->results, s->results, first, s->skip};
    b.results.allocate = point_into_whole;
    b.results.context = nullptr;
    s->block_status = s->summary ? group_summary_call(&s->block_call, &b.results, &s->block_error)
                                 : group_stats_call(&s->block_call, &b.results, &s->block_error);
  } catch (const std::bad_alloc &) {
    s->block_status = fail(&s->block_error, TAVRIK_NO_MEMORY, "not enough memory for a block's working tables");
  } catch (const std::exception &e) {
    s->block_status = fail(&s->block_error, TAVRIK_FAILED, "the tavrik host core failed: %s", e.what());
  }
}

// The block summed last: its failure is the stream's.
int block_outcome(tavrik_stream *s, tavrik_error *error) {
  // The join must come before block_status is read, as the worker writes it without a lock. A
  // failure on the worker is therefore told by the next stream_add or by stream_finish, not by the
  // call that brought the block.
  wait_for_block(s);
  if (s->block_status == TAVRIK_OK) return TAVRIK_OK;
  s->failed = true;
  if (error) *error = s->block_error;
  return s->block_status;
}

}  // namespace

// Settles everything that does not depend on the data: the checks, all the labels, the groups and
// the results' arrays. Past the first check *out is null until the very end, and owned frees the
// half-made stream on every early return.
int stream_open(const tavrik_call *call, tavrik_results *results, tavrik_stream **out,
                tavrik_error *error) {
  if (!call || !results || !out)
    return fail(error, TAVRIK_BAD_ARGUMENT, "the tavrik host core was called wrongly: no call, results or stream");
  *out = nullptr;
  const tavrik_data &d = call->data;
  const int want = results->statistics;
  if (want & ~kAllStatistics)
    return fail(error, TAVRIK_BAD_ARGUMENT, "the tavrik host core was called wrongly: statistics %d", want);
  if (d.layout != TAVRIK_DENSE && d.layout != TAVRIK_BY_ITEM && d.layout != TAVRIK_BY_VARIABLE)
    return fail(error, TAVRIK_BAD_ARGUMENT, "the tavrik host core was called wrongly: a stream of an unknown layout");
  const bool by_variable = d.layout == TAVRIK_BY_VARIABLE;
  const Names names = names_of(call->names);
  if (!by_variable && (want & TAVRIK_STAT_MEDIAN))
    return fail(error, TAVRIK_BAD_ARGUMENT,
                "medians need each variable's values at once, and %s is read a block of items at a "
                "time: read it by variable (compressed by variable, CSC) or in memory",
                names.data.c_str());
  // The labels are read as a call on the whole matrix reads them: the
  // data's shape stands in for its arrays.
  static const float no_values = 0;
  // The copy keeps the call's labels, names and options, so faults in them are told here, before
  // any block is read.
  tavrik_call shape_only = *call;
  shape_only.data = tavrik_data{};
  shape_only.data.layout = TAVRIK_DENSE;
  shape_only.data.type = TAVRIK_FLOAT32;
  shape_only.data.items = d.items;
  shape_only.data.variables = d.variables;
  shape_only.data.values = &no_values;
  const bool summary = want != 0;
  Request r;
  if (int status = read_request(&shape_only, summary ? Call::summary : Call::group_stats, results->type, r, error))
    return status;
  const Shape &s = r.shape;
  // No statistics asked means a plain call, which wants means and variances; a summary wants them
  // if it asks for either.
  const bool moments = !summary || (want & (TAVRIK_STAT_MEAN | TAVRIK_STAT_VAR));
  // Only the single-precision mode needs GroupMH. Asked now, since stream_finish would miss it
  // only after all the data had been read.
  if (moments && !s.accurate && !call->routines.group_mh)
    return fail(error, TAVRIK_BAD_ARGUMENT,
                "the tavrik library's GroupMH is not loaded: the host passed no address for it");
  const double per_group = summary ? summary_bytes_per_group(s, want) : results_bytes_per_group(s);
  tavrik_stream *stream = new (std::nothrow) tavrik_stream;
  if (!stream) return fail(error, TAVRIK_NO_MEMORY, "not enough memory for a stream");
  std::unique_ptr<tavrik_stream> owned(stream);
  try {
    stream->labels.resize(static_cast<std::size_t>(s.m));
  } catch (const std::bad_alloc &) {
    return fail(error, TAVRIK_NO_MEMORY, "not enough memory for the labels (%s)",
                size_text(4.0 * static_cast<double>(s.m)).c_str());
  }
  std::int32_t k;
  if (s.labels_checked) {
    // int32 in 0..groups already: kept as they are.
    const std::int32_t *given = static_cast<const std::int32_t *>(call->labels.values);
    // Copied, so later blocks do not depend on the call's label array.
    std::copy(given, given + s.m, stream->labels.begin());
    k = static_cast<std::int32_t>(call->labels.groups);
  } else {
    TakenLabels taken;
    // Passing the stream's own array makes take_labels narrow into it whatever the plan says, so
    // every block finds int32 labels there.
    if (int status = take_labels(r, plan_labels(s), per_group, stream->labels.data(), taken, error))
      return status;
    k = taken.k;
  }
  if (int status = allocate_results(results, k, s.n, s.skip, summary ? ResultsKind::summary : ResultsKind::stats,
                                    error, per_group))
    return status;
  stream->names = call->names;
  // A copy for the stream's own messages; the pointer above is still passed on with each block's
  // call.
  stream->own_names = names;
  stream->routines = call->routines;
  stream->options = call->options;
  stream->results = results;
  stream->by_variable = by_variable;
  stream->summary = summary;
  stream->skip = s.skip;
  stream->accurate = s.accurate;
  stream->want = want;
  stream->m = s.m;
  stream->n = s.n;
  stream->k = k;
  if (!by_variable) {
    ItemBlocks::Wanted w;
    w.moments = moments;
    w.sums = (want & TAVRIK_STAT_SUM) ? static_cast<double *>(results->sums) : nullptr;
    w.detected = (want & TAVRIK_STAT_DETECTED) ? results->detected : nullptr;
    w.threshold = results->threshold;
    const std::int64_t cells = std::int64_t{k} * s.n;
    // A fraction is detected over count, so the detected values are needed even when the host did
    // not ask for them; they wait in scratch for stream_finish.
    if (!w.detected && (want & TAVRIK_STAT_FRACTION)) {
      if (!stream->detected.reserve(cells, "the detected values, for their fractions"))
        return no_memory(error, s.m, s.n, k);
      w.detected = stream->detected.get();
    }
    // Must precede cells.start, which is given the pointers set here. In accurate mode they stay
    // null and the host's double arrays are used.
    if (moments && !s.accurate && !single_results(results, false, stream->single))
      return no_memory(error, s.m, s.n, k);
    // The cells get raw pointers to the labels and the single results, so neither may be resized
    // from here on.
    if (!stream->cells.start(stream->labels.data(), s.m, k, s.n, s.accurate, s.skip,
                             d.layout == TAVRIK_BY_ITEM, w, stream->single.means, stream->single.vars,
                             static_cast<double *>(results->means), static_cast<double *>(results->variances)))
      return no_memory(error, s.m, s.n, k);
  }
  *out = owned.release();
  return TAVRIK_OK;
}

// Waits for the block before, checks this one and sums it. With more than one thread it returns
// while the sum still runs: the block's struct is copied but its arrays are not, so the host must
// leave them alone until the next call on the stream returns.
int stream_add(tavrik_stream *s, const tavrik_data *block, tavrik_error *error) {
  if (!s || !block) return fail(error, TAVRIK_BAD_ARGUMENT, "the tavrik host core was called wrongly: no stream or block");
  if (s->failed) return fail(error, TAVRIK_BAD_ARGUMENT, "the tavrik host core was called wrongly: a block after a failure");
  // First of all, since the lines below overwrite what a running worker reads.
  if (int status = block_outcome(s, error)) return status;
  const Names &names = s->own_names;
  const std::int64_t total = s->by_variable ? s->n : s->m;
  const std::int64_t count = s->by_variable ? block->variables : block->items;
  const std::int64_t other = s->by_variable ? block->items : block->variables;
  const bool layout_fits = s->by_variable ? block->layout != TAVRIK_BY_ITEM : block->layout != TAVRIK_COLUMNS && block->layout != TAVRIK_BY_VARIABLE;
  // Written as a subtraction so that a huge count cannot overflow: with next = 90 of 100, a count
  // of 10 fits and 11 is refused. An empty block passes.
  if (count < 0 || count > total - s->next || other != (s->by_variable ? s->m : s->n) || !layout_fits) {
    s->failed = true;
    return fail(error, TAVRIK_BAD_ARGUMENT,
                "a block of %s has %lld x %lld at %lld of its %lld %s: the blocks must come in "
                "order, each of whole %s",
                names.data.c_str(), static_cast<long long>(block->items),
                static_cast<long long>(block->variables), static_cast<long long>(s->next),
                static_cast<long long>(total), majors_word(s->by_variable),
                majors_word(!s->by_variable));
  }
  // Checked as a call's data is; the labels are the stream's, checked.
  tavrik_call &c = s->block_call;
  c = tavrik_call{};
  c.routines = s->routines;
  c.data = *block;
  // A block of variables holds all the items and so takes all the labels; a block of items
  // starting at item 400 takes them from labels[400].
  c.labels.values = s->labels.data() + (s->by_variable ? 0 : s->next);
  c.labels.type = TAVRIK_INT32;
  c.labels.count = block->items;
  c.labels.groups = s->k;
  c.options = s->options;
  c.options.labels_checked = 1;
  c.options.drop_missing_labels = 0;
  c.names = s->names;
  // Capped before the cast, so a very large request still fits an int.
  const int threads = static_cast<int>(std::min<std::int64_t>(s->options.threads, 1 << 20));
  const bool aside = threads > 1;
  // One thread is left to the host's reading: of 8, 7 sum the block.
  if (aside) c.options.threads = threads - 1;
  s->block = Request{};
  // Reset before the sum starts, because adding items sets no status when it succeeds.
  s->block_status = TAVRIK_OK;
  // Read on the calling thread, so a fault found here is told by the call that brought the block.
  if (int status = read_request(&c, s->summary ? Call::summary : Call::group_stats, s->results->type,
                                s->block, error)) {
    s->failed = true;
    return status;
  }
  // Taken before next moves on; the worker gets it by value.
  const std::int64_t first = s->next;
  s->next += count;
  if (!aside) {
    sum_block(s, first);
    return block_outcome(s, error);
  }
  try {
    s->worker = std::thread([s, first] { sum_block(s, first); });
  } catch (const std::exception &) {
    sum_block(s, first);  // no thread to be had: summed here
    return block_outcome(s, error);
  }
  return TAVRIK_OK;
}

// Ends the stream whatever the outcome: owned closes it on each return, so the host must not use
// or close s afterwards.
int stream_finish(tavrik_stream *s, tavrik_error *error) {
  if (!s) return fail(error, TAVRIK_BAD_ARGUMENT, "the tavrik host core was called wrongly: no stream");
  std::unique_ptr<tavrik_stream, void (*)(tavrik_stream *)> owned(s, stream_close);
  if (s->failed) return fail(error, TAVRIK_BAD_ARGUMENT, "the tavrik host core was called wrongly: finishing a failed stream");
  if (int status = block_outcome(s, error)) return status;
  const std::int64_t total = s->by_variable ? s->n : s->m;
  // Only too few can happen here, as stream_add refuses too many.
  if (s->next != total)
    return fail(error, TAVRIK_BAD_ARGUMENT, "%s came with %lld of its %lld %s: a block is missing",
                s->own_names.data.c_str(), static_cast<long long>(s->next), static_cast<long long>(total),
                majors_word(s->by_variable));
  tavrik_results *results = s->results;
  const std::int64_t cells = std::int64_t{s->k} * s->n;
  if (s->by_variable) {
    // No variables: no block wrote the groups' counts.
    if (s->n == 0 && results->counts_length > 0) {
      std::fill(results->counts, results->counts + results->counts_length, 0);
      // Labels count from 1, and those outside 1..k belong to no group: with k = 2, labels 1, 2,
      // 2, 0 give counts 1 and 2.
      for (std::int32_t l : s->labels)
        if (l >= 1 && l <= s->k) ++results->counts[l - 1];
    }
    return TAVRIK_OK;
  }
  // Goes first: finish_results and the fractions below both rely on the counts handed over here.
  if (!s->cells.finish(s->routines.group_mh, results->counts)) return no_memory(error, s->m, s->n, s->k);
  const bool moments = !s->summary || (s->want & (TAVRIK_STAT_MEAN | TAVRIK_STAT_VAR));
  if (moments && cells > 0) finish_results(results, s->accurate ? nullptr : &s->single, s->skip, false);
  if (s->want & TAVRIK_STAT_FRACTION) {
    const std::int32_t *detected = (s->want & TAVRIK_STAT_DETECTED) ? results->detected : s->detected.get();
    for (std::int64_t c = 0; c < cells; ++c) {
      // A variable's groups lie together, so without skip the remainder is the group: with k = 3,
      // cell 7 is variable 2, group 1, both from 0.
      const std::int32_t count = s->skip ? results->counts[c] : results->counts[c % s->k];
      // The cast keeps the division from being an integer one: 3 detected of 4 give 0.75. An empty
      // cell gives NaN.
      results->fractions[c] = count > 0 ? static_cast<double>(detected[c]) / count
                                        : std::numeric_limits<double>::quiet_NaN();
    }
  }
  return TAVRIK_OK;
}

// Also the way to abandon a stream midway. It waits for the running block to end, since the worker
// uses s and destroying a joinable std::thread would end the process.
void stream_close(tavrik_stream *s) {
  if (!s) return;
  wait_for_block(s);
  delete s;
}

}  // namespace tavrik_host
