/*
 * From R to the tavrik library, through the host core (src/host, the
 * project's host/ folder, compiled into the package): the core reads R's
 * integers, doubles and factors as they lie, checks and narrows the labels,
 * converts the data a block at a time, leaves out NA values, runs the
 * accurate mode and the threads. The routines' addresses come from R
 * (getNativeSymbolInfo after dyn.load): the package never links against the
 * library, so it installs without it.
 *
 * Scratch memory comes from R_alloc (freed when the .Call returns, errors
 * included) or from the core, which frees its own before it returns; the
 * core's threads never call back into R.
 */
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <limits.h>
#include <math.h>
#include <string.h>

#include "tavrik_host.h"

/* void (*)(void): the type any function pointer may be cast to and back */
typedef void any_fn(void);

static any_fn *routine(SEXP address)
{
    if (TYPEOF(address) != EXTPTRSXP || R_ExternalPtrAddrFn(address) == NULL)
        error("tavrik: the library's routine is not loaded (call tavrik_load())");
    return (any_fn *)R_ExternalPtrAddrFn(address);
}

static int whole_size(SEXP s, const char *what)
{
    double v = asReal(s);
    if (!R_FINITE(v) || v < 0 || v > INT_MAX || v != floor(v))
        error("tavrik: %s must be a whole number in 0..%d", what, INT_MAX);
    return (int)v;
}

/* The core's element type of an R vector. */
static int core_type(SEXP v)
{
    switch (TYPEOF(v)) {
    case REALSXP: return TAVRIK_FLOAT64;
    case INTSXP:
    case LGLSXP: return TAVRIK_R_INT;
    default: error("tavrik: values must be numeric"); return 0;
    }
}

static const void *core_data(SEXP v)
{
    return TYPEOF(v) == REALSXP ? (const void *)REAL(v) : (const void *)INTEGER(v);
}

static void check_status(int status)
{
    if (status == TAVRIK_HOST_NO_MEMORY) error("tavrik: not enough memory for the scratch arrays");
    if (status == TAVRIK_SPARSE_MALFORMED)
        error("tavrik: a malformed sparse matrix: its column (or row) pointers must start at 0 and "
              "never fall, and its row (or column) indices lie within its dimensions "
              "(methods::validObject() names the fault)");
    if (status != TAVRIK_HOST_OK) error("tavrik: the host core refused the call (status %d)", status);
}

/* list(status, position (1-based), value, largest, missing, labels): the
 * labels g (integer, double or a factor's codes) read and checked against
 * 1..upper, NA left out as 0 when drop. */
SEXP r_read_labels(SEXP g, SEXP upper_, SEXP drop_, SEXP threads_)
{
    double upper = asReal(upper_);
    int drop = asLogical(drop_) == TRUE, threads = asInteger(threads_);
    if (TYPEOF(g) != INTSXP && TYPEOF(g) != REALSXP) error("tavrik: labels must be integer or double");
    int type = TYPEOF(g) == INTSXP ? TAVRIK_R_INT : TAVRIK_FLOAT64;
    R_xlen_t m = XLENGTH(g);
    SEXP r = PROTECT(allocVector(VECSXP, 6));
    tavrik_labels_report report;
    int status = TAVRIK_LABEL_MISSING;
    if (type == TAVRIK_R_INT) {
        /* Integers (a factor's codes too) without NA are the library's labels
         * as they are: checked only, not copied. NA (INT_MIN) fails the check. */
        status = tavrik_read_labels(INTEGER(g), TAVRIK_INT32, NULL, (int64_t)m, (int64_t)upper, 0,
                                    NULL, &report, threads);
        if (status == TAVRIK_HOST_OK) SET_VECTOR_ELT(r, 5, g);
    }
    if (status != TAVRIK_HOST_OK) {
        SEXP out = allocVector(INTSXP, m);
        SET_VECTOR_ELT(r, 5, out);
        status = tavrik_read_labels(core_data(g), type, NULL, (int64_t)m, (int64_t)upper, drop,
                                    INTEGER(out), &report, threads);
    }
    if (status == TAVRIK_HOST_NO_MEMORY || status == TAVRIK_HOST_BAD_ARGUMENT) check_status(status);
    SET_VECTOR_ELT(r, 0, ScalarInteger(status));
    SET_VECTOR_ELT(r, 1, ScalarReal((double)report.position + 1));
    SET_VECTOR_ELT(r, 2, ScalarReal(type == TAVRIK_R_INT ? (double)report.int_value : report.value));
    SET_VECTOR_ELT(r, 3, ScalarReal((double)report.largest));
    SET_VECTOR_ELT(r, 4, ScalarReal((double)report.missing));
    UNPROTECT(1);
    return r;
}

