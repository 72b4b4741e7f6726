"""The checked front end to GroupMH and nullsum."""

import collections
import ctypes
import sys

import numpy as np

from . import _core, _pool
from ._inputs import (INT_MAX, Labels, _given_groups, _size, check_size, label_error, pandas,
                      positive, read_data, read_labels, results_memory_error)
from ._library import _library

GroupStats = collections.namedtuple("GroupStats", ["counts", "means", "variances"])
GroupStats.__doc__ = """Group sizes, and every variable's group means and sample variances."""

# The routine's data model bounds (variables - 1) * max(items, groups) by
# 2^31 - 1: the fast path below keeps to it (the host core splits wider
# data into several calls).
_MAX_BLOCK_OFFSET = INT_MAX
# From this many int64 labels on, the core's fused check and narrowing is
# cheaper than numpy's three passes.
_FUSED_NARROWING = 4096
# The library's vector paths take 8 variables at a time: the core's blocks
# for threads start at multiples of 8.
_MIN_BLOCK_VARIABLES = 8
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


def group_stats(x, labels, ngroups=None, *, threads=1, accurate=False, skipna=False,
                dropna=False, layer=None):
    """Group sizes, and every variable's group means and sample variances.

    x        items x variables (rows are items, like a data frame); a 1-D
             array is one variable. A numpy array, anything numpy reads as
             one, a pandas DataFrame or Series. float32, float64, int32 and
             int64 are read as they lie, in any order (other types are
             converted first); float32 in column-major (Fortran) order goes
             to the library without a copy. A masked array with masked values
             is refused (TypeError): fill them or leave those items out first.
    labels   one label per item: the 1-based group number 1..ngroups, as
             integers, whole-number floats or pandas nullable integers; or a
             pandas Categorical (or categorical Series), whose categories
             are the groups, in order. NaN, None, pd.NA, a masked label and a
             missing category are missing labels.
    ngroups  the number of groups K; by default the largest label (the
             number of categories for a Categorical). An inferred K larger
             than the number of items whose results would need more than
             64 MiB is refused, as a stray label, unless given here.
    threads  up to this many threads: the default mode splits the variables
             (blocks starting at multiples of 8) or, with up to 8 variables,
             many items and many groups, the items (by ranges of groups, into
             scratch of about 4 x (variables + 1) bytes an item); accurate
             mode splits its chunks of items and the variables. Results are
             bit for bit those of threads=1.
    accurate False: results in single precision, bit for bit the routine's.
             True: double precision results, each block's means and sums
             of squared deviations in double, combined in a fixed tree
             (see README, Precision). Its results depend only on the data,
             never on threads.
    skipna   False (the default, so that results are the routine's): a NaN
             value makes its group's mean and variance NaN. True, as pandas'
             groupby().mean() and var() do by default: a NaN value is left
             out of its variable only, and counts are per group and variable.
    dropna   leave out the items whose label is missing, as pandas groupby
             does; by default a missing label is a ValueError naming its
             position.
    layer    for an AnnData x: the layer to read instead of x.X.

    x may be a scipy.sparse matrix or array (items x variables), read by
    its stored entries, the default mode bit for bit its toarray()'s; or an
    AnnData object, its cells the items and its genes the variables, with
    labels an obs column's name (or labels as above): the results are then
    DataFrames indexed by the groups (the column's categories) with
    var_names as columns.

    Returns GroupStats(counts, means, variances): counts has K int32
    elements (K x N with skipna); means and variances (float32, or float64
    when accurate) have shape (K, N) for N variables, or (K,) when x is 1-D.
    means[g-1, j] is the mean of variable j over group g. The variance has
    denominator count - 1 and is NaN for a group of fewer than two items; a
    group with no items has a NaN mean. For a DataFrame x, means and
    variances are DataFrames indexed by group (1..K, or the categories) with
    x's columns and counts a Series on that index (a DataFrame with skipna);
    for a Series x, all three are Series. A labels Series must have x's
    index.
    """
    # The fast path makes one library call: with up to 8 variables that is
    # all that threads could do in the default mode too.
    if _is_anndata(x):
        return _anndata_group_stats(x, labels, ngroups, threads, accurate, skipna, dropna, layer)
    if layer is not None:
        raise TypeError("layer= is for an AnnData object's layers; x is a "
                        f"{type(x).__module__}.{type(x).__name__}")
    if _is_sparse(x):
        return _sparse_group_stats(x, labels, ngroups, threads, accurate, skipna, dropna)
    if (type(x) is _ndarray and type(labels) is _ndarray and type(threads) is int
            and (threads == 1 or (threads > 1 and _few_variables(x))) and accurate is False
            and skipna is False):
        result = _direct(x, labels, ngroups, threads)
        if result is not None:
            return result
    return _group_stats(x, labels, ngroups, threads, accurate, skipna, dropna)


