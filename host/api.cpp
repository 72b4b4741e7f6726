// The core's C interface: arguments checked, then the work handed on.
#include "no_contraction.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "accurate.h"
#include "default_mode.h"
#include "elements.h"
#include "labelled_sums.h"
#include "partition.h"
#include "sparse.h"
#include "tavrik_host.h"

using namespace tavrik_host;

namespace {

// A null x passes when either dimension is 0, since there is then no value to read. The type is
// checked even for an empty matrix.
bool valid_matrix(const void *x, int type, std::int64_t m, std::int64_t n) {
  if (m < 0 || n < 0 || (m > 0 && n > 0 && !x)) return false;
  return type == TAVRIK_FLOAT32 || type == TAVRIK_FLOAT64 || type == TAVRIK_INT32 ||
         type == TAVRIK_R_INT || type == TAVRIK_INT64;
}

// Runs the label reader with no output array, so that only its status matters; the report is
// filled in because the call takes one, and dropped. Any status but OK gives false, which the
// callers turn into TAVRIK_LABEL_OUT_OF_RANGE.
bool all_in_range(const std::int32_t *labels, std::int64_t m, std::int32_t k, int threads) {
  tavrik_labels_report report;
  return tavrik_read_labels(labels, TAVRIK_INT32, nullptr, m, k, 0, nullptr, &report, threads) ==
         TAVRIK_HOST_OK;
}

}  // namespace

extern "C" int tavrik_group_stats(tavrik_group_mh_fn *group_mh, const void *x, int type,
                                  std::int64_t m, std::int64_t n, std::int64_t item_stride,
                                  std::int64_t variable_stride, const std::int32_t *labels,
                                  std::int32_t k, int accurate, int skip_missing, int threads,
                                  std::int32_t *counts, void *means, void *variances) {
  // With groups but no variables, counts must still be given, while means and variances may be
  // null.
  if (!group_mh || !valid_matrix(x, type, m, n) || k < 0 || (m > 0 && !labels) ||
      (k > 0 && (!counts || (n > 0 && (!means || !variances)))))
    return TAVRIK_HOST_BAD_ARGUMENT;
  Matrix mx{x, m, n, item_stride, variable_stride};
  // skip_missing is read as a set of flags: bit 0 leaves NaN values out, and
  // TAVRIK_UNCHECKED_LABELS says that the caller has not checked the labels, so this call must.
  bool skip = (skip_missing & 1) != 0, unchecked = (skip_missing & TAVRIK_UNCHECKED_LABELS) != 0;
  threads = std::max(threads, 1);
  // The default mode counts every item with a label in 1..k: all are there
  // exactly when the count is m. Elsewhere (the accurate mode, or NaN values
  // left out of a partition) one pass checks them first.
  bool counts_tell = !accurate && !(skip && tavrik_splits_items(m, n, k, threads));
  // This has to come before the work, because where counts_tell is false the comparison with m
  // further down is not made.
  if (unchecked && !counts_tell && !all_in_range(labels, m, k, threads))
    return TAVRIK_LABEL_OUT_OF_RANGE;
  if (accurate)
    return accurate_group_stats(type, mx, labels, k, skip, threads, counts,
                                static_cast<double *>(means), static_cast<double *>(variances));
  // Filled by the default mode with the number of items it counted. With m = 1000 and one label of
  // k + 1 it comes back as 999, and the call fails although the outputs may have been written by
  // then.
  std::int64_t counted = 0;
  int status = default_group_stats(group_mh, type, mx, labels, k, skip, threads, counts,
                                   static_cast<float *>(means), static_cast<float *>(variances),
                                   &counted);
  if (status == TAVRIK_HOST_OK && unchecked && counts_tell && k > 0 && counted != m)
    return TAVRIK_LABEL_OUT_OF_RANGE;
  // Without groups there are no counts to compare with m, so the labels themselves are read.
  if (status == TAVRIK_HOST_OK && unchecked && k == 0 && m > 0 && !all_in_range(labels, m, k, threads))
    return TAVRIK_LABEL_OUT_OF_RANGE;
  return status;
}

extern "C" int tavrik_labelled_sums(tavrik_nullsum_fn *nullsum, tavrik_group_mh_fn *group_mh,
                                    const void *values, int type, std::int64_t m,
                                    std::int64_t stride, const std::int32_t *labels,
                                    std::int32_t k, int accurate, int skip_missing, int threads,
                                    void *sums) {
  // The two modes need different routines: the accurate one sums through group_mh, the default one
  // through nullsum. Only the one in use has to be there.
  if (!valid_matrix(values, type, m, 1) || k < 0 || (m > 0 && !labels) || (k > 0 && !sums) ||
      (accurate ? !group_mh : !nullsum))
    return TAVRIK_HOST_BAD_ARGUMENT;
  // The values are a single variable, so the variable stride of m is never stepped over.
  Matrix mx{values, m, 1, stride, m};
  threads = std::max(threads, 1);
  // sums carries no type of its own: the caller must provide k doubles for the accurate mode and k
  // floats for the default one.
  if (accurate)
    return accurate_labelled_sums(group_mh, type, mx, labels, k, skip_missing != 0, threads,
                                  static_cast<double *>(sums));
  return default_labelled_sums(nullsum, type, mx, labels, k, skip_missing != 0, threads,
                               static_cast<float *>(sums));
}

