"""The Python package's costs, as ratios measured in turns.

    /usr/bin/python3 python/bench/ratios.py [tiny] [accurate] [layout] [labels] [skipna] [threads]
                                            [sparse] [summary]

(the interpreter that has numpy: Debian's is /usr/bin/python3, which need
not be the first python3 on PATH.)

tiny      a call on 64 items, 1 variable, 2 groups, in microseconds, against
          the raw ctypes call of the routine
accurate  accurate mode against the default mode on the genes shape (200
          items x 100,000 variables, 4, 10 and 20 groups) and the long
          shape (10^7 items, 8 groups)
layout    C-order float32 and float64, and a DataFrame, against Fortran-order
          float32 input, on the genes shape (4, 10 and 20 groups), on
          200,000 x 40 (8 groups) and on 10^6 x 16 (100 groups);
          float64 against float32 on the long shape
labels    int64 labels against int32 labels on the long shape
skipna    skipna=True without a missing value against the default call, on
          both shapes
threads   both modes and the conversions by number of threads
sparse    scipy.sparse input (scipy installed): 50,000 cells x 20,000 genes
          at 2% and 10% non-zero, 20 groups, CSR, CSC and the accurate mode
          against the usual scipy way (a one-hot matrix of the groups times X
          and times X.multiply(X)); and 20,000 x 2,000 at 2% to 50% against
          densifying and the dense call
summary   group_summary (scipy installed) on 50,000 cells x 20,000 genes at 2%,
          4 samples x 5 cell types: five statistics against group_stats
          and the scipy one-hot way, medians against sums, 10,000 groups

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


def in_turns(functions, rounds=15):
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


def genes(rng):
    x = np.asfortranarray(rng.standard_normal((200, 100_000), np.float32))
    return x, rng.integers(1, 5, 200).astype(np.int32), 4


def long(rng):
    x = (100 + rng.standard_normal(10_000_000)).astype(np.float32)
    return x, rng.integers(1, 9, x.shape[0]).astype(np.int32), 8


def wide(rng):
    x = np.asfortranarray(rng.standard_normal((200_000, 40), np.float32))
    return x, rng.integers(1, 9, x.shape[0]).astype(np.int32), 8


def report(what, times, names):
    base = times[0]
    print(f"{what}: " + ", ".join(f"{n} {t:.2f} ms ({t / base:.2f}x)" for n, t in zip(names, times)))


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


def accurate(rng):
    x, labels, _ = genes(rng)
    for k in (4, 10, 20):
        groups = rng.integers(1, k + 1, x.shape[0]).astype(np.int32)
        times = in_turns([lambda: tavrik.group_stats(x, groups, k),
                          lambda: tavrik.group_stats(x, groups, k, accurate=True)])
        report(f"accurate, genes, {k} groups", times, ["default", "accurate"])
    x, labels, k = long(rng)
    times = in_turns([lambda: tavrik.group_stats(x, labels, k),
                      lambda: tavrik.group_stats(x, labels, k, accurate=True)])
    report("accurate, long", times, ["default", "accurate"])


def many(rng):
    x = np.asfortranarray(rng.standard_normal((1_000_000, 16), np.float32))
    return x, rng.integers(1, 101, x.shape[0]).astype(np.int32), 100


def layout(rng):
    values, _, _ = genes(rng)
    shapes = [(f"genes, {k} groups",
               lambda k=k: (values, rng.integers(1, k + 1, 200).astype(np.int32), k))
              for k in (4, 10, 20)]
    for name, make in shapes + [("200,000 x 40", lambda: wide(rng)),
                                ("10^6 x 16, 100 groups", lambda: many(rng))]:
        x, labels, k = make()
        c32 = np.ascontiguousarray(x)
        c64 = c32.astype(np.float64)
        import pandas as pd
        frame = pd.DataFrame(c32)
        times = in_turns([lambda: tavrik.group_stats(x, labels, k),
                          lambda: tavrik.group_stats(c32, labels, k),
                          lambda: tavrik.group_stats(c64, labels, k),
                          lambda: tavrik.group_stats(frame, labels, k)])
        report(f"layout, {name}", times, ["F-order float32", "C-order float32",
                                          "C-order float64", "DataFrame"])
    # One long column of doubles takes the core's way for R's doubles.
    x, labels, k = long(rng)
    x64 = x.astype(np.float64)
    times = in_turns([lambda: tavrik.group_stats(x, labels, k),
                      lambda: tavrik.group_stats(x64, labels, k), lambda: x64.sum()])
    report("layout, long", times, ["float32", "float64", "floor: numpy's sum of the float64"])


def labels(rng):
    x, lab32, k = long(rng)
    lab64 = lab32.astype(np.int64)
    for threads in (1, 4):
        times = in_turns([lambda: tavrik.group_stats(x, lab32, k, threads=threads),
                          lambda: tavrik.group_stats(x, lab64, k, threads=threads)])
        report(f"labels, long, threads={threads}", times, ["int32", "int64"])


def skipna(rng):
    for name, make in (("genes", genes), ("long", long)):
        x, labels, k = make(rng)
        times = in_turns([lambda: tavrik.group_stats(x, labels, k),
                          lambda: tavrik.group_stats(x, labels, k, skipna=True)])
        report(f"skipna, {name}, no NaN", times, ["default", "skipna"])


def threads(rng):
    counts = (1, 2, 4, 8)
    for name, make in (("genes", genes), ("long", long)):
        x, labels, k = make(rng)
        c32 = np.ascontiguousarray(x) if x.ndim == 2 else x
        for what, f in (("default", lambda t: tavrik.group_stats(x, labels, k, threads=t)),
                        ("accurate", lambda t: tavrik.group_stats(x, labels, k, threads=t,
                                                                  accurate=True)),
                        ("C order", lambda t: tavrik.group_stats(c32, labels, k, threads=t))):
            times = in_turns([lambda t=t: f(t) for t in counts], rounds=8)
            print(f"threads, {what}, {name}: " +
                  ", ".join(f"{t}: {v:.2f} ms" for t, v in zip(counts, times)))


def one_hot_stats(x, labels, k):
    """Counts, means and variances the usual scipy way, in float64."""
    import scipy.sparse as sp
    m = x.shape[0]
    one_hot = sp.csr_matrix((np.ones(m, np.float32), (labels - 1, np.arange(m))), shape=(k, m))
    sums, squares = (one_hot @ x).toarray(), (one_hot @ x.multiply(x)).toarray()
    counts = np.bincount(labels - 1, minlength=k).astype(np.float64)[:, None]
    means = sums / counts
    return counts, means, (squares - counts * means ** 2) / (counts - 1)


def sparse(rng):
    import scipy.sparse as sp
    m, n, k = 50_000, 20_000, 20
    labels = rng.integers(1, k + 1, m).astype(np.int32)
    for density in (0.02, 0.1):
        x = sp.random(m, n, density=density, format="csr", dtype=np.float32, random_state=1)
        x.data = np.round(x.data * 10).astype(np.float32)   # counts-like values
        csc = x.tocsc()
        times = in_turns([lambda: one_hot_stats(x, labels, k),
                          lambda: tavrik.group_stats(x, labels, k),
                          lambda: tavrik.group_stats(csc, labels, k),
                          lambda: tavrik.group_stats(x, labels, k, accurate=True)], rounds=3)
        report(f"sparse, {m:,} x {n:,} at {density:.0%}", times,
               ["scipy one-hot", "CSR", "CSC", "CSR accurate"])
    m, n = 20_000, 2_000
    labels = rng.integers(1, k + 1, m).astype(np.int32)
    for density in (0.02, 0.1, 0.2, 0.3, 0.4, 0.5):
        csc = sp.random(m, n, density=density, format="csc", dtype=np.float32, random_state=1)
        csr = csc.tocsr()
        times = in_turns([lambda: tavrik.group_stats(np.asfortranarray(csc.toarray()), labels, k),
                          lambda: tavrik.group_stats(csc, labels, k),
                          lambda: tavrik.group_stats(csr, labels, k)], rounds=5)
        report(f"sparse, {m:,} x {n:,} at {density:.0%}", times, ["densify + dense", "CSC", "CSR"])


def summary(rng):
    """group_summary on 50,000 cells x 20,000 genes at 2%, 4 samples x 5 cell
    types: five statistics against group_stats alone and against the scipy
    one-hot way of the same five; medians against sums; 10,000 groups."""
    import pandas as pd
    import scipy.sparse as sp
    m, n = 50_000, 20_000
    x = sp.random(m, n, density=0.02, format="csr", dtype=np.float32, random_state=1)
    x.data = np.round(x.data * 10).astype(np.float32)
    sample = pd.Categorical(rng.choice(["s1", "s2", "s3", "s4"], m))
    cell = pd.Categorical(rng.choice(["T", "B", "NK", "Mono", "DC"], m))
    labels = (sample.codes * 5 + cell.codes + 1).astype(np.int32)
    five = ("count", "sum", "mean", "var", "detected")

    def one_hot_five(x):
        one_hot = sp.csr_matrix((np.ones(m, np.float32), (labels - 1, np.arange(m))), shape=(20, m))
        counts, means, variances = one_hot_stats(x, labels, 20)
        return counts, (one_hot @ x).toarray(), means, variances, (one_hot @ (x > 0)).toarray()

    for name, data in (("CSR", x), ("CSC", x.tocsc())):
        times = in_turns([lambda: tavrik.group_stats(data, labels, 20),
                          lambda: tavrik.group_summary(data, [sample, cell], stats=five),
                          lambda: one_hot_five(data)], rounds=3)
        report(f"summary, five statistics, {name}", times,
               ["group_stats", "group_summary", "scipy one-hot"])
        times = in_turns([lambda: tavrik.group_summary(data, [sample, cell], stats="sum"),
                          lambda: tavrik.group_summary(data, [sample, cell], stats="median")],
                         rounds=2)
        report(f"summary, medians, {name}", times, ["sums", "medians"])
    many = rng.integers(1, 10_001, m)
    csc = x.tocsc()
    times = in_turns([lambda: tavrik.group_summary(csc, cell, stats=five),
                      lambda: tavrik.group_summary(csc, many, stats=five)], rounds=1)
    report("summary, five statistics, CSC, by groups", times, ["5 groups", "10,000 groups"])


def cpu():
    """The CPU's vendor, family and model, as Linux reports them."""
    fields = {}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                fields.setdefault(key.strip(), value.strip())
    except OSError:
        return "an unknown CPU"
    return (f"{fields.get('model name', '?')} ({fields.get('vendor_id', '?')}, family "
            f"{fields.get('cpu family', '?')} model {fields.get('model', '?')})")


if __name__ == "__main__":
    print(f"on {cpu()}")
    chosen = sys.argv[1:] or ["tiny", "accurate", "layout", "labels", "skipna", "threads",
                              "sparse", "summary"]
    rng = np.random.default_rng(0)
    for name in chosen:
        globals()[name](rng)
