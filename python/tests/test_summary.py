import numpy as np
import pandas as pd
import pytest

import tavrik


def counts_like(rng, m, n):
    """Counts with many zeros and ties, a few larger values and negative ones."""
    x = rng.poisson(0.7, (m, n)).astype(np.float64)
    x[rng.random((m, n)) < 0.05] *= -1
    # A large mean beside a small spread (eighths: exact in float32 too).
    x[:, 0] = np.round(rng.normal(1000, 3, m) * 8) / 8
    return x


@pytest.fixture
def frame():
    rng = np.random.default_rng(3)
    m, n = 400, 6
    x = counts_like(rng, m, n)
    f = pd.DataFrame(x, columns=[f"g{j}" for j in range(n)])
    f["sample"] = pd.Categorical(rng.choice(["s1", "s2", "s3"], m), categories=["s3", "s1", "s2"])
    # cell type "rare" only in s1: most combinations with it never occur
    f["cell"] = rng.choice(["T", "B", "NK"], m)
    f.loc[rng.choice(m, 3, replace=False), "cell"] = "rare"
    f.loc[[5, 9], "cell"] = None
    return f


def test_matches_pandas_groupby_on_two_keys(frame):
    stats = ("count", "sum", "mean", "var", "median")
    got = tavrik.group_summary(frame, ["sample", "cell"], stats=stats, dropna=True, accurate=True)
    want = frame.groupby(["sample", "cell"], observed=True).agg(list(stats))
    # The combinations that occur, in the order of the keys' categories.
    order = sorted(want.index, key=lambda k: (["s3", "s1", "s2"].index(k[0]), k[1]))
    assert list(got.index) == order
    want = want.reindex(got.index)
    for (variable, statistic) in want.columns:
        g, w = got[(variable, statistic)].to_numpy(), want[(variable, statistic)].to_numpy()
        if statistic in ("mean", "var"):
            np.testing.assert_allclose(g, w, rtol=1e-9, err_msg=f"{variable} {statistic}")
        else:
            np.testing.assert_array_equal(g, w, err_msg=f"{variable} {statistic}")


def test_layouts_give_the_same_results(frame):
    import scipy.sparse as sp
    x = frame.drop(columns=["sample", "cell"]).to_numpy()
    keys = [frame["sample"], frame["cell"]]
    stats = ("count", "sum", "detected", "fraction", "median")
    for threshold in (0, -0.5, 1):
        want = tavrik.group_summary(x, keys, stats=stats, dropna=True, threshold=threshold)
        for data in (np.ascontiguousarray(x), x.astype(np.float32, order="F"), sp.csr_matrix(x),
                     sp.csc_matrix(x)):
            got = tavrik.group_summary(data, keys, stats=stats, dropna=True, threshold=threshold)
            pd.testing.assert_frame_equal(got.groups, want.groups)
            for s in stats:
                np.testing.assert_array_equal(got.statistics[s], want.statistics[s], err_msg=s)
        values = frame.dropna(subset=["cell"]).groupby(["sample", "cell"], observed=True)
        above = values[[f"g{j}" for j in range(6)]].agg(lambda v: (v > threshold).sum())
        above = above.reindex(pd.MultiIndex.from_frame(want.groups[["sample", "cell"]].astype(str)))
        np.testing.assert_array_equal(want.statistics["detected"], above.to_numpy())


def test_means_and_variances_are_group_stats_bits():
    rng = np.random.default_rng(1)
    x = rng.normal(1000, 1, (300, 5)).astype(np.float32)
    labels = rng.integers(1, 5, 300)
    s = tavrik.group_summary(x, labels, stats=("mean", "var"))
    counts, means, variances = tavrik.group_stats(x, labels.astype(np.int32))
    assert s.groups["count"].tolist() == counts.tolist()
    assert s.statistics["mean"].tobytes() == means.tobytes()
    assert s.statistics["var"].tobytes() == variances.tobytes()


def test_sums_of_counts_stay_exact_past_float32():
    x = np.full((5000, 1), 2.0**24 + 1, np.float64)
    s = tavrik.group_summary(x, np.ones(5000, np.int32), stats="sum")
    assert s.statistics["sum"][0, 0] == 5000 * (2.0**24 + 1)


def test_anndata_in_anndata_out(frame):
    anndata = pytest.importorskip("anndata")
    import scipy.sparse as sp
    x = frame.drop(columns=["sample", "cell"])
    obs = frame[["sample", "cell"]].astype({"cell": "category"})
    obs.index = obs.index.astype(str)
    adata = anndata.AnnData(X=sp.csr_matrix(x.to_numpy(np.float32)), obs=obs,
                            var=pd.DataFrame(index=x.columns))
    out = tavrik.group_summary(adata, ["sample", "cell"], stats=("sum", "fraction"), dropna=True,
                               min_items=10)
    assert isinstance(out, anndata.AnnData)
    assert list(out.var_names) == list(x.columns)
    assert set(out.layers.keys()) == {"sum", "fraction"}
    assert (out.obs["count"] >= 10).all() and list(out.obs.columns) == ["sample", "cell", "count"]
    kept = frame.dropna(subset=["cell"]).groupby(["sample", "cell"], observed=True)
    want = kept[list(x.columns)].sum()[kept.size() >= 10]
    want = want.reindex(pd.MultiIndex.from_frame(out.obs[["sample", "cell"]].astype(str)))
    np.testing.assert_array_equal(out.layers["sum"], want.to_numpy())


def test_errors_name_the_argument(frame):
    with pytest.raises(ValueError, match="stats='max' is not a statistic group_summary gives: "
                                         "count, sum, mean, var, detected, fraction, median"):
        tavrik.group_summary(frame, "sample", stats=("sum", "max"))
    with pytest.raises(ValueError, match=r"cell\[5\] is missing: pass dropna=True"):
        tavrik.group_summary(frame, ["sample", "cell"], stats="sum")
    with pytest.raises(KeyError, match="by='tissue' is not a column of the DataFrame"):
        tavrik.group_summary(frame, "tissue")
