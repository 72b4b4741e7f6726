/*
 * From R to the tavrik library. R's values are converted to single
 * precision once, a cache-sized block at a time, and handed to the library's
 * two exports. Their addresses come from R (getNativeSymbolInfo after
 * dyn.load): the package never links against the library, so it installs
 * without it. The library checks nothing, so every size, length and label
 * is checked here before it is called.
 *
 * Memory comes from R_alloc: R frees it when the .Call returns, errors and
 * interrupts included.
 */
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <limits.h>
#include <math.h>
#include <string.h>

typedef void group_mh_fn(const float *x, const int *labels, const int *ngroups, const int *nvar,
                         const int *nobs, float *means, float *vars, int *counts);
typedef void nullsum_fn(const float *values, const int *labels, const int *n, const void *spare,
                        float *sums);

/* Floats converted per library call: the block stays in the core's own
 * cache between the conversion and the kernel. */
#define BLOCK_FLOATS 65536
/* Items per block in accurate mode: each block's single-precision sums stay
 * short, and the blocks are combined in double. */
#define ACCURATE_ITEMS 2048
/* Bound on the double partial results kept for the pairwise combination. */
#define ACCURATE_BYTES (32 << 20)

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

static int numeric_type(SEXP s)
{
    int t = TYPEOF(s);
    return t == REALSXP || t == INTSXP || t == LGLSXP;
}

/* x as m items by n variables: a numeric matrix (or vector), or a list of n
 * numeric columns of m items each (a data frame). */
typedef struct {
    SEXP x;
    int columns;
    int m, n;
} source;

static source make_source(SEXP x, int m, int n)
{
    source s = {x, TYPEOF(x) == VECSXP, m, n};
    if (s.columns) {
        if (XLENGTH(x) != n) error("tavrik: x has %lld columns, not %d", (long long)XLENGTH(x), n);
        for (int j = 0; j < n; j++) {
            SEXP col = VECTOR_ELT(x, j);
            if (!numeric_type(col) || XLENGTH(col) != m)
                error("tavrik: column %d of x is not numeric with %d items", j + 1, m);
        }
    } else if (!numeric_type(x) || XLENGTH(x) != (R_xlen_t)m * n) {
        error("tavrik: x is not numeric with %d x %d values", m, n);
    }
    return s;
}

/* Items from..from+len-1 of variable j, rounded once to single. Integer and
 * logical NA become NaN, as double NA does. */
static void to_single(const source *s, int j, int from, int len, float *out)
{
    SEXP col = s->columns ? VECTOR_ELT(s->x, j) : s->x;
    R_xlen_t at = (s->columns ? 0 : (R_xlen_t)j * s->m) + from;
    if (TYPEOF(col) == REALSXP) {
        const double *v = REAL(col) + at;
        for (int i = 0; i < len; i++) out[i] = (float)v[i];
    } else {
        const int *v = (TYPEOF(col) == INTSXP ? INTEGER(col) : LOGICAL(col)) + at;
        for (int i = 0; i < len; i++) out[i] = v[i] == NA_INTEGER ? NAN : (float)v[i];
    }
}

/* 0 when label l is in 1..k, or NA (x NA) and NAs are allowed. */
static int bad_int_label(int l, int k, int na_rm)
{
    return l == NA_INTEGER ? !na_rm : (l < 1 || l > k);
}

static int bad_real_label(double l, int k, int na_rm)
{
    return ISNAN(l) ? !na_rm : !(l >= 1 && l <= k && l == floor(l));
}

/* c(the 1-based position of the first label outside 1..k (NA included
 * unless na_rm), or 0 when every label fits; the largest label, 0 if none),
 * for R to name a bad label in its message and to count the groups. */
