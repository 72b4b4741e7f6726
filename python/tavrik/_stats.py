"""The package's calls: their arguments read, one call of the host core
each, and its results given as arrays, Series or DataFrames."""

import collections
import sys

import numpy as np

from . import _backed, _call
from ._inputs import pandas, read_data, read_labels, threads_asked
from ._library import _library

GroupStats = collections.namedtuple("GroupStats", ["counts", "means", "variances"])
GroupStats.__doc__ = """Group sizes, and every variable's group means and sample variances:
the named tuple ``(counts, means, variances)`` that `group_stats` returns."""

_ndarray = np.ndarray
_tuple_new = tuple.__new__


def group_stats(x, labels, ngroups=None, *, threads=1, accurate=False, skipna=False,
                dropna=False, layer=None, block_bytes=None):
    """Group sizes, and every variable's group means and sample variances.

    Parameters
    ----------
    x : array_like, DataFrame, Series, scipy.sparse matrix or AnnData
        Items x variables (rows are items, like a data frame); a 1-D array
        is one variable. float32, float64, int32 and int64 are read as they
        lie, in any order (other types are converted first), a DataFrame's
        columns each as it lies; float32 in column-major (Fortran) order
        goes to the library without a copy. A scipy.sparse matrix or array
        is read by its stored entries, the default mode bit for bit its
        ``toarray()``'s. An AnnData object's cells are the items and its
        genes the variables. A masked array with masked values is refused:
        fill them or leave those items out first. A matrix in a file (an
        AnnData opened with ``backed="r"``, an h5py dataset of items x
        variables, or an h5py group of a sparse matrix as anndata writes CSR
        and CSC or as 10x writes features x cells) is read a block at a
        time, never whole: rows for CSR and dense, columns for CSC. The
        default mode's results are then bit for bit those of the matrix in
        memory; by rows, the accurate mode's moments are merged a value at a
        time (within double precision's reach, not the in-memory bits).
    labels : array_like, Categorical, Series or str
        One label per item: the 1-based group number 1..ngroups, as
        integers, whole-number floats or pandas nullable integers; or a
        pandas Categorical (or categorical Series), whose categories are the
        groups, in order. NaN, None, ``pd.NA``, a masked label and a missing
        category are missing labels. For an AnnData ``x``, also the name of
        an ``obs`` column. A labels Series must have ``x``'s index.
    ngroups : int, optional
        The number of groups K; by default the largest label (the number of
        categories for a Categorical). An inferred K larger than the number
        of items whose results would need more than 64 MiB is refused, as a
        stray label, unless given here.
    threads : int, default 1
        Up to this many threads, any number from 1: the host core uses no
        more than the machine has and the work offers, splitting the
        variables or, with few variables, many items and many groups, the
        items. Results are bit for bit those of ``threads=1``.
    accurate : bool, default False
        False: results in single precision, bit for bit the routine's.
        True: float64 results, each block's means and sums of squared
        deviations in double, combined in a fixed tree; they depend only on
        the data, never on ``threads``.
    skipna : bool, default False
        False (so that results are the routine's): a NaN value makes its
        group's mean and variance NaN. True, as pandas' ``groupby().mean()``
        and ``var()`` do: a NaN value is left out of its variable only, and
        counts are per group and variable.
    dropna : bool, default False
        Leave out the items whose label is missing, as pandas ``groupby``
        does; by default a missing label is an error naming its position.
    layer : str, optional
        For an AnnData ``x``: the layer to read instead of ``x.X``.
    block_bytes : int, optional
        For a matrix in a file: the most each block reads, 8 MiB by
        default. Two blocks are held at once, one summed while the next is
        read (with ``threads`` of 2 or more).

    Returns
    -------
    GroupStats
        ``(counts, means, variances)``. ``counts`` has K int32 elements
        (K x N with ``skipna``); ``means`` and ``variances`` (float32, or
        float64 when accurate) have shape (K, N) for N variables, or (K,)
        when ``x`` is 1-D: ``means[g-1, j]`` is the mean of variable j over
        group g. The variance has denominator count - 1 and is NaN for a
        group of fewer than two items; a group with no items has a NaN mean.
        For a DataFrame or AnnData ``x``, ``means`` and ``variances`` are
        DataFrames indexed by group (1..K, or the categories) with ``x``'s
        columns (``var_names``) and ``counts`` a Series on that index (a
        DataFrame with ``skipna``); for a Series ``x``, all three are Series.

    Raises
    ------
    ValueError
        For labels, sizes or sparse structures the host core refuses; the
        message names the first faulty label and its position.
    TypeError
        For arguments of the wrong type (string labels, a masked ``x`` with
        masked values, ``labels=None``).
    MemoryError
        When the results or the core's working memory cannot be had.
    LibraryNotFoundError
        When the library or its host core cannot be found or loaded.

    See Also
    --------
    group_summary : several statistics per group, of one or more keys.
    labelled_sums : per-label totals of one variable.

    Examples
    --------
    >>> import numpy as np, tavrik
    >>> x = np.array([[1, 10], [2, 20], [3, 30], [4, 40]], np.float32)
    >>> counts, means, variances = tavrik.group_stats(x, [1, 2, 1, 2])
    >>> counts
    array([2, 2], dtype=int32)
    >>> means
    array([[ 2., 20.],
           [ 3., 30.]], dtype=float32)
    >>> variances
    array([[  2., 200.],
           [  2., 200.]], dtype=float32)

    A Categorical names the groups, a DataFrame the variables:

    >>> import pandas as pd
    >>> frame = pd.DataFrame({"a": [1.0, 2.0, 3.0, 5.0]})
    >>> tavrik.group_stats(frame, pd.Categorical(["lo", "hi", "lo", "hi"])).means
          a
    hi  3.5
    lo  2.0

    Labels are 1-based:

    >>> tavrik.group_stats(x, [0, 1, 0, 1])
    Traceback (most recent call last):
    ...
    ValueError: labels[0] = 0 is not a group number (1..2147483647); labels are 1-based: add 1 to 0-based labels
    """
    if type(x) is not _ndarray or x.dtype.kind not in "biuf":
        if _is_anndata(x):
            return _anndata_group_stats(x, labels, ngroups, threads, accurate, skipna, dropna,
                                        layer, block_bytes)
        if layer is None and _backed.on_disk(x):
            return _file_group_stats(x, labels, ngroups, threads, accurate, skipna, dropna,
                                     block_bytes)
        if layer is None and _is_sparse(x):
            return _sparse_group_stats(x, labels, ngroups, threads, accurate, skipna, dropna)
        data = read_data(x, "x")
        a = data.array
    else:
        data, a = None, x
    if layer is not None:
        raise TypeError("layer= is for an AnnData object's layers; x is a "
                        f"{type(x).__module__}.{type(x).__name__}")
    threads = threads_asked(threads)
    if a is None:
        m, what = len(data.index), "rows (items)"
    elif a.ndim == 2:
        m, what = a.shape[0], "rows (items)"
    elif a.ndim == 1:
        m, what = a.shape[0], "items"
        a = a[:, None]
    else:
        raise ValueError(f"x must be 1-D (one variable) or 2-D (items x variables), "
                         f"not {a.ndim}-D of shape {a.shape}")
    lab = read_labels(labels, m, "x", what, ngroups, "ngroups",
                      None if data is None else data.index)
    lib = _library()
    core = lib.core()
    # held: what the descriptors point into, alive until the call returns.
    if a is None:
        descriptor, held = _call.columns(core, data.parts, m)
    else:
        descriptor, held = _call.dense(core, a)
    labels_descriptor, held_labels = _call.labels(core, lab, m)
    counts, means, variances = _call.group_stats(
        lib, core, descriptor, labels_descriptor,
        (bool(accurate), bool(skipna), bool(dropna), 0, threads))
    if what == "items":
        means, variances = means[:, 0], variances[:, 0]
        if skipna:
            counts = counts[:, 0]
    if data is None or data.kind == "array":
        return _tuple_new(GroupStats, (counts, means, variances))
    pd = pandas()
    index = lab.index(means.shape[0])
    if data.kind == "frame":
        counted = (pd.DataFrame(counts, index=index, columns=data.columns) if skipna
                   else pd.Series(counts, index=index))
        return GroupStats(counted,
                          pd.DataFrame(means, index=index, columns=data.columns),
                          pd.DataFrame(variances, index=index, columns=data.columns))
    return GroupStats(pd.Series(counts, index=index), pd.Series(means, index=index, name=data.name),
                      pd.Series(variances, index=index, name=data.name))


