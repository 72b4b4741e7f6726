/*
 * The host core: what the Python and R packages add around the library,
 * written once. One call takes the host's data and labels as they lie,
 * reads and checks the labels, asks the host for the results' memory once
 * it knows their size, and computes the results: the library's own bits in
 * the default mode, double precision in the accurate mode. It plans each
 * call in one place, converts data a block at a time, leaves out missing
 * values, and splits the work across threads.
 *
 * It does not load the library: the host passes the addresses of GroupMH and
 * nullsum that it found. Every entry point returns a status and, on failure,
 * a message written for the host's user in the host's own words (the names
 * of its arguments, 0- or 1-based positions). No C++ exception crosses this
 * interface, and nothing is written outside the arrays it is given,
 * whatever the labels hold.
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

/* The interface's version: a host built for another refuses the core. */
#define TAVRIK_HOST_INTERFACE 4

#ifdef __cplusplus
extern "C" {
#endif

typedef void tavrik_group_mh_fn(const float *x, const int *labels, const int *ngroups,
                                const int *nvar, const int *nobs, float *means, float *vars,
                                int *counts);
typedef void tavrik_nullsum_fn(const float *values, const int *labels, const int *n,
                               const void *spare, float *sums);

/* Element types of data, labels and results. */
enum {
  TAVRIK_FLOAT32 = 1,
  TAVRIK_FLOAT64 = 2, /* NaN (R's NA among them) is a missing value or label */
  TAVRIK_INT32 = 3,   /* every value is a number */
  TAVRIK_R_INT = 4,   /* R's integers and logicals: INT_MIN is NA */
  TAVRIK_INT64 = 5
};

/* Layouts of data. */
enum {
  TAVRIK_DENSE = 0,       /* (item i, variable j) at values[i * item_stride + j * variable_stride] */
  TAVRIK_COLUMNS = 1,     /* values: variables column addresses; item i of column j at
                           * columns[j][i * item_stride], of column_types[j] (or all of type) */
  TAVRIK_BY_VARIABLE = 2, /* sparse, compressed by variable (CSC): variable j's stored entries
                           * at pointers[j]..pointers[j+1]-1, their items in indices */
  TAVRIK_BY_ITEM = 3      /* sparse, compressed by item (CSR) */
};

/* The statistics of a group summary, any of them or'ed. */
enum {
  TAVRIK_STAT_COUNT = 1,     /* items per group (per group and variable when skipping) */
  TAVRIK_STAT_SUM = 2,       /* sums in double, in item order */
  TAVRIK_STAT_MEAN = 4,      /* as tavrik_group_stats gives them */
  TAVRIK_STAT_VAR = 8,
  TAVRIK_STAT_DETECTED = 16, /* the values above the threshold */
  TAVRIK_STAT_FRACTION = 32, /* detected / count */
  TAVRIK_STAT_MEDIAN = 64    /* in double: the mean of the two middle values of an even count */
};

/* Statuses. */
enum {
  TAVRIK_OK = 0,
  TAVRIK_NO_MEMORY = 1,         /* the message names what could not be had, and its size */
  TAVRIK_BAD_ARGUMENT = 2,      /* a size, type, stride or option the core does not take */
  TAVRIK_LABEL_MISSING = 3,     /* a missing label where missing ones are not dropped */
  TAVRIK_LABEL_NOT_WHOLE = 4,   /* a label that is not a whole number */
  TAVRIK_LABEL_OUT_OF_RANGE = 5, /* a label outside 1..groups */
  TAVRIK_STRAY_LABEL = 6,       /* the largest label would make more groups than meant */
  TAVRIK_SPARSE_MALFORMED = 7,  /* sparse pointers or indices out of order or range */
  TAVRIK_FAILED = 8             /* a fault of the core's own */
};

/* The largest label gives the number of groups. */
#define TAVRIK_GROUPS_FROM_LABELS (-1)

/* The data: items x variables. */
typedef struct {
  int layout;                /* TAVRIK_DENSE, TAVRIK_COLUMNS, TAVRIK_BY_VARIABLE, TAVRIK_BY_ITEM */
  int type;                  /* the values' element type; sparse: TAVRIK_FLOAT32 or FLOAT64 */
  int64_t items, variables;
  const void *values;        /* dense: the values; columns: the column addresses (const void *
                              * each); sparse: the stored values */
  int64_t item_stride;       /* dense and columns, in elements */
  int64_t variable_stride;   /* dense, in elements */
  const int *column_types;   /* columns: each column's type, or NULL (all of type) */
  const void *pointers;      /* sparse: the majors' index pointers (variables + 1 by variable,
                              * items + 1 by item); by variable with one variable, NULL: all */
  const void *indices;       /* sparse: each stored value's item (by variable) or variable */
  int index_type;            /* sparse: TAVRIK_INT32 or TAVRIK_INT64, pointers and indices */
  int64_t stored;            /* sparse: the length of values and indices */
  int sorted_indices;        /* sparse: the host's format promises each major's indices rise
                              * and its pointers end at stored (R's dgCMatrix): one that
                              * breaks it is malformed; otherwise they may come in any order */
} tavrik_data;

/* One label per item: its 1-based group. */
typedef struct {
  const void *values;
  int type;                  /* TAVRIK_INT32, TAVRIK_R_INT, TAVRIK_INT64 or TAVRIK_FLOAT64 */
  const uint8_t *missing;    /* NULL, or non-zero where an item's label is missing */
  int64_t count;             /* the number of labels: the data's items */
  int64_t groups;            /* K, or TAVRIK_GROUPS_FROM_LABELS */
} tavrik_labels;

typedef struct {
  int accurate;              /* 0: the library's single-precision bits; 1: double precision */
  int skip_missing;          /* leave NaN (NA) values out of their variable only; the counts
                              * are then per group and variable */
  int drop_missing_labels;   /* leave out the items whose label is missing, else an error */
  int labels_checked;        /* the labels are TAVRIK_INT32 in 0..groups (0: left out), as
                              * tavrik_read_labels gives them, and groups is given */
  int64_t threads;           /* at most this many (at least 1); the core uses no more than
                              * the machine and the work offer, and the results never depend
                              * on it */
} tavrik_options;

/* How the host names things, for the messages. NULL fields take the
 * defaults: "x", "labels", "groups", "threads", "drop_missing_labels", "=",
 * "its own validity check", 0. */
typedef struct {
  const char *data;          /* the data argument: "x", "values" */
  const char *labels;        /* the labels argument: "labels", "g" */
  const char *groups;        /* the number of groups argument: "ngroups", "nlabels" */
  const char *threads;       /* the threads argument */
  const char *drop;          /* asking to drop missing labels: "dropna=True", "na.rm = TRUE" */
  const char *equals;        /* between an argument and its value: "=", " = " */
  const char *check;         /* what names a sparse matrix's fault: "x.check_format()" */
  int first_position;        /* the position of the first item: 0 or 1 */
} tavrik_names;

/* The library's routines, as the host loaded them; a call needs only those
 * it uses (the accurate mode none). */
typedef struct {
  tavrik_group_mh_fn *group_mh;
  tavrik_nullsum_fn *nullsum;
} tavrik_routines;

typedef struct {
  tavrik_routines routines;
  tavrik_data data;
  tavrik_labels labels;
  tavrik_options options;
  const tavrik_names *names; /* NULL: the defaults */
} tavrik_call;

typedef struct tavrik_results tavrik_results;
/* Called once a call knows its results' sizes, on the calling thread, before
 * any work: sets the array fields, each to memory of its length that the
 * host owns. Returns 0, or non-zero when the host has no memory for them. */
typedef int tavrik_allocate_fn(tavrik_results *results);

struct tavrik_results {
  /* Set by the host. */
  int type;                  /* means, variances and sums: TAVRIK_FLOAT32 (default mode only)
                              * or TAVRIK_FLOAT64 */
  double no_variance;        /* the variance of a group of fewer than two items: NaN, or NA */
  tavrik_allocate_fn *allocate;
  void *context;             /* the host's own, for allocate */
  /* Set by the core before allocate. */
  int32_t groups;            /* K */
  int64_t variables;         /* N (1 for labelled sums) */
  int64_t counts_length;     /* group statistics: K, or K x N when skipping missing values */
  /* Set by allocate; overwritten by the core, need not be zeroed. */
  int32_t *counts;           /* group statistics: counts_length int32 */
  void *means, *variances;   /* group statistics: K x N, column-major: group g of variable j
                              * at j * K + g - 1 */
  void *sums;                /* labelled sums: K; group summaries: K x N double */
  /* Group summaries: what the host asked, and the arrays of it. */
  int statistics;            /* TAVRIK_STAT_* or'ed; counts always */
  double threshold;          /* detected: the values above it */
  int32_t *detected;         /* K x N */
  double *fractions, *medians; /* K x N */
};

typedef struct {
  int status;
  int64_t position;          /* the offending label's position (0-based), or -1 */
  char message[768];
} tavrik_error;

typedef struct {
  const char *name;
  int64_t value;
} tavrik_constant;

/* TAVRIK_HOST_INTERFACE, as the core was built. */
TAVRIK_HOST_API int tavrik_host_interface(void);

/* Every constant of this header by name ("TAVRIK_FLOAT32", ...) and the
 * sizes of its structs ("sizeof tavrik_call", ...), ending with a NULL name:
 * hosts that cannot read the header take them from here. */
TAVRIK_HOST_API const tavrik_constant *tavrik_constants(void);

/*
 * Group counts, means and sample variances. The default mode gives the
 * library's single-precision results bit for bit (sparse data: those on the
 * dense matrix), the accurate mode double precision (see
 * docs/precision.md). A group of fewer than two items gets no_variance, a
 * group of none a NaN mean. An item whose label is dropped, and with
 * skip_missing a NaN value, is left out.
 */
TAVRIK_HOST_API int tavrik_group_stats(const tavrik_call *call, tavrik_results *results,
                                       tavrik_error *error);

/*
 * Group statistics beyond means and variances, all from one reading of the
 * labels: results->statistics says which, and allocate sets the arrays of
 * those (means and variances both for either; counts always). Sums are in
 * double (exact for integers up to 2^53), in item order per cell; detected
 * counts the values above results->threshold, implicit zeros of sparse data
 * included; fractions are detected / count (NaN for none); medians are in
 * double, the implicit zeros counted without densifying. With skip_missing a
 * NaN value is left out of every statistic of its cell; without, it makes
 * the cell's sum, mean, variance and median NaN and is not detected.
 */
TAVRIK_HOST_API int tavrik_group_summary(const tavrik_call *call, tavrik_results *results,
                                         tavrik_error *error);

/* Several keys combined into one label per item. */
typedef struct tavrik_keys tavrik_keys;
typedef int tavrik_keys_allocate_fn(tavrik_keys *keys);
struct tavrik_keys {
  /* Set by the host. */
  const tavrik_labels *keys;      /* nkeys labels, each key's codes 1..its groups (given) */
  int32_t nkeys;
  const char *const *key_names;   /* each key's name, for the messages (NULL: "by") */
  int drop_missing;               /* an item with a missing key is left out, else a fault */
  int32_t *labels;                /* items int32: each item's combination, 0 where left out */
  tavrik_keys_allocate_fn *allocate;
  void *context;
  /* Set by the core before allocate. */
  int32_t groups;                 /* the combinations that occur */
  /* Set by allocate: groups x nkeys int32, combination g's (0-based) code of key k
   * at g * nkeys + k. */
  int32_t *codes;
};

/* The combinations of the keys that occur, numbered from 1 in the order of
 * the keys' codes (the first key's slowest), into keys->labels, and each
 * one's codes; one pass over the keys. */
TAVRIK_HOST_API int tavrik_combine_keys(tavrik_keys *keys, const tavrik_names *names,
                                        tavrik_error *error);

/*
 * Data that comes a block at a time: files larger than memory, read by the
 * host. tavrik_stream_open takes a call whose data gives the whole matrix's
 * layout, type, items, variables and (sparse) index type but no arrays,
 * reads and checks its labels, and asks for the results' memory:
 * results->statistics as tavrik_group_summary takes it, or 0 for
 * tavrik_group_stats's results. Blocks then come in order, none left out:
 * by item (TAVRIK_BY_ITEM or TAVRIK_DENSE data) blocks of items, every
 * variable of each; by variable (TAVRIK_BY_VARIABLE) blocks of variables,
 * every item of each, dense or compressed by variable. Each block is a
 * tavrik_data of its own items or variables, checked as a call's data is.
 * The results are those of the same call on the whole matrix: bit for bit
 * in the default mode and in every mode by variable; by item the accurate
 * mode's moments are merged a value at a time in double (within the
 * accurate mode's bounds, not its bits), and medians are refused (they need
 * each variable whole).
 *
 * With threads of 2 or more a block is summed on a thread of the core's
 * while the host reads the next: the block's arrays must stay as they are
 * until the next call on the stream returns. tavrik_stream_finish gives the
 * results and frees the stream, tavrik_stream_close frees one left
 * unfinished; after a failed add only close is left. The stream keeps
 * call->names, not the rest of the call, and writes the results as the
 * blocks come: results and its arrays must outlive it.
 */
typedef struct tavrik_stream tavrik_stream;
TAVRIK_HOST_API int tavrik_stream_open(const tavrik_call *call, tavrik_results *results,
                                       tavrik_stream **stream, tavrik_error *error);
TAVRIK_HOST_API int tavrik_stream_add(tavrik_stream *stream, const tavrik_data *block,
                                      tavrik_error *error);
TAVRIK_HOST_API int tavrik_stream_finish(tavrik_stream *stream, tavrik_error *error);
TAVRIK_HOST_API void tavrik_stream_close(tavrik_stream *stream);

/* Per-label totals of one variable (data of one variable, dense or by
 * variable): nullsum's single-precision sums in item order bit for bit in
 * the default mode, double sums in the accurate mode. */
TAVRIK_HOST_API int tavrik_labelled_sums(const tavrik_call *call, tavrik_results *results,
                                         tavrik_error *error);

/* The labels read and checked as tavrik_group_stats reads them (the stray
 * label rule for the results of the call's data and options included), into
 * out (data.items int32, 0 for an item left out), and the number of groups
 * into groups: for hosts that hold the items in chunks of their own. */
TAVRIK_HOST_API int tavrik_read_labels(const tavrik_call *call, int32_t *out, int32_t *groups,
                                       tavrik_error *error);

/*
 * The accurate mode in parts, for hosts that hold the items in chunks of
 * their own (tavrik.dask). The items are cut into chunks of
 * tavrik_accurate_chunk_items(groups) items; each chunk gives partial
 * results, combined in a fixed tree. tavrik_accurate_partials takes dense
 * data whose first item starts a chunk, checked labels, and writes for each
 * of its chunks c in order 3 x K x N doubles at partials + c * 3 * K * N:
 * the counts, the means and the sums of squared deviations, each K x N
 * column-major. tavrik_accurate_combine takes the partials of every chunk
 * of the data, in order, and gives tavrik_group_stats's accurate results.
 */
TAVRIK_HOST_API int64_t tavrik_accurate_chunk_items(int32_t groups);
TAVRIK_HOST_API int tavrik_accurate_partials(const tavrik_call *call, double *partials,
                                             tavrik_error *error);
TAVRIK_HOST_API int tavrik_accurate_combine(const double *partials, int64_t chunks,
                                            int32_t groups, int64_t variables,
                                            const tavrik_options *options,
                                            tavrik_results *results, tavrik_error *error);

#ifdef __cplusplus
}
#endif

#endif
