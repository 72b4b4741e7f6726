/*
 * From R to the tavrik library, through the host core (src/host, the
 * project's host/ folder, compiled into the package). Each .Call describes
 * R's objects as they lie (a matrix column-major, a data frame's columns,
 * Matrix's sparse slots), calls the core once and returns its results; the
 * core reads and checks the labels, words every error, and computes. The
 * routines' addresses come from R (getNativeSymbolInfo after dyn.load): the
 * package never links against the library, so it installs without it.
 *
 * R's errors longjmp, which must never cross the core's C++ frames: the
 * results are allocated, when the core asks, under R_ToplevelExec, and
 * error() is called only after the core has returned; R code run between
 * the core's calls (reading a block) closes the core's stream on a jump.
 * The core's threads never call back into R.
 */
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "tavrik_host.h"

#if TAVRIK_HOST_INTERFACE != 4
#error "shim.c is written for the host core's interface 4"
#endif

/* void (*)(void): the type any function pointer may be cast to and back */
typedef void any_fn(void);

/* The library's routine at routines[at], or NULL where it is not loaded. */
static any_fn *routine(SEXP routines, int at)
{
    SEXP address = VECTOR_ELT(routines, at);
    if (address == R_NilValue) return NULL;
    if (TYPEOF(address) != EXTPTRSXP || R_ExternalPtrAddrFn(address) == NULL)
        errorcall(R_NilValue, "tavrik: the library's routines are not native symbols");
    return (any_fn *)R_ExternalPtrAddrFn(address);
}

/* A whole double as int64, clamped (NaN as the least): the core words what
 * is out of range. */
static int64_t whole_int64(SEXP s)
{
    double v = asReal(s);
    if (ISNAN(v)) return INT64_MIN;
    if (v >= 9223372036854775807.0) return INT64_MAX;
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return (int64_t)v;
}

/* The core's element type of an R vector. */
static int core_type(SEXP v)
{
    switch (TYPEOF(v)) {
    case REALSXP: return TAVRIK_FLOAT64;
    case INTSXP:
    case LGLSXP: return TAVRIK_R_INT;
    default: errorcall(R_NilValue, "tavrik: values must be numeric"); return 0;
    }
}

static const void *core_data(SEXP v)
{
    return TYPEOF(v) == REALSXP ? (const void *)REAL(v) : (const void *)INTEGER(v);
}

static SEXP slot(SEXP x, const char *name)
{
    SEXP s = install(name);
    return R_has_slot(x, s) ? R_do_slot(x, s) : R_NilValue;
}

/* Slots no valid Matrix object has (R checks validity first): never read. */
static void malformed(const char *what)
{
    errorcall(R_NilValue, "x is a malformed sparse matrix or vector: %s (methods::validObject(x) "
              "names the fault)", what);
}

/* A Matrix sparse object: a dgCMatrix (slot i), a dgRMatrix (slot j), or a
 * dsparseVector (slot length; its 1-based indices made 0-based in scratch).
 * by_rows: its rows are the variables (a genes x cells assay). */