def _few_variables(x):
    return x.ndim == 1 or (x.ndim == 2 and x.shape[1] <= _MIN_BLOCK_VARIABLES)


def _direct(x, labels, k, threads=1):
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
        if m >= _FUSED_NARROWING:
            # One pass in the core checks and narrows them.
            narrowed = np.ndarray(m, _INT32, _pool.memory(4 * m, zeroed=False))
            report = _core.LabelsReport()
            if _library().core().read_labels(labels.ctypes.data, _core.INT64, None, m,
                                             INT_MAX if k is None else k, 0,
                                             narrowed.ctypes.data, _byref(report), threads):
                return None
            if k is None:
                k = report.largest
                if not 1 <= k <= m:
                    return None
            labels = narrowed
        else:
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
    if threads > 1 and _library().core().splits_items(m, n, k, threads):
        return None  # the core splits the items across the threads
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


def _group_stats(x, labels, ngroups, threads, accurate, skipna, dropna):
    threads = positive(threads, "threads")
    accurate, skipna = bool(accurate), bool(skipna)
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
    per_group = 4 * (n if skipna else 1) + 2 * n * itemsize
    # int32 labels with the number of groups given are checked by the core,
    # from the library's counts, not by a pass of their own.
    unchecked = (not accurate and ngroups is not None and type(labels) is _ndarray
                 and labels.dtype is _INT32 and labels.shape == (m,) and labels.flags.c_contiguous
                 and labels.flags.aligned)
    if unchecked:
        lab = Labels(labels, _given_groups(ngroups, "ngroups"))
    else:
        lab = read_labels(labels, m, "x", what, ngroups, "ngroups", dropna, per_group,
                          data.index, threads)
    k = lab.groups
    a, kind, (item_stride, variable_stride) = _readable(a)
    counts, means, variances = _results(k, n, accurate, skipna, per_group, zeroed_counts=False)
    lib = _library()
    options = skipna | (_core.UNCHECKED_LABELS if unchecked else 0)
    status = lib.core().group_stats(lib.group_mh_address, a.ctypes.data, kind, m, n,
                                    item_stride, variable_stride, lab.values.ctypes.data, k,
                                    accurate, options, threads, counts.ctypes.data,
                                    means.ctypes.data, variances.ctypes.data)
    if status == _core.LABEL_OUT_OF_RANGE and unchecked:
        read_labels(labels, m, "x", what, ngroups, "ngroups", dropna, per_group, data.index,
                    threads)  # names the label
    _check_status(status, k, n, k * per_group)
    if one_variable:
        means, variances = means[:, 0], variances[:, 0]
        if skipna:
            counts = counts[:, 0]
    if data.kind == "array":
        return GroupStats(counts, means, variances)
    pd = pandas()
    index = lab.index()
    if data.kind == "frame":
        counted = (pd.DataFrame(counts, index=index, columns=data.columns) if skipna
                   else pd.Series(counts, index=index))
        return GroupStats(counted,
                          pd.DataFrame(means, index=index, columns=data.columns),
                          pd.DataFrame(variances, index=index, columns=data.columns))
    return GroupStats(pd.Series(counts, index=index), pd.Series(means, index=index, name=data.name),
                      pd.Series(variances, index=index, name=data.name))


