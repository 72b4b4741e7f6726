"""Recycled memory for results: fresh memory costs a page fault per 4 KiB on
first write."""

import collections
import os
import threading
import weakref

import numpy as np


def _forget_locks():
    """In a forked child a lock held by another thread stays held: start afresh."""
    global _memory_lock
    _memory_lock = threading.Lock()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_locks)


# Memory of this size or more is recycled. Fresh memory from the system
# costs a page fault per 4 KiB on first write, which on genes (3 MB of
# results) took as long as the whole 15-thread computation; smaller pieces
# come cheaply from malloc's own free lists.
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


def memory(nbytes, zeroed=True):
    """nbytes bytes, as a uint8 array, zeroed unless asked otherwise."""
    if nbytes < _RECYCLED_BYTES:
        return np.zeros(nbytes, np.uint8) if zeroed else np.empty(nbytes, np.uint8)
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
    if zeroed:
        raw.fill(0)
    piece = _Piece()
    piece.__array_interface__ = {"shape": (size,), "typestr": "|u1", "version": 3,
                                 "data": (raw.ctypes.data, False)}
    weakref.finalize(piece, _returned.append, raw).atexit = False
    return np.asarray(piece)[:nbytes]
