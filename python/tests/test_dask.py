# tavrik.dask on a local cluster of two worker processes, and the example
# that uses it: results bit for bit those of the in-memory calls.
import ast
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import tavrik
from conftest import LIBRARY, ROOT

distributed = pytest.importorskip("distributed")
da = pytest.importorskip("dask.array")
import dask  # noqa: E402
import tavrik.dask  # noqa: E402


@pytest.fixture(scope="module")
def client():
    # Worker processes import the package from where this test does.
    saved = os.environ.get("PYTHONPATH")
    os.environ["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(os.path.dirname(tavrik.__file__))] + ([saved] if saved else []))
    try:
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as cluster, \
                distributed.Client(cluster) as c:
            yield c
    finally:
        if saved is None:
            del os.environ["PYTHONPATH"]
        else:
            os.environ["PYTHONPATH"] = saved


def data(m, n, seed):
    rng = np.random.default_rng(seed)
    return (1e3 + rng.standard_normal((m, n))).astype(np.float32), rng.integers(1, 6, m)


def bits(a):
    a = np.ascontiguousarray(a)
    return a.view(np.uint32 if a.dtype.itemsize == 4 else np.uint64)


@pytest.mark.parametrize("accurate", [False, True])
@pytest.mark.parametrize("make", [
    lambda x: da.from_array(x, chunks=(x.shape[0], 4)),       # whole variables
    lambda x: da.from_array(x, chunks=(5000, 3)),             # items split too
    lambda x: da.from_array(np.asfortranarray(x), chunks=(9000, 7)),
    lambda x: x,                                              # numpy
], ids=["variables", "items and variables", "fortran order", "numpy"])
def test_chunked_on_workers_matches_the_in_memory_call(client, make, accurate):
    # 20,000 items: blocks of 8,192 items in accurate mode, split across chunks.
    x, labels = data(20_000, 10, 3)
    want = tavrik.group_stats(x, labels, 6, accurate=accurate)
    counts, means, variances = tavrik.dask.group_stats(make(x), labels, 6, accurate=accurate,
                                                       library=LIBRARY)
    means, variances = client.compute([means, variances], sync=True)
    assert counts.tolist() == want.counts.tolist()
    assert means.dtype == want.means.dtype and means.shape == (6, 10)
    assert (bits(means) == bits(want.means)).all()
    assert (bits(variances) == bits(want.variances)).all()
    # The chunks were computed in the worker processes: the library got
    # loaded there.
    assert all(client.run(lambda: tavrik._library._loaded is not None).values())


def test_accurate_chunks_of_items_across_dask_chunks(client):
    # 700,000 items: three of the accurate mode's chunks, whose tree spans
    # Dask chunks.
    x, labels = data(700_000, 2, 5)
    want = tavrik.group_stats(x, labels, 5, accurate=True)
    got = tavrik.dask.group_stats(da.from_array(x, chunks=(250_000, 1)), labels, 5,
                                  accurate=True, library=LIBRARY)
    means, variances = client.compute([got.means, got.variances], sync=True)
    assert (bits(means) == bits(want.means)).all()
    assert (bits(variances) == bits(want.variances)).all()


@pytest.mark.parametrize("accurate", [False, True])
def test_sparse_chunks_give_the_in_memory_sparse_results(client, accurate):
    sp = pytest.importorskip("scipy.sparse")
    x = sp.random(6000, 30, density=0.05, format="csr", dtype=np.float32, random_state=7)
    x.data = np.round(x.data * 20).astype(np.float32) + 1  # no stored zeros: both forms alike
    labels = np.random.default_rng(8).integers(1, 5, 6000).astype(float)
    labels[11] = np.nan
    want = tavrik.group_stats(x, labels, 4, accurate=accurate, dropna=True)
    for chunks in (da.from_array(x, chunks=(2500, 7), asarray=False),
                   da.from_array(x.toarray(), chunks=(1000, 30)).map_blocks(sp.csc_matrix)):
        got = tavrik.dask.group_stats(chunks, labels, 4, accurate=accurate, dropna=True,
                                      library=LIBRARY)
        means, variances = client.compute([got.means, got.variances], sync=True)
        assert got.counts.tolist() == want.counts.tolist()
        assert means.dtype == want.means.dtype and means.shape == (4, 30)
        assert (bits(means) == bits(want.means)).all()
        assert (bits(variances) == bits(want.variances)).all()


@pytest.mark.parametrize("skipna", [False, True])
def test_summaries_on_workers_are_the_in_memory_summaries(client, skipna):
    sp = pytest.importorskip("scipy.sparse")
    pd = pytest.importorskip("pandas")
    rng = np.random.default_rng(4)
    x = rng.poisson(0.7, (3000, 13)).astype(np.float32)
    x[rng.random(x.shape) < 0.01] = np.nan
    keys = [pd.Categorical(rng.choice(["T", "B", "NK"], 3000)), rng.choice(["s1", "s2"], 3000)]
    stats = ("count", "sum", "mean", "var", "detected", "fraction", "median")
    want = tavrik.group_summary(x, keys, stats=stats, skipna=skipna, min_items=400)
    for chunks in (da.from_array(x, chunks=(1000, 5)),
                   da.from_array(sp.csr_matrix(np.nan_to_num(x, nan=0.0)), chunks=(700, 4), asarray=False)):
        sparse = chunks.chunks[1][0] == 4
        expected = tavrik.group_summary(sp.csr_matrix(np.nan_to_num(x, nan=0.0)), keys, stats=stats,
                                        skipna=skipna, min_items=400) if sparse else want
        got = tavrik.dask.group_summary(chunks, keys, stats=stats, skipna=skipna, min_items=400,
                                        library=LIBRARY)
        assert got.groups.equals(expected.groups)
        computed = client.compute(got.statistics, sync=True)
        for s in stats:
            assert computed[s].dtype == expected.statistics[s].dtype, s
            assert computed[s].tobytes() == expected.statistics[s].tobytes(), s


def test_an_h5ad_file_read_by_the_workers_themselves(client, tmp_path):
    """Each task opens the file and reads its own columns (CSC: the
    in-memory bits, either mode) or rows (CSR, dense: the accurate mode's
    merge, checked against float64)."""
    anndata = pytest.importorskip("anndata")
    pytest.importorskip("h5py")
    sp = pytest.importorskip("scipy.sparse")
    pd = pytest.importorskip("pandas")
    rng = np.random.default_rng(6)
    x = rng.poisson(0.5, (2500, 31)).astype(np.float32)
    x[0, ::3] = 1e6  # an outlier first
    obs = pd.DataFrame({"cluster": pd.Categorical(rng.choice(["B", "T", "NK", "one"], 2500, p=[.4, .4, .2 - 1 / 2500, 1 / 2500]))},
                       index=[f"c{i}" for i in range(2500)])
    a = anndata.AnnData(X=sp.csr_matrix(x), obs=obs)
    a.layers["csc"], a.layers["dense"] = sp.csc_matrix(x), x
    path = tmp_path / "cells.h5ad"
    a.write_h5ad(path)
    grouped = pd.DataFrame(x.astype(np.float64)).groupby(obs["cluster"].to_numpy())
    for layer in (None, "csc", "dense"):
        for accurate in (False, True):
            # Tasks of a few kB each: many tasks, and in each task several blocks.
            got = tavrik.dask.group_stats(str(path), "cluster", layer=layer, accurate=accurate,
                                          block_bytes=9000, library=LIBRARY)
            means, variances = client.compute([got.means, got.variances], sync=True)
            want = tavrik.group_stats(a, "cluster", layer=layer, accurate=accurate)
            assert got.counts.tolist() == want.counts.tolist()
            if layer == "csc":
                assert bits(means).tobytes() == bits(want.means.to_numpy()).tobytes()
                assert bits(variances).tobytes() == bits(want.variances.to_numpy()).tobytes()
            else:
                np.testing.assert_allclose(means, grouped.mean().to_numpy(), rtol=1e-12)
                np.testing.assert_allclose(variances, grouped.var().to_numpy(), rtol=1e-9)


def test_one_variable_and_missing_labels(client):
    x, labels = data(3000, 1, 4)
    labels = labels.astype(float)
    labels[[5, 70]] = np.nan
    for accurate in (False, True):
        want = tavrik.group_stats(x[:, 0], labels, dropna=True, accurate=accurate)
        got = tavrik.dask.group_stats(da.from_array(x[:, 0], chunks=1000), labels, dropna=True,
                                      accurate=accurate)
        means, variances = dask.compute(got.means, got.variances)
        assert means.shape == (5,)
        assert (bits(means) == bits(want.means)).all()
        assert (bits(variances) == bits(want.variances)).all()


@pytest.mark.parametrize("x,labels,error,pattern", [
    (da.ones((10, 3), chunks=5), np.ones(9, int), ValueError, r"x has 10 rows .*labels has shape \(9,\)"),
    (da.ones((10, 3), chunks=5), np.arange(10), ValueError, r"labels\[0\] = 0"),
    (da.ones((10, 3), chunks=5), np.full(10, np.nan), ValueError, r"labels\[0\] is missing"),
    (da.ones((2, 2, 2)), np.ones(2, int), ValueError, r"x must be 1-D .* not 3-D"),
    (da.ones((10, 3)).astype(complex), np.ones(10, int), TypeError, r"x must hold numbers"),
])
def test_checks_when_called_not_when_computed(x, labels, error, pattern):
    with pytest.raises(error, match=pattern):
        tavrik.dask.group_stats(x, labels)


def test_a_dask_dataframe_is_told_how_to_pass_its_array():
    dd = pytest.importorskip("dask.dataframe")
    import pandas as pd
    frame = dd.from_pandas(pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0]}), npartitions=2)
    with pytest.raises(TypeError, match=r"to_dask_array\(lengths=True\)"):
        tavrik.dask.group_stats(frame, [1, 2, 1, 2])
    got = tavrik.dask.group_stats(frame.to_dask_array(lengths=True), [1, 2, 1, 2])
    assert dask.compute(got.means)[0].tolist() == [[2.0], [3.0]]