SEXP tavrik_check_labels(SEXP g, SEXP k_, SEXP na_rm_)
{
    int k = whole_size(k_, "the number of groups"), na_rm = asLogical(na_rm_) == TRUE;
    R_xlen_t m = XLENGTH(g), bad = 0;
    double largest = 0;
    if (TYPEOF(g) == INTSXP) {
        const int *v = INTEGER(g);
        int top = 0;
        for (R_xlen_t i = 0; i < m && !bad; i++) {
            if (bad_int_label(v[i], k, na_rm)) bad = i + 1;
            else if (v[i] > top) top = v[i];
        }
        largest = top;
    } else if (TYPEOF(g) == REALSXP) {
        const double *v = REAL(g);
        for (R_xlen_t i = 0; i < m && !bad; i++) {
            if (bad_real_label(v[i], k, na_rm)) bad = i + 1;
            else if (v[i] > largest) largest = v[i];
        }
    } else {
        error("tavrik: labels must be integer or double");
    }
    SEXP r = allocVector(REALSXP, 2);
    REAL(r)[0] = (double)bad;
    REAL(r)[1] = largest;
    return r;
}

/* Labels for the library: g itself when it is an integer vector without NA,
 * else a copy with NA as 0, which both routines skip. Checked again here:
 * a label above k would make the library write outside its arrays. */
static const int *library_labels(SEXP g, int k, int na_rm, int m)
{
    if (XLENGTH(g) != m) error("tavrik: %lld labels for %d items", (long long)XLENGTH(g), m);
    int *copy = NULL;
    if (TYPEOF(g) == INTSXP) {
        const int *v = INTEGER(g);
        for (int i = 0; i < m; i++) {
            if (bad_int_label(v[i], k, na_rm)) error("tavrik: label %d is outside 1..%d", i + 1, k);
            if (v[i] == NA_INTEGER && copy == NULL) {
                copy = (int *)R_alloc(m > 0 ? m : 1, sizeof(int));
                memcpy(copy, v, sizeof(int) * (size_t)i);
            }
            if (copy != NULL) copy[i] = v[i] == NA_INTEGER ? 0 : v[i];
        }
        return copy != NULL ? copy : v;
    }
    if (TYPEOF(g) != REALSXP) error("tavrik: labels must be integer or double");
    const double *v = REAL(g);
    copy = (int *)R_alloc(m > 0 ? m : 1, sizeof(int));
    for (int i = 0; i < m; i++) {
        if (bad_real_label(v[i], k, na_rm)) error("tavrik: label %d is outside 1..%d", i + 1, k);
        copy[i] = ISNAN(v[i]) ? 0 : (int)v[i];
    }
    return copy;
}

static void *zeroed(size_t count, size_t size)
{
    void *p = R_alloc(count > 0 ? count : 1, (int)size);
    memset(p, 0, (count > 0 ? count : 1) * size);
    return p;
}

static SEXP results(int k, int n, SEXP *counts, double **means, double **vars)
{
    SEXP r = PROTECT(allocVector(VECSXP, 3));
    *counts = allocVector(INTSXP, k);
    SET_VECTOR_ELT(r, 0, *counts);
    SET_VECTOR_ELT(r, 1, allocVector(REALSXP, (R_xlen_t)k * n));
    SET_VECTOR_ELT(r, 2, allocVector(REALSXP, (R_xlen_t)k * n));
    memset(INTEGER(*counts), 0, sizeof(int) * (size_t)k);
    *means = REAL(VECTOR_ELT(r, 1));
    *vars = REAL(VECTOR_ELT(r, 2));
    UNPROTECT(1);
    return r;
}

/* Counts only: the library with no variables. */
static void count_groups(group_mh_fn *f, const int *labels, int k, int m, int *counts)
{
    int none = 0;
    float unused[1] = {0};
    if (k > 0) f(unused, labels, &k, &none, &m, unused, unused, counts);
}

/* The arguments both GroupMH entry points take, checked and converted. */
typedef struct {
    group_mh_fn *f;
    int m, n, k;
    source s;
    const int *labels;
} group_call;

