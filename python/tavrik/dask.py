"""group_stats on a Dask array: each chunk computed by the library where it
lies, only the small per-group results travelling.

    import dask.array as da, tavrik.dask
    x = da.from_zarr(...)                      # items x variables
    counts, means, variances = tavrik.dask.group_stats(x, labels, 4)
    means, variances = dask.compute(means, variances)

The default mode splits the variables: x is rechunked so that every chunk
holds all items of some variables, and each chunk is one in-memory call, so
the results are bit for bit those of tavrik.group_stats(x, labels). Accurate
mode splits the items as well: each Dask chunk gives the partial results of
the accurate mode's chunks of items (whose size Dask's item chunks are
rechunked to a multiple of), and these are combined per chunk of variables
in the same fixed tree, so the results are bit for bit those of
tavrik.group_stats(x, labels, accurate=True).

A Dask array of scipy.sparse chunks (as da.from_array(x, asarray=False) or
map_blocks(scipy.sparse.csr_matrix) make) is rechunked the same way in both
modes, every chunk holding all items of some variables, and each chunk is
one in-memory call on its stored entries: the results are bit for bit those
of tavrik.group_stats on the whole sparse matrix, in either mode.

An h5ad file's path is read by the tasks themselves (see group_stats).

tavrik.dask.group_summary does the same for group summaries: every chunk
holds all items of some variables, so every statistic, medians too, is bit
for bit tavrik.group_summary's; the keys are combined when called.

The labels are read and checked once, when called, by the host core as the
in-memory call reads them; their counts come from it too.

Needs Dask; the workers need the tavrik package and the library (found as
tavrik.load finds it, or named by library=).
"""

import ctypes
import os

import dask
import dask.array as da
import numpy as np

from . import _backed, _call, _stats, _summary
from ._inputs import read_labels
from ._library import _library, load
from ._stats import GroupStats


