"""A kept pool of worker threads, and recycled memory for results and copies."""

import collections
import os
import queue
import threading
import weakref

import numpy as np

_pool_lock = threading.Lock()
_tasks = queue.SimpleQueue()
_pool_size = 0


def run(function, arguments, threads):
    """function(*args) for every args in `arguments`, shared in order among
    up to `threads` threads: the first share in this thread, each other on a
    pool thread of its own. Returns when all are done, re-raising the first
    exception raised."""
    shares = min(threads, len(arguments))
    if shares <= 1:
        for args in arguments:
            function(*args)
        return
    bounds = [len(arguments) * s // shares for s in range(shares + 1)]
    parts = [arguments[b0:b1] for b0, b1 in zip(bounds, bounds[1:])]
    # This thread takes the first share itself rather than wait idle.
    tasks, done = _workers(shares - 1), queue.SimpleQueue()
    for part in parts[1:]:
        tasks.put((_each, (function, part), done))
    try:
        _each(function, parts[0])
    finally:
        # Every share is done with the caller's memory before it is dropped.
        failures = [e for e in (done.get() for _ in parts[1:]) if e is not None]
    if failures:
        raise failures[0]


def _each(function, arguments):
    for args in arguments:
        function(*args)


def _workers(n):
    """The task queue of a pool of at least n threads, kept between calls:
    starting fifteen threads costs more than a call on 80 MB of data. A
    worker holds the GIL only to take a task and report it done, which is
    what bounds how soon the last of many tasks starts."""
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