static group_call group_call_of(SEXP fn, SEXP x, SEXP m_, SEXP n_, SEXP g, SEXP k_, SEXP na_rm_)
{
    group_call c;
    c.f = (group_mh_fn *)routine(fn);
    c.m = whole_size(m_, "the number of items");
    c.n = whole_size(n_, "the number of variables");
    c.k = whole_size(k_, "the number of groups");
    c.s = make_source(x, c.m, c.n);
    c.labels = library_labels(g, c.k, asLogical(na_rm_) == TRUE, c.m);
    return c;
}

/* Counts, means and variances in single precision, bit for bit the
 * library's: one call per block of whole variables (each cell is summed in
 * item order on its own, so the blocks change no bit). */
SEXP tavrik_group_stats(SEXP fn, SEXP x, SEXP m_, SEXP n_, SEXP g, SEXP k_, SEXP na_rm_)
{
    group_call c = group_call_of(fn, x, m_, n_, g, k_, na_rm_);
    group_mh_fn *f = c.f;
    int m = c.m, n = c.n, k = c.k;
    source s = c.s;
    const int *labels = c.labels;

    SEXP counts;
    double *means, *vars;
    SEXP r = PROTECT(results(k, n, &counts, &means, &vars));
    int *count = INTEGER(counts);
    if (k == 0 || n == 0) {
        count_groups(f, labels, k, m, count);
        UNPROTECT(1);
        return r;
    }

    int nb = m == 0 ? n : m < BLOCK_FLOATS ? BLOCK_FLOATS / m : 1;
    if (nb > n) nb = n;
    float *buf = (float *)R_alloc(m > 0 ? (size_t)nb * m : 1, sizeof(float));
    float *fm = (float *)R_alloc((size_t)nb * k, sizeof(float));
    float *fv = (float *)R_alloc((size_t)nb * k, sizeof(float));
    int *scratch = (int *)R_alloc(k, sizeof(int));
    for (int j0 = 0; j0 < n; j0 += nb) {
        int w = n - j0 < nb ? n - j0 : nb;
        for (int j = 0; j < w; j++) to_single(&s, j0 + j, 0, m, buf + (size_t)j * m);
        memset(fm, 0, sizeof(float) * (size_t)w * k);
        memset(fv, 0, sizeof(float) * (size_t)w * k);
        memset(scratch, 0, sizeof(int) * (size_t)k);
        f(buf, labels, &k, &w, &m, fm, fv, j0 == 0 ? count : scratch);
        double *mo = means + (R_xlen_t)j0 * k, *vo = vars + (R_xlen_t)j0 * k;
        for (int j = 0; j < w; j++)
            for (int gi = 0; gi < k; gi++) {
                size_t c = (size_t)j * k + gi;
                mo[c] = fm[c];
                /* the library leaves the sum of squares where count <= 1 */
                vo[c] = count[gi] > 1 ? (double)fv[c] : NA_REAL;
            }
        R_CheckUserInterrupt();
    }
    UNPROTECT(1);
    return r;
}

/*
 * Accurate mode. Items go to the library in blocks; each value is first
 * shifted by a reference for its group and variable, the cell's mean in
 * the block as a first pass finds it, so the library's single-precision
 * sums of squares see deviations, not the mean. Each block's counts, means
 * and sums of squared deviations are taken back to double and combined
 * pairwise, as a binary tree over the blocks: rounding errors grow with the
 * logarithm of the number of blocks, not with the number of items.
 */
typedef struct {
    double *count, *mean, *m2; /* k, and k x w cells */
    double blocks;             /* blocks combined into this part */
} part;

/* Adds src into dst (Chan, Golub and LeVeque's pairwise update) and empties
 * src. Only groups present in src are touched. */
static void combine(part *dst, part *src, int k, int w)
{
    for (int gi = 0; gi < k; gi++) {
        double nb = src->count[gi];
        if (nb == 0) continue;
        double na = dst->count[gi], n = na + nb;
        for (int j = 0; j < w; j++) {
            size_t c = (size_t)j * k + gi;
            if (na == 0) {
                dst->mean[c] = src->mean[c];
                dst->m2[c] = src->m2[c];
                continue;
            }
            double ma = dst->mean[c], mb = src->mean[c], d = mb - ma;
            /* equal means stay exact, infinite ones included */
            dst->mean[c] = ma == mb ? ma : ma + d * (nb / n);
            dst->m2[c] += src->m2[c] + d * d * (na * nb / n);
        }
        dst->count[gi] = n;
        src->count[gi] = 0;
    }
    dst->blocks += src->blocks;
    src->blocks = 0;
}

