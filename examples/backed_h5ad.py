"""A file larger than it needs to be in memory: an h5ad of counts, written a
piece at a time, aggregated opened backed="r", and the memory it took.

    /usr/bin/python3 examples/backed_h5ad.py [cells] [path]

cells: 1,000,000 by default (x 2,000 genes, 100 counts a cell: 0.8 GB on
disk); path: where to write it (a temporary file by default, removed after).
"""

import os
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import tavrik  # noqa: E402

GENES, PER_CELL, CLUSTERS = 2000, 100, 20


def write_counts(path, cells, seed=1):
    """An h5ad of cells x GENES counts, compressed by row (CSR) as anndata
    writes it, PER_CELL stored counts a cell, written 100,000 cells at a
    time."""
    import anndata
    import h5py
    import pandas as pd
    rng = np.random.default_rng(seed)
    obs = pd.DataFrame({"cluster": pd.Categorical(rng.integers(0, CLUSTERS, cells).astype(str))},
                       index=np.arange(cells).astype(str))
    var = pd.DataFrame(index=[f"g{j}" for j in range(GENES)])
    anndata.AnnData(obs=obs, var=var).write_h5ad(path)
    with h5py.File(path, "a") as f:
        if "X" in f:
            del f["X"]
        x = f.create_group("X")
        x.attrs["encoding-type"], x.attrs["encoding-version"] = "csr_matrix", "0.1.0"
        x.attrs["shape"] = np.array([cells, GENES])
        stored = cells * PER_CELL
        data = x.create_dataset("data", (stored,), np.float32)
        indices = x.create_dataset("indices", (stored,), np.int32)
        x.create_dataset("indptr", data=np.arange(cells + 1, dtype=np.int64) * PER_CELL)
        width = GENES // PER_CELL
        for c0 in range(0, cells, 100_000):
            c1 = min(cells, c0 + 100_000)
            data[c0 * PER_CELL:c1 * PER_CELL] = rng.poisson(2.0, (c1 - c0) * PER_CELL) + 1
            # One gene in each of PER_CELL runs of genes: distinct, rising.
            genes = np.arange(PER_CELL) * width + rng.integers(0, width, (c1 - c0, PER_CELL))
            indices[c0 * PER_CELL:c1 * PER_CELL] = genes.ravel()


def peak_since(start):
    """The peak resident memory (MiB) since start_peak() was called, beyond
    the resident memory then."""
    with open("/proc/self/status") as f:
        peak = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
    return (peak - start) / 1024


def start_peak():
    with open("/proc/self/status") as f:
        now = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak counts from here
    return now


def main():
    import anndata
    cells = int(float(sys.argv[1])) if len(sys.argv) > 1 else 1_000_000
    path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(tempfile.mkdtemp(), "cells.h5ad")
    t = time.perf_counter()
    write_counts(path, cells)
    print(f"wrote {cells:,} cells x {GENES:,} genes: {os.path.getsize(path) / 1e9:.2f} GB "
          f"in {time.perf_counter() - t:.1f} s")
    adata = anndata.read_h5ad(path, backed="r")
    start = start_peak()
    t = time.perf_counter()
    summary = tavrik.group_summary(adata, "cluster", stats=("count", "sum", "mean", "fraction"),
                                   threads=2)
    print(f"group_summary of the backed file: {time.perf_counter() - t:.2f} s, peak memory "
          f"{peak_since(start):.0f} MiB beyond what was held before")
    print(summary.obs.head(3))
    if len(sys.argv) <= 2:
        os.remove(path)
        os.rmdir(os.path.dirname(path))


if __name__ == "__main__":
    main()