def test_example_runs_as_written_from_a_fresh_tree(tmp_path):
    # From another folder, with no PYTHONPATH: the example finds the package
    # in the source tree, and the library that TAVRIK_LIBRARY names, else
    # the default build's (tried where that is the library under test). Its
    # printed results are the in-memory call's on the same data.
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "TAVRIK_LIBRARY")}
    built = ROOT / "build" / "default" / "bin" / "libtavrik.so"
    x = da.random.RandomState(0).standard_normal((3000, 20), chunks=(3000, 8)).astype(
        np.float32).compute(scheduler="sync")
    labels = np.random.default_rng(1).integers(1, 5, 3000)
    for extra in ([], ["--accurate"]):
        if extra or not built.exists() or built.resolve() != pathlib.Path(LIBRARY).resolve():
            env["TAVRIK_LIBRARY"] = LIBRARY
        run = subprocess.run([sys.executable, str(ROOT / "examples" / "dask_group_stats.py"),
                              "--workers", "2", "--items", "3000", "--variables", "20",
                              "--chunk", "8"] + extra,
                             cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, run.stderr
        printed = [ast.literal_eval(line.split(":", 1)[1]) for line in run.stdout.splitlines()[1:]]
        want = tavrik.group_stats(x, labels, 4, accurate=bool(extra))
        assert printed == [want.counts.tolist(), want.means[:, 0].tolist(),
                           want.variances[:, 0].tolist()]