/* The 1-based position of the first label equal to value. */
SEXP r_find_label(SEXP g, SEXP value)
{
    int type = TYPEOF(g) == INTSXP ? TAVRIK_R_INT : TAVRIK_FLOAT64;
    return ScalarReal((double)tavrik_find_label(core_data(g), type, (int64_t)XLENGTH(g),
                                                (int64_t)asReal(value)) + 1);
}

SEXP r_stray_groups(SEXP k, SEXP m, SEXP bytes)
{
    return ScalarLogical(tavrik_stray_groups((int64_t)asReal(k), (int64_t)asReal(m),
                                             (int64_t)asReal(bytes)));
}

/* Counts, means and variances of one matrix (or vector) of m x n values,
 * or of a data frame's columns one at a time, into results whose columns
 * start at column j0. */
typedef struct {
    tavrik_group_mh_fn *f;
    const int *labels;
    int k, accurate, skip, threads, by_rows;
    int *counts;          /* k, or k x n with skip */
    double *means, *vars; /* k x n */
    float *m32, *v32;     /* default mode: the core's single-precision results */
} group_call;

static void group_block(const group_call *c, SEXP values, int m, int n, int j0)
{
    size_t at = (size_t)j0 * c->k;
    int *counts = c->skip ? c->counts + at : c->counts;
    void *means = c->accurate ? (void *)(c->means + at) : (void *)c->m32;
    void *vars = c->accurate ? (void *)(c->vars + at) : (void *)c->v32;
    int64_t is = c->by_rows ? n : 1, js = c->by_rows ? 1 : m;
    check_status(tavrik_group_stats(c->f, core_data(values), core_type(values), m, n, is, js,
                                    c->labels, c->k, c->accurate, c->skip, c->threads, counts,
                                    means, vars));
    size_t cells = (size_t)c->k * n;
    if (!c->accurate) {
        for (size_t i = 0; i < cells; i++) {
            c->means[at + i] = c->m32[i];
            c->vars[at + i] = c->v32[i];
        }
    }
    /* fewer than two items: NA, not the core's NaN */
    for (int j = 0; j < n; j++)
        for (int g = 0; g < c->k; g++) {
            int count = c->skip ? counts[(size_t)j * c->k + g] : counts[g];
            if (count < 2) c->vars[at + (size_t)j * c->k + g] = NA_REAL;
        }
}

