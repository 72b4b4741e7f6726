/*
 * The host core: what the Python and R packages add around the library,
 * written once. It reads the hosts' arrays as they are (float32, float64 or
 * integer data in any layout; int32, int64 or float64 labels), checks and
 * narrows the labels, converts data a block at a time, leaves out missing
 * values, splits the work across threads, and computes the accurate mode.
 *
 * It does not load the library: the host passes the addresses of GroupMH
 * and nullsum that it found, so the library is found one way. Default-mode
 * results are the library's, bit for bit. Every routine returns a status
 * (TAVRIK_HOST_OK, or why it did nothing useful) and never writes outside
 * the arrays it is given, whatever the labels hold.
 */
#ifndef TAVRIK_HOST_H
#define TAVRIK_HOST_H

#include <stdint.h>

#if defined(TAVRIK_HOST_SHARED)
#if defined(_WIN32)
#define TAVRIK_HOST_API __declspec(dllexport)
#else
#define TAVRIK_HOST_API __attribute__((visibility("default")))
#endif
#else
#define TAVRIK_HOST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void tavrik_group_mh_fn(const float *x, const int *labels, const int *ngroups,
                                const int *nvar, const int *nobs, float *means, float *vars,
                                int *counts);
typedef void tavrik_nullsum_fn(const float *values, const int *labels, const int *n,
                               const void *spare, float *sums);

/* Element types of data and labels. */
enum {
  TAVRIK_FLOAT32 = 1,
  TAVRIK_FLOAT64 = 2, /* NaN (R's NA among them) is a missing value or label */
  TAVRIK_INT32 = 3,   /* every value is a number */
  TAVRIK_R_INT = 4,   /* R's integers and logicals: INT_MIN is NA */
  TAVRIK_INT64 = 5
};

/* Added to skip_missing: the labels are unchecked. */
#define TAVRIK_UNCHECKED_LABELS 2

/* Statuses. */
enum {
  TAVRIK_HOST_OK = 0,
  TAVRIK_HOST_NO_MEMORY = 1,
  TAVRIK_HOST_BAD_ARGUMENT = 2, /* a size, type or stride the core does not take */
  TAVRIK_LABEL_MISSING = 3,     /* a missing label where missing ones are not left out */
  TAVRIK_LABEL_NOT_WHOLE = 4,   /* a label that is not a whole number */
  TAVRIK_LABEL_OUT_OF_RANGE = 5, /* a label outside 1..upper */
  TAVRIK_SPARSE_MALFORMED = 6    /* sparse index pointers or indices out of order or range */
};

/* What tavrik_read_labels found. On a label error, position and value name
 * the first offending label (value as given; int_value exact for integer
 * labels). largest is the largest label read (0 when there is none);
 * missing counts the labels left out. */
typedef struct {
  int64_t position;
  double value;
  int64_t int_value;
  int64_t largest;
  int64_t missing;
} tavrik_labels_report;

/* Reads m labels of the given type (TAVRIK_INT32, TAVRIK_R_INT, TAVRIK_INT64
 * or TAVRIK_FLOAT64) into out as int32 in one pass, split across threads.
 * A label is missing where mask (may be NULL) is non-zero, or it is NA/NaN;
 * missing labels become 0 when drop_missing, else are an error. Every other
 * label must be a whole number in 1..upper. On an error out's contents are
 * unspecified; the report names the first offending label in item order.
 * out may be NULL for TAVRIK_INT32 labels without a mask: they are then
 * checked only, and passed on as they are. */
TAVRIK_HOST_API int tavrik_read_labels(const void *labels, int type, const uint8_t *mask,
                                       int64_t m, int64_t upper, int drop_missing, int32_t *out,
                                       tavrik_labels_report *report, int threads);

/* The position of the first label equal to value (-1 if none), for a
 * message about it. */
TAVRIK_HOST_API int64_t tavrik_find_label(const void *labels, int type, int64_t m, int64_t value);

/* Whether k groups inferred from the largest label, for m items, are to be
 * refused as a stray label: more groups than items, whose results
 * (bytes_per_group each) would need more than 64 MiB. */
TAVRIK_HOST_API int tavrik_stray_groups(int64_t k, int64_t m, int64_t bytes_per_group);

/*
 * Group counts, means and sample variances of x: m items by n variables,
 * value (item i, variable j) at x[i * item_stride + j * variable_stride]
 * (in elements; Fortran order is item_stride 1, C order variable_stride 1),
 * of any of the types above.
 * labels: m int32 labels, 0 for an item left out, else 1..k (others are
 * left out too).
 *
 * accurate = 0: means and variances are float, the library's single-precision
 * results bit for bit; accurate = 1: double, each block's means and sums of
 * squared deviations in double, combined in a fixed tree (see the README's
 * Precision section).
 * skip_missing = 0: counts has k elements; skip_missing = 1: a NaN value is
 * left out of its variable only, and counts has k x n elements. Adding
 * TAVRIK_UNCHECKED_LABELS says the labels have not been checked: every one
 * must then lie in 1..k, or the call returns TAVRIK_LABEL_OUT_OF_RANGE (the
 * outputs unspecified; tavrik_read_labels names the first). The default mode
 * tells from the library's counts, without a pass of its own.
 * Outputs are k x n, column-major (group g of variable j at j * k + g - 1),
 * need not be zeroed, and are overwritten. A group of fewer than two items
 * gets a NaN variance; a group of none a NaN mean. threads: at most this many
 * threads; the results do not depend on it. Where the variables are too few
 * to share, the items are partitioned by ranges of groups into scratch of
 * about 4 x (variables + 1) bytes an item, each range one library call.
 */
