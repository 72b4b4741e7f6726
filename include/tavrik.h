/*
 * tavrik: group-statistics kernels for host programs.
 *
 * A host loads the library at run time (dlopen / LoadLibrary, R's dyn.load,
 * Python's ctypes) and calls the two routines below by their plain names.
 * Every argument is an address, sizes included; nothing is returned and
 * nothing is reported: results stand in the caller's arrays.
 *
 * Common rules
 *   - Sizes and labels are 32-bit signed integers; data are IEEE binary32.
 *   - Outputs are ACCUMULATED: the routines add to what the arrays hold and
 *     never clear them. Pass zero-filled arrays for plain results.
 *   - Labels are 1-based: group g lives at element g - 1 of a label-indexed
 *     array.
 *   - No memory is allocated, no state is kept between calls, no thread is
 *     started and no lock is taken. Calls on disjoint arrays may run
 *     concurrently; calls sharing an output array must be serialised.
 *   - The floating-point environment is neither set nor inspected; results
 *     assume the default one (round to nearest, exceptions masked).
 *   - Each call may use up to 32 KiB of the calling thread's stack.
 */
#ifndef TAVRIK_H
#define TAVRIK_H

#if defined(_WIN32)
#  if defined(TAVRIK_BUILDING)
#    define TAVRIK_API __declspec(dllexport)
#  else
#    define TAVRIK_API
#  endif
#elif defined(__GNUC__) && defined(TAVRIK_BUILDING)
#  define TAVRIK_API __attribute__((visibility("default")))
#else
#  define TAVRIK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * GroupMH: group sizes, and per-group means and sample variances of every
 * variable.
 *
 * Sizes: K = *ngroups groups, N = *nvar variables, M = *nobs items.
 *
 * @param x        N*M values, column-major: variable j of item k at x[j*M + k]
 *                 (an M-by-N matrix, items as rows).
 * @param labels   M labels: item k belongs to group labels[k], 1..K.
 * @param ngroups  address of K.   @param nvar address of N.
 * @param nobs     address of M.
 * @param means    N*K cells, column-major: variable j, group g at
 *                 means[j*K + g - 1]. On entry a starting sum, on return
 *                 the group mean (sum / count, in single precision).
 * @param vars     the same N*K cells. On entry a starting sum of squares;
 *                 on return the sample variance where the group's count
 *                 exceeds 1, and the accumulated sum of squares elsewhere.
 * @param counts   K counts: on return counts[g-1] holds its starting value
 *                 plus the number of items labelled g (wrapping modulo 2^32).
 *
 * Arithmetic, exactly: each cell's values are summed in ascending item order
 * in single precision, starting from the cell's starting contents; each
 * square is rounded to single before it is added. The mean is the sum
 * divided by the count converted to single. Where the count n exceeds 1 the
 * variance is f * (S - (m*m)*n) evaluated in double with f = 1/(n - 1), no
 * fused multiply-add, and rounded once to single. An empty group gets a NaN
 * or infinite mean. A variance that rounding makes negative is returned as
 * it is, not clamped.
 *
 * When N <= 0 only counts are updated. When M <= 0 the sums are untouched but
 * means and variances are still finalised from the starting contents.
 *
 * @pre  Items whose label lies outside 1..K are ignored: neither counted nor
 *       summed. Nothing outside counts[0..K-1], means[0..N*K-1] and
 *       vars[0..N*K-1] is ever written.
 * @pre  x holds N*M values and labels M values (when N, M > 0); the block
 *       offsets j*M and j*K are formed in 64 bits.
 *
 * Precision: sums of squares are single precision. For data with a large
 * mean and a small spread, S and n*m*m are close and the variance loses most
 * of its digits (it may even come out negative). Centre the data first
 * (subtract a typical value from each variable) when this matters.
 */
TAVRIK_API void GroupMH(const float *x, const int *labels, const int *ngroups,
                        const int *nvar, const int *nobs, float *means,
                        float *vars, int *counts);

/*
 * nullsum: per-label totals of one variable.
 *
 * @param values  n values.
 * @param labels  n labels, 1-based.
 * @param n       address of the item count; a count <= 0 writes nothing.
 * @param spare   any address, NULL included; never read.
 * @param sums    label-indexed totals: sums[g-1] += values[i] for every item
 *                i labelled g, in ascending item order, in single precision.
 *                Accumulated onto the starting contents.
 *
 * @pre  Items with a label below 1 are ignored.
 * @pre  The length of sums is not passed: the CALLER must size it to cover
 *       the largest label that occurs. A label above that length writes
 *       outside the array.
 */
TAVRIK_API void nullsum(const float *values, const int *labels, const int *n,
                        const void *spare, float *sums);

#ifdef __cplusplus
}
#endif

#endif /* TAVRIK_H */
