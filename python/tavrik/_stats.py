"""The checked numpy front end to GroupMH and nullsum."""

import collections
import ctypes
import operator
import os
import queue
import threading
import weakref

import numpy as np

from ._library import _library

INT_MAX = 2**31 - 1
# The routine's data model bounds (variables - 1) * max(items, groups) by
# 2^31 - 1. This library forms its offsets in 64 bits and needs no such
# bound, but group_stats keeps each call within it, splitting wider data
# into several calls, so that it is safe with any build of the routine.
_MAX_BLOCK_OFFSET = INT_MAX
# Items per nullsum call. Successive calls on the same sums add in item order,
# so splitting the items changes no bit of the totals.
_MAX_ITEMS_PER_CALL = INT_MAX

_MIN_BLOCK_VARIABLES = 8

_FLOAT32 = np.dtype(np.float32)
_INT32 = np.dtype(np.int32)


def group_stats(x, labels, ngroups=None, *, threads=1):
    """Group sizes, and every variable's group means and sample variances.

    x        items x variables (rows are items, like a data frame); a 1-D
             array is one variable. Passed to the library without a copy when
             it is float32 and column-major (Fortran order), converted to that
             otherwise.
    labels   one integer label per item, the 1-based group number 1..ngroups.
    ngroups  the number of groups K; by default the largest label.
    threads  split the variables into this many blocks and compute them side
             by side. Results are bit for bit those of threads=1.

    Returns (counts, means, variances): counts has K int32 elements; means and
    variances are float32 of shape (K, N) for N variables, or (K,) when x is
    1-D. means[g-1, j] is the mean of variable j over group g. The variance
    has denominator count - 1 and is NaN for a group of fewer than two items;
    a group with no items has a NaN mean.

    Sums and sums of squares are single precision; for data with a large mean
    and a small spread, subtract a typical value first.
    """
    x = _as_array(x, "x")
    labels = _as_array(labels, "labels")
    _check_kind(x, "x", "biuf", "numbers")
    _check_label_kind(labels)
    if x.ndim == 1:
        m, n = x.shape[0], 1
    elif x.ndim == 2:
        m, n = x.shape
    else:
        raise ValueError(f"x must be 1-D (one variable) or 2-D (items x variables), "
                         f"not {x.ndim}-D of shape {x.shape}")
    _check_labels_shape(labels, m, "x", "rows (items)" if x.ndim == 2 else "items")
    _check_size(m, "x", "items (rows)")
    _check_size(n, "x", "variables (columns)")
    threads = _positive(threads, "threads")
    k = _groups(labels, ngroups, "ngroups")

    xf = np.require(x, _FLOAT32, ["F_CONTIGUOUS", "ALIGNED"])
    lab = np.require(labels, _INT32, ["C_CONTIGUOUS", "ALIGNED"])

    widest = 1 + _MAX_BLOCK_OFFSET // max(m, k, 1)
    # Blocks of fewer than 8 variables lose the library's vector paths, which
    # work on 8 variables at a time: split no finer than that.
    nblocks = max(1, min(threads, n // _MIN_BLOCK_VARIABLES), -(-n // widest))
    bounds = [n * b // nblocks for b in range(nblocks + 1)]
    workers = min(threads, nblocks)
    # Means, variances and every block's counts share one zeroed piece of
    # memory. Every call counts the items again, and divides by the counts it
    # holds: each block gets zeroed counts of its own so that each sees the
    # true sizes, a cache line apart so that threads do not write into one line.
    cells = k * n * _FLOAT32.itemsize
    stride = -(-k * _INT32.itemsize // 64) * 64
    memory = _result_memory(2 * cells + 64 + nblocks * stride)
    address = memory.ctypes.data
    means = np.ndarray((k, n), _FLOAT32, memory, 0, order="F")
    variances = np.ndarray((k, n), _FLOAT32, memory, cells, order="F")
    first = 2 * cells + (-(address + 2 * cells) % 64)
    counts = np.ndarray((k,), _INT32, memory, first)
    # Block b's cells start at column bounds[b] of means and variances. All
    # arguments are made here, as plain addresses, so that a worker holds
    # the GIL only to enter the call.
    lib = _library()
    size_k, size_m = ctypes.byref(ctypes.c_int(k)), ctypes.byref(ctypes.c_int(m))
    x0, lab0, column = xf.ctypes.data, lab.ctypes.data, k * _FLOAT32.itemsize
    calls = [(x0 + j0 * m * _FLOAT32.itemsize, lab0, size_k, ctypes.byref(ctypes.c_int(j1 - j0)),
              size_m, address + j0 * column, address + cells + j0 * column,
              address + first + b * stride)
             for b, (j0, j1) in enumerate(zip(bounds, bounds[1:]))]
    if workers > 1:
        # This thread takes the first block itself rather than wait idle.
        tasks, done = _workers(workers - 1), queue.SimpleQueue()
        for args in calls[1:]:
            tasks.put((lib.group_mh, args, done))
        try:
            lib.group_mh(*calls[0])
        finally:
            # Every block is done with the results before they are dropped.
            failures = [e for e in (done.get() for _ in calls[1:]) if e is not None]
        if failures:
            raise failures[0]
    else:
        for args in calls:
            lib.group_mh(*args)

    # The library leaves the sum of squares where a group has one item or none.
    variances[counts < 2, :] = np.nan
    if x.ndim == 1:
        return counts, means[:, 0], variances[:, 0]
    return counts, means, variances


def labelled_sums(values, labels, nlabels=None):
    """Per-label totals of one variable, in single precision.

    values   one number per item (1-D).
    labels   one integer label per item, 1..nlabels.
    nlabels  the length of the result; by default the largest label.

    Returns a float32 array whose element g-1 is the sum, in item order, of
    the values labelled g.
    """
    values = _as_array(values, "values")
    labels = _as_array(labels, "labels")
    _check_kind(values, "values", "biuf", "numbers")
    _check_label_kind(labels)
    if values.ndim != 1:
        raise ValueError(f"values must be 1-D (one variable), not of shape {values.shape}")
    m = values.shape[0]
    _check_labels_shape(labels, m, "values", "items")
    k = _groups(labels, nlabels, "nlabels")

    vf = np.require(values, _FLOAT32, ["C_CONTIGUOUS", "ALIGNED"])
    lab = np.require(labels, _INT32, ["C_CONTIGUOUS", "ALIGNED"])
    sums = np.zeros(k, _FLOAT32)
    lib = _library()
    for i0 in range(0, m, _MAX_ITEMS_PER_CALL):
        count = min(m - i0, _MAX_ITEMS_PER_CALL)
        lib.nullsum(vf.ctypes.data + i0 * _FLOAT32.itemsize, lab.ctypes.data + i0 * _INT32.itemsize,
                    ctypes.byref(ctypes.c_int(count)), None, sums.ctypes.data)
    return sums


_pool_lock = threading.Lock()
_tasks = queue.SimpleQueue()
_pool_size = 0


def _workers(n):
    """The task queue of a pool of at least n threads, kept between calls:
    starting fifteen threads costs more than a call on 80 MB of data. A
    worker holds the GIL only to take a task and report it done, which is
    what bounds how soon the last of many blocks starts."""
    global _pool_size
    with _pool_lock:
        while _pool_size < n:
            threading.Thread(target=_work, args=(_tasks,), daemon=True,
                             name=f"tavrik-{_pool_size}").start()
            _pool_size += 1
        return _tasks


def _forget_workers():
    """In a forked child the pool's threads are gone: start afresh."""
    global _pool_lock, _tasks, _pool_size, _memory_lock
    _pool_lock, _tasks, _pool_size = threading.Lock(), queue.SimpleQueue(), 0
    _memory_lock = threading.Lock()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_workers)


def _work(tasks):
    """Runs (function, arguments, done) tasks, putting None or the exception
    raised into done, until it takes None."""
    while True:
        task = tasks.get()
        if task is None:
            return
        function, args, done = task
        try:
            function(*args)
        except BaseException as e:  # reported to the caller, which re-raises it
            done.put(e)
        else:
            done.put(None)
        del task, function, args, done


# Results of this size or more are carved from recycled memory. Fresh memory
# from the system costs a page fault per 4 KiB on first write, which on genes
# (3 MB of results) took as long as the whole 15-thread computation; smaller
# results come cheaply from malloc's own free lists.
_RECYCLED_BYTES = 1 << 18
# Idle memory kept for reuse, at most.
_KEPT_BYTES = 1 << 28
_KEPT_PIECES = 4
_returned = collections.deque()  # appended to by finalizers, in any thread
_idle = []  # only under _memory_lock
_memory_lock = threading.Lock()


class _Piece:
    """Exposes a recycled buffer to numpy. Every array carved from it holds
    it as its base; once the last is collected, the buffer goes back."""
    __slots__ = ("__array_interface__", "__weakref__")


def _result_memory(nbytes):
    """nbytes zeroed bytes, as a uint8 array, for the results of one call."""
    if nbytes < _RECYCLED_BYTES:
        return np.zeros(nbytes, np.uint8)
    size = -(-nbytes // 4096) * 4096
    raw = None
    with _memory_lock:
        # A finalizer never takes the lock: it may run in this thread while
        # the lock is held.
        while _returned:
            _idle.append(_returned.popleft())
        for i, r in enumerate(_idle):
            if r.size == size:
                raw = _idle.pop(i)
                break
        while len(_idle) > _KEPT_PIECES or sum(r.size for r in _idle) > _KEPT_BYTES:
            del _idle[0]
    if raw is None:
        raw = np.empty(size, np.uint8)
    raw.fill(0)
    piece = _Piece()
    piece.__array_interface__ = {"shape": (size,), "typestr": "|u1", "version": 3,
                                 "data": (raw.ctypes.data, False)}
    weakref.finalize(piece, _returned.append, raw).atexit = False
    return np.asarray(piece)[:nbytes]


def _as_array(a, name):
    if isinstance(a, np.ndarray):
        return a
    try:
        return np.asarray(a)
    except (TypeError, ValueError) as e:
        raise TypeError(f"{name} cannot be read as an array: {e}") from e


def _check_kind(a, name, kinds, what):
    if a.dtype.kind not in kinds:
        raise TypeError(f"{name} must hold {what}, not {a.dtype}")


def _check_label_kind(labels):
    # np.asarray([]) is float64: an empty sequence holds no wrong label.
    if labels.size:
        _check_kind(labels, "labels", "iu", "integers")


def _check_labels_shape(labels, m, data_name, what):
    if labels.ndim != 1 or labels.shape[0] != m:
        raise ValueError(f"labels must be 1-D with one label per item: {data_name} has {m} "
                         f"{what}, labels has shape {labels.shape}")


def _check_size(v, name, what):
    if v > INT_MAX:
        raise ValueError(f"{name} has {v} {what}; the library takes at most {INT_MAX}")


def _positive(v, name):
    try:
        v = operator.index(v)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(v).__name__}") from None
    if v < 1:
        raise ValueError(f"{name} must be at least 1, not {v}")
    return v


def _groups(labels, given, name):
    """The number of groups: `given` or the largest label, with every label
    checked to lie in 1..that number."""
    if given is not None:
        try:
            given = operator.index(given)
        except TypeError:
            raise TypeError(f"{name} must be an integer, not {type(given).__name__}") from None
        if not 0 <= given <= INT_MAX:
            raise ValueError(f"{name} must lie in 0..{INT_MAX}, not {given}")
    upper = INT_MAX if given is None else given
    if labels.shape[0] == 0:
        return 0 if given is None else given
    lo, hi = int(labels.min()), int(labels.max())
    if lo < 1 or hi > upper:
        i = int(np.flatnonzero((labels < 1) | (labels > upper))[0])
        v = int(labels[i])
        if given is None:
            msg = f"labels[{i}] = {v} is not a group number (1..{INT_MAX})"
        else:
            msg = f"labels[{i}] = {v} is outside 1..{name}={given}"
        if v == 0:
            msg += "; labels are 1-based: add 1 to 0-based labels"
        raise ValueError(msg)
    return hi if given is None else given