def group_stats(x, labels, ngroups=None, *, accurate=False, dropna=False, library=None,
                layer=None, block_bytes=None):
    """Counts, and lazy group means and variances, of a Dask array.

    Parameters
    ----------
    x : dask.array.Array or array_like
        Items x variables, or 1-D for one variable, dense or of
        scipy.sparse chunks; its shape must be known. A numpy array is
        wrapped. A Dask DataFrame is refused: pass
        ``x.to_dask_array(lengths=True)``.
        Or the path of an h5ad file: its ``X`` (or ``layer``), CSR, CSC
        or dense, is read by the tasks themselves, each opening the file
        and reading only its own columns (CSC) or rows, a block at a time,
        so that no worker holds the matrix. By columns the results are bit
        for bit `tavrik.group_stats`'s on the matrix in memory, in either
        mode; by rows each task gives its rows' accurate-mode moments,
        merged in the accurate mode's fixed tree: float64 results within
        the accurate mode's bounds, whatever ``accurate`` says.
    labels : array_like
        One label per item, as for `tavrik.group_stats` (a Dask array of
        labels is computed here). Checked here, when called.
    ngroups : int, optional
        As for `tavrik.group_stats`.
    accurate : bool, default False
        As for `tavrik.group_stats`: the items are split too, in whole
        chunks of the accurate mode's, whose partial results are combined in
        the in-memory call's fixed tree.
    dropna : bool, default False
        As for `tavrik.group_stats`.
    library : str, optional
        The path of the library to load on each worker before its first
        chunk, for workers that do not find it by themselves.
    layer : str, optional
        For an h5ad path: the layer to read instead of ``X``.
    block_bytes : int, optional
        For an h5ad path: the most each task reads, 256 MiB by default.

    Returns
    -------
    GroupStats
        ``counts`` a numpy array, computed here from the labels; ``means``
        and ``variances`` Dask arrays of shape (K, N), or (K,) for 1-D
        ``x``, float32 (float64 when accurate), bit for bit those of
        `tavrik.group_stats` on the whole array.

    Raises
    ------
    ValueError
        For an ``x`` that is not 1-D or 2-D, of unknown chunk sizes, or
        labels the host core refuses.
    TypeError
        For a Dask DataFrame, or an ``x`` that does not hold numbers.

    Examples
    --------
    >>> import dask.array as da, numpy as np, tavrik, tavrik.dask
    >>> x = da.from_array(np.arange(12, dtype=np.float32).reshape(6, 2), chunks=(3, 1))
    >>> counts, means, variances = tavrik.dask.group_stats(x, [1, 2, 1, 2, 1, 2])
    >>> counts
    array([3, 3], dtype=int32)
    >>> means.compute()
    array([[4., 5.],
           [6., 7.]], dtype=float32)
    """
    if isinstance(x, (str, os.PathLike)):
        return _file_group_stats(os.fspath(x), labels, ngroups, layer, bool(accurate),
                                 bool(dropna), block_bytes, library)
    if layer is not None:
        raise TypeError("layer= is for an h5ad file's layers: x is no path")
    if not isinstance(x, da.Array):
        if hasattr(x, "to_dask_array"):
            # A Dask DataFrame or Series: its partitions' lengths are unknown.
            raise TypeError(f"x is a Dask {type(x).__name__}: pass "
                            f"x.to_dask_array(lengths=True), which knows its chunks' sizes")
        x = da.asarray(x)
    if x.ndim not in (1, 2):
        raise ValueError(f"x must be 1-D (one variable) or 2-D (items x variables), "
                         f"not {x.ndim}-D of shape {x.shape}")
    if any(np.isnan(s) for s in x.shape):
        raise ValueError(f"x has unknown chunk sizes (shape {x.shape}): call "
                         f"x.compute_chunk_sizes() first")
    if x.dtype.kind not in "biuf":
        raise TypeError(f"x must hold numbers, not {x.dtype}")
    sparse = _stats._is_sparse(getattr(x, "_meta", None))
    if sparse and x.ndim != 2:
        raise ValueError(f"x of scipy.sparse chunks must be 2-D (items x variables), "
                         f"not of shape {x.shape}")
    one_variable = x.ndim == 1
    if one_variable:
        x = x[:, None]
    m, n = x.shape
    if isinstance(labels, da.Array):
        labels = labels.compute()
    checked, k, counts = _read_labels(x.shape, labels, ngroups, bool(accurate), bool(dropna),
                                      "items" if one_variable else "rows (items)")
    if sparse:
        x = x.rechunk({0: -1})  # every chunk holds whole variables
        labels_d = da.from_array(checked, chunks=-1)
        dtype = np.float64 if accurate else np.float32
        both = da.blockwise(_sparse_chunk, "tgj", x, "ij", labels_d, "i", k=k,
                            accurate=bool(accurate), library=library, new_axes={"t": 2, "g": k},
                            concatenate=True, dtype=dtype, meta=np.empty((0, 0, 0), dtype))
    elif accurate:
        both = _accurate_graph(x, checked, k, library)
    else:
        x = x.rechunk({0: -1})  # every chunk holds whole variables
        labels_d = da.from_array(checked, chunks=-1)  # one copy, sent once per worker
        both = da.blockwise(_default_chunk, "tgj", x, "ij", labels_d, "i", k=k, library=library,
                            new_axes={"t": 2, "g": k}, concatenate=True, dtype=np.float32,
                            meta=np.empty((0, 0, 0), np.float32))
    means, variances = both[0], both[1]
    if one_variable:
        means, variances = means[:, 0], variances[:, 0]
    return GroupStats(counts, means, variances)


