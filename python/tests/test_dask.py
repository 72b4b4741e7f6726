# The Dask example on a local cluster of two worker processes: its results
# must be bit for bit one group_stats call on the whole matrix.
import os
import runpy

import numpy as np
import pytest

import tavrik
from conftest import LIBRARY, ROOT

distributed = pytest.importorskip("distributed")
da = pytest.importorskip("dask.array")


def load_example():
    return runpy.run_path(str(ROOT / "examples" / "dask_group_stats.py"))


def test_chunked_on_workers_matches_one_call(monkeypatch):
    example = load_example()
    # Worker processes import the package from where this test does.
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join(
        [os.path.dirname(os.path.dirname(tavrik.__file__)), os.environ.get("PYTHONPATH", "")]))
    rng = np.random.default_rng(3)
    x = rng.standard_normal((90, 400)).astype(np.float32)  # variables x items
    labels = rng.integers(1, 6, 400)
    want = tavrik.group_stats(x.T, labels, 6)

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        counts, means, variances = example["group_stats"](da.from_array(x, chunks=(16, 100)), labels,
                                                       6, library=LIBRARY)
        means, variances = client.compute([means, variances], sync=True)
        # The chunks were computed in the worker processes: the library got
        # loaded there.
        loaded = client.run(lambda: tavrik._library._loaded is not None)
        assert any(loaded.values())

    assert counts.tolist() == want[0].tolist()
    assert means.shape == variances.shape == (90, 6)
    assert (means.T.view(np.uint32) == want[1].view(np.uint32)).all()
    assert (variances.T.view(np.uint32) == want[2].view(np.uint32)).all()
