"""The checked front end to GroupMH and nullsum."""

import collections
import ctypes

import numpy as np

from . import _accurate, _pool
from ._inputs import (INT_MAX, check_size, label_error, pandas, positive, read_data, read_labels,
                      results_memory_error)
from ._library import _library

GroupStats = collections.namedtuple("GroupStats", ["counts", "means", "variances"])
GroupStats.__doc__ = """Group sizes, and every variable's group means and sample variances."""

# The routine's data model bounds (variables - 1) * max(items, groups) by
# 2^31 - 1. This library forms its offsets in 64 bits and needs no such
# bound, but group_stats keeps each call within it, splitting wider data
# into several calls, so that it is safe with any build of the routine.
_MAX_BLOCK_OFFSET = INT_MAX
# Items per nullsum call. Successive calls on the same sums add in item order,
# so splitting the items changes no bit of the totals.
_MAX_ITEMS_PER_CALL = INT_MAX
# The library's vector paths work on 8 variables at a time: blocks for
# threads start at multiples of 8.
_MIN_BLOCK_VARIABLES = 8
# Source bytes per tile when converting row-major data: while the columns of
# a tile are gathered one after the other, its rows stay in cache (half of a
# 1 MiB L2). Smaller tiles were no faster on one thread and, needing the GIL
# more often, slower on several.
_TILE_BYTES = 1 << 19
# Below this many groups the counts are checked as a Python list, which for
# a tiny call is cheaper than any numpy reduction.
_FEW_GROUPS = 64

_FLOAT32 = np.dtype(np.float32)
_INT32 = np.dtype(np.int32)
_INT64 = np.dtype(np.int64)
_ndarray = np.ndarray
_frombuffer = np.frombuffer
_c_int, _byref, _c_char, _addressof = ctypes.c_int, ctypes.byref, ctypes.c_char, ctypes.addressof
_NAN = float("nan")


def group_stats(x, labels, ngroups=None, *, threads=1, accurate=False, dropna=False):
    """Group sizes, and every variable's group means and sample variances.

    x        items x variables (rows are items, like a data frame); a 1-D
             array is one variable. A numpy array, anything numpy reads as
             one, a pandas DataFrame or Series. float32 in column-major
             (Fortran) order goes to the library without a copy; anything
             else is converted, a tile at a time. A masked array with masked
             values is refused (TypeError): fill them or leave those items
             out first. NaN values are not skipped: they make their group's
             mean and variance NaN.
    labels   one label per item: the 1-based group number 1..ngroups, as
             integers, whole-number floats or pandas nullable integers; or a
             pandas Categorical (or categorical Series), whose categories
             are the groups, in order. NaN, pd.NA, a masked label and a
             missing category are missing labels.
    ngroups  the number of groups K; by default the largest label (the
             number of categories for a Categorical). An inferred K larger
             than the number of items whose results would need more than
             64 MiB is refused, as a stray label, unless given here.
    threads  the default mode splits the variables into up to this many
             blocks (starting at multiples of 8 variables), one library call
             each, side by side; accurate mode splits its blocks of items
             (and of variables). No more threads than blocks are used.
             Results are bit for bit those of threads=1.
    accurate False: one library call per block of variables, results in
             single precision, bit for bit the routine's. True: double
             precision results, from the library's single-precision results
             on blocks of items shifted by a reference value per variable,
             combined in double precision (see README, Precision). Its
             results depend only on the data, never on threads.
    dropna   leave out the items whose label is missing, as pandas groupby
             does; by default a missing label is a ValueError naming its
             position.

    Returns GroupStats(counts, means, variances): counts has K int32
    elements; means and variances (float32, or float64 when accurate) have
    shape (K, N) for N variables, or (K,) when x is 1-D. means[g-1, j] is the
    mean of variable j over group g. The variance has denominator count - 1
    and is NaN for a group of fewer than two items; a group with no items has
    a NaN mean. For a DataFrame x, means and variances are DataFrames indexed
    by group (1..K, or the categories) with x's columns and counts a Series
    on that index; for a Series x, all three are Series. A labels Series must
    have x's index.
    """
    if (type(x) is _ndarray and type(labels) is _ndarray and type(threads) is int
            and threads == 1 and accurate is False):
        result = _direct(x, labels, ngroups)
        if result is not None:
            return result
    return _group_stats(x, labels, ngroups, threads, accurate, dropna)