static void describe_sparse(SEXP x, int by_rows, tavrik_data *d)
{
    SEXP values = slot(x, "x");
    if (TYPEOF(values) != REALSXP) malformed("its values are not doubles");
    d->type = TAVRIK_FLOAT64;
    d->values = REAL(values);
    d->stored = XLENGTH(values);
    d->index_type = TAVRIK_INT32;
    SEXP length = slot(x, "length");
    if (length != R_NilValue) {
        SEXP at = slot(x, "i");
        if ((TYPEOF(at) != INTSXP && TYPEOF(at) != REALSXP) || XLENGTH(at) != d->stored)
            malformed("its indices and values differ in number");
        d->layout = TAVRIK_BY_VARIABLE;
        d->items = whole_int64(length);
        d->variables = 1;
        d->pointers = NULL;
        int *items = (int *)R_alloc((size_t)d->stored + 1, sizeof(int));
        for (R_xlen_t e = 0; e < d->stored; e++) {
            double i = TYPEOF(at) == INTSXP ? (double)INTEGER(at)[e] : REAL(at)[e];
            items[e] = i >= 1 && i <= INT_MAX ? (int)i - 1 : -1; /* -1: the core's fault */
        }
        d->indices = items;
        return;
    }
    SEXP dim = slot(x, "Dim"), pointers = slot(x, "p"), row_indices = slot(x, "i");
    int by_column = row_indices != R_NilValue;
    SEXP indices = by_column ? row_indices : slot(x, "j");
    if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 || TYPEOF(pointers) != INTSXP ||
        TYPEOF(indices) != INTSXP)
        malformed("its slots are not those of a dgCMatrix or dgRMatrix");
    int rows = INTEGER(dim)[0], columns = INTEGER(dim)[1];
    d->items = by_rows ? columns : rows;
    d->variables = by_rows ? rows : columns;
    /* compressed by column: its columns are the majors */
    int by_item = by_column == by_rows;
    d->layout = by_item ? TAVRIK_BY_ITEM : TAVRIK_BY_VARIABLE;
    if (XLENGTH(pointers) != (by_column ? columns : rows) + (R_xlen_t)1)
        malformed(by_column ? "its column pointers are not one more than its columns"
                            : "its row pointers are not one more than its rows");
    if (XLENGTH(indices) != d->stored) malformed("its indices and values differ in number");
    d->pointers = INTEGER(pointers);
    d->indices = INTEGER(indices);
    d->sorted_indices = 1; /* the classes' own rule: the core refuses a matrix that breaks it */
}

/* x as the core's data: items x variables. items: a data frame's rows. */
static void describe_data(SEXP x, SEXP items, int by_rows, tavrik_data *d)
{
    memset(d, 0, sizeof *d);
    if (isS4(x)) {
        describe_sparse(x, by_rows, d);
        return;
    }
    if (TYPEOF(x) == VECSXP) {
        /* a data frame's columns, each of its own type */
        R_xlen_t n = XLENGTH(x);
        const void **columns = (const void **)R_alloc((size_t)n + 1, sizeof(void *));
        int *types = (int *)R_alloc((size_t)n + 1, sizeof(int));
        d->items = whole_int64(items);
        for (R_xlen_t j = 0; j < n; j++) {
            SEXP column = VECTOR_ELT(x, j);
            types[j] = core_type(column);
            if (XLENGTH(column) != d->items)
                errorcall(R_NilValue, "tavrik: column %lld of x has %lld items, not %lld",
                          (long long)j + 1, (long long)XLENGTH(column), (long long)d->items);
            columns[j] = core_data(column);
        }
        d->layout = TAVRIK_COLUMNS;
        d->type = TAVRIK_FLOAT64;
        d->variables = n;
        d->values = columns;
        d->column_types = types;
        d->item_stride = 1;
        return;
    }
    d->layout = TAVRIK_DENSE;
    d->type = core_type(x);
    d->values = core_data(x);
    SEXP dim = getAttrib(x, R_DimSymbol);
    if (TYPEOF(dim) == INTSXP && XLENGTH(dim) == 2) {
        /* column-major; by_rows: its rows are the variables */
        int64_t rows = INTEGER(dim)[0], columns = INTEGER(dim)[1];
        d->items = by_rows ? columns : rows;
        d->variables = by_rows ? rows : columns;
        d->item_stride = by_rows ? rows : 1;
        d->variable_stride = by_rows ? 1 : rows;
    } else {
        d->items = XLENGTH(x);
        d->variables = 1;
        d->item_stride = 1;
        d->variable_stride = d->items;
    }
}

/* The call's descriptors; names: how messages name R's arguments, groups
 * the number of groups' ("ngroups", "nlabels"). */