/* Shifts items of a block by their cell's reference; 0 for an item whose
 * label the library skips. */
static void shift(const float *raw, const int *labels, int len, int k, int w, const float *ref,
                  float *out)
{
    for (int j = 0; j < w; j++) {
        const float *rj = ref + (size_t)j * k;
        const float *in = raw + (size_t)j * len;
        float *o = out + (size_t)j * len;
        for (int i = 0; i < len; i++) {
            int l = labels[i];
            o[i] = l >= 1 ? in[i] - rj[l - 1] : 0.0f;
        }
    }
}

SEXP tavrik_group_stats_accurate(SEXP fn, SEXP x, SEXP m_, SEXP n_, SEXP g, SEXP k_, SEXP na_rm_)
{
    group_call c = group_call_of(fn, x, m_, n_, g, k_, na_rm_);
    group_mh_fn *f = c.f;
    int m = c.m, n = c.n, k = c.k;
    source s = c.s;
    const int *labels = c.labels;

    SEXP counts;
    double *means, *vars;
    SEXP r = PROTECT(results(k, n, &counts, &means, &vars));
    int *count = INTEGER(counts);
    count_groups(f, labels, k, m, count);
    if (k == 0 || n == 0) {
        UNPROTECT(1);
        return r;
    }

    /* With many groups, longer blocks keep the per-block work on the groups
     * (k cells per variable) below the work on the items. */
    int bi = k / 4 > ACCURATE_ITEMS ? k / 4 : ACCURATE_ITEMS;
    if (bi > m) bi = m > 0 ? m : 1;
    int depth = 2; /* parts alive at once: one per bit of the block count, plus one */
    for (double blocks = ((double)m + bi - 1) / bi; blocks >= 2; blocks /= 2) depth++;
    double per_variable = (double)depth * k * 2 * sizeof(double);
    int w = BLOCK_FLOATS / bi > 1 ? BLOCK_FLOATS / bi : 1;
    double fit = ACCURATE_BYTES / per_variable;
    if (w > fit) w = fit > 1 ? (int)fit : 1;
    if (w > n) w = n;

    size_t cells = (size_t)w * k;
    float *raw = (float *)R_alloc((size_t)w * bi, sizeof(float));
    float *shifted = (float *)R_alloc((size_t)w * bi, sizeof(float));
    float *fm = (float *)R_alloc(cells, sizeof(float));
    float *fv = (float *)R_alloc(cells, sizeof(float));
    int *bc = (int *)R_alloc(k, sizeof(int));
    float *ref = (float *)R_alloc(cells, sizeof(float));
    char *has_ref = (char *)R_alloc(cells, 1);
    part *parts = (part *)R_alloc(depth, sizeof(part));
    for (int p = 0; p < depth; p++) {
        parts[p].count = (double *)zeroed(k, sizeof(double));
        parts[p].mean = (double *)R_alloc(cells, sizeof(double));
        parts[p].m2 = (double *)R_alloc(cells, sizeof(double));
        parts[p].blocks = 0;
    }

    for (int j0 = 0; j0 < n; j0 += w) {
        int wj = n - j0 < w ? n - j0 : w;
        size_t cj = (size_t)wj * k;
        memset(ref, 0, sizeof(float) * cj);
        memset(has_ref, 0, cj);
        int top = -1;
        for (int i0 = 0; i0 < m; i0 += bi) {
            int len = m - i0 < bi ? m - i0 : bi;
            const int *lab = labels + i0;
            for (int j = 0; j < wj; j++) {
                float *in = raw + (size_t)j * len;
                to_single(&s, j0 + j, i0, len, in);
                /* A cell's first finite value starts it off. The items
                 * before it are not finite: any shift leaves them so. */
                for (int i = 0; i < len; i++) {
                    int l = lab[i];
                    if (l < 1) continue;
                    size_t c = (size_t)j * k + l - 1;
                    if (!has_ref[c] && isfinite(in[i])) {
                        ref[c] = in[i];
                        has_ref[c] = 1;
                    }
                }
            }
            /* Twice: the first pass finds each cell's mean in this block
             * closely enough to be the reference of the second, whatever
             * the earlier reference (a first value far out, or an earlier
             * block's mean from a few items). */
            for (int pass = 0; pass < 2; pass++) {
                shift(raw, lab, len, k, wj, ref, shifted);
                memset(fm, 0, sizeof(float) * cj);
                memset(fv, 0, sizeof(float) * cj);
                memset(bc, 0, sizeof(int) * (size_t)k);
                f(shifted, lab, &k, &wj, &len, fm, fv, bc);
                if (pass == 0) {
                    for (int j = 0; j < wj; j++)
                        for (int gi = 0; gi < k; gi++) {
                            size_t c = (size_t)j * k + gi;
                            float better = (float)((double)ref[c] + fm[c]);
                            if (bc[gi] > 0 && isfinite(better)) ref[c] = better;
                        }
                }
            }

            part *b = &parts[++top];
            b->blocks = 1;
            for (int gi = 0; gi < k; gi++) {
                double nb = bc[gi];
                b->count[gi] = nb;
                if (nb == 0) continue;
                for (int j = 0; j < wj; j++) {
                    size_t c = (size_t)j * k + gi;
                    double mean = (double)ref[c] + fm[c];
                    b->mean[c] = mean;
                    /* a single item deviates by nothing: 0, or NaN when not finite */
                    b->m2[c] = nb > 1 ? (double)fv[c] * (nb - 1) : mean - mean;
                }
            }
            while (top >= 1 && parts[top].blocks == parts[top - 1].blocks) {
                combine(&parts[top - 1], &parts[top], k, wj);
                top--;
            }
            R_CheckUserInterrupt();
        }
        for (; top >= 1; top--) combine(&parts[top - 1], &parts[top], k, wj);

        double *mo = means + (R_xlen_t)j0 * k, *vo = vars + (R_xlen_t)j0 * k;
        for (int j = 0; j < wj; j++)
            for (int gi = 0; gi < k; gi++) {
                size_t c = (size_t)j * k + gi;
                double nc = top == 0 ? parts[0].count[gi] : 0;
                mo[c] = nc > 0 ? parts[0].mean[c] : R_NaN;
                vo[c] = nc > 1 ? parts[0].m2[c] / (nc - 1) : NA_REAL;
            }
        if (top == 0) {
            memset(parts[0].count, 0, sizeof(double) * (size_t)k);
            parts[0].blocks = 0;
        }
    }
    UNPROTECT(1);
    return r;
}

