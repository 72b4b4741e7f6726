"""tavrik.group_stats against what a Python user would otherwise pick, on the
same float32 data, in one run; prints markdown tables for bench/peers.md.

    /usr/bin/python3 bench/peers.py --library build/default/bin/libtavrik.so
    /usr/bin/python3 bench/peers.py --repeat 1 --shapes genes   # quicker

Every time is the minimum over --repeat runs (the machine is shared: take
ratios, not absolute times). The one-thread table runs BLAS on one thread
(OPENBLAS_NUM_THREADS=1, or its threadpoolctl equivalent); the all-threads
table gives every peer that can use them all cores. OPENBLAS_CORETYPE and
OPENBLAS_L2_SIZE are dropped together before numpy loads, so that OpenBLAS
detects this CPU itself.
"""

import os
import sys

for _name in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"):
    os.environ.pop(_name, None)
try:
    import threadpoolctl
except ImportError:  # then BLAS runs on one thread throughout
    threadpoolctl = None
    os.environ["OPENBLAS_NUM_THREADS"] = "1"

import argparse  # noqa: E402
import concurrent.futures  # noqa: E402
import contextlib  # noqa: E402
import json  # noqa: E402
import pathlib  # noqa: E402
import platform  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))
import tavrik  # noqa: E402

SHAPES = {  # name: (K groups, N variables, M items)
    "genes": (4, 100_000, 200),
    "mid": (100, 16, 1_000_000),
    "long": (8, 1, 50_000_000),
}


# ---- the peers: each returns (counts, means, variances), means as (K, N) ----

def numpy_onehot(x, labels, k):
    m = labels.shape[0]
    onehot = np.zeros((m, k), np.float32)
    onehot[np.arange(m), labels - 1] = 1
    counts = onehot.sum(axis=0)[:, None]
    means = (onehot.T @ x) / counts
    variances = ((onehot.T @ (x * x)) - counts * means**2) / (counts - 1)
    return counts[:, 0], means, variances


def numpy_bincount(x, labels, k):
    m, n = x.shape
    flat = x.ravel(order="F")
    cell = ((labels - 1)[None, :] + k * np.arange(n)[:, None]).ravel()  # j*K + g-1, item order
    counts = np.bincount(labels, minlength=k + 1)[1:]
    sums = np.bincount(cell, weights=flat, minlength=n * k).reshape(n, k).T
    squares = np.bincount(cell, weights=flat * flat, minlength=n * k).reshape(n, k).T
    means = sums / counts[:, None]
    variances = (squares - counts[:, None] * means**2) / (counts[:, None] - 1)
    return counts, means, variances


def pandas_methods(frame, labels):
    grouped = frame.groupby(labels)
    return (grouped.count().iloc[:, 0].to_numpy(), grouped.mean().to_numpy(),
            grouped.var().to_numpy())


def pandas_agg(frame, labels):
    stats = frame.groupby(labels).agg(["count", "mean", "var"])
    return (stats.xs("count", axis=1, level=1).iloc[:, 0].to_numpy(),
            stats.xs("mean", axis=1, level=1).to_numpy(),
            stats.xs("var", axis=1, level=1).to_numpy())


def dask_frame(dframe):
    stats = dframe.groupby("label").agg(["count", "mean", "var"]).compute(scheduler="threads")
    stats = stats.drop(columns="label", level=0, errors="ignore").sort_index()
    return (stats.xs("count", axis=1, level=1).iloc[:, 0].to_numpy(),
            stats.xs("mean", axis=1, level=1).to_numpy(),
            stats.xs("var", axis=1, level=1).to_numpy())


def parallel_read(parts, pool):
    """Reads every byte once, split over the pool's threads: a vectorised OR
    over 64-bit words, the fastest streaming reduction numpy offers."""
    return list(pool.map(np.bitwise_or.reduce, parts))


# ---- timing --------------------------------------------------------------------

def best_of(repeat, f):
    best, result = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        result = f()
        best = min(best, time.perf_counter() - start)
    return best, result


def best_of_each(repeat, functions):
    """best_of for several functions, run in turn in every round."""
    best = [(float("inf"), None)] * len(functions)
    for _ in range(repeat):
        for i, f in enumerate(functions):
            start = time.perf_counter()
            result = f()
            best[i] = (min(best[i][0], time.perf_counter() - start), result)
    return best