static void describe_call(tavrik_call *call, tavrik_names *names, const char *groups_name,
                          SEXP routines, SEXP x, SEXP items, int by_rows, SEXP g, SEXP groups,
                          SEXP na_rm, SEXP accurate, SEXP threads)
{
    memset(call, 0, sizeof *call);
    if (TYPEOF(routines) != VECSXP || XLENGTH(routines) != 3)
        errorcall(R_NilValue, "tavrik: routines must be list(GroupMH, nullsum, why not loaded)");
    call->routines.group_mh = (tavrik_group_mh_fn *)routine(routines, 0);
    call->routines.nullsum = (tavrik_nullsum_fn *)routine(routines, 1);
    describe_data(x, items, by_rows, &call->data);
    if (TYPEOF(g) != INTSXP && TYPEOF(g) != REALSXP)
        errorcall(R_NilValue, "tavrik: labels must be integer or double");
    call->labels.values = core_data(g);
    call->labels.type = TYPEOF(g) == INTSXP ? TAVRIK_R_INT : TAVRIK_FLOAT64;
    call->labels.count = XLENGTH(g);
    call->labels.groups = isNull(groups) ? TAVRIK_GROUPS_FROM_LABELS : whole_int64(groups);
    call->options.accurate = asLogical(accurate) == TRUE;
    call->options.skip_missing = asLogical(na_rm) == TRUE;
    call->options.drop_missing_labels = call->options.skip_missing;
    call->options.threads = whole_int64(threads);
    const tavrik_names r_names = {"x", "g", groups_name, "threads", "na.rm = TRUE", " = ",
                                  "methods::validObject(x)", 1};
    *names = r_names;
    call->names = names;
}

/* The results, allocated in R when the core asks: R vectors held in `kept`
 * (protected by the caller), made under R_ToplevelExec so that a failed
 * allocation returns here instead of jumping across the core. The core asks
 * once the call and its labels are checked, before any work: where the
 * library is not loaded, the call stops there and says why. */
typedef struct {
    SEXP kept; /* list(counts, means, variances), list(sums), or a summary's seven */
    tavrik_results *results;
    int failed, groups, no_library, summary;
} allocation;

static SEXP no_error(SEXP condition, void *data)
{
    (void)condition;
    ((allocation *)data)->failed = 1;
    return R_NilValue;
}

static SEXP make_vectors(void *data)
{
    allocation *a = (allocation *)data;
    tavrik_results *r = a->results;
    R_xlen_t cells = (R_xlen_t)r->groups * (R_xlen_t)r->variables;
    if (a->summary) {
        /* counts, means, variances, sums, detected, fractions, medians: those asked */
        const int wanted[7] = {1, r->statistics & (TAVRIK_STAT_MEAN | TAVRIK_STAT_VAR),
                               r->statistics & (TAVRIK_STAT_MEAN | TAVRIK_STAT_VAR),
                               r->statistics & TAVRIK_STAT_SUM, r->statistics & TAVRIK_STAT_DETECTED,
                               r->statistics & TAVRIK_STAT_FRACTION, r->statistics & TAVRIK_STAT_MEDIAN};
        for (int i = 0; i < 7; i++) {
            if (!wanted[i]) continue;
            int integer = i == 0 || i == 4;
            SET_VECTOR_ELT(a->kept, i, allocVector(integer ? INTSXP : REALSXP,
                                                   i == 0 ? (R_xlen_t)r->counts_length : cells));
        }
        SEXP k = a->kept;
        r->counts = INTEGER(VECTOR_ELT(k, 0));
        if (wanted[1]) r->means = REAL(VECTOR_ELT(k, 1));
        if (wanted[2]) r->variances = REAL(VECTOR_ELT(k, 2));
        if (wanted[3]) r->sums = REAL(VECTOR_ELT(k, 3));
        if (wanted[4]) r->detected = INTEGER(VECTOR_ELT(k, 4));
        if (wanted[5]) r->fractions = REAL(VECTOR_ELT(k, 5));
        if (wanted[6]) r->medians = REAL(VECTOR_ELT(k, 6));
        return R_NilValue;
    }
    if (XLENGTH(a->kept) == 2) {
        SET_VECTOR_ELT(a->kept, 0, allocVector(REALSXP, r->groups));
        r->sums = REAL(VECTOR_ELT(a->kept, 0));
        return R_NilValue;
    }
    SET_VECTOR_ELT(a->kept, 0, allocVector(INTSXP, (R_xlen_t)r->counts_length));
    SET_VECTOR_ELT(a->kept, 1, allocVector(REALSXP, cells));
    SET_VECTOR_ELT(a->kept, 2, allocVector(REALSXP, cells));
    r->counts = INTEGER(VECTOR_ELT(a->kept, 0));
    r->means = REAL(VECTOR_ELT(a->kept, 1));
    r->variances = REAL(VECTOR_ELT(a->kept, 2));
    return R_NilValue;
}

/* R's allocation error caught quietly (the core words the failure); any
 * other jump stops at R_ToplevelExec. */