def _direct(x, labels, k):
    """The fast path for float32 column-major x and int32 or int64 labels,
    or None where it does not apply. int32 labels are checked by the
    library's own counts: the routine neither counts nor sums an item whose
    label lies outside 1..K, so all are valid exactly when the counts add up
    to the number of items. Every step here is the cheapest found for a call
    on a few dozen items."""
    if x.dtype is not _FLOAT32:
        return None
    shape = x.shape
    if len(shape) == 2:
        m, n = shape
        if not x.flags.f_contiguous:
            return None
    elif len(shape) == 1:
        m, n = shape[0], 1
        if x.strides != _ONE_FLOAT:
            return None
    else:
        return None
    if labels.shape != shape[:1] or not m:
        return None
    given = k
    if k is not None and (type(k) is not int or not 1 <= k <= INT_MAX):
        return None
    # argmax and argmin: a fifth of max's and min's cost on few items.
    if labels.dtype is _INT32 and labels.strides == _ONE_INT:
        if k is None:
            k = int(labels[labels.argmax()])
            if not 1 <= k <= m:
                return None
    elif labels.dtype is _INT64 and labels.strides == _ONE_INT64:
        # Checked before narrowing, where a label past 2^31 could wrap into
        # range; the general path names a wrong one.
        hi, lo = int(labels[labels.argmax()]), int(labels[labels.argmin()])
        if k is None:
            k = hi
            if k > m:
                return None
        if lo < 1 or hi > k:
            return None
        labels = labels.astype(_INT32)
    else:
        return None
    kn = k * n
    nbytes = 8 * kn + 4 * k
    if (nbytes >= _pool._RECYCLED_BYTES or m > INT_MAX
            or (n - 1) * (m if m > k else k) > _MAX_BLOCK_OFFSET):
        return None
    try:
        # A ctypes view gives the address in half the time of .ctypes.data;
        # it needs writable, row-major memory, which x.T of column-major x is.
        x_at = _addressof(_c_char.from_buffer(x.T if n > 1 else x))
        labels_at = _addressof(_c_char.from_buffer(labels))
    except (TypeError, ValueError):  # read-only
        x_at, labels_at = x.ctypes.data, labels.ctypes.data
    if x_at % 4 or labels_at % 4:
        return None
    buffer = (_c_char * nbytes)()  # zeroed
    at = _addressof(buffer)
    _library().group_mh(x_at, labels_at, _int_ref(k), _int_ref(n), _int_ref(m), at,
                        at + 4 * kn, at + 8 * kn)
    counts = _frombuffer(buffer, _INT32, k, 8 * kn)
    if len(shape) == 2:
        means = _ndarray((k, n), _FLOAT32, buffer, 0, (4, 4 * k))
        variances = _ndarray((k, n), _FLOAT32, buffer, 4 * kn, (4, 4 * k))
    else:
        means = _frombuffer(buffer, _FLOAT32, k)
        variances = _frombuffer(buffer, _FLOAT32, k, 4 * k)
    if k <= _FEW_GROUPS:
        c = counts.tolist()
        if sum(c) != m:
            label_error(labels, k, given, "ngroups")
        for g, v in enumerate(c):
            if v < 2:
                # The library leaves the sum of squares where a group has one
                # item or none.
                variances[g] = _NAN
    else:
        if int(counts.sum()) != m:
            label_error(labels, k, given, "ngroups")
        variances[counts < 2] = _NAN
    return _tuple_new(GroupStats, (counts, means, variances))


_ONE_FLOAT, _ONE_INT, _ONE_INT64 = (4,), (4,), (8,)
_tuple_new = tuple.__new__
_int_refs = {}


def _int_ref(v):
    """A reference to an int holding v, as the routine takes its sizes; kept
    for small values, which tiny calls pass again and again."""
    ref = _int_refs.get(v)
    if ref is None:
        ref = _byref(_c_int(v))
        if v < 4096:
            _int_refs[v] = ref
    return ref


