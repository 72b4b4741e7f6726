// A call of the host core through its C interface, as the hosts make one:
// the descriptors filled in, the results' memory given when the core asks
// for it, the status and message kept.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tavrik_host.h"
#include "tavrik_library.h"

// Chained setters fill one tavrik_call inside CoreCall, and each run hands it to a C entry point
// and returns a fresh CoreResults. The address of that CoreResults travels as the results'
// context, so the core's callback to allocate can size its vectors and give back their pointers.
// The setters keep the callers' data pointers without copying the arrays, so those must outlive
// the run; checked labels and names are the exception, held in the CoreCall. Settings persist from
// run to run, and a later setter overwrites an earlier one. Fields the core never reaches keep
// their defaults, such as groups at -1.
struct CoreResults {
  int status = -1;
  std::string message;
  std::int64_t position = -1;
  std::int32_t groups = -1;
  std::int64_t variables = -1;
  std::vector<std::int32_t> counts;
  std::vector<float> means, vars, sums;         // float32 results
  std::vector<double> means64, vars64, sums64;  // float64 results
  // Group summaries, K x N.
  std::vector<double> cell_sums, fractions, medians;
  std::vector<std::int32_t> detected;
  int allocations = 0;
};

class CoreCall {
 public:
  CoreCall() {
    call_.routines.group_mh = tavrik_library().group_mh;
    call_.routines.nullsum = tavrik_library().nullsum;
    call_.labels.groups = TAVRIK_GROUPS_FROM_LABELS;
    call_.options.threads = 1;
  }
  // Dense data: (i, j) at x[i * is + j * js].
  CoreCall &dense(const void *x, int type, std::int64_t m, std::int64_t n, std::int64_t is,
                  std::int64_t js) {
    // data() clears the whole descriptor, so the strides have to be set after it.
    data(TAVRIK_DENSE, type, m, n, x);
    call_.data.item_stride = is;
    call_.data.variable_stride = js;
    return *this;
  }
  // Fortran-order float32.
  CoreCall &fortran(const std::vector<float> &x, std::int64_t m, std::int64_t n) {
    // With m = 5, item 2 of variable 1 is at x[2 * 1 + 1 * 5] = x[7].
    return dense(x.data(), TAVRIK_FLOAT32, m, n, 1, m);
  }
  CoreCall &columns(const void *const *columns, const int *types, int type, std::int64_t m,
                    std::int64_t n, std::int64_t is = 1) {
    data(TAVRIK_COLUMNS, type, m, n, columns);
    call_.data.item_stride = is;
    call_.data.column_types = types;
    return *this;
  }
  CoreCall &sparse(int layout, std::int64_t m, std::int64_t n, const void *pointers,
                   const void *indices, int index_type, std::int64_t stored, const void *values,
                   int type) {
    data(layout, type, m, n, values);
    call_.data.pointers = pointers;
    call_.data.indices = indices;
    call_.data.index_type = index_type;
    call_.data.stored = stored;
    return *this;
  }
  // Labels as the host has them; groups TAVRIK_GROUPS_FROM_LABELS to infer.
  CoreCall &labels(const void *labels, int type, std::int64_t count, std::int64_t groups,
                   const std::uint8_t *missing = nullptr) {
    call_.labels = tavrik_labels{labels, type, missing, count, groups};
    // Undoes an earlier checked(), whose flag would otherwise vouch for these labels too.
    call_.options.labels_checked = 0;
    return *this;
  }
  // The library's labels, checked already: 1..k, or another value to leave
  // the item out.
  CoreCall &checked(const std::vector<std::int32_t> &labels, std::int32_t k) {
    labels_ = labels;
    // With k = 3, the labels {2, 5, -1, 0} become {2, 0, 0, 0}.
    for (std::int32_t &l : labels_)
      if (l < 1 || l > k) l = 0;
    // The pointer is taken after the copy above, which may have moved the buffer. It stays good
    // until the next checked() or the end of this object.
    call_.labels = tavrik_labels{labels_.data(), TAVRIK_INT32, nullptr,
                                 static_cast<std::int64_t>(labels_.size()), k};
    call_.options.labels_checked = 1;
    return *this;
  }
  CoreCall &accurate(bool on = true) {
    call_.options.accurate = on;
    // Turning the mode on forces float64 results, so a different results_type() must come after
    // it. Turning it off leaves the type as it was: accurate().accurate(false) still gives
    // float64.
    results_type_ = on ? TAVRIK_FLOAT64 : results_type_;
    return *this;
  }
  CoreCall &skip(bool on = true) {
    call_.options.skip_missing = on;
    return *this;
  }
  CoreCall &drop(bool on = true) {
    call_.options.drop_missing_labels = on;
    return *this;
  }
  CoreCall &threads(std::int64_t t) {
    call_.options.threads = t;
    return *this;
  }
  CoreCall &results_type(int type) {
    results_type_ = type;
    return *this;
  }
  CoreCall &no_variance(double v) {
    no_variance_ = v;
    return *this;
  }
  CoreCall &names(const tavrik_names &n) {
    names_ = n;
    // Points at the member copy, so the caller's struct may be a temporary.
    call_.names = &names_;
    return *this;
  }
  CoreCall &without_routines() {
    call_.routines = tavrik_routines{};
    return *this;
  }
  // For entry points not wrapped here, such as tavrik_read_labels, and for fields without a
  // setter. Changes made through it stay for later runs.
  tavrik_call &raw() { return call_; }