TAVRIK_HOST_API int tavrik_group_stats(tavrik_group_mh_fn *group_mh, const void *x, int type,
                                       int64_t m, int64_t n, int64_t item_stride,
                                       int64_t variable_stride, const int32_t *labels,
                                       int32_t k, int accurate, int skip_missing, int threads,
                                       int32_t *counts, void *means, void *variances);

/*
 * tavrik_group_stats of sparse x, m items by n variables: by_items = 0, its
 * entries compressed by variable (CSC: variable j's entries at
 * indptr[j]..indptr[j+1]-1, their items in indices); by_items = 1, by item
 * (CSR). indptr and indices are index_type (TAVRIK_INT32 or TAVRIK_INT64),
 * data TAVRIK_FLOAT32 or TAVRIK_FLOAT64; indices and data hold nnz entries.
 * indptr must start at 0, never fall and end within nnz, and every index lie
 * within the other dimension (else TAVRIK_SPARSE_MALFORMED, nothing read
 * outside the arrays); entries need not be sorted, and
 * duplicates of an item are summed first, in storage order, in the data's
 * type. The default mode's results are the library's on the dense matrix,
 * bit for bit; the accurate mode's are computed in double from the stored
 * entries. Labels must lie in 0..k (0: left out).
 */
TAVRIK_HOST_API int tavrik_group_stats_sparse(tavrik_group_mh_fn *group_mh, int by_items,
                                              int64_t m, int64_t n, const void *indptr,
                                              const void *indices, int index_type,
                                              int64_t nnz, const void *data, int type,
                                              const int32_t *labels, int32_t k, int accurate,
                                              int skip_missing, int threads, int32_t *counts,
                                              void *means, void *variances);

/* tavrik_labelled_sums of one sparse variable of m items: its nnz stored
 * entries, items in indices (index_type, each in 0..m-1, in any order) and
 * values in data (TAVRIK_FLOAT32 or TAVRIK_FLOAT64); duplicates of an item
 * summed first, in storage order, in the data's type. The default mode's
 * float sums are nullsum's on the dense vector, bit for bit; the accurate
 * mode's double sums add the stored entries in double, in item order. */
TAVRIK_HOST_API int tavrik_labelled_sums_sparse(tavrik_nullsum_fn *nullsum, int64_t m,
                                                int64_t nnz, const void *indices,
                                                int index_type, const void *data, int type,
                                                const int32_t *labels, int32_t k, int accurate,
                                                int skip_missing, void *sums);

/* Whether a default-mode call of these sizes may split its items across
 * threads (up to 8 variables, many items and many groups; it still keeps to
 * one call where one group holds most items). Splitting the variables
 * needs no more than threads > 1. The results are the same either way. */
TAVRIK_HOST_API int tavrik_splits_items(int64_t m, int64_t n, int32_t k, int threads);

/* Per-label totals of one variable: m values of the given type at stride,
 * labels as above, into sums (k elements, float for accurate = 0: the
 * library's bits; double for accurate = 1). skip_missing leaves NaN values
 * out. */
TAVRIK_HOST_API int tavrik_labelled_sums(tavrik_nullsum_fn *nullsum,
                                         tavrik_group_mh_fn *group_mh, const void *values,
                                         int type, int64_t m, int64_t stride,
                                         const int32_t *labels, int32_t k, int accurate,
                                         int skip_missing, int threads, void *sums);

/*
 * The accurate mode in parts, for hosts that hold the items in chunks of
 * their own (tavrik.dask). The items are cut into chunks of
 * tavrik_accurate_chunk_items(k) items; every chunk gives partial results,
 * and the chunks' partials are combined in a fixed tree. A call of
 * tavrik_accurate_partials on items that start at a chunk boundary (any
 * number of whole chunks, the last of the data possibly short) writes, for
 * each chunk c in order, 3 x k x n doubles at partials + c * 3 * k * n:
 * the counts, the means and the sums of squared deviations, each k x n
 * column-major. tavrik_accurate_combine takes the partials of all chunks of
 * the data, in order, and gives what tavrik_group_stats gives with
 * accurate = 1 (counts as k x n int32 when skip_missing, else k).
 */
TAVRIK_HOST_API int64_t tavrik_accurate_chunk_items(int32_t k);
TAVRIK_HOST_API int tavrik_accurate_partials(tavrik_group_mh_fn *group_mh, const void *x,
                                             int type, int64_t m, int64_t n,
                                             int64_t item_stride, int64_t variable_stride,
                                             const int32_t *labels, int32_t k, int skip_missing,
                                             int threads, double *partials);
TAVRIK_HOST_API int tavrik_accurate_combine(const double *partials, int64_t chunks, int32_t k,
                                            int64_t n, int skip_missing, int32_t *counts,
                                            double *means, double *variances);

#ifdef __cplusplus
}
#endif

#endif
