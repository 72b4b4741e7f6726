"""group_stats on a Dask array: each chunk computed by the library where it
lies, only the small per-group results travelling.

    import dask.array as da, tavrik.dask
    x = da.from_zarr(...)                      # items x variables
    counts, means, variances = tavrik.dask.group_stats(x, labels, 4)
    means, variances = dask.compute(means, variances)

The default mode splits the variables: x is rechunked so that every chunk
holds all items of some variables, and each chunk is one library call, so
the results are bit for bit those of tavrik.group_stats(x, labels). Accurate
mode splits the items as well: each chunk gives its blocks' partial results
(the blocks of tavrik.group_stats(..., accurate=True), whose size item chunks
are rechunked to a multiple of), and the blocks are combined per chunk of
variables in the same tree, so the results are bit for bit those of
tavrik.group_stats(x, labels, accurate=True).

Needs Dask; the workers need the tavrik package and the library (found as
tavrik.load finds it, or named by library=).
"""

import dask.array as da
import numpy as np

from . import _accurate, _stats
from ._inputs import check_size, read_labels
from ._library import load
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
        x = da.asarray(x)
    if x.ndim not in (1, 2):
        raise ValueError(f"x must be 1-D (one variable) or 2-D (items x variables), "
                         f"not {x.ndim}-D of shape {x.shape}")
    if any(np.isnan(s) for s in x.shape):
        raise ValueError(f"x has unknown chunk sizes (shape {x.shape}): call "
                         f"x.compute_chunk_sizes() first")
    if x.dtype.kind not in "biuf":
        raise TypeError(f"x must hold numbers, not {x.dtype}")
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
    if accurate:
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
    per_block = _accurate.block_items(k)
    # Item chunks a whole number of blocks long, so that the chunks' blocks
    # are the blocks of one in-memory call.
    rows = per_block * max(1, x.chunks[0][0] // per_block)
    x = x.rechunk({0: rows})
    labels_d = da.from_array(lab.values, chunks=(x.chunks[0],))
    # The reference values from the same sample of items as in memory.
    sample = x[::max(1, m // _accurate._SAMPLE_ITEMS)][:_accurate._SAMPLE_ITEMS]
    precision = x.dtype if x.dtype in (np.float32, np.float64) else np.dtype(np.float64)
    ref = da.blockwise(_accurate.reference, "j", sample.rechunk({0: -1}), "ij", concatenate=True,
                       dtype=precision, meta=np.empty((0,), precision))
    parts = da.blockwise(_partials_chunk, "tijg", x, "ij", labels_d, "i", ref, "j", k=k,
                         left_out=lab.left_out > 0, library=library, new_axes={"t": 3, "g": k},
                         adjust_chunks={"i": lambda c: -(-c // per_block)}, dtype=np.float64,
                         meta=np.empty((0, 0, 0, 0), np.float64))
    return da.blockwise(_combine_chunk, "sgj", parts.rechunk({1: -1}), "tijg", ref, "j",
                        new_axes={"s": 2}, concatenate=True, dtype=np.float64,
                        meta=np.empty((0, 0, 0), np.float64))


def _prepare(library):
    if library is not None:
        load(library)


def _default_chunk(block, labels, k, library):
    _prepare(library)
    m, n = block.shape
    _, means, variances = _stats._default(block, labels, m, n, k, 1)
    return np.stack([means, variances])


def _partials_chunk(block, labels, ref, k, left_out, library):
    _prepare(library)
    if abs(block.strides[0]) > 64 and block.shape[1] > 1:
        block = _stats.converted(block, ref.dtype, 1)  # as in memory
    p = _accurate.partials(block, labels, k, ref, 1, False, left_out)
    # Packed in one array: counts, repeated over the variables, then the
    # shifted means and M2, as (3, blocks, variables, groups).
    counts = np.broadcast_to(p.counts[:, None, :], p.mean.shape)
    return np.stack([counts, p.mean, p.m2])


def _combine_chunk(parts, ref):
    p = _accurate.Partials(parts[0, :, 0, :].astype(np.int64), parts[1], parts[2])
    _, means, variances = _accurate.combine(p, ref)
    return np.stack([means, variances])