def _results(k, n, accurate, skipna, per_group, zeroed_counts):
    """The counts (K x N with skipna, else K), means and variances (K x N,
    float64 in the accurate mode), in F order, from the pool of memory."""
    dtype = np.dtype(np.float64) if accurate else _FLOAT32
    shape = (k, n) if skipna else (k,)
    try:
        counts = np.ndarray(shape, _INT32, _pool.memory(4 * k * (n if skipna else 1),
                                                        zeroed=zeroed_counts), order="F")
        means = np.ndarray((k, n), dtype, _pool.memory(k * n * dtype.itemsize, zeroed=False),
                           order="F")
        variances = np.ndarray((k, n), dtype, _pool.memory(k * n * dtype.itemsize, zeroed=False),
                               order="F")
    except MemoryError as e:
        raise results_memory_error(k, n, k * per_group) from e
    return counts, means, variances


def _is_sparse(x):
    sparse = sys.modules.get("scipy.sparse")
    return sparse is not None and type(x) is not _ndarray and sparse.issparse(x)


def _is_anndata(x):
    return type(x).__name__ == "AnnData" and type(x).__module__.startswith("anndata")


def _anndata_group_stats(adata, labels, ngroups, threads, accurate, skipna, dropna, layer):
    """An AnnData object: cells are items, genes variables; labels an obs
    column's name or labels; DataFrames out, indexed by group, with the
    genes as columns."""
    import pandas as pd
    if layer is None:
        x = adata.X
    elif layer in adata.layers:
        x = adata.layers[layer]
    else:
        raise KeyError(f"layer={layer!r} is not among the AnnData's layers "
                       f"{sorted(adata.layers.keys())}")
    name = None
    if isinstance(labels, str):
        if labels not in adata.obs.columns:
            raise KeyError(f"labels={labels!r} is not a column of the AnnData's obs "
                           f"{list(adata.obs.columns)}")
        name, labels = labels, adata.obs[labels]
    if isinstance(labels, pd.Series):
        labels = labels.array  # the cells' order is the AnnData's
        if not isinstance(labels, pd.Categorical):
            labels = pd.Categorical(labels)
    result = group_stats(x, labels, ngroups, threads=threads, accurate=accurate, skipna=skipna,
                         dropna=dropna)
    lab = labels if isinstance(labels, pd.Categorical) else None
    if lab is not None:
        index = pd.CategoricalIndex(lab.categories, categories=lab.categories,
                                    ordered=bool(lab.ordered), name=name)
    else:
        index = pd.RangeIndex(1, len(result.counts) + 1, name=name)
    counts = np.asarray(result.counts)
    frame = lambda a: pd.DataFrame(np.asarray(a), index=index, columns=adata.var_names)  # noqa: E731
    return GroupStats(frame(counts) if counts.ndim == 2 else pd.Series(counts, index=index),
                      frame(result.means), frame(result.variances))


