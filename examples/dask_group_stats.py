"""Group statistics of an items x variables matrix too large for one machine.

The matrix is a Dask array; tavrik.dask.group_stats runs the library on each
chunk where it lies, so the data never travel to the client: only the labels
go out and only the small (groups x variables) results come back. The
default mode gives bit for bit the results of one tavrik.group_stats call on
the whole matrix; --accurate splits the items too, for double-precision
results.

    python3 examples/dask_group_stats.py                      # a local cluster
    python3 examples/dask_group_stats.py --scheduler tcp://host:8786

Run from a source tree, it uses the package in python/ unless tavrik is
installed, and the library that TAVRIK_LIBRARY names, else the one built in
build/default/bin. On a multi-machine cluster every worker needs the tavrik
package and the library (installed so that the package finds it, or named
with --library, a path valid on every worker).
"""

import argparse
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

try:
    import tavrik
except ImportError:
    # A source tree: the package beside this folder, for this process and,
    # through PYTHONPATH, for the local cluster's worker processes.
    sys.path.insert(0, os.path.join(ROOT, "python"))
    os.environ["PYTHONPATH"] = os.pathsep.join(
        [os.path.join(ROOT, "python")] + [p for p in [os.environ.get("PYTHONPATH")] if p])
    import tavrik
if not os.environ.get("TAVRIK_LIBRARY"):
    built = os.path.join(ROOT, "build", "default", "bin", tavrik._library._FILE_NAMES[-1])
    if os.path.exists(built):
        os.environ["TAVRIK_LIBRARY"] = built  # inherited by the worker processes

import dask  # noqa: E402
import dask.array as da  # noqa: E402
import numpy as np  # noqa: E402

import tavrik.dask  # noqa: E402


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--scheduler", help="address of a running scheduler; default: a local cluster")
    p.add_argument("--workers", type=int, default=4, help="local cluster: worker processes")
    p.add_argument("--items", type=int, default=100_000)
    p.add_argument("--variables", type=int, default=4000)
    p.add_argument("--groups", type=int, default=4)
    p.add_argument("--chunk", type=int, default=250, help="variables per chunk")
    p.add_argument("--accurate", action="store_true", help="double-precision results")
    p.add_argument("--library", help="path of the library on every worker")
    args = p.parse_args()

    from dask.distributed import Client, LocalCluster

    if args.library:
        tavrik.load(args.library)
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                     dashboard_address=None))
    with client:
        # Generated on the workers, chunk by chunk; real data would come from
        # da.from_zarr, da.from_array over an HDF5 data set, and the like.
        x = da.random.RandomState(0).standard_normal(
            (args.items, args.variables), chunks=(args.items, args.chunk)).astype(np.float32)
        labels = np.random.default_rng(1).integers(1, args.groups + 1, args.items)
        start = time.perf_counter()
        counts, means, variances = tavrik.dask.group_stats(
            x, labels, args.groups, accurate=args.accurate, library=args.library)
        means, variances = dask.compute(means, variances)
        seconds = time.perf_counter() - start
    print(f"{args.items} items x {args.variables} variables, {args.groups} groups, "
          f"{len(x.chunks[1])} chunks: {seconds:.2f} s")
    print("counts:", counts.tolist())
    print("variable 0, means:", means[:, 0].tolist())
    print("variable 0, variances:", variances[:, 0].tolist())


if __name__ == "__main__":
    main()