static void make_vectors_caught(void *data)
{
    R_tryCatchError(make_vectors, data, no_error, data);
}

static int allocate(tavrik_results *results)
{
    allocation *a = (allocation *)results->context;
    a->results = results;
    a->failed = 0;
    a->groups = results->groups;
    if (a->no_library) return 1;
    if (!R_ToplevelExec(make_vectors_caught, a)) a->failed = 1;
    return a->failed;
}

typedef int core_entry(const tavrik_call *, tavrik_results *, tavrik_error *);

/* One call of the core: list(counts, means, variances, groups) (group
 * statistics) or list(sums, groups), or R's error with the core's message
 * (or why the library is not loaded). */
static SEXP run_with(core_entry *entry, const tavrik_call *call, SEXP routines, int parts,
                     int statistics, double threshold)
{
    SEXP kept = PROTECT(allocVector(VECSXP, parts + 1));
    allocation a = {kept, NULL, 0, 0, 0, statistics != 0};
    SEXP why = VECTOR_ELT(routines, 2);
    a.no_library = TYPEOF(why) == STRSXP && XLENGTH(why) == 1;
    tavrik_results results;
    memset(&results, 0, sizeof results);
    results.statistics = statistics;
    results.threshold = threshold;
    results.type = TAVRIK_FLOAT64;
    results.no_variance = NA_REAL;
    results.allocate = allocate;
    results.context = &a;
    tavrik_error fault;
    if (entry(call, &results, &fault) != TAVRIK_OK)
        errorcall(R_NilValue, "%s", a.results && a.no_library ? CHAR(STRING_ELT(why, 0)) : fault.message);
    for (int i = 0; i < (statistics ? 1 : parts); i++)
        if (VECTOR_ELT(kept, i) == R_NilValue)
            errorcall(R_NilValue, "tavrik: the host core gave no results");
    SET_VECTOR_ELT(kept, parts, ScalarInteger(a.groups));
    UNPROTECT(1);
    return kept;
}

static SEXP run(core_entry *entry, const tavrik_call *call, SEXP routines, int parts)
{
    return run_with(entry, call, routines, parts, 0, 0);
}

/* list(counts, means, variances, groups) of x (items x variables, or with
 * by_rows variables x items) grouped by g. */
SEXP r_group_stats(SEXP routines, SEXP x, SEXP items, SEXP by_rows, SEXP g, SEXP ngroups,
                   SEXP na_rm, SEXP accurate, SEXP threads)
{
    tavrik_call call;
    tavrik_names names;
    describe_call(&call, &names, "ngroups", routines, x, items, asLogical(by_rows) == TRUE, g,
                  ngroups, na_rm, accurate, threads);
    return run(tavrik_group_stats, &call, routines, 3);
}

/* list(sums, groups): the per-label totals of one variable x. */
SEXP r_labelled_sums(SEXP routines, SEXP x, SEXP g, SEXP nlabels, SEXP na_rm, SEXP accurate,
                     SEXP threads)
{
    tavrik_call call;
    tavrik_names names;
    describe_call(&call, &names, "nlabels", routines, x, R_NilValue, 0, g, nlabels, na_rm,
                  accurate, threads);
    return run(tavrik_labelled_sums, &call, routines, 1);
}

/* list(counts, means, variances, sums, detected, fractions, medians, groups)
 * of x grouped by g, the combinations of keys (0: left out, else 1..k);
 * NULL for a statistic not asked. */
SEXP r_group_summary(SEXP routines, SEXP x, SEXP items, SEXP by_rows, SEXP g, SEXP k,
                     SEXP statistics, SEXP threshold, SEXP na_rm, SEXP accurate, SEXP threads)
{
    tavrik_call call;
    tavrik_names names;
    describe_call(&call, &names, "groups", routines, x, items, asLogical(by_rows) == TRUE, g, k,
                  na_rm, accurate, threads);
    if (TYPEOF(g) != INTSXP) errorcall(R_NilValue, "tavrik: combined labels must be integer");
    call.labels.type = TAVRIK_INT32;
    call.options.labels_checked = 1;
    return run_with(tavrik_group_summary, &call, routines, 7, asInteger(statistics),
                    asReal(threshold));
}

