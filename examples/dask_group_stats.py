"""Group statistics of a variables x items matrix too large for one machine.

The matrix is a Dask array of shape (variables, items), chunked by variables:
each chunk holds whole variables, and each worker runs the library on its
chunks where they lie, so the data never travel to the client; only the
labels go out and only the small (variables, groups) results come back. The
results are bit for bit those of one tavrik.group_stats call on the whole
matrix.

    python3 examples/dask_group_stats.py                      # a local cluster
    python3 examples/dask_group_stats.py --scheduler tcp://host:8786

The same code runs on a multi-machine cluster: every worker needs the tavrik
Python package and the library (installed so that the package finds it, or
named with --library, a path valid on every worker).
"""

import argparse
import time

import dask.array as da
import numpy as np

import tavrik


def group_stats(x, labels, ngroups=None, library=None):
    """Counts (numpy), and means and variances as Dask arrays of shape
    (variables, groups), of the Dask array x (variables, items).

    library: a path of the library to load on each worker before its first
    chunk, for workers that do not find it by themselves.
    """
    labels = np.ascontiguousarray(labels)
    # Checks the labels here, before any work is sent out, and counts them.
    counts, _, _ = tavrik.group_stats(np.empty((labels.shape[0], 0), np.float32), labels, ngroups)
    k = counts.shape[0]
    x = x.rechunk({1: -1})  # every chunk holds whole variables
    lab = da.from_array(labels.astype(np.int32), chunks=-1)  # one copy, sent once per worker

    def chunk_stats(block, block_labels):
        if library is not None:
            tavrik.load(library)
        # A C-ordered (variables, items) block is the library's column-major
        # items x variables layout: its transpose is passed without a copy.
        _, means, variances = tavrik.group_stats(block.T, block_labels, k)
        return np.concatenate([means.T, variances.T], axis=1)

    both = da.map_blocks(chunk_stats, x, lab, dtype=np.float32, chunks=(x.chunks[0], (2 * k,)),
                         meta=np.empty((0, 0), np.float32))
    return counts, both[:, :k], both[:, k:]


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--scheduler", help="address of a running scheduler; default: a local cluster")
    p.add_argument("--workers", type=int, default=4, help="local cluster: worker processes")
    p.add_argument("--variables", type=int, default=4000)
    p.add_argument("--items", type=int, default=100_000)
    p.add_argument("--groups", type=int, default=4)
    p.add_argument("--chunk", type=int, default=250, help="variables per chunk")
    p.add_argument("--library", help="path of the library on every worker")
    args = p.parse_args()

    from dask.distributed import Client, LocalCluster

    if args.library:
        tavrik.load(args.library)
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(n_workers=args.workers, threads_per_worker=1))
    with client:
        # Generated on the workers, chunk by chunk; real data would come from
        # da.from_zarr, da.from_array over an HDF5 data set, and the like.
        x = da.random.RandomState(0).standard_normal(
            (args.variables, args.items), chunks=(args.chunk, args.items)).astype(np.float32)
        labels = np.random.default_rng(1).integers(1, args.groups + 1, args.items)
        start = time.perf_counter()
        counts, means, variances = group_stats(x, labels, args.groups, args.library)
        means, variances = da.compute(means, variances)
        seconds = time.perf_counter() - start
    print(f"{args.variables} variables x {args.items} items, {args.groups} groups, "
          f"{len(x.chunks[0])} chunks: {seconds:.2f} s")
    print("counts:", counts.tolist())
    print("variable 0, means:", means[0].tolist())
    print("variable 0, variances:", variances[0].tolist())


if __name__ == "__main__":
    main()