def group_summary(x, by, *, stats=("count", "mean", "var"), threshold=0, min_items=0,
                  accurate=False, skipna=False, dropna=False, library=None):
    """`tavrik.group_summary` on a Dask array, dense or of scipy.sparse chunks.

    ``x`` is rechunked so that every chunk holds all items of some
    variables, and each chunk is one in-memory call, so every statistic
    (medians too) is bit for bit the in-memory call's.

    Parameters
    ----------
    x : dask.array.Array or array_like
        Items x variables, of known chunk sizes.
    by : key or list of keys
        Labels, Series or Categoricals, one or a list, as for
        `tavrik.group_summary`; combined here, when called.
    stats, threshold, min_items, accurate, skipna, dropna
        As for `tavrik.group_summary`.
    library : str, optional
        The path of the library to load on each worker.

    Returns
    -------
    GroupSummary
        The groups' keys and counts, computed here, and each statistic as a
        Dask array of groups x variables.

    Raises
    ------
    ValueError
        For an ``x`` that is not 2-D of known chunk sizes, an unknown
        statistic, a negative ``min_items`` or keys the core refuses.

    Examples
    --------
    >>> import dask.array as da, numpy as np, tavrik.dask
    >>> x = da.from_array(np.array([[0, 1], [2, 3], [4, 5], [6, 7]], np.float32), chunks=(2, 1))
    >>> s = tavrik.dask.group_summary(x, ["a", "b", "a", "b"], stats=("sum", "median"))
    >>> s.statistics["median"].compute()
    array([[2., 3.],
           [4., 5.]])
    """
    stats = _summary._statistics(stats)
    if not isinstance(x, da.Array):
        x = da.asarray(x)
    if x.ndim != 2 or any(np.isnan(s) for s in x.shape):
        raise ValueError(f"x must be a 2-D Dask array (items x variables) of known chunk "
                         f"sizes, not of shape {x.shape}")
    if min_items < 0:
        raise ValueError(f"min_items must be at least 0, not {min_items}")
    m = x.shape[0]
    keys = _summary._keys(by, None, m, "data")
    core = _library().core()
    labels, combination = _summary.combined_labels(core, keys, dropna)
    k = combination.shape[0]
    table, keep = _summary.groups_table(keys, labels, combination, min_items)
    x = x.rechunk({0: -1})  # every chunk holds whole variables
    labels_d = da.from_array(labels, chunks=-1)
    sparse = _stats._is_sparse(getattr(x, "_meta", None))
    every = da.blockwise(_summary_chunk, "tgj", x, "ij", labels_d, "i", k=k, stats=stats,
                         threshold=threshold, accurate=bool(accurate), skipna=bool(skipna),
                         sparse=sparse, library=library, new_axes={"t": len(stats), "g": k},
                         concatenate=True, dtype=np.float64, meta=np.empty((0, 0, 0), np.float64))
    out = {}
    for t, s in enumerate(stats):
        a = every[t][keep]
        if s == "count" and not skipna:
            a = a[:, 0]  # every variable's counts are the groups'
        if s in ("count", "detected"):
            a = a.astype(np.int32)
        elif s in ("mean", "var") and not accurate:
            a = a.astype(np.float32)
        out[s] = a
    return _summary.GroupSummary(table, out)


def _summary_chunk(block, labels, k, stats, threshold, accurate, skipna, sparse, library):
    lib, core = _prepare(library)
    if sparse:
        descriptor, held = _call.sparse(core, block, "x")
    else:
        descriptor, held = _call.dense(core, block)
    labels, held_labels = _call.checked_labels(core, labels, k)
    arrays = _call.group_summary(lib, core, descriptor, labels, (accurate, skipna, False, *_CHECKED),
                                 _summary.statistic_codes(core, stats), threshold)
    n = block.shape[1]
    return np.stack([np.broadcast_to(arrays[s].reshape(k, -1), (k, n)).astype(np.float64)
                     for s in stats])


def _read_labels(shape, labels, ngroups, accurate, dropna, what):
    """The labels read and checked by the core as the in-memory call on data
    of this shape reads them (int32, 0 for an item left out), the number of
    groups, and their counts."""
    m, n = shape
    lab = read_labels(labels, m, "x", what, ngroups, "ngroups")
    lib = _library()
    core = lib.core()
    # The data's shape, which the labels' rules take, as a matrix that reads
    # no memory: every element is one zero.
    zero = np.zeros(1, np.float32)
    shape = (core.DENSE, core.FLOAT32, m, n, zero.ctypes.data, 0, 0, 0, 0, 0, 0, 0, 0)
    descriptor, held = _call.labels(core, lab, m)
    call = _call.call(lib, shape, descriptor, (accurate, False, dropna, 0, 1))
    checked = np.empty(m, np.int32)
    k = ctypes.c_int32()
    error = _call.Error()
    if core.read_labels(ctypes.addressof(call), checked.ctypes.data, ctypes.addressof(k),
                        ctypes.addressof(error)) != core.OK:
        raise core.error(error)
    k = k.value
    # Counts alone: group statistics of no variables.
    none = (core.DENSE, core.FLOAT32, m, 0, zero.ctypes.data, 0, 0, 0, 0, 0, 0, 0, 0)
    counts, _, _ = _call.group_stats(lib, core, none, _call.checked_labels(core, checked, k)[0],
                                     (False, False, False, 1, 1))
    return checked, k, counts


