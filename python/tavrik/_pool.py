"""Memory for results: small pieces as ctypes buffers, the cheapest to make
and to address; large ones recycled, since fresh memory costs a page fault
per 4 KiB on first write."""

import collections
import ctypes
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
_addressof = ctypes.addressof
_returned = collections.deque()  # appended to by finalizers, in any thread
_idle = []  # only under _memory_lock
_memory_lock = threading.Lock()


class _Piece:
    """Exposes a recycled buffer to numpy. Every array carved from it holds
    it as its base; once the last is collected, the buffer goes back."""
    __slots__ = ("__array_interface__", "__weakref__")


def memory(nbytes):
    """nbytes bytes, not necessarily zeroed, for numpy arrays to be carved
    from: (buffer, its address)."""
    if nbytes < _RECYCLED_BYTES:
        if nbytes < _SMALL_BYTES:
            # Cheapest of all to make and to address, for a tiny call.
            buffer = _small_types[max(nbytes - 1, 0) // 64]()
            return buffer, _addressof(buffer)
        buffer = _empty(nbytes)
        return buffer, buffer.ctypes.data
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
        raw = _empty(size)
    at = raw.ctypes.data
    piece = _Piece()
    piece.__array_interface__ = {"shape": (size,), "typestr": "|u1", "version": 3,
                                 "data": (at, False)}
    weakref.finalize(piece, _returned.append, raw).atexit = False
    return np.asarray(piece), at


def _empty(nbytes):
    try:
        return np.empty(nbytes, np.uint8)
    except ValueError as e:  # more than an array can index
        raise MemoryError(f"{nbytes} bytes: {e}") from None


# Below this, memory is a ctypes buffer of a size rounded up to 64 bytes: a
# few dozen buffer types in all, which ctypes keeps.
_SMALL_BYTES = 4096
_small_types = [ctypes.c_char * (64 * (i + 1)) for i in range(_SMALL_BYTES // 64)]
