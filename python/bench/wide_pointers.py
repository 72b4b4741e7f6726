"""A file past 2^31 stored values: int64 index pointers, read backed.

    /usr/bin/python3 python/bench/wide_pointers.py [cells] [path]

Writes (where path does not exist yet) an h5ad of `cells` cells
(22,000,000 by default: 2.2 * 10^9 stored counts, 18.7 GB) x 2,000 genes,
then group_summary's count, sum, mean and detected on it opened backed="r"
with two threads: its time, the growth of the peak resident memory, and
whether the sums are exactly those of a float64 reference made a block of
cells at a time (one-hot groups times the block, with scipy). Keeps the
file when path is given; needs the disk for it. Prints the CPU first.
"""

import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.dirname(HERE), os.path.join(os.path.dirname(os.path.dirname(HERE)), "examples")]

from backed_h5ad import CLUSTERS, GENES, peak_since, start_peak, write_counts  # noqa: E402
from backed import cpu  # noqa: E402


def main():
    import anndata
    import h5py
    import numpy as np
    import scipy.sparse as sp
    import tavrik
    if not os.environ.get("TAVRIK_LIBRARY"):
        tavrik.load(os.path.join(os.path.dirname(os.path.dirname(HERE)), "build", "default", "bin",
                                 "libtavrik.so"))
    print(cpu())
    cells = int(float(sys.argv[1])) if len(sys.argv) > 1 else 22_000_000
    keep = len(sys.argv) > 2
    path = sys.argv[2] if keep else os.path.join(tempfile.mkdtemp(), "cells.h5ad")
    if not os.path.exists(path):
        t = time.perf_counter()
        write_counts(path, cells)
        print(f"wrote {os.path.getsize(path) / 1e9:.1f} GB in {time.perf_counter() - t:.0f} s")
    with h5py.File(path, "r") as f:
        stored, pointers = f["X/data"].shape[0], f["X/indptr"].dtype
    print(f"{cells:,} cells, {stored:,} stored values (past 2^31: {stored > 2**31}), "
          f"index pointers {pointers}")
    adata = anndata.read_h5ad(path, backed="r")
    start = start_peak()
    t = time.perf_counter()
    summary = tavrik.group_summary(adata, "cluster", stats=("count", "sum", "mean", "detected"),
                                   threads=2)
    print(f"group_summary, backed, 2 threads: {time.perf_counter() - t:.1f} s, peak memory "
          f"{peak_since(start):.0f} MiB beyond what was held before")
    codes = np.asarray(adata.obs["cluster"].array.codes)
    reference = np.zeros((CLUSTERS, GENES))
    with h5py.File(path, "r") as f:
        p = f["X/indptr"][()]
        for r0 in range(0, cells, 500_000):
            r1 = min(cells, r0 + 500_000)
            q0, q1 = int(p[r0]), int(p[r1])
            block = sp.csr_matrix((f["X/data"][q0:q1].astype(np.float64), f["X/indices"][q0:q1],
                                   p[r0:r1 + 1] - q0), shape=(r1 - r0, GENES))
            onehot = sp.csr_matrix((np.ones(r1 - r0), (codes[r0:r1], np.arange(r1 - r0))),
                                   shape=(CLUSTERS, r1 - r0))
            reference += (onehot @ block).toarray()
    print(f"sums exactly the float64 reference's: {np.array_equal(summary.layers['sum'], reference)}")
    if not keep:
        os.remove(path)
        os.rmdir(os.path.dirname(path))


if __name__ == "__main__":
    main()