def _is_sparse(x):
    sparse = sys.modules.get("scipy.sparse")
    return sparse is not None and sparse.issparse(x)


def _is_anndata(x):
    return type(x).__name__ == "AnnData" and type(x).__module__.startswith("anndata")


def _anndata_group_stats(adata, labels, ngroups, threads, accurate, skipna, dropna, layer,
                         block_bytes):
    """An AnnData object: cells are items, genes variables; labels an obs
    column's name or labels; DataFrames out, indexed by group, with the
    genes as columns."""
    import pandas as pd
    on_disk = _backed.anndata_matrix(adata, layer)
    if on_disk is not None:
        x = on_disk
    elif layer is None:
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
                         dropna=dropna, block_bytes=block_bytes)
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


def _sparse_group_stats(x, labels, ngroups, threads, accurate, skipna, dropna):
    """A scipy.sparse matrix or array of items x variables, from its stored
    entries."""
    threads = threads_asked(threads)
    if x.ndim != 2:
        raise ValueError(f"x must be 2-D (items x variables), not of shape {x.shape}")
    m = x.shape[0]
    lab = read_labels(labels, m, "x", "rows (items)", ngroups, "ngroups")
    lib = _library()
    core = lib.core()
    descriptor, held = _call.sparse(core, x, "x")
    labels_descriptor, held_labels = _call.labels(core, lab, m)
    return GroupStats(*_call.group_stats(lib, core, descriptor, labels_descriptor, (
        bool(accurate), bool(skipna), bool(dropna), 0, threads)))


