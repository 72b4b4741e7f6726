"""The Python package's costs, as ratios measured in turns.

    python3 python/bench/ratios.py [tiny] [layout] [accurate] [threads]

tiny      a call on 64 items, 1 variable, 2 groups against the raw ctypes
          call of the routine
layout    row-major against column-major float32 input, 200,000 x 40
accurate  accurate mode against the default mode, on 200,000 x 40, on
          values 10,000 +- 0.01 (200,000 x 3) and on 20 million items
threads   accurate mode on 20 million items, and both modes on 100,000 x
          2,000, by number of threads

Each case runs in turns with the one it is compared with, and the fastest
run of each counts: on a shared machine, the slowest runs measure the
neighbours. Uses the package in python/ and the library that TAVRIK_LIBRARY
names, else build/default/bin's.
"""

import ctypes
import os
import sys
import time
import timeit

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import numpy as np  # noqa: E402

import tavrik  # noqa: E402

if not os.environ.get("TAVRIK_LIBRARY"):
    tavrik.load(os.path.join(os.path.dirname(os.path.dirname(HERE)), "build", "default", "bin",
                             "libtavrik.so"))


def in_turns(functions, rounds=25):
    """The fastest time of each function, in ms, running them in turns."""
    best = [float("inf")] * len(functions)
    for _ in range(rounds):
        for i, f in enumerate(functions):
            start = time.perf_counter()
            f()
            best[i] = min(best[i], time.perf_counter() - start)
    return [b * 1e3 for b in best]


def in_turns_us(functions, number=20000, rounds=15):
    best = [float("inf")] * len(functions)
    for _ in range(rounds):
        for i, f in enumerate(functions):
            best[i] = min(best[i], timeit.timeit(f, number=number) / number)
    return [b * 1e6 for b in best]


def tiny(rng):
    x = np.asfortranarray(rng.standard_normal((64, 1)).astype(np.float32))
    labels = rng.integers(1, 3, 64).astype(np.int32)
    wide_labels = labels.astype(np.int64)
    lib = tavrik._library._library()
    out = [np.zeros(2, np.float32), np.zeros(2, np.float32), np.zeros(2, np.int32)]
    sizes = [ctypes.c_int(2), ctypes.c_int(1), ctypes.c_int(64)]
    args = (x.ctypes.data, labels.ctypes.data, *map(ctypes.byref, sizes),
            *(a.ctypes.data for a in out))
    cases = [("raw ctypes call", lambda: lib.group_mh(*args)),
             ("group_stats(x, labels, 2)", lambda: tavrik.group_stats(x, labels, 2)),
             ("group_stats(x, labels)", lambda: tavrik.group_stats(x, labels)),
             ("int64 labels", lambda: tavrik.group_stats(x, wide_labels, 2))]
    times = in_turns_us([f for _, f in cases])
    for (name, _), t in zip(cases, times):
        print(f"tiny, {name}: {t:.2f} us, {t / times[0]:.1f}x the raw call")


def layout(rng):
    c_order = rng.standard_normal((200_000, 40)).astype(np.float32)
    f_order = np.asfortranarray(c_order)
    labels = rng.integers(1, 9, 200_000).astype(np.int32)
    for threads in (1, 4):
        f, c = in_turns([lambda: tavrik.group_stats(f_order, labels, 8, threads=threads),
                         lambda: tavrik.group_stats(c_order, labels, 8, threads=threads)])
        print(f"layout, threads={threads}: Fortran order {f:.2f} ms, C order {c:.2f} ms, "
              f"{c / f:.2f}x")


def accurate(rng):
    cases = [("200,000 x 40", np.asfortranarray(rng.standard_normal((200_000, 40), np.float32)), 8),
             ("200,000 x 3, 10,000 +- 0.01",
              np.asfortranarray((1e4 + 1e-2 * rng.standard_normal((200_000, 3))).astype(np.float32)), 4),
             ("20 million x 1, 100 +- 1",
              (100 + rng.standard_normal(20_000_000)).astype(np.float32), 8)]
    for name, x, k in cases:
        labels = rng.integers(1, k + 1, x.shape[0]).astype(np.int32)
        d, a = in_turns([lambda: tavrik.group_stats(x, labels, k),
                         lambda: tavrik.group_stats(x, labels, k, accurate=True)],
                        rounds=25 if x.size < 10**7 else 10)
        print(f"accurate, {name}: default {d:.2f} ms, accurate {a:.2f} ms, {a / d:.2f}x")


def threads(rng):
    counts = (1, 2, 4, 8, 15)
    x = (100 + rng.standard_normal(20_000_000)).astype(np.float32)
    labels = rng.integers(1, 9, 20_000_000).astype(np.int32)
    times = in_turns([lambda t=t: tavrik.group_stats(x, labels, 8, threads=t, accurate=True)
                      for t in counts], rounds=8)
    print("threads, accurate, 20 million x 1: " +
          ", ".join(f"{t}: {v:.1f} ms" for t, v in zip(counts, times)))
    x = np.asfortranarray(rng.standard_normal((100_000, 2000), np.float32))
    labels = rng.integers(1, 5, 100_000).astype(np.int32)
    for mode in (False, True):
        times = in_turns([lambda t=t: tavrik.group_stats(x, labels, 4, threads=t, accurate=mode)
                          for t in counts], rounds=4)
        print(f"threads, {'accurate' if mode else 'default'}, 100,000 x 2,000: " +
              ", ".join(f"{t}: {v:.1f} ms" for t, v in zip(counts, times)))


if __name__ == "__main__":
    chosen = sys.argv[1:] or ["tiny", "layout", "accurate", "threads"]
    rng = np.random.default_rng(0)
    for name in chosen:
        globals()[name](rng)