def _sparse_group_stats(x, labels, ngroups, threads, accurate, skipna, dropna, read=None):
    """A scipy.sparse matrix or array of items x variables, from its stored
    entries: CSC and CSR as they are, other formats converted to CSC (a copy
    of the stored entries). `read`: labels already read, (int32 values, k)."""
    threads = positive(threads, "threads")
    accurate, skipna = bool(accurate), bool(skipna)
    if x.ndim != 2:
        raise ValueError(f"x must be 2-D (items x variables), not of shape {x.shape}")
    if x.format not in ("csc", "csr"):
        x = x.tocsc()
    m, n = x.shape
    check_size(m, "x", "items (rows)")
    check_size(n, "x", "variables (columns)")
    data, indices = _stored_entries(x, "x")
    indptr = np.require(x.indptr, indices.dtype, ["C_CONTIGUOUS", "ALIGNED"])
    if indptr.shape != ((m if x.format == "csr" else n) + 1,):
        raise ValueError(f"x is a scipy.sparse {x.format} matrix of shape {x.shape} with "
                         f"{indptr.size} index pointers: it is malformed")
    index = indices.dtype.type
    itemsize = 8 if accurate else 4
    per_group = 4 * (n if skipna else 1) + 2 * n * itemsize
    if read is None:
        lab = read_labels(labels, m, "x", "rows (items)", ngroups, "ngroups", dropna, per_group,
                          None, threads)
        values, k = lab.values, lab.groups
    else:
        values, k = read
    counts, means, variances = _results(k, n, accurate, skipna, per_group, zeroed_counts=True)
    lib = _library()
    status = lib.core().group_stats_sparse(
        lib.group_mh_address, x.format == "csr", m, n, indptr.ctypes.data, indices.ctypes.data,
        _core.INT32 if index is np.int32 else _core.INT64, data.size, data.ctypes.data,
        _core.FLOAT32 if data.dtype == _FLOAT32 else _core.FLOAT64, values.ctypes.data, k,
        accurate, skipna, threads, counts.ctypes.data, means.ctypes.data, variances.ctypes.data)
    _check_sparse_status(status, x, k, n, k * per_group)
    return GroupStats(counts, means, variances)


def _stored_entries(x, name):
    """The stored values (float32 or float64) and their indices (int32 or
    int64, as the index pointers) of a CSC or CSR matrix, or of a 1-D
    sparse array, as the core reads them: data and indices of one length."""
    data = x.data
    if data.dtype.kind not in "biuf":
        raise TypeError(f"{name} is a scipy.sparse {x.format} matrix of {data.dtype}: it must hold "
                        f"real numbers (float32, float64, integers or booleans)")
    if data.dtype not in (_FLOAT32, np.float64):
        data = data.astype(np.float64)
    data = np.require(data, None, ["C_CONTIGUOUS", "ALIGNED"])
    indices = x.indices if x.ndim == 2 else x.coords[0]
    pointers = x.indptr if x.ndim == 2 else indices
    index = np.int32 if pointers.dtype == _INT32 and indices.dtype == _INT32 else np.int64
    indices = np.require(indices, index, ["C_CONTIGUOUS", "ALIGNED"])
    if indices.ndim != 1 or indices.size != data.size:
        raise ValueError(f"{name} is a scipy.sparse {x.format} matrix with {indices.size} indices "
                         f"and {data.size} values: it is malformed")
    return data, indices


def _check_sparse_status(status, x, k, n, nbytes):
    if status == _core.SPARSE_MALFORMED:
        raise ValueError(f"x is a malformed scipy.sparse {x.format} matrix of shape {x.shape}: its "
                         f"index pointers must start at 0, never fall and end within its "
                         f"{x.data.size} stored values, and its indices lie within the shape "
                         f"(x.check_format() names the fault)")
    _check_status(status, k, n, nbytes)


def _readable(a):
    """a as the core reads it: (array, type code, strides in elements).
    float32, float64, int32 and int64 as they lie; others converted."""
    kind = _core.DATA_TYPES.get(a.dtype)
    if kind is None or not a.flags.aligned:
        small = a.dtype.itemsize <= 2 or a.dtype.kind == "b"
        a = np.asarray(a, _FLOAT32 if small and a.dtype.kind != "f" or a.dtype == np.float16
                       else np.float64)
        a = np.require(a, None, ["ALIGNED"])
        kind = _core.DATA_TYPES[a.dtype]
    strides = _core.element_strides(a)
    if strides is None:
        a = np.array(a, order="F")
        strides = _core.element_strides(a)
    return a, kind, strides


def _check_status(status, k, n, nbytes):
    if status == _core.NO_MEMORY:
        raise MemoryError(f"the scratch memory for {k} groups x {n} variables could not be "
                          f"had (results of {_size(nbytes)})")
    if status != _core.OK:
        raise RuntimeError(f"the tavrik host core refused the call (status {status})")