SEXP r_group_stats(SEXP fn, SEXP x, SEXP m_, SEXP n_, SEXP labels, SEXP k_, SEXP na_rm_,
                        SEXP accurate_, SEXP threads_, SEXP by_rows_)
{
    group_call c;
    c.f = (tavrik_group_mh_fn *)routine(fn);
    int m = whole_size(m_, "the number of items"), n = whole_size(n_, "the number of variables");
    c.k = whole_size(k_, "the number of groups");
    c.skip = asLogical(na_rm_) == TRUE;
    c.accurate = asLogical(accurate_) == TRUE;
    c.threads = asInteger(threads_);
    /* by_rows: x is variables x items (a genes x cells assay), read as it lies */
    c.by_rows = asLogical(by_rows_) == TRUE;
    if (TYPEOF(labels) != INTSXP || XLENGTH(labels) != m) error("tavrik: %d labels expected", m);
    c.labels = INTEGER(labels);
    int columns = TYPEOF(x) == VECSXP;
    if (columns ? XLENGTH(x) != n : (R_xlen_t)m * n != XLENGTH(x))
        error("tavrik: x is not %d x %d", m, n);

    SEXP r = PROTECT(allocVector(VECSXP, 3));
    SEXP counts = allocVector(INTSXP, (R_xlen_t)c.k * (c.skip ? n : 1));
    SET_VECTOR_ELT(r, 0, counts);
    SET_VECTOR_ELT(r, 1, allocVector(REALSXP, (R_xlen_t)c.k * n));
    SET_VECTOR_ELT(r, 2, allocVector(REALSXP, (R_xlen_t)c.k * n));
    c.counts = INTEGER(counts);
    c.means = REAL(VECTOR_ELT(r, 1));
    c.vars = REAL(VECTOR_ELT(r, 2));
    memset(c.counts, 0, sizeof(int) * (size_t)XLENGTH(counts));
    int width = columns ? 1 : n;
    c.m32 = c.accurate ? NULL : (float *)R_alloc((size_t)c.k * width + 1, sizeof(float));
    c.v32 = c.accurate ? NULL : (float *)R_alloc((size_t)c.k * width + 1, sizeof(float));
    if (!columns) {
        group_block(&c, x, m, n, 0);
    } else if (n == 0) {
        SEXP none = PROTECT(allocVector(REALSXP, 0));
        group_block(&c, none, m, 0, 0);
        UNPROTECT(1);
    } else {
        /* A data frame's columns lie apart: one call each (every variable's
         * results are its own, so this changes no bit). */
        for (int j = 0; j < n; j++) {
            SEXP col = VECTOR_ELT(x, j);
            if (XLENGTH(col) != m) error("tavrik: column %d of x has %lld items, not %d", j + 1,
                                         (long long)XLENGTH(col), m);
            group_block(&c, col, m, 1, j);
            R_CheckUserInterrupt();
        }
    }
    UNPROTECT(1);
    return r;
}

/* A sparse matrix's stored entries (Matrix's dgCMatrix: by variable, its
 * columns; dgRMatrix: by item, its rows): counts, means and variances as of
 * its dense matrix, the default mode bit for bit. */
SEXP r_group_stats_sparse(SEXP fn, SEXP by_items_, SEXP m_, SEXP n_, SEXP p, SEXP idx, SEXP x,
                          SEXP labels, SEXP k_, SEXP na_rm_, SEXP accurate_, SEXP threads_)
{
    tavrik_group_mh_fn *f = (tavrik_group_mh_fn *)routine(fn);
    int by_items = asLogical(by_items_) == TRUE;
    int m = whole_size(m_, "the number of items"), n = whole_size(n_, "the number of variables");
    int k = whole_size(k_, "the number of groups");
    int skip = asLogical(na_rm_) == TRUE, accurate = asLogical(accurate_) == TRUE;
    if (TYPEOF(p) != INTSXP || TYPEOF(idx) != INTSXP || TYPEOF(x) != REALSXP ||
        XLENGTH(p) != (R_xlen_t)(by_items ? m : n) + 1 || XLENGTH(idx) != XLENGTH(x))
        error("tavrik: not a sparse matrix of %d x %d", m, n);
    if (TYPEOF(labels) != INTSXP || XLENGTH(labels) != m) error("tavrik: %d labels expected", m);
    SEXP r = PROTECT(allocVector(VECSXP, 3));
    SEXP counts = allocVector(INTSXP, (R_xlen_t)k * (skip ? n : 1));
    SET_VECTOR_ELT(r, 0, counts);
    SET_VECTOR_ELT(r, 1, allocVector(REALSXP, (R_xlen_t)k * n));
    SET_VECTOR_ELT(r, 2, allocVector(REALSXP, (R_xlen_t)k * n));
    double *means = REAL(VECTOR_ELT(r, 1)), *vars = REAL(VECTOR_ELT(r, 2));
    size_t cells = (size_t)k * n;
    float *m32 = accurate ? NULL : (float *)R_alloc(cells + 1, sizeof(float));
    float *v32 = accurate ? NULL : (float *)R_alloc(cells + 1, sizeof(float));
    check_status(tavrik_group_stats_sparse(f, by_items, m, n, INTEGER(p), INTEGER(idx), TAVRIK_INT32,
                                           (int64_t)XLENGTH(x), REAL(x), TAVRIK_FLOAT64, INTEGER(labels), k, accurate,
                                           skip, asInteger(threads_), INTEGER(counts),
                                           accurate ? (void *)means : (void *)m32,
                                           accurate ? (void *)vars : (void *)v32));
    for (size_t c = 0; c < cells; c++) {
        if (!accurate) {
            means[c] = m32[c];
            vars[c] = v32[c];
        }
        int count = INTEGER(counts)[skip ? c : c % (size_t)k];
        if (count < 2) vars[c] = NA_REAL;
    }
    UNPROTECT(1);
    return r;
}

