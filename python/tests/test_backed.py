"""Matrices in files, read a block at a time: the in-memory results bit for
bit (default mode, and by column every mode), the accurate mode by rows
within 1e-9 of float64, and malformed files refused before anything is
summed. Small blocks make many of them: a block of one row, rows without
entries, a block holding a single heavy row."""

import numpy as np
import pandas as pd
import pytest

import tavrik

h5py = pytest.importorskip("h5py")
anndata = pytest.importorskip("anndata")
sparse = pytest.importorskip("scipy.sparse")

STATS = ("count", "sum", "mean", "var", "detected", "fraction")


def counts_matrix(rng, m, n):
    """Counts-like values: mostly zeros, genes at two levels (an outlier
    first in the heavy ones), some empty rows, one row with every gene."""
    x = rng.poisson(0.3, (m, n)).astype(np.float32)
    x[:, ::4] += rng.poisson(200.0, (m, (n + 3) // 4)) * (rng.random((m, (n + 3) // 4)) < 0.2)
    x[0, ::4] = 10**6
    x[5:9] = 0
    x[11] = rng.poisson(50.0, n)
    return x


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    rng = np.random.default_rng(3)
    m, n = 403, 37
    x = counts_matrix(rng, m, n)
    cluster = pd.Categorical(rng.choice(["B", "NK", "T", "mono", "tiny"], m, p=[.3, .2, .3, .19, .01]))
    obs = pd.DataFrame({"cluster": cluster, "sample": pd.Categorical(rng.integers(0, 3, m).astype(str))},
                       index=[f"c{i}" for i in range(m)])
    a = anndata.AnnData(X=sparse.csr_matrix(x), obs=obs)
    a.layers["dense"] = x.copy()
    a.layers["csc"] = sparse.csc_matrix(x)
    a.layers["logcounts"] = sparse.csr_matrix(np.log1p(x).astype(np.float64))
    path = tmp_path_factory.mktemp("backed") / "cells.h5ad"
    a.write_h5ad(path)
    return a, path


@pytest.mark.parametrize("layer", [None, "dense", "csc", "logcounts"])
@pytest.mark.parametrize("threads", [1, 3])
def test_backed_is_bit_for_bit_in_memory(files, layer, threads):
    a, path = files
    b = anndata.read_h5ad(path, backed="r")
    for block_bytes in (None, 400, 3000):
        for skipna in (False, True):
            got = tavrik.group_stats(b, "cluster", layer=layer, skipna=skipna, threads=threads,
                                     block_bytes=block_bytes)
            want = tavrik.group_stats(a, "cluster", layer=layer, skipna=skipna)
            for g, w in zip(got, want):
                pd.testing.assert_frame_equal(pd.DataFrame(g), pd.DataFrame(w), check_exact=True)
        stats = STATS + (("median",) if layer == "csc" else ())
        got = tavrik.group_summary(b, ["sample", "cluster"], stats=stats, layer=layer,
                                   threads=threads, block_bytes=block_bytes, threshold=1)
        want = tavrik.group_summary(a, ["sample", "cluster"], stats=stats, layer=layer, threshold=1)
        pd.testing.assert_frame_equal(got.obs, want.obs)
        for s in stats[1:]:
            np.testing.assert_array_equal(got.layers[s], want.layers[s], err_msg=s, strict=True)


@pytest.mark.parametrize("layer", [None, "dense", "csc"])
def test_backed_accurate_mode_against_float64(files, layer):
    a, path = files
    b = anndata.read_h5ad(path, backed="r")
    got = tavrik.group_stats(b, "cluster", layer=layer, accurate=True, block_bytes=500)
    frame = pd.DataFrame(a.layers["dense"].astype(np.float64))
    grouped = frame.groupby(a.obs["cluster"].to_numpy())
    np.testing.assert_allclose(got.means.to_numpy(), grouped.mean().to_numpy(), rtol=1e-12)
    np.testing.assert_allclose(got.variances.to_numpy(), grouped.var().to_numpy(), rtol=1e-9)


def write_sparse(path, group, x, by_item, index=np.int32, tenx=False):
    """x written as anndata writes CSR or CSC (or, tenx, as 10x writes a
    features x cells matrix), with indices and pointers of dtype index."""
    major = sparse.csr_matrix(x) if by_item else sparse.csc_matrix(x)
    with h5py.File(path, "a") as f:
        g = f.create_group(group)
        g.create_dataset("data", data=major.data)
        g.create_dataset("indices", data=major.indices.astype(index))
        g.create_dataset("indptr", data=major.indptr.astype(index))
        if tenx:
            g.create_dataset("shape", data=np.array(x.shape[::-1], np.int32))
        else:
            g.attrs["encoding-type"] = "csr_matrix" if by_item else "csc_matrix"
            g.attrs["shape"] = np.array(x.shape)


def test_h5py_matrices_int64_pointers_and_10x(tmp_path):
    rng = np.random.default_rng(8)
    x = counts_matrix(rng, 211, 23)
    labels = rng.integers(1, 6, 211)
    path = tmp_path / "m.h5"
    write_sparse(path, "csr64", x, True, np.int64)
    write_sparse(path, "csc64", x, False, np.int64)
    write_sparse(path, "tenx", x, True, tenx=True)
    with h5py.File(path, "a") as f:
        f.create_dataset("dense", data=x.astype(np.float64))
    want = tavrik.group_summary(x, labels, stats=STATS)
    with h5py.File(path, "r") as f:
        for name in ("csr64", "csc64", "tenx", "dense"):
            for threads in (1, 2):
                got = tavrik.group_summary(f[name], labels, stats=STATS, threads=threads,
                                           block_bytes=700)
                pd.testing.assert_frame_equal(got.groups, want.groups)
                for s in STATS[1:]:
                    np.testing.assert_array_equal(got.statistics[s], want.statistics[s],
                                                  err_msg=f"{name} {s}", strict=True)
            stats = tavrik.group_stats(f[name], labels, block_bytes=700)
            for g, w in zip(stats, tavrik.group_stats(x, labels)):
                np.testing.assert_array_equal(g, w, strict=True)


def test_malformed_files_name_the_dataset(tmp_path):
    rng = np.random.default_rng(9)
    x = counts_matrix(rng, 50, 7)
    labels = rng.integers(1, 4, 50)
    path = tmp_path / "bad.h5"
    for name in ("past", "falls", "index", "shape", "lengths"):
        write_sparse(path, name, x, True)
    with h5py.File(path, "a") as f:
        p = f["past/indptr"]
        p[-1] = p[-1] + 5
        p = f["falls/indptr"]
        p[10] = p[12] + 1
        i = f["index/indices"]
        i[-1] = 7
        f["shape"].attrs["shape"] = np.array([50, 8])
        f["shape"].attrs["shape"] = np.array([51, 7])
        del f["lengths/indices"]
        f["lengths"].create_dataset("indices", data=np.zeros(3, np.int32))
    faults = {"past": "indptr must start at 0, never fall and end within",
              "falls": "indptr must start at 0, never fall",
              "index": "malformed sparse matrix",
              "shape": "needs 52 index pointers",
              "lengths": "both must be of one length"}
    with h5py.File(path, "r") as f:
        for name, message in faults.items():
            with pytest.raises(ValueError, match=message) as e:
                tavrik.group_stats(f[name], labels if name != "shape" else np.ones(51, int))
            assert f"bad.h5:/{name}" in str(e.value)


def test_what_cannot_stream_says_why(files):
    a, path = files
    b = anndata.read_h5ad(path, backed="r")
    with pytest.raises(ValueError, match="medians need each variable's values at once.*CSC"):
        tavrik.group_summary(b, "cluster", stats=("median",))
    with pytest.raises(ValueError, match="block_bytes must be"):
        tavrik.group_stats(b, "cluster", block_bytes=0)


def test_the_example_runs_as_written(tmp_path):
    import os
    import pathlib
    import subprocess
    import sys
    root = pathlib.Path(__file__).resolve().parents[2]
    out = subprocess.run([sys.executable, str(root / "examples" / "backed_h5ad.py"), "20000",
                          str(tmp_path / "cells.h5ad")], capture_output=True, text=True,
                         env=dict(os.environ, PYTHONWARNINGS="ignore"), check=True).stdout
    assert "wrote 20,000 cells x 2,000 genes" in out
    assert "peak memory" in out and "MiB beyond what was held before" in out