def _file_group_stats(x, labels, ngroups, threads, accurate, skipna, dropna, block_bytes):
    """A matrix in a file, read a block at a time."""
    threads = threads_asked(threads)
    block_bytes = _backed.block_bytes_asked(block_bytes)
    fm = _backed.file_matrix(x)
    m = fm.shape[0]
    lab = read_labels(labels, m, "x", "rows (items)", ngroups, "ngroups")
    lib = _library()
    core = lib.core()
    labels_descriptor, held_labels = _call.labels(core, lab, m)
    options = (bool(accurate), bool(skipna), bool(dropna), 0, threads)
    return GroupStats(*_backed.stream(lib, core, fm, labels_descriptor, options, block_bytes,
                                      _call.stats_arrays, options[0], options[1]))


def labelled_sums(values, labels, nlabels=None, *, threads=1, accurate=False, skipna=False,
                  dropna=False):
    """Per-label totals of one variable.

    Parameters
    ----------
    values : array_like, Series or scipy.sparse matrix
        One number per item (1-D): a numpy array, anything numpy reads as
        one, a pandas Series, or a scipy.sparse matrix of one column (items
        x 1) or 1-D sparse array, read by its stored entries (the dense
        vector's totals, bit for bit).
    labels : array_like, Categorical or Series
        One label per item, 1..nlabels, read as `group_stats` reads them
        (whole-number floats, nullable integers, a Categorical).
    nlabels : int, optional
        The length of the result; by default the largest label (the number
        of categories for a Categorical).
    threads : int, default 1
        Up to this many threads, any number from 1: with many items and many
        labels the items are split by ranges of labels; the totals are bit
        for bit those of ``threads=1``.
    accurate : bool, default False
        False: float32 totals, bit for bit nullsum's sums in item order.
        True: float64, each label's count times its accurate mean (0 for a
        label without items).
    skipna : bool, default False
        Leave out NaN values (as pandas' ``groupby().sum()`` does); by
        default a NaN makes its label's total NaN.
    dropna : bool, default False
        Leave out the items whose label is missing; by default a missing
        label is an error.

    Returns
    -------
    numpy.ndarray or Series
        Element g-1 is the total of the values labelled g; a Series indexed
        by label for a Series ``values``.

    Raises
    ------
    ValueError
        For values that are not one variable, or labels the host core
        refuses (the message names the first).
    TypeError
        For arguments of the wrong type.

    Examples
    --------
    >>> import numpy as np, tavrik
    >>> tavrik.labelled_sums(np.array([1.5, 2, 4], np.float32), [2, 1, 2])
    array([2. , 5.5], dtype=float32)
    >>> tenths = np.full(1_000_000, 0.1, np.float32)
    >>> ones = np.ones(1_000_000, np.int32)
    >>> float(tavrik.labelled_sums(tenths, ones)[0])                  # single precision, in order
    100958.34375
    >>> float(tavrik.labelled_sums(tenths, ones, accurate=True)[0])  # float32's 0.1, a million times
    100000.00149011612
    """
    threads = threads_asked(threads)
    data = None
    if _is_sparse(values):
        x = values
        if x.ndim == 2 and x.shape[1] == 1:
            x = x.tocsc()  # the core sums one variable stored by variable
        elif x.ndim != 1:
            raise ValueError(f"values must be one variable: a scipy.sparse matrix of one column "
                             f"(items x 1) or a 1-D sparse array, not of shape {x.shape}")
        m = x.shape[0]
    else:
        data = read_data(values, "values")
        v = data.array
        if v is None or v.ndim != 1:
            raise ValueError(f"values must be 1-D (one variable), not of shape "
                             f"{np.shape(values)}")
        m = v.shape[0]
    lab = read_labels(labels, m, "values", "items", nlabels, "nlabels",
                      None if data is None else data.index)
    lib = _library()
    core = lib.core()
    if data is None:
        descriptor, held = _call.sparse(core, x, "values")
    else:
        descriptor, held = _call.dense(core, v[:, None])
    labels_descriptor, held_labels = _call.labels(core, lab, m)
    sums = _call.labelled_sums(lib, core, descriptor, labels_descriptor,
                               (bool(accurate), bool(skipna), bool(dropna), 0, threads))
    if data is not None and data.kind == "series":
        return pandas().Series(sums, index=lab.index(sums.shape[0]), name=data.name)
    return sums