/* Per-label totals: the library's single-precision sums, or (accurate) in
 * double from the accurate mode's means. */
SEXP r_labelled_sums(SEXP sum_fn, SEXP stats_fn, SEXP x, SEXP labels, SEXP k_, SEXP na_rm_,
                          SEXP accurate_, SEXP threads_)
{
    int accurate = asLogical(accurate_) == TRUE, skip = asLogical(na_rm_) == TRUE;
    int k = whole_size(k_, "the number of labels");
    R_xlen_t m = XLENGTH(x);
    if (TYPEOF(labels) != INTSXP || XLENGTH(labels) != m) error("tavrik: %lld labels expected", (long long)m);
    SEXP r = PROTECT(allocVector(REALSXP, k));
    void *sums = accurate ? (void *)REAL(r) : (void *)R_alloc((size_t)k + 1, sizeof(float));
    check_status(tavrik_labelled_sums((tavrik_nullsum_fn *)routine(sum_fn),
                                      (tavrik_group_mh_fn *)routine(stats_fn), core_data(x),
                                      core_type(x), (int64_t)m, 1, INTEGER(labels), k, accurate,
                                      skip, asInteger(threads_), sums));
    if (!accurate)
        for (int g = 0; g < k; g++) REAL(r)[g] = ((float *)sums)[g];
    UNPROTECT(1);
    return r;
}

/* Per-label totals of one sparse variable of m items: its stored values x
 * at the 0-based items idx. */
SEXP r_labelled_sums_sparse(SEXP sum_fn, SEXP m_, SEXP idx, SEXP x, SEXP labels, SEXP k_,
                            SEXP na_rm_, SEXP accurate_)
{
    int accurate = asLogical(accurate_) == TRUE, skip = asLogical(na_rm_) == TRUE;
    int k = whole_size(k_, "the number of labels"), m = whole_size(m_, "the number of items");
    if (TYPEOF(idx) != INTSXP || TYPEOF(x) != REALSXP || XLENGTH(idx) != XLENGTH(x))
        error("tavrik: not a sparse vector of %d items", m);
    if (TYPEOF(labels) != INTSXP || XLENGTH(labels) != m) error("tavrik: %d labels expected", m);
    SEXP r = PROTECT(allocVector(REALSXP, k));
    void *sums = accurate ? (void *)REAL(r) : (void *)R_alloc((size_t)k + 1, sizeof(float));
    check_status(tavrik_labelled_sums_sparse((tavrik_nullsum_fn *)routine(sum_fn), m,
                                             (int64_t)XLENGTH(x), INTEGER(idx), TAVRIK_INT32,
                                             REAL(x), TAVRIK_FLOAT64, INTEGER(labels), k,
                                             accurate, skip, sums));
    if (!accurate)
        for (int g = 0; g < k; g++) REAL(r)[g] = ((float *)sums)[g];
    UNPROTECT(1);
    return r;
}

static const R_CallMethodDef calls[] = {
    {"read_labels", (DL_FUNC)&r_read_labels, 4},
    {"find_label", (DL_FUNC)&r_find_label, 2},
    {"stray_groups", (DL_FUNC)&r_stray_groups, 3},
    {"group_stats", (DL_FUNC)&r_group_stats, 10},
    {"group_stats_sparse", (DL_FUNC)&r_group_stats_sparse, 12},
    {"labelled_sums", (DL_FUNC)&r_labelled_sums, 8},
    {"labelled_sums_sparse", (DL_FUNC)&r_labelled_sums_sparse, 8},
    {NULL, NULL, 0}};

void R_init_tavrik(DllInfo *dll)
{
    R_registerRoutines(dll, NULL, calls, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, TRUE);
}
