"""Matrices in files, read a block at a time: memory and time.

    /usr/bin/python3 python/bench/backed.py [cells] [sizes...]

Writes an h5ad file of `cells` cells (1,500,000 by default) x 2,000 genes,
100 stored values per cell (CSR, float32 counts, int32 indices: 8
bytes a value; examples/backed_h5ad.py writes it) and, for each further size factor (4 by default), one of
that many times the cells, in a scratch folder (TMPDIR). On each, warm in
the page cache, group_stats on the file opened backed="r", 20 clusters:

memory   the growth of the peak resident memory of a fresh process over
         what it holds before the call (the AnnData opened, obs read, the
         labels), against the default block: at most twice a block, the
         results, and each cell's index pointer and labels
time     (first file only) one thread against reading the same blocks with
         h5py into numpy plus the in-memory call on the same matrix; two
         threads against the longer of the two

Ratios within one process, the fastest of several runs each. Prints the CPU
first.
"""

import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(HERE)), "examples")
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, EXAMPLES)
from backed_h5ad import CLUSTERS, GENES, write_counts  # noqa: E402


def cpu():
    fields = {}
    with open("/proc/cpuinfo") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields.setdefault(key.strip(), value.strip())
    return (f"{fields.get('vendor_id', '?')} family {fields.get('cpu family', '?')} "
            f"model {fields.get('model', '?')} ({fields.get('model name', '?')})")


def peak_growth(path, threads):
    """Run in a fresh process: the peak resident memory's growth in MiB."""
    code = f"""
import os, sys
sys.path[:0] = [{os.path.dirname(HERE)!r}, {EXAMPLES!r}]
import anndata, tavrik
from backed_h5ad import peak_since, start_peak
if not os.environ.get("TAVRIK_LIBRARY"):
    tavrik.load({os.path.join(os.path.dirname(os.path.dirname(HERE)), "build", "default", "bin", "libtavrik.so")!r})
a = anndata.read_h5ad({str(path)!r}, backed="r")
labels = a.obs["cluster"].array
start = start_peak()
r = tavrik.group_stats(a, labels, threads={threads})
print(peak_since(start))
"""
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True)
    return float(out.stdout.split()[-1])


def fastest(f, runs=5):
    best = float("inf")
    for _ in range(runs):
        t = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - t)
    return best


def main():
    import numpy as np
    args = [float(a) for a in sys.argv[1:]]
    cells = int(args[0]) if args else 1_500_000
    sizes = args[1:] or [4]
    print(cpu())
    import anndata
    import scipy.sparse as sp
    import tavrik
    from tavrik import _backed
    if not os.environ.get("TAVRIK_LIBRARY"):
        tavrik.load(os.path.join(os.path.dirname(os.path.dirname(HERE)), "build", "default", "bin",
                                 "libtavrik.so"))
    folder = tempfile.mkdtemp(prefix="tavrik-backed-")
    paths = []
    for factor in [1] + sizes:
        path = os.path.join(folder, f"cells_x{factor:g}.h5ad")
        t = time.perf_counter()
        write_counts(path, int(cells * factor))
        paths.append(path)
        print(f"wrote {path}: {os.path.getsize(path) / 2**30:.2f} GiB in "
              f"{time.perf_counter() - t:.0f} s")
    for factor, path in zip([1] + sizes, paths):
        with open(path, "rb") as f:  # warm the page cache
            while f.read(1 << 24):
                pass
        for threads in (1, 2):
            growth = peak_growth(path, threads)
            items = int(cells * factor)
            bound = (2 * _backed.BLOCK_BYTES + 2 * 8 * CLUSTERS * GENES + 16 * items) / 2**20
            print(f"memory, {os.path.basename(path)}, {threads} thread(s): peak grows "
                  f"{growth:.0f} MiB (block {_backed.BLOCK_BYTES >> 20} MiB; bound: 2 blocks, "
                  f"the results and 16 bytes a cell for its index pointer and labels, "
                  f"{bound:.0f} MiB)")
    a = anndata.read_h5ad(paths[0], backed="r")
    labels = a.obs["cluster"].array
    fm = _backed.file_matrix(a.X)
    core = tavrik._library._library().core()

    def read_blocks():
        for _ in _backed.blocks(core, fm, _backed.BLOCK_BYTES):
            pass
    x = sp.csr_matrix((fm.data[()], fm.indices[()], fm.pointers), shape=fm.shape)
    codes = np.asarray(labels.codes, np.int32) + 1
    t_read = fastest(read_blocks)
    t_mem = fastest(lambda: tavrik.group_stats(x, codes, CLUSTERS))
    t1 = fastest(lambda: tavrik.group_stats(a, labels, threads=1))
    t2 = fastest(lambda: tavrik.group_stats(a, labels, threads=2))
    print(f"time: reading the blocks {t_read * 1e3:.0f} ms, the in-memory call {t_mem * 1e3:.0f} ms")
    print(f"one thread: {t1 / (t_read + t_mem):.2f}x reading + in-memory [1.15x]")
    print(f"two threads: {t2 / max(t_read, t_mem):.2f}x the longer of the two [1.25x]")
    if os.environ.get("TAVRIK_KEEP"):
        print("kept", folder)
        return
    for path in paths:
        os.remove(path)
    os.rmdir(folder)


if __name__ == "__main__":
    main()