def blas_threads(n):
    if threadpoolctl is None:
        return contextlib.nullcontext()
    return threadpoolctl.threadpool_limits(limits=n, user_api="blas")


def check_close(name, shape, got, want):
    """A peer that computes something else is no peer: compare with tavrik."""
    counts, means = got[0], np.asarray(got[1], np.float64)
    ok = (np.array_equal(np.asarray(counts, np.int64), want[0]) and
          np.allclose(means, want[1], rtol=1e-3, atol=1e-4, equal_nan=True))
    if not ok:
        print(f"warning: {name} on {shape} disagrees with tavrik", file=sys.stderr)


def measure(shape, k, n, m, repeat, threads, agg_columns):
    rng = np.random.default_rng(1)
    x = np.asfortranarray(rng.standard_normal((m, n), dtype=np.float32))
    labels = rng.integers(1, k + 1, m).astype(np.int32)
    t = {}

    # The parallel read, tavrik on one thread and on all threads in turn,
    # as many times each, so that a change in the machine's load falls on
    # all alike.
    words = np.concatenate([x.reshape(-1, order="F").view(np.uint8), labels.view(np.uint8)])
    words = words[: words.size // 8 * 8].view(np.uint64)
    parts = np.array_split(words, threads)
    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        parallel_read(parts, pool)
        tavrik.group_stats(x, labels, k, threads=threads)  # both pools started
        (t["read"], _), (t["tavrik"], want), (t["tavrik_all"], wide) = best_of_each(repeat, [
            lambda: parallel_read(parts, pool),
            lambda: tavrik.group_stats(x, labels, k),
            lambda: tavrik.group_stats(x, labels, k, threads=threads)])
    del words, parts
    for a, b in zip(want, wide):
        assert np.array_equal(a.view(np.uint32), b.view(np.uint32)), "threads changed a bit"

    with blas_threads(1):
        t["onehot"], got = best_of(repeat, lambda: numpy_onehot(x, labels, k))
    check_close("numpy one-hot", shape, got, want)
    if threadpoolctl is not None:
        t["onehot_all"], _ = best_of(repeat, lambda: numpy_onehot(x, labels, k))
    t["bincount"], got = best_of(repeat, lambda: numpy_bincount(x, labels, k))
    check_close("numpy bincount", shape, got, want)

    frame = pd.DataFrame(x, copy=False)
    t["pandas"], got = best_of(repeat, lambda: pandas_methods(frame, labels))
    check_close("pandas", shape, got, want)
    # agg with a list of functions works column by column: on wide data it is
    # timed on agg_columns columns and scaled to all of them.
    cols = min(n, agg_columns)
    part = frame.iloc[:, :cols]
    seconds, got = best_of(1 if cols < n else repeat, lambda: pandas_agg(part, labels))
    t["agg"] = seconds * n / cols
    t["agg_scaled"] = cols < n
    check_close("pandas agg", shape, got, (want[0], want[1][:, :cols]))

    if n <= 64:  # a data frame of few columns: Dask's home ground
        try:
            import dask.dataframe as dd
        except ImportError:
            dd = None
        if dd is not None:
            df = pd.DataFrame(x, columns=[f"v{j}" for j in range(n)], copy=False)
            df["label"] = labels
            dframe = dd.from_pandas(df, npartitions=threads)
            t["dask"], got = best_of(repeat, lambda: dask_frame(dframe))
            check_close("Dask", shape, got, want)

    return t


# ---- the tables ------------------------------------------------------------------

def ms(seconds):
    return f"{seconds * 1e3:,.0f} ms" if seconds >= 0.01 else f"{seconds * 1e3:.2f} ms"


def cell(t, key, base):
    if key not in t:
        return "n/a"
    mark = "≈" if key == "agg" and t["agg_scaled"] else ""
    return f"{mark}{ms(t[key])} ({mark}{t[key] / t[base]:.1f}×)"


def cpu_model():
    model, flags = platform.processor() or platform.machine(), ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                elif line.startswith("flags"):
                    flags = line.split()
                    break
    except OSError:
        pass
    widest = next((name for flag, name in (("avx512f", "AVX-512"), ("avx2", "AVX2"))
                   if flag in flags), None)
    return f"{model} ({widest})" if widest else model


def blas_name():
    if threadpoolctl is None:
        return "BLAS on one thread (no threadpoolctl)"
    infos = [i for i in threadpoolctl.threadpool_info() if i.get("user_api") == "blas"]
    if not infos:
        return "unknown BLAS"
    i = infos[0]
    return f"{i.get('internal_api')} {i.get('version') or ''} {i.get('architecture') or ''}".strip()


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--library", help="the library to time (default: as the package finds it, "
                   "else build/default/bin/libtavrik.so)")
    p.add_argument("--repeat", type=int, default=3, help="runs per measurement (min is kept)")
    p.add_argument("--shapes", default=",".join(SHAPES), help="comma-separated: " + ", ".join(SHAPES))
    p.add_argument("--threads", type=int, default=os.cpu_count(), help="the all-threads column")
    p.add_argument("--agg-columns", type=int, default=2000,
                   help="columns pandas agg([...]) is timed on, scaled to all")
    p.add_argument("--json", help="also write every time, in seconds, to this file "
                   "(bench/speed_picture.py draws them)")
    args = p.parse_args()

    if args.library:
        tavrik.load(args.library)
    else:
        try:
            tavrik.load()
        except tavrik.LibraryNotFoundError:
            tavrik.load(ROOT / "build" / "default" / "bin" / "libtavrik.so")

    results = {}
    for shape in args.shapes.split(","):
        k, n, m = SHAPES[shape]
        print(f"measuring {shape} ...", file=sys.stderr, flush=True)
        results[shape] = measure(shape, k, n, m, args.repeat, args.threads, args.agg_columns)

    if args.json:
        with open(args.json, "w") as out:
            json.dump({"cpu": cpu_model(), "numpy": np.__version__, "pandas": pd.__version__,
                       "seconds": {shape: {key: value for key, value in t.items()
                                           if isinstance(value, float)}
                                   for shape, t in results.items()},
                       "scaled": {shape: ["agg"] if t["agg_scaled"] else []
                                  for shape, t in results.items()}}, out, indent=1)

    nt = args.threads
    import dask
    print(f"CPU: {cpu_model()}, {os.cpu_count()} logical cores; numpy {np.__version__} "
          f"({blas_name()}), pandas {pd.__version__}, Dask {dask.__version__}; "
          f"min of {args.repeat} runs.\n")
    print("One thread (BLAS limited to one thread). Each peer's time, and in brackets "
          "peer ÷ tavrik; target: the fastest peer ≥ 10× tavrik's time.\n")
    print("| shape (K, N, M) | tavrik | numpy one-hot @ | numpy bincount | "
          "pandas count/mean/var | pandas agg([...]) | fastest peer ÷ tavrik |")
    print("|---|---|---|---|---|---|---|")
    for shape, t in results.items():
        k, n, m = SHAPES[shape]
        fastest = min(t[key] for key in ("onehot", "bincount", "pandas", "agg"))
        print(f"| {shape} ({k}, {n:,}, {m:,}) | {ms(t['tavrik'])} | {cell(t, 'onehot', 'tavrik')} | "
              f"{cell(t, 'bincount', 'tavrik')} | {cell(t, 'pandas', 'tavrik')} | "
              f"{cell(t, 'agg', 'tavrik')} | **{fastest / t['tavrik']:.1f}×** |")
    print(f"\n{nt} threads. tavrik with threads={nt}; in brackets each time ÷ the parallel "
          f"read's, a streaming read of the same bytes (data and labels) by {nt} threads; "
          f"target on genes: tavrik ≤ 1.5× the read.\n")
    print(f"| shape (K, N, M) | parallel read | tavrik threads={nt} | speed-up over 1 thread | "
          f"numpy one-hot @, {nt} BLAS threads | Dask data frame, {nt} threads |")
    print("|---|---|---|---|---|---|")
    for shape, t in results.items():
        k, n, m = SHAPES[shape]
        print(f"| {shape} ({k}, {n:,}, {m:,}) | {ms(t['read'])} | **{cell(t, 'tavrik_all', 'read')}** | "
              f"{t['tavrik'] / t['tavrik_all']:.1f}× | {cell(t, 'onehot_all', 'read')} | "
              f"{cell(t, 'dask', 'read')} |")
    if any(t["agg_scaled"] for t in results.values()):
        print(f"\n≈: pandas agg([...]) aggregates column by column; on wide shapes it was "
              f"timed on {args.agg_columns:,} columns and scaled to all of them.")


if __name__ == "__main__":
    main()