def labelled_sums(values, labels, nlabels=None, *, threads=1, accurate=False, skipna=False,
                  dropna=False):
    """Per-label totals of one variable.

    values   one number per item (1-D): a numpy array, anything numpy reads
             as one, a pandas Series, or a scipy.sparse matrix of one column
             (items x 1) or 1-D sparse array, read by its stored entries
             (the dense vector's totals, bit for bit).
    labels   one label per item, 1..nlabels, read as group_stats reads them
             (whole-number floats, nullable integers, a Categorical).
    nlabels  the length of the result; by default the largest label (the
             number of categories for a Categorical).
    threads  up to this many threads: with many items and many labels the
             items are split by ranges of labels; the totals are bit for bit
             those of threads=1.
    accurate False: float32 totals, bit for bit nullsum's sums in item
             order. True: float64, each label's count times its accurate
             mean (0 for a label without items).
    skipna   leave out NaN values (pandas' groupby().sum() does); by default
             a NaN makes its label's total NaN.
    dropna   leave out the items whose label is missing; by default a
             missing label is a ValueError.

    Returns an array whose element g-1 is the total of the values labelled
    g; a Series indexed by label for a Series.
    """
    threads = positive(threads, "threads")
    accurate, skipna = bool(accurate), bool(skipna)
    if _is_sparse(values):
        return _sparse_labelled_sums(values, labels, nlabels, accurate, skipna, dropna, threads)
    data = read_data(values, "values")
    v = data.array
    if v.ndim != 1:
        raise ValueError(f"values must be 1-D (one variable), not of shape {v.shape}")
    m = v.shape[0]
    lab = read_labels(labels, m, "values", "items", nlabels, "nlabels", dropna,
                      8 if accurate else 4, data.index, threads)
    k = lab.groups
    v, kind, (stride,) = _readable(v)
    try:
        sums = np.empty(k, np.float64 if accurate else _FLOAT32)
    except MemoryError as e:
        raise results_memory_error(k, 1, 4 * k) from e
    lib = _library()
    status = lib.core().labelled_sums(lib.nullsum_address, lib.group_mh_address, v.ctypes.data,
                                      kind, m, stride, lab.values.ctypes.data, k, accurate,
                                      skipna, threads, sums.ctypes.data)
    _check_status(status, k, 1, sums.nbytes)
    if data.kind == "series":
        return pandas().Series(sums, index=lab.index(), name=data.name)
    return sums


def _sparse_labelled_sums(values, labels, nlabels, accurate, skipna, dropna, threads):
    """One sparse variable: a 1-D scipy.sparse array, or a matrix of one
    column (items x 1), from its stored entries."""
    x = values
    if x.ndim == 1:
        x = x.tocoo()
    elif x.shape[1] == 1:
        x = x.tocsc()
    else:
        raise ValueError(f"values must be one variable: a scipy.sparse matrix of one column "
                         f"(items x 1) or a 1-D sparse array, not of shape {x.shape}")
    m = x.shape[0]
    check_size(m, "values", "items")
    data, indices = _stored_entries(x, "values")
    if x.ndim == 2 and (x.indptr.size != 2 or x.indptr[0] != 0 or x.indptr[1] != data.size):
        raise ValueError(f"values is a malformed scipy.sparse {x.format} matrix: its index "
                         f"pointers {x.indptr.tolist()} do not cover its {data.size} stored values")
    lab = read_labels(labels, m, "values", "items", nlabels, "nlabels", dropna,
                      8 if accurate else 4, None, threads)
    k = lab.groups
    sums = np.empty(k, np.float64 if accurate else _FLOAT32)
    lib = _library()
    status = lib.core().labelled_sums_sparse(
        lib.nullsum_address, m, data.size, indices.ctypes.data,
        _core.INT32 if indices.dtype == _INT32 else _core.INT64, data.ctypes.data,
        _core.FLOAT32 if data.dtype == _FLOAT32 else _core.FLOAT64, lab.values.ctypes.data, k,
        accurate, skipna, sums.ctypes.data)
    _check_sparse_status(status, x, k, 1, sums.nbytes)
    return sums