def _group_stats(x, labels, ngroups, threads, accurate, dropna):
    threads = positive(threads, "threads")
    data = read_data(x, "x")
    a = data.array
    if a.ndim == 1:
        m, n, what = a.shape[0], 1, "items"
        a = a[:, None]
        one_variable = True
    elif a.ndim == 2:
        (m, n), what = a.shape, "rows (items)"
        one_variable = False
    else:
        raise ValueError(f"x must be 1-D (one variable) or 2-D (items x variables), "
                         f"not {a.ndim}-D of shape {a.shape}")
    check_size(m, "x", "items (rows)")
    check_size(n, "x", "variables (columns)")
    itemsize = 8 if accurate else 4
    lab = read_labels(labels, m, "x", what, ngroups, "ngroups", dropna, 4 + 2 * n * itemsize,
                      data.index, deferred=True)
    k = lab.groups
    try:
        if accurate:
            counts, means, variances = _accurate_stats(a, lab, threads)
        else:
            counts, means, variances = _default(a, lab.values, m, n, k, threads)
            lab.check(counts)
    except MemoryError as e:
        raise results_memory_error(k, n, k * (4 + 2 * n * itemsize)) from e
    if one_variable:
        means, variances = means[:, 0], variances[:, 0]
    if data.kind == "array":
        return GroupStats(counts, means, variances)
    pd = pandas()
    index = lab.index()
    if data.kind == "frame":
        return GroupStats(pd.Series(counts, index=index),
                          pd.DataFrame(means, index=index, columns=data.columns),
                          pd.DataFrame(variances, index=index, columns=data.columns))
    return GroupStats(pd.Series(counts, index=index), pd.Series(means, index=index, name=data.name),
                      pd.Series(variances, index=index, name=data.name))


def _accurate_stats(a, lab, threads):
    if abs(a.strides[0]) > 64 and a.shape[1] > 1:
        # Row-major data: converted first, a tile at a time; anything but
        # single precision to double, so that it is rounded only once shifted.
        a = converted(a, _FLOAT32 if a.dtype == _FLOAT32 else np.dtype(np.float64), threads)
    ref = _accurate.reference(a)
    try:
        parts = _accurate.partials(a, lab.values, lab.groups, ref, threads, not lab.checked,
                                     lab.left_out > 0)
    except _accurate.LabelOutOfRange:
        lab.check()
        raise
    return _accurate.combine(parts, ref)


