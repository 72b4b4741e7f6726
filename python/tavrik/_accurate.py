"""Group means and variances in double precision, through the library.

The items are cut into blocks of block_items(K) items. Each block's values
are shifted by a reference value per variable, then the library gives each
block's counts, means and variances in single precision. Near the reference
the shift is exact, and the shifted values are small, so that a block's
single-precision sums lose little; the blocks' counts, means and sums of
squared deviations (M2) are then combined in double precision, pairwise in
a fixed tree over the blocks. The results depend on the data and the block
size only: threads compute the same blocks and the same tree.
"""

import ctypes

import numpy as np

from . import _pool
from ._library import _library

_FLOAT32 = np.dtype(np.float32)
INT_MAX = 2**31 - 1
# Items per block at least, and per group on average: a group's items in a
# block are summed one after the other in single precision, so runs of a few
# thousand keep the rounding error well below 1e-6 of the sum; more groups
# make longer blocks, so that the K-sized results of each block stay small
# beside its items.
_BLOCK_ITEMS = 8192
_ITEMS_PER_GROUP = 64
# Shifted values of one call, at most: a block of items and as many
# variables as fit in this, and with few variables as many blocks as fit in
# _CALL_BYTES. Calls of 1 MiB kept one variable's blocks fastest; on wide
# data, calls of 4 MiB let 8 to 15 threads run twice as fast as calls of
# 1 MiB, which spend more of their time waiting for the GIL.
_SCRATCH_BYTES = 1 << 22
_CALL_BYTES = 1 << 20
# Items sampled, evenly spread, for the reference values.
_SAMPLE_ITEMS = 64


def block_items(k):
    return max(_BLOCK_ITEMS, _ITEMS_PER_GROUP * k)