/* Data read a block at a time by an R function (DelayedArray's
 * read_block on its own grid): reader(i) gives block i, a matrix or a
 * dgCMatrix (genes x cells with by_rows). Each block is held until the next
 * is in, as the core may still be summing it on a thread of its own. An R
 * error while reading (or any other jump) closes the stream first, which
 * waits for that thread. */
typedef struct {
    tavrik_call call; /* first: the entry takes the call's address */
    SEXP reader, holder;
    int blocks, by_rows;
} block_call;

typedef struct {
    const block_call *bc;
    tavrik_stream *stream;
    int i;
    tavrik_data block;
} block_reading;

static SEXP read_one_block(void *data)
{
    block_reading *r = (block_reading *)data;
    SEXP call = PROTECT(lang2(r->bc->reader, ScalarInteger(r->i)));
    SEXP block = eval(call, R_GlobalEnv);
    SET_VECTOR_ELT(r->bc->holder, r->i % 2, block);
    UNPROTECT(1);
    describe_data(block, R_NilValue, r->bc->by_rows, &r->block);
    return R_NilValue;
}

static void close_on_jump(void *data, Rboolean jump)
{
    if (jump) tavrik_stream_close(((block_reading *)data)->stream);
}

static int run_blocks(const tavrik_call *call, tavrik_results *results, tavrik_error *error)
{
    const block_call *bc = (const block_call *)call;
    block_reading r;
    memset(&r, 0, sizeof r);
    r.bc = bc;
    int status = tavrik_stream_open(call, results, &r.stream, error);
    if (status != TAVRIK_OK) return status;
    SEXP token = PROTECT(R_MakeUnwindCont());
    for (r.i = 1; r.i <= bc->blocks; r.i++) {
        R_UnwindProtect(read_one_block, &r, close_on_jump, &r, token);
        status = tavrik_stream_add(r.stream, &r.block, error);
        if (status != TAVRIK_OK) {
            tavrik_stream_close(r.stream);
            UNPROTECT(1);
            return status;
        }
    }
    UNPROTECT(1);
    return tavrik_stream_finish(r.stream, error);
}

/* r_group_stats's or r_group_summary's results (statistics 0: the former's)
 * of items x variables (by_rows: variables x items) read by reader in
 * `blocks` blocks: of items, or of variables where shape[2] (by variable)
 * is not 0. */
SEXP r_group_blocks(SEXP routines, SEXP reader, SEXP blocks, SEXP shape, SEXP by_rows, SEXP g,
                    SEXP k, SEXP statistics, SEXP threshold, SEXP na_rm, SEXP accurate,
                    SEXP threads)
{
    block_call bc;
    tavrik_names names;
    SEXP none = PROTECT(allocVector(REALSXP, 0));
    int want = asInteger(statistics);
    describe_call(&bc.call, &names, want ? "groups" : "ngroups", routines, none, R_NilValue, 0,
                  g, k, na_rm, accurate, threads);
    if (TYPEOF(shape) != REALSXP || XLENGTH(shape) != 3 || !isFunction(reader))
        errorcall(R_NilValue,
                  "tavrik: blocks need a reader and the shape c(items, variables, by_variable)");
    memset(&bc.call.data, 0, sizeof bc.call.data);
    bc.call.data.layout = REAL(shape)[2] != 0 ? TAVRIK_BY_VARIABLE : TAVRIK_BY_ITEM;
    bc.call.data.type = TAVRIK_FLOAT64;
    bc.call.data.index_type = TAVRIK_INT32;
    bc.call.data.items = (int64_t)REAL(shape)[0];
    bc.call.data.variables = (int64_t)REAL(shape)[1];
    if (want) {
        if (TYPEOF(g) != INTSXP) errorcall(R_NilValue, "tavrik: combined labels must be integer");
        bc.call.labels.type = TAVRIK_INT32;
        bc.call.options.labels_checked = 1;
    }
    bc.reader = reader;
    bc.holder = PROTECT(allocVector(VECSXP, 2));
    bc.blocks = asInteger(blocks);
    bc.by_rows = asLogical(by_rows) == TRUE;
    SEXP out = run_with(run_blocks, &bc.call, routines, want ? 7 : 3, want, asReal(threshold));
    UNPROTECT(2);
    return out;
}

typedef struct {
    tavrik_keys *keys;
    SEXP codes;
    int failed;
} keys_allocation;

