"""group_stats on a Dask array: each chunk computed by the library where it
lies, only the small per-group results travelling.

    import dask.array as da, tavrik.dask
    x = da.from_zarr(...)                      # items x variables
    counts, means, variances = tavrik.dask.group_stats(x, labels, 4)
    means, variances = dask.compute(means, variances)

The default mode splits the variables: x is rechunked so that every chunk
holds all items of some variables, and each chunk is one library call, so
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

Needs Dask; the workers need the tavrik package and the library (found as
tavrik.load finds it, or named by library=).
"""

import dask.array as da
import numpy as np

from . import _stats
from ._inputs import check_size, read_labels
from ._library import _library, load
from ._stats import GroupStats


def group_stats(x, labels, ngroups=None, *, accurate=False, dropna=False, library=None):
    """Counts, and lazy group means and variances, of x (items x variables).

    x        a Dask array (or a numpy array, or anything numpy reads),
             items x variables, or 1-D for one variable; its shape must be
             known.
    labels   one label per item, as for tavrik.group_stats (a Dask array of
             labels is computed here). Checked here, when called.
    ngroups, accurate, dropna: as for tavrik.group_stats.
    library  a path of the library to load on each worker before its first
             chunk, for workers that do not find it by themselves.

    Returns GroupStats(counts, means, variances): counts a numpy array,
    computed here from the labels; means and variances Dask arrays of shape
    (K, N), or (K,) for 1-D x, float32 (float64 when accurate).
    """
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
    check_size(m, "x", "items (rows)")
    check_size(n, "x", "variables (columns)")
    if isinstance(labels, da.Array):
        labels = labels.compute()
    lab = read_labels(labels, m, "x", "items" if one_variable else "rows (items)", ngroups,
                      "ngroups", dropna, 4 + 2 * n * (8 if accurate else 4))
    k = lab.groups
    counts = np.bincount(lab.values, minlength=k + 1)[1:].astype(np.int32)
    if sparse:
        x = x.rechunk({0: -1})  # every chunk holds whole variables
        labels_d = da.from_array(lab.values, chunks=-1)
        dtype = np.float64 if accurate else np.float32
        both = da.blockwise(_sparse_chunk, "tgj", x, "ij", labels_d, "i", k=k,
                            accurate=bool(accurate), library=library, new_axes={"t": 2, "g": k},
                            concatenate=True, dtype=dtype, meta=np.empty((0, 0, 0), dtype))
    elif accurate:
        both = _accurate_graph(x, lab, k, library)
    else:
        x = x.rechunk({0: -1})  # every chunk holds whole variables
        labels_d = da.from_array(lab.values, chunks=-1)  # one copy, sent once per worker
        both = da.blockwise(_default_chunk, "tgj", x, "ij", labels_d, "i", k=k, library=library,
                            new_axes={"t": 2, "g": k}, concatenate=True, dtype=np.float32,
                            meta=np.empty((0, 0, 0), np.float32))
    means, variances = both[0], both[1]
    if one_variable:
        means, variances = means[:, 0], variances[:, 0]
    return GroupStats(counts, means, variances)


def _accurate_graph(x, lab, k, library):
    m, n = x.shape
    size = _library().core().accurate_chunk_items(k)
    # Item chunks a whole number of the accurate mode's chunks long, so that
    # every chunk of the in-memory call lies in one Dask chunk.
    rows = size * max(1, x.chunks[0][0] // size)
    x = x.rechunk({0: rows})
    labels_d = da.from_array(lab.values, chunks=(x.chunks[0],))
    # Per Dask chunk: (its accurate chunks, counts/means/M2, variables, groups).
    parts = da.blockwise(_partials_chunk, "itjg", x, "ij", labels_d, "i", k=k, library=library,
                         new_axes={"t": 3, "g": k}, adjust_chunks={"i": lambda c: -(-c // size)},
                         dtype=np.float64, meta=np.empty((0, 0, 0, 0), np.float64))
    return da.blockwise(_combine_chunk, "sgj", parts.rechunk({0: -1}), "itjg", k=k,
                        new_axes={"s": 2}, concatenate=True, dtype=np.float64,
                        meta=np.empty((0, 0, 0), np.float64))


def _prepare(library):
    if library is not None:
        load(library)
    return _library()


def _default_chunk(block, labels, k, library):
    lib = _prepare(library)
    m, n = block.shape
    a, kind, (si, sj) = _stats._readable(block)
    counts = np.empty(k, np.int32)
    out = np.empty((2, k, n), np.float32)
    means, variances = np.asfortranarray(out[0]), np.asfortranarray(out[1])
    status = lib.core().group_stats(lib.group_mh_address, a.ctypes.data, kind, m, n, si, sj,
                                    labels.ctypes.data, k, 0, 0, 1, counts.ctypes.data,
                                    means.ctypes.data, variances.ctypes.data)
    _stats._check_status(status, k, n, 8 * k * n)
    return np.stack([means, variances])


def _sparse_chunk(block, labels, k, accurate, library):
    _prepare(library)
    labels = np.require(labels, np.int32, ["C_CONTIGUOUS", "ALIGNED"])
    result = _stats._sparse_group_stats(block, None, k, 1, accurate, False, False,
                                        read=(labels, k))
    return np.stack([result.means, result.variances])


def _partials_chunk(block, labels, k, library):
    lib = _prepare(library)
    m, n = block.shape
    core = lib.core()
    size = core.accurate_chunk_items(k)
    a, kind, (si, sj) = _stats._readable(block)
    labels = np.require(labels, np.int32, ["C_CONTIGUOUS", "ALIGNED"])
    parts = np.zeros((-(-m // size), 3, n, k), np.float64)
    status = core.accurate_partials(lib.group_mh_address, a.ctypes.data, kind, m, n, si, sj,
                                    labels.ctypes.data, k, 0, 1, parts.ctypes.data)
    _stats._check_status(status, k, n, parts.nbytes)
    return parts


def _combine_chunk(parts, k):
    parts = np.ascontiguousarray(parts)
    chunks, _, n, _ = parts.shape
    counts = np.empty(k, np.int32)
    means = np.empty((k, n), np.float64, order="F")
    variances = np.empty((k, n), np.float64, order="F")
    status = _library().core().accurate_combine(parts.ctypes.data, chunks, k, n, 0,
                                                counts.ctypes.data, means.ctypes.data,
                                                variances.ctypes.data)
    _stats._check_status(status, k, n, parts.nbytes)
    return np.stack([means, variances])