def reference(x):
    """Per variable, the median of the finite values among up to 64 items
    spread evenly over x (0 where there are none), in x's precision when it
    is single or double, so that values near it shift exactly."""
    m, n = x.shape
    dtype = x.dtype if x.dtype in (np.float32, np.float64) else np.dtype(np.float64)
    sample = np.array(x[::max(1, m // _SAMPLE_ITEMS)][:_SAMPLE_ITEMS], dtype=dtype)
    sample[~np.isfinite(sample)] = np.nan
    sample.sort(axis=0)  # NaN last
    finite = np.count_nonzero(~np.isnan(sample), axis=0)
    ref = sample[finite // 2, np.arange(n)] if sample.shape[0] else np.zeros(n, dtype)
    ref[finite == 0] = 0
    return ref


class Partials:
    """Per block b, group g, variable j: counts[b, g], and in double
    precision the shifted mean mean[b, j, g] and m2[b, j, g]."""
    __slots__ = ("counts", "mean", "m2")

    def __init__(self, counts, mean, m2):
        self.counts, self.mean, self.m2 = counts, mean, m2


class LabelOutOfRange(ValueError):
    """A label outside 1..K, found while computing; the caller names it."""


def partials(x, labels, k, ref, threads, unchecked=False, left_out=False):
    """The blocks' partial results of x (items x variables, its items close
    together in memory) with int32 labels (0 for an item left out), for
    variables shifted by ref. unchecked: labels not yet checked to lie in
    1..K, which are checked here a call at a time, while in cache;
    left_out: some labels are 0.

    One library call takes several neighbouring blocks at once, each block's
    groups numbered apart (group g of the call's block c is c*K + g): a
    group's results depend only on its own items, in order, so this gives
    every block's results exactly, in one call and one release of the GIL."""
    m, n = x.shape
    if not m or not k:
        return Partials(np.zeros((0, k), np.int64), np.zeros((0, n, k)), np.zeros((0, n, k)))
    per_block = min(block_items(k), m)
    nblocks = -(-m // per_block)
    width = n if per_block * n * 4 <= _SCRATCH_BYTES else max(
        8, _SCRATCH_BYTES // (4 * per_block) // 8 * 8)
    per_call = max(1, _CALL_BYTES // (4 * per_block * max(width, 1)))
    per_call = max(1, min(per_call, nblocks, INT_MAX // max(1, k * per_block)))
    groups = k * per_call
    width = max(1, min(width, 1 + INT_MAX // max(per_block * per_call, groups)))
    # With no variables, a call still counts the groups.
    chunks = [(j0, min(n, j0 + width)) for j0 in range(0, n, width)] or [(0, 0)]
    ncalls = -(-nblocks // per_call)
    # The library's results: call c, variable chunk v at [c, j0:j1] of means
    # and variances, (groups, j1-j0) in column-major order; counts of their
    # own per call, since each call divides by the counts it holds.
    cells = ncalls * n * groups
    memory = _pool.memory(8 * cells + 4 * ncalls * len(chunks) * groups)
    means = np.ndarray((ncalls, n, groups), _FLOAT32, memory, 0)
    variances = np.ndarray((ncalls, n, groups), _FLOAT32, memory, 4 * cells)
    counts = np.ndarray((ncalls, len(chunks), groups), np.int32, memory, 8 * cells)
    tasks = [(c, v) for c in range(ncalls) for v in range(len(chunks))]
    # Each thread takes a run of neighbouring calls, with scratch memory
    # of its own.
    shares = min(threads, len(tasks))
    bounds = [len(tasks) * s // shares for s in range(shares + 1)]
    plan = (x, labels, k, ref, per_block, per_call, chunks, memory, cells, unchecked,
            left_out)
    _pool.run(_compute, [(plan, tasks[s0:s1]) for s0, s1 in zip(bounds, bounds[1:])],
              threads)

    def by_block(a):  # (calls, n, per_call * K) -> (blocks, n, K)
        a = a.reshape(ncalls, n, per_call, k).transpose(0, 2, 1, 3)
        return a.reshape(ncalls * per_call, n, k)[:nblocks]

    return _as_partials(counts[:, 0, :].reshape(ncalls * per_call, k)[:nblocks], by_block(means),
                        by_block(variances))


def _compute(plan, tasks):
    x, labels, k, ref, per_block, per_call, chunks, memory, cells, unchecked, left_out = plan
    group_mh = _library().group_mh
    m, n = x.shape
    items = per_block * per_call
    scratch = np.empty(items * max(j1 - j0 for j0, j1 in chunks), _FLOAT32)
    relabelled = np.empty(items, np.int32)
    offsets = np.repeat(np.arange(per_call, dtype=np.int32) * k, per_block)
    at, lab0 = scratch.ctypes.data, labels.ctypes.data
    base = memory.ctypes.data
    groups = k * per_call
    size_k = ctypes.byref(ctypes.c_int(groups))
    current = None
    for c, v in tasks:
        i0, (j0, j1) = c * items, chunks[v]
        i1 = min(m, i0 + items)
        if c != current:
            current, given = c, labels[i0:i1]
            # Checked here while in cache; a label past K would also count
            # in the next block's groups.
            if unchecked and (given[given.argmin()] < 1 or given[given.argmax()] > k):
                raise LabelOutOfRange()
            if per_call > 1:
                lab = relabelled[:i1 - i0]
                np.add(given, offsets[:i1 - i0], out=lab)
                if left_out:
                    np.multiply(lab, given != 0, out=lab)  # label 0 stays left out
        block = scratch[:(i1 - i0) * (j1 - j0)].reshape((i1 - i0, j1 - j0), order="F")
        np.subtract(x[i0:i1, j0:j1], ref[j0:j1], out=block)
        cell = 4 * (c * n + j0) * groups
        group_mh(at, relabelled.ctypes.data if per_call > 1 else lab0 + 4 * i0, size_k,
                 ctypes.byref(ctypes.c_int(j1 - j0)), ctypes.byref(ctypes.c_int(i1 - i0)),
                 base + cell, base + 4 * cells + cell,
                 base + 8 * cells + 4 * (c * len(chunks) + v) * groups)


def _as_partials(counts, means, variances):
    """The library's single-precision block results as counts, shifted means
    and M2. The library leaves the sum of squares where a group has fewer
    than two items, and a NaN mean where it has none: neither is a
    deviation."""
    c = counts.astype(np.float64)[:, None, :]
    mean = np.where(c >= 1, means, 0).astype(np.float64)
    with np.errstate(invalid="ignore"):
        m2 = np.where(c >= 2, variances.astype(np.float64) * (c - 1), 0.0)
    return Partials(counts.astype(np.int64), mean, m2)


def concatenate(parts):
    return Partials(np.concatenate([p.counts for p in parts]),
                    np.concatenate([p.mean for p in parts]),
                    np.concatenate([p.m2 for p in parts]))


def combine(p, ref):
    """counts (K,), and means and variances (K, N) in double precision, from
    the blocks' partials: pairs of neighbouring blocks combined level by
    level, n = na + nb, mean = ma + d nb / n, M2 = M2a + M2b + d^2 na nb / n
    with d = mb - ma."""
    counts = p.counts.astype(np.float64)[:, None, :]
    mean, m2 = p.mean, p.m2
    with np.errstate(invalid="ignore", over="ignore"):
        while counts.shape[0] > 1:
            counts, mean, m2 = _combine_pairs(counts, mean, m2)
    n = p.mean.shape[1]
    k = p.mean.shape[2]
    if counts.shape[0] == 0:
        counts, mean, m2 = np.zeros((1, 1, k)), np.zeros((1, n, k)), np.zeros((1, n, k))
    c = counts[0, 0]
    with np.errstate(invalid="ignore", divide="ignore"):
        means = np.where(c >= 1, ref[:, None] + mean[0], np.nan)
        # Of data with an infinity, NaN (inf - inf in single precision).
        variances = np.where((c >= 2) & np.isfinite(means), m2[0] / (c - 1), np.nan)
    return c.astype(np.int32), means.T, variances.T


def _combine_pairs(counts, mean, m2):
    """One level of the tree: blocks 0 and 1, 2 and 3, ... combined; an odd
    last block carried over."""
    pairs = counts.shape[0] // 2
    a, b = slice(0, 2 * pairs, 2), slice(1, 2 * pairs, 2)
    na, nb = counts[a], counts[b]
    total = na + nb
    w = nb / np.maximum(total, 1)
    d = mean[b] - mean[a]
    combined = mean[a] + d * w
    if not np.isfinite(d).all():
        # An infinite mean stays infinite (inf - inf would make it NaN),
        # as in single precision.
        combined = np.where(np.isfinite(d), combined, mean[a] * (1 - w) + mean[b] * w)
    new = (total, combined, m2[a] + m2[b] + d * d * (na * w))
    if counts.shape[0] % 2:
        new = [np.concatenate([v, old[-1:]]) for v, old in zip(new, (counts, mean, m2))]
    return new