  CoreResults group_stats() const { return run(false); }
  CoreResults labelled_sums() const { return run(true); }
  // statistics must be non-zero: run() takes 0 to mean group_stats.
  CoreResults summary(int statistics, double threshold = 0) const {
    return run(false, statistics, threshold);
  }
  // The same call with its data given in blocks (the call's data says the
  // whole matrix's layout and shape; its arrays are not read): statistics 0
  // for group_stats's results. by_variable: blocks of variables, whatever
  // the whole matrix's layout.
  CoreResults streamed(const std::vector<tavrik_data> &blocks, int statistics = 0,
                       double threshold = 0, bool by_variable = false) const {
    CoreResults out;
    tavrik_results r = results(out, statistics, threshold);
    // A copy, so that clearing the arrays and changing the layout leave the call usable for
    // further runs.
    tavrik_call shape = call_;
    shape.data.values = shape.data.pointers = shape.data.indices = nullptr;
    if (by_variable) shape.data.layout = TAVRIK_BY_VARIABLE;
    tavrik_stream *stream = nullptr;
    tavrik_error e;
    out.status = tavrik_stream_open(&shape, &r, &stream, &e);
    // Stops at the first block refused, which keeps that block's status and message.
    for (std::size_t b = 0; out.status == TAVRIK_OK && b < blocks.size(); ++b)
      out.status = tavrik_stream_add(stream, &blocks[b], &e);
    if (out.status == TAVRIK_OK) {
      out.status = tavrik_stream_finish(stream, &e);
    } else {
      // Reached when the open or an add failed; a stream that took every block goes to finish
      // instead.
      tavrik_stream_close(stream);
    }
    // -2 marks a returned status that disagrees with the one in the error. The position is not
    // copied here and stays -1.
    if (e.status != out.status) out.status = -2;
    out.message = e.message;
    return out;
  }

 private:
  void data(int layout, int type, std::int64_t m, std::int64_t n, const void *values) {
    call_.data = tavrik_data{};
    call_.data.layout = layout;
    call_.data.type = type;
    call_.data.items = m;
    call_.data.variables = n;
    call_.data.values = values;
  }

  static int allocate(tavrik_results *r) {
    CoreResults *out = static_cast<CoreResults *>(r->context);
    ++out->allocations;
    out->groups = r->groups;
    out->variables = r->variables;
    const std::size_t k = static_cast<std::size_t>(r->groups);
    const std::size_t cells = k * static_cast<std::size_t>(r->variables);
    // The core gives the length, since it is not always k: leaving missing values out needs a
    // count per group and variable, so 5 groups x 2 variables take 10 counts instead of 5.
    out->counts.assign(static_cast<std::size_t>(r->counts_length), -7);
    r->counts = out->counts.data();
    const bool wide = r->type == TAVRIK_FLOAT64;
    // Filled with a value no result has, so that a cell left unwritten shows.
    if (wide) {
      out->means64.assign(cells, -7.5);
      out->vars64.assign(cells, -7.5);
      out->sums64.assign(k, -7.5);
      r->means = out->means64.data();
      r->variances = out->vars64.data();
      r->sums = out->sums64.data();
    } else {
      out->means.assign(cells, -7.5f);
      out->vars.assign(cells, -7.5f);
      out->sums.assign(k, -7.5f);
      r->means = out->means.data();
      r->variances = out->vars.data();
      r->sums = out->sums.data();
    }
    // Must follow the branch above, because it redirects sums from the k labelled sums to K x N
    // cell sums: 12 instead of 3 for 3 groups x 4 variables. These arrays are double whatever the
    // results' type.
    if (r->statistics) {
      out->cell_sums.assign(cells, -7.5);
      out->fractions.assign(cells, -7.5);
      out->medians.assign(cells, -7.5);
      out->detected.assign(cells, -7);
      r->sums = out->cell_sums.data();
      r->fractions = out->fractions.data();
      r->medians = out->medians.data();
      r->detected = out->detected.data();
    }
    return 0;
  }

  tavrik_results results(CoreResults &out, int statistics, double threshold) const {
    tavrik_results r{};
    r.statistics = statistics;
    r.threshold = threshold;
    r.type = results_type_;
    r.no_variance = no_variance_;
    r.allocate = allocate;
    // The core writes through this address, so out must stay in place until the last call that
    // uses r has returned.
    r.context = &out;
    return r;
  }

  CoreResults run(bool sums, int statistics = 0, double threshold = 0) const {
    CoreResults out;
    tavrik_results r = results(out, statistics, threshold);
    tavrik_error e;
    // A non-zero statistics wins over sums.
    out.status = statistics ? tavrik_group_summary(&call_, &r, &e)
                 : sums     ? tavrik_labelled_sums(&call_, &r, &e)
                            : tavrik_group_stats(&call_, &r, &e);
    // The error's status is the one returned.
    if (e.status != out.status) out.status = -2;
    out.message = e.message;
    out.position = e.position;
    return out;
  }

  // Value-initialised, so options no setter has touched are zero.
  tavrik_call call_{};
  tavrik_names names_{};
  std::vector<std::int32_t> labels_;
  int results_type_ = TAVRIK_FLOAT32;
  double no_variance_ = std::numeric_limits<double>::quiet_NaN();
};