/* Per-label totals. Default: the library's single-precision sums, bit for
 * bit (the sums accumulate in item order, so the blocks change no bit).
 * Accurate: each block's totals from a fresh start, of values shifted by a
 * reference per label as in group_stats_accurate, taken back to double with
 * count * reference added, and combined pairwise (two passes per block,
 * as there). */
SEXP tavrik_labelled_sums(SEXP fn, SEXP x, SEXP g, SEXP k_, SEXP na_rm_, SEXP accurate_)
{
    nullsum_fn *f = (nullsum_fn *)routine(fn);
    if (!numeric_type(x) || XLENGTH(x) > INT_MAX) error("tavrik: values must be numeric, at most %d", INT_MAX);
    int m = (int)XLENGTH(x), k = whole_size(k_, "the number of labels");
    int na_rm = asLogical(na_rm_) == TRUE, accurate = asLogical(accurate_) == TRUE;
    source s = make_source(x, m, 1);
    const int *labels = library_labels(g, k, na_rm, m);

    SEXP r = PROTECT(allocVector(REALSXP, k));
    double *out = REAL(r);
    float *sums = (float *)zeroed(k, sizeof(float));
    int bi = accurate ? (k / 4 > ACCURATE_ITEMS ? k / 4 : ACCURATE_ITEMS) : BLOCK_FLOATS;
    if (bi > m) bi = m > 0 ? m : 1;
    float *raw = (float *)R_alloc(bi, sizeof(float));
    if (!accurate) {
        for (int i0 = 0; i0 < m; i0 += bi) {
            int len = m - i0 < bi ? m - i0 : bi;
            to_single(&s, 0, i0, len, raw);
            f(raw, labels + i0, &len, NULL, sums);
        }
        for (int gi = 0; gi < k; gi++) out[gi] = sums[gi];
        UNPROTECT(1);
        return r;
    }

    int depth = 2;
    for (double blocks = ((double)m + bi - 1) / bi; blocks >= 2; blocks /= 2) depth++;
    double **total = (double **)R_alloc(depth, sizeof(double *));
    double *blocks = (double *)zeroed(depth, sizeof(double));
    for (int p = 0; p < depth; p++) total[p] = (double *)zeroed(k, sizeof(double));
    float *shifted = (float *)R_alloc(bi, sizeof(float));
    float *ref = (float *)zeroed(k, sizeof(float));
    char *has_ref = (char *)zeroed(k, 1);
    int *bc = (int *)R_alloc(k, sizeof(int));
    int top = -1;
    for (int i0 = 0; i0 < m; i0 += bi) {
        int len = m - i0 < bi ? m - i0 : bi;
        const int *lab = labels + i0;
        to_single(&s, 0, i0, len, raw);
        memset(bc, 0, sizeof(int) * (size_t)k);
        for (int i = 0; i < len; i++) {
            int l = lab[i];
            if (l < 1) continue;
            bc[l - 1]++;
            if (!has_ref[l - 1] && isfinite(raw[i])) {
                ref[l - 1] = raw[i];
                has_ref[l - 1] = 1;
            }
        }
        for (int pass = 0; pass < 2; pass++) {
            shift(raw, lab, len, k, 1, ref, shifted);
            memset(sums, 0, sizeof(float) * (size_t)k);
            f(shifted, lab, &len, NULL, sums);
            if (pass == 0) {
                for (int gi = 0; gi < k; gi++) {
                    float better = (float)(ref[gi] + (double)sums[gi] / bc[gi]);
                    if (bc[gi] > 0 && isfinite(better)) ref[gi] = better;
                }
            }
        }
        double *t = total[++top];
        blocks[top] = 1;
        for (int gi = 0; gi < k; gi++) {
            if (bc[gi] == 0) {
                t[gi] = 0;
                continue;
            }
            t[gi] = sums[gi] + (double)bc[gi] * ref[gi];
        }
        while (top >= 1 && blocks[top] == blocks[top - 1]) {
            for (int gi = 0; gi < k; gi++) total[top - 1][gi] += total[top][gi];
            blocks[top - 1] += blocks[top];
            top--;
        }
        R_CheckUserInterrupt();
    }
    for (; top >= 1; top--)
        for (int gi = 0; gi < k; gi++) total[top - 1][gi] += total[top][gi];
    for (int gi = 0; gi < k; gi++) out[gi] = top == 0 ? total[0][gi] : 0;
    UNPROTECT(1);
    return r;
}

static const R_CallMethodDef calls[] = {
    {"check_labels", (DL_FUNC)&tavrik_check_labels, 3},
    {"group_stats", (DL_FUNC)&tavrik_group_stats, 7},
    {"group_stats_accurate", (DL_FUNC)&tavrik_group_stats_accurate, 7},
    {"labelled_sums", (DL_FUNC)&tavrik_labelled_sums, 6},
    {NULL, NULL, 0}};

void R_init_tavrik(DllInfo *dll)
{
    R_registerRoutines(dll, NULL, calls, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, TRUE);
}