def _variable_blocks(n, threads, widest):
    """Bounds of blocks of variables: up to `threads` blocks starting at
    multiples of 8, more only where a block would pass the offset bound."""
    unit = _MIN_BLOCK_VARIABLES
    units = -(-n // unit)
    nblocks = max(1, min(threads, units), -(-n // widest))
    if nblocks <= units:
        bounds = [min(n, unit * (units * b // nblocks)) for b in range(nblocks + 1)]
        if max(b1 - b0 for b0, b1 in zip(bounds, bounds[1:])) <= widest:
            return bounds
    return [n * b // nblocks for b in range(nblocks + 1)]


def _default(a, labels, m, n, k, threads):
    """One library call per block of variables of a (items x variables)."""
    direct = a.dtype is _FLOAT32 and a.flags.f_contiguous and a.flags.aligned
    bounds = _variable_blocks(n, threads, 1 + _MAX_BLOCK_OFFSET // max(m, k, 1))
    nblocks = len(bounds) - 1
    # Means, variances and every block's counts share one zeroed piece of
    # memory. Every call counts the items again, and divides by the counts it
    # holds: each block gets zeroed counts of its own so that each sees the
    # true sizes, a cache line apart so that threads do not write into one line.
    cells = k * n * _FLOAT32.itemsize
    stride = -(-k * _INT32.itemsize // 64) * 64
    memory = _pool.memory(2 * cells + 64 + nblocks * stride)
    address = memory.ctypes.data
    means = np.ndarray((k, n), _FLOAT32, memory, 0, order="F")
    variances = np.ndarray((k, n), _FLOAT32, memory, cells, order="F")
    first = 2 * cells + (-(address + 2 * cells) % 64)
    counts = np.ndarray((k,), _INT32, memory, first)
    source = a if direct else converted(a, _FLOAT32, threads)
    # Block b's cells start at column bounds[b] of means and variances. All
    # arguments are made here, as plain addresses, so that a worker holds
    # the GIL only to enter the call.
    lib = _library()
    size_k, size_m = _byref(_c_int(k)), _byref(_c_int(m))
    x0, lab0, column = source.ctypes.data, labels.ctypes.data, k * _FLOAT32.itemsize
    calls = [(x0 + j0 * m * _FLOAT32.itemsize, lab0, size_k, _byref(_c_int(j1 - j0)),
              size_m, address + j0 * column, address + cells + j0 * column,
              address + first + b * stride)
             for b, (j0, j1) in enumerate(zip(bounds, bounds[1:]))]
    _pool.run(lib.group_mh, calls, threads)
    # The library leaves the sum of squares where a group has one item or none.
    variances[counts < 2, :] = np.nan
    return counts, means, variances


def converted(a, dtype, threads):
    """a as a column-major array of dtype, converted by ranges of rows side
    by side."""
    m, n = a.shape
    f = np.ndarray((m, n), dtype, _pool.memory(m * n * dtype.itemsize, zeroed=False), order="F")
    shares = max(1, min(threads, m // 4096))
    bounds = [m * s // shares for s in range(shares + 1)]
    _pool.run(_convert, [(a, f, i0, i1) for i0, i1 in zip(bounds, bounds[1:])], threads)
    return f


def _convert(src, dst, i0, i1):
    """dst[i0:i1] = src[i0:i1]. Where the items of src lie far apart
    (row-major data), numpy would gather each column over all items, a
    cache line per item; tiles of rows keep those lines in cache while their
    columns are gathered."""
    s, d = src[i0:i1], dst[i0:i1]
    n = s.shape[1]
    if abs(src.strides[0]) <= 64 or n <= 1:
        d[...] = s
        return
    cols = min(n, 64)
    rows = max(64, _TILE_BYTES // (cols * src.itemsize))
    for c0 in range(0, n, cols):
        sc, dc = s[:, c0:c0 + cols], d[:, c0:c0 + cols]
        for r0 in range(0, i1 - i0, rows):
            dc[r0:r0 + rows] = sc[r0:r0 + rows]


def labelled_sums(values, labels, nlabels=None, *, dropna=False):
    """Per-label totals of one variable, in single precision.

    values   one number per item (1-D): a numpy array, anything numpy reads
             as one, or a pandas Series.
    labels   one label per item, 1..nlabels, read as group_stats reads them
             (whole-number floats, nullable integers, a Categorical).
    nlabels  the length of the result; by default the largest label (the
             number of categories for a Categorical).
    dropna   leave out the items whose label is missing; by default a
             missing label is a ValueError.

    Returns a float32 array whose element g-1 is the sum, in item order, of
    the values labelled g; a Series indexed by label for a Series.
    """
    data = read_data(values, "values")
    v = data.array
    if v.ndim != 1:
        raise ValueError(f"values must be 1-D (one variable), not of shape {v.shape}")
    m = v.shape[0]
    lab = read_labels(labels, m, "values", "items", nlabels, "nlabels", dropna, 4, data.index)
    k = lab.groups
    vf = np.require(v, _FLOAT32, ["C_CONTIGUOUS", "ALIGNED"])
    try:
        sums = np.zeros(k, _FLOAT32)
    except MemoryError as e:
        raise results_memory_error(k, 1, 4 * k) from e
    lib = _library()
    # nullsum is not told the length of the sums: every label was checked
    # above to lie within it.
    for i0 in range(0, m, _MAX_ITEMS_PER_CALL):
        count = min(m - i0, _MAX_ITEMS_PER_CALL)
        lib.nullsum(vf.ctypes.data + i0 * _FLOAT32.itemsize,
                    lab.values.ctypes.data + i0 * _INT32.itemsize,
                    _byref(_c_int(count)), None, sums.ctypes.data)
    if data.kind == "series":
        return pandas().Series(sums, index=lab.index(), name=data.name)
    return sums