extern "C" int tavrik_group_stats_sparse(tavrik_group_mh_fn *group_mh, int by_items,
                                         std::int64_t m, std::int64_t n, const void *indptr,
                                         const void *indices, int index_type,
                                         std::int64_t nnz, const void *data, int type,
                                         const std::int32_t *labels, std::int32_t k,
                                         int accurate, int skip_missing, int threads,
                                         std::int32_t *counts, void *means, void *variances) {
  // indptr is needed even when nothing is stored, while indices and data may be null when nnz is
  // 0. Only the two floating types are taken here, unlike for dense data.
  if (!group_mh || m < 0 || n < 0 || k < 0 || nnz < 0 || (m > 0 && !labels) || !indptr ||
      (nnz > 0 && (!indices || !data)) ||
      (index_type != TAVRIK_INT32 && index_type != TAVRIK_INT64) ||
      (type != TAVRIK_FLOAT32 && type != TAVRIK_FLOAT64) ||
      (k > 0 && (!counts || (n > 0 && (!means || !variances)))))
    return TAVRIK_HOST_BAD_ARGUMENT;
  return sparse_group_stats(group_mh, by_items, m, n, indptr, indices, index_type, nnz, data,
                            type, labels, k, accurate != 0, (skip_missing & 1) != 0,
                            std::max(threads, 1), counts, means, variances);
}

extern "C" int tavrik_labelled_sums_sparse(tavrik_nullsum_fn *nullsum, std::int64_t m,
                                           std::int64_t nnz, const void *indices,
                                           int index_type, const void *data, int type,
                                           const std::int32_t *labels, std::int32_t k,
                                           int accurate, int skip_missing, void *sums) {
  // Takes no indptr, as the stored values belong to one variable. The accurate mode calls no
  // library routine here, so nullsum may then be null.
  if ((!accurate && !nullsum) || m < 0 || nnz < 0 || k < 0 || (m > 0 && !labels) ||
      (nnz > 0 && (!indices || !data)) || (k > 0 && !sums) ||
      (index_type != TAVRIK_INT32 && index_type != TAVRIK_INT64) ||
      (type != TAVRIK_FLOAT32 && type != TAVRIK_FLOAT64))
    return TAVRIK_HOST_BAD_ARGUMENT;
  return sparse_labelled_sums(nullsum, m, nnz, indices, index_type, data, type, labels, k,
                              accurate != 0, (skip_missing & 1) != 0, sums);
}

// tavrik_group_stats asks this to know whether the default mode's count can stand for a check of
// the labels, so the limit of 8 variables must stay in step with how that mode divides its work.
extern "C" int tavrik_splits_items(std::int64_t m, std::int64_t n, std::int32_t k, int threads) {
  return n >= 1 && n <= 8 && may_partition(m, k, threads);
}

// The size is the larger of 262,144 and 4k, rounded up to whole blocks of 4,096: k = 100,000 gives
// 400,000, hence 98 blocks or 401,408 items. A host that cuts its data must cut at multiples of
// it.
extern "C" std::int64_t tavrik_accurate_chunk_items(std::int32_t k) {
  return accurate_chunk_items(std::max(k, 0));
}

extern "C" int tavrik_accurate_partials(tavrik_group_mh_fn *group_mh, const void *x, int type,
                                        std::int64_t m, std::int64_t n,
                                        std::int64_t item_stride, std::int64_t variable_stride,
                                        const std::int32_t *labels, std::int32_t k,
                                        int skip_missing, int threads, double *partials) {
  if (!group_mh || !valid_matrix(x, type, m, n) || k < 0 || (m > 0 && !labels) ||
      (m > 0 && k > 0 && n > 0 && !partials))
    return TAVRIK_HOST_BAD_ARGUMENT;
  Matrix mx{x, m, n, item_stride, variable_stride};
  // The output takes 3 * k * n doubles per chunk, the last chunk being possibly short. With m =
  // 600,000, k = 10 and n = 2 there are 3 chunks, so 180 doubles.
  return accurate_partials(type, mx, labels, k, skip_missing != 0,
                           std::max(threads, 1), partials);
}

extern "C" int tavrik_accurate_combine(const double *partials, std::int64_t chunks,
                                       std::int32_t k, std::int64_t n, int skip_missing,
                                       std::int32_t *counts, double *means,
                                       double *variances) {
  // No chunks at all is valid, and partials may then be null: the counts come out as 0 and the
  // means and variances as NaN.
  if (chunks < 0 || k < 0 || n < 0 || (chunks > 0 && k > 0 && n > 0 && !partials) ||
      (k > 0 && n > 0 && (!counts || !means || !variances)))
    return TAVRIK_HOST_BAD_ARGUMENT;
  // The chunks must lie in the order of their items, since the tree pairs them by position: five
  // are merged as 0 with 1 and 2 with 3, then 0 with 2, then 0 with 4.
  return accurate_combine(partials, chunks, k, n, skip_missing != 0, counts, means, variances);
}