static SEXP make_codes(void *data)
{
    keys_allocation *a = (keys_allocation *)data;
    a->codes = allocMatrix(INTSXP, a->keys->nkeys, a->keys->groups);
    R_PreserveObject(a->codes);
    a->keys->codes = INTEGER(a->codes);
    return R_NilValue;
}

static SEXP codes_failed(SEXP condition, void *data)
{
    (void)condition;
    ((keys_allocation *)data)->failed = 1;
    return R_NilValue;
}

static void make_codes_caught(void *data)
{
    R_tryCatchError(make_codes, data, codes_failed, data);
}

static int allocate_codes(tavrik_keys *keys)
{
    keys_allocation *a = (keys_allocation *)keys->context;
    a->keys = keys;
    if (!R_ToplevelExec(make_codes_caught, a)) a->failed = 1;
    return a->failed;
}

/* list(labels, codes): the keys (a list of integer codes 1..levels, NA
 * missing) combined; codes nkeys x groups, 0-based. */
SEXP r_combine_keys(SEXP keys, SEXP levels, SEXP key_names, SEXP drop)
{
    R_xlen_t nk = XLENGTH(keys);
    if (TYPEOF(keys) != VECSXP || nk < 1 || TYPEOF(levels) != INTSXP || XLENGTH(levels) != nk ||
        TYPEOF(key_names) != STRSXP || XLENGTH(key_names) != nk)
        errorcall(R_NilValue, "tavrik: keys must be a list of integer codes with their levels");
    R_xlen_t m = XLENGTH(VECTOR_ELT(keys, 0));
    tavrik_labels *described = (tavrik_labels *)R_alloc((size_t)nk, sizeof(tavrik_labels));
    const char **names = (const char **)R_alloc((size_t)nk, sizeof(char *));
    for (R_xlen_t k = 0; k < nk; k++) {
        SEXP key = VECTOR_ELT(keys, k);
        if (TYPEOF(key) != INTSXP || XLENGTH(key) != m)
            errorcall(R_NilValue, "tavrik: every key must be integer codes, one per item");
        tavrik_labels l = {INTEGER(key), TAVRIK_R_INT, NULL, m, INTEGER(levels)[k]};
        described[k] = l;
        names[k] = CHAR(STRING_ELT(key_names, k));
    }
    SEXP out = PROTECT(allocVector(VECSXP, 2));
    SEXP labels = allocVector(INTSXP, m);
    SET_VECTOR_ELT(out, 0, labels);
    keys_allocation a = {NULL, R_NilValue, 0};
    tavrik_keys t;
    memset(&t, 0, sizeof t);
    t.keys = described;
    t.nkeys = (int32_t)nk;
    t.key_names = names;
    t.drop_missing = asLogical(drop) == TRUE;
    t.labels = INTEGER(labels);
    t.allocate = allocate_codes;
    t.context = &a;
    const tavrik_names r_names = {"x", "by", "groups", "threads", "na.rm = TRUE", " = ",
                                  "methods::validObject(x)", 1};
    tavrik_error fault;
    int status = tavrik_combine_keys(&t, &r_names, &fault);
    if (a.codes != R_NilValue) {
        SET_VECTOR_ELT(out, 1, a.codes);
        R_ReleaseObject(a.codes);
    }
    if (status != TAVRIK_OK) errorcall(R_NilValue, "%s", fault.message);
    UNPROTECT(1);
    return out;
}

/* The interface the core was built with. */
SEXP r_host_interface(void)
{
    return ScalarInteger(tavrik_host_interface());
}

static const R_CallMethodDef calls[] = {
    {"group_stats", (DL_FUNC)&r_group_stats, 9},
    {"labelled_sums", (DL_FUNC)&r_labelled_sums, 7},
    {"group_summary", (DL_FUNC)&r_group_summary, 11},
    {"combine_keys", (DL_FUNC)&r_combine_keys, 4},
    {"group_blocks", (DL_FUNC)&r_group_blocks, 12},
    {"host_interface", (DL_FUNC)&r_host_interface, 0},
    {NULL, NULL, 0}};

void R_init_tavrik(DllInfo *dll)
{
    R_registerRoutines(dll, NULL, calls, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, TRUE);
}