def _accurate_graph(x, checked, k, library):
    size = _library().core().accurate_chunk_items(k)
    # Item chunks a whole number of the accurate mode's chunks long, so that
    # every chunk of the in-memory call lies in one Dask chunk.
    rows = size * max(1, x.chunks[0][0] // size)
    x = x.rechunk({0: rows})
    labels_d = da.from_array(checked, chunks=(x.chunks[0],))
    # Per Dask chunk: (its accurate chunks, counts/means/M2, variables, groups).
    parts = da.blockwise(_partials_chunk, "itjg", x, "ij", labels_d, "i", k=k, library=library,
                         new_axes={"t": 3, "g": k}, adjust_chunks={"i": lambda c: -(-c // size)},
                         dtype=np.float64, meta=np.empty((0, 0, 0, 0), np.float64))
    return da.blockwise(_combine_chunk, "sgj", parts.rechunk({0: -1}), "itjg", k=k,
                        new_axes={"s": 2}, concatenate=True, dtype=np.float64,
                        meta=np.empty((0, 0, 0), np.float64))


#: The most each task of a file's graph reads, by default.
FILE_TASK_BYTES = 256 * 2**20


def _file_group_stats(path, labels, ngroups, layer, accurate, dropna, task_bytes, library):
    """An h5ad file's X (or layer) as a graph of tasks that each open the
    file and read their own rows or columns, a block at a time."""
    import h5py
    task_bytes = FILE_TASK_BYTES if task_bytes is None else _backed.block_bytes_asked(task_bytes)
    with h5py.File(path, "r") as f:
        if layer is not None and ("layers" not in f or layer not in f["layers"]):
            raise KeyError(f"layer={layer!r} is not among the file's layers "
                           f"{sorted(f['layers'].keys()) if 'layers' in f else []}")
        node = f["X"] if layer is None else f["layers"][layer]
        fm = _backed.file_matrix(node)
        dataset = node.name
    if isinstance(labels, str):
        import anndata
        obs = anndata.read_h5ad(path, backed="r").obs
        if labels not in obs.columns:
            raise KeyError(f"labels={labels!r} is not a column of the file's obs {list(obs.columns)}")
        labels = obs[labels].array
    m, n = fm.shape
    checked, k, counts = _read_labels((m, n), labels, ngroups, accurate, dropna, "rows (items)")
    labels_d = dask.delayed(checked, pure=True)
    if fm.dense is not None:
        per_row = max(1, n * max(fm.dtype.itemsize, 4))
        rows = max(1, task_bytes // per_row)
        cuts = list(range(0, m, rows)) + [m]
    else:
        cuts = _backed._cuts(fm.pointers, 4 + fm.indices.dtype.itemsize + fm.dtype.itemsize,
                             task_bytes)
    if not fm.by_item:
        # Columns: each task the in-memory results of its variables.
        dtype = np.float64 if accurate else np.float32
        parts = [da.from_delayed(dask.delayed(_file_columns)(path, dataset, j0, j1, labels_d, k,
                                                            accurate, library),
                                 (2, k, j1 - j0), dtype)
                 for j0, j1 in zip(cuts[:-1], cuts[1:])]
        both = da.concatenate(parts, axis=2) if parts else da.zeros((2, k, 0), dtype)
    else:
        # Rows: each task its rows' accurate moments, merged in the
        # accurate mode's fixed tree.
        partials = [dask.delayed(_file_rows)(path, dataset, i0, i1, labels_d, k, library)
                    for i0, i1 in zip(cuts[:-1], cuts[1:])]
        both = da.from_delayed(dask.delayed(_file_combine)(partials, k, n), (2, k, n), np.float64)
    return GroupStats(counts, both[0], both[1])


def _file_node(path, dataset, start, stop):
    import h5py
    f = h5py.File(path, "r")
    # Checked whole when the graph was made: only the part's pointers now.
    return f, _backed.file_matrix(f[dataset], (start, stop))


def _file_columns(path, dataset, j0, j1, labels, k, accurate, library):
    lib, core = _prepare(library)
    f, fm = _file_node(path, dataset, j0, j1)
    with f:
        descriptor, held = _call.checked_labels(core, labels, k)
        _, means, variances = _backed.stream(lib, core, fm, descriptor,
                                             (accurate, False, False, *_CHECKED),
                                             _backed.BLOCK_BYTES, _call.stats_arrays, accurate,
                                             False)
    return np.stack([means, variances])


def _file_rows(path, dataset, i0, i1, labels, k, library):
    """Rows i0..i1-1's counts, means and sums of squared deviations, each
    K x N column-major: the accurate mode's partial results."""
    lib, core = _prepare(library)
    f, fm = _file_node(path, dataset, i0, i1)
    with f:
        descriptor, held = _call.checked_labels(core, labels[i0:i1], k)
        counts, means, variances = _backed.stream(lib, core, fm, descriptor,
                                                  (True, False, False, *_CHECKED),
                                                  _backed.BLOCK_BYTES, _call.stats_arrays, True,
                                                  False)
    n = fm.shape[1]
    count = np.broadcast_to(counts.astype(np.float64)[:, None], (k, n))
    squares = np.where(count > 1, variances * (count - 1), 0.0)
    return np.stack([count.T, np.where(count > 0, means, 0.0).T, squares.T])


def _file_combine(partials, k, n):
    parts = np.stack(partials) if partials else np.empty((0, 3, n, k))
    return _combine_chunk(parts, k)


def _prepare(library):
    if library is not None:
        load(library)
    lib = _library()
    return lib, lib.core()


# Chunks take the labels as checked when called: int32 in 0..k.
_CHECKED = (1, 1)


def _default_chunk(block, labels, k, library):
    lib, core = _prepare(library)
    descriptor, held = _call.dense(core, block)
    labels, held_labels = _call.checked_labels(core, labels, k)
    _, means, variances = _call.group_stats(lib, core, descriptor, labels,
                                            (False, False, False, *_CHECKED))
    return np.stack([means, variances])


def _sparse_chunk(block, labels, k, accurate, library):
    lib, core = _prepare(library)
    descriptor, held = _call.sparse(core, block, "x")
    labels, held_labels = _call.checked_labels(core, labels, k)
    _, means, variances = _call.group_stats(lib, core, descriptor, labels,
                                            (accurate, False, False, *_CHECKED))
    return np.stack([means, variances])


def _partials_chunk(block, labels, k, library):
    lib, core = _prepare(library)
    m, n = block.shape
    size = core.accurate_chunk_items(k)
    descriptor, held = _call.dense(core, block)
    labels, held_labels = _call.checked_labels(core, labels, k)
    call = _call.call(lib, descriptor, labels, (True, False, False, *_CHECKED))
    # Each accurate chunk's counts, means and sums of squared deviations,
    # each K x N column-major.
    parts = np.empty((-(-m // size), 3, n, k), np.float64)
    error = _call.Error()
    if core.accurate_partials(ctypes.addressof(call), parts.ctypes.data,
                              ctypes.addressof(error)) != core.OK:
        raise core.error(error)
    return parts


def _combine_chunk(parts, k):
    lib, core = _prepare(None)
    parts = np.ascontiguousarray(parts)
    chunks, _, n, _ = parts.shape
    options = _call.Options(1, 0, 0, 0, 1)
    _, means, variances = _call.run(
        core, core.accurate_combine,
        (parts.ctypes.data, chunks, k, n, ctypes.addressof(options)), _call.stats_arrays, True)
    return np.stack([means, variances])
