import concurrent.futures
import ctypes
import ctypes.util
import os
import shutil
import signal
import subprocess
import sys
import time
import tracemalloc

import numpy as np
import pandas as pd
import pytest

import tavrik
from conftest import LIBRARY
from tavrik import _library, _pool

INT_MAX = 2**31 - 1
RAW = ctypes.CDLL(LIBRARY)


def raw_group_mh(x, labels, k):
    """One plain call of the routine, the way docs/c-interface.md's ctypes snippet does."""
    x = np.asfortranarray(x, np.float32)
    labels = np.ascontiguousarray(labels, np.int32)
    m, n = x.shape
    means = np.zeros((k, n), np.float32, order="F")
    variances = np.zeros((k, n), np.float32, order="F")
    counts = np.zeros(k, np.int32)
    i32 = lambda v: ctypes.byref(ctypes.c_int(v))  # noqa: E731
    p = lambda a: ctypes.c_void_p(a.ctypes.data)  # noqa: E731
    RAW.GroupMH(p(x), p(labels), i32(k), i32(n), i32(m), p(means), p(variances), p(counts))
    return counts, means, variances


def raw_nullsum(values, labels, k):
    values = np.ascontiguousarray(values, np.float32)
    labels = np.ascontiguousarray(labels, np.int32)
    sums = np.zeros(k, np.float32)
    RAW.nullsum(ctypes.c_void_p(values.ctypes.data), ctypes.c_void_p(labels.ctypes.data),
                ctypes.byref(ctypes.c_int(len(values))), None, ctypes.c_void_p(sums.ctypes.data))
    return sums


def float64_stats(x, labels, k):
    """Counts, means and sample variances in double precision (two passes)
    of the same data, by numpy."""
    x = np.asarray(x, np.float64)
    x = x[:, None] if x.ndim == 1 else x
    labels = np.asarray(labels)
    counts = np.bincount(labels, minlength=k + 1)[1:]
    with np.errstate(invalid="ignore", divide="ignore"):
        means = np.stack([np.bincount(labels, x[:, j], k + 1)[1:] for j in range(x.shape[1])],
                         1) / counts[:, None]
        dev = x - means[labels - 1]
        m2 = np.stack([np.bincount(labels, dev[:, j] ** 2, k + 1)[1:]
                       for j in range(x.shape[1])], 1)
        variances = np.where(counts[:, None] > 1, m2 / (counts[:, None] - 1), np.nan)
    return counts, means, variances


def bits(a):
    a = np.ascontiguousarray(a)
    return a.view(np.uint32 if a.dtype.itemsize == 4 else np.uint64)


def same_bits(got, want):
    return all(np.array_equal(bits(g), bits(w)) for g, w in zip(got, want))


def awkward_values(rng, shape):
    """Normal data sprinkled with NaN, infinities, -0, subnormals and values
    whose squares overflow."""
    x = rng.standard_normal(shape).astype(np.float32)
    odd = np.array([np.nan, np.inf, -np.inf, -0.0, 1e-40, 3e30, -2e20], np.float32)
    where = rng.random(shape) < 0.02
    x[where] = rng.choice(odd, where.sum())
    return x


@pytest.fixture
def calls(monkeypatch):
    """Records the address of x and the sizes of every GroupMH call the host
    core makes for the package (through the address it is given), and still
    makes the call."""
    lib = tavrik._library._library()
    seen = []
    real = lib.group_mh

    def from_core(x, labels, k, n, m, means, variances, counts):
        size = lambda at: ctypes.c_int.from_address(at).value  # noqa: E731
        seen.append((x, size(k), size(n), size(m)))
        real(x, labels, k, n, m, means, variances, counts)

    callback = ctypes.CFUNCTYPE(None, *[ctypes.c_void_p] * 8)(from_core)
    monkeypatch.setattr(lib, "group_mh_address", ctypes.cast(callback, ctypes.c_void_p).value)
    yield seen
    del callback


# ---- agreement with pandas ------------------------------------------------

@pytest.mark.parametrize("accurate", [False, True])
@pytest.mark.parametrize("k,n,m", [(1, 1, 2), (3, 5, 1000), (40, 3, 5000), (7, 1, 9)])
def test_agrees_with_pandas(k, n, m, accurate):
    rng = np.random.default_rng(k * 1000 + m)
    x = (rng.standard_normal((m, n)) + 1).astype(np.float32)
    labels = rng.integers(1, k + 1, m)
    counts, means, variances = tavrik.group_stats(x, labels, k, accurate=accurate)

    frame = pd.DataFrame(x.astype(np.float64))
    grouped = frame.groupby(labels)
    present = grouped.size()
    assert counts[present.index - 1].tolist() == present.tolist()
    assert counts.sum() == m
    # Accurate mode: within 1e-6 of the standard deviation (1) and of the
    # variance; single precision to about 1e-5.
    tolerance = 1e-6 if accurate else 1e-5
    np.testing.assert_allclose(means[present.index - 1], grouped.mean().to_numpy(),
                               rtol=tolerance, atol=tolerance)
    # pandas gives NaN for a group of one item, as the package does.
    np.testing.assert_allclose(variances[present.index - 1], grouped.var().to_numpy(),
                               rtol=tolerance if accurate else 1e-4, atol=1e-6, equal_nan=True)
    absent = np.setdiff1d(np.arange(1, k + 1), present.index) - 1
    assert np.isnan(means[absent]).all() and np.isnan(variances[absent]).all()


def test_frames_in_give_frames_out_indexed_by_group():
    rng = np.random.default_rng(2)
    frame = pd.DataFrame(rng.standard_normal((60, 3)).astype(np.float32), columns=["a", "b", "c"],
                         index=pd.RangeIndex(100, 160, name="item"))
    labels = pd.Series(rng.integers(1, 5, 60), index=frame.index, name="site")
    counts, means, variances = tavrik.group_stats(frame, labels)
    want = frame.groupby(labels)
    pd.testing.assert_frame_equal(means, want.mean(), check_index_type=False, check_dtype=False)
    pd.testing.assert_frame_equal(variances, want.var(), check_index_type=False, check_dtype=False,
                                  rtol=1e-5)
    pd.testing.assert_series_equal(counts, want.size(), check_index_type=False, check_dtype=False)
    assert list(means.index) == [1, 2, 3, 4] and means.index.name == "site"

    s_counts, s_means, s_variances = tavrik.group_stats(frame["b"], labels, accurate=True)
    assert s_means.name == "b" and s_means.dtype == np.float64
    np.testing.assert_allclose(s_means.to_numpy(), want.mean()["b"].to_numpy(), atol=1e-6)
    assert (s_counts.index == means.index).all()


def mixed_frame(rng, m):
    """A frame of columns of several types: each its own block, none the
    same type as the next."""
    x = awkward_values(rng, (m, 2))
    return pd.DataFrame({
        "f32": x[:, 0],
        "f64": x[:, 1].astype(np.float64) * 3,
        "i32": rng.integers(-1000, 1000, m).astype(np.int32),
        "i64": rng.integers(-2**40, 2**40, m),
        "u8": rng.integers(0, 255, m).astype(np.uint8),
        "flag": rng.random(m) < 0.5,
        "nullable": pd.array(np.where(rng.random(m) < 0.1, None, rng.random(m)), dtype="Float64"),
        "again": x[:, 0] + 1,
    })


@pytest.mark.parametrize("kw", [{}, {"accurate": True}, {"skipna": True}, {"threads": 3}])
def test_a_frame_of_several_types_gives_its_columns_bits(kw):
    rng = np.random.default_rng(34)
    frame = mixed_frame(rng, 5000)
    labels = rng.integers(1, 6, 5000)
    got = tavrik.group_stats(frame, labels, **kw)
    assert list(got.means.columns) == list(frame.columns)
    for name, column in frame.items():
        alone = (column.to_numpy(np.float64, na_value=np.nan) if name == "nullable"
                 else column.to_numpy())
        want = tavrik.group_stats(alone, labels, **kw)
        counts = got.counts[name] if kw.get("skipna") else got.counts
        assert same_bits((counts, got.means[name], got.variances[name]), want), name


def test_a_frame_of_several_types_is_not_copied_whole():
    rng = np.random.default_rng(35)
    frame = mixed_frame(rng, 200_000).drop(columns=["u8", "flag", "nullable"])
    labels = rng.integers(1, 6, 200_000).astype(np.int32)
    want = [tavrik.group_stats(column.to_numpy(), labels, 5) for _, column in frame.items()]
    tracemalloc.start()
    try:
        got = tavrik.group_stats(frame, labels, 5)
        # One column as float64 alone would be 1.6 MB.
        assert tracemalloc.get_traced_memory()[1] < 10**6
    finally:
        tracemalloc.stop()
    for j, name in enumerate(frame.columns):
        assert same_bits((got.counts, got.means[name], got.variances[name]), want[j])


def test_categorical_labels_name_the_groups_in_category_order():
    x = np.array([1, 2, 3, 4, 10], np.float32)
    labels = pd.Categorical(["u", "v", "u", "v", "u"], categories=["v", "w", "u"])
    counts, means, variances = tavrik.group_stats(pd.Series(x), labels)
    assert list(means.index) == ["v", "w", "u"] and isinstance(means.index, pd.CategoricalIndex)
    assert counts.tolist() == [2, 0, 3]
    assert means.tolist()[0] == 3.0 and np.isnan(means["w"]) and means["u"] == pytest.approx(14 / 3)
    # numpy in, numpy out, in category order.
    assert tavrik.group_stats(x, labels).counts.tolist() == [2, 0, 3]


def test_labels_series_must_share_the_frames_index():
    frame = pd.DataFrame({"a": [1.0, 2.0, 3.0]}, index=[10, 11, 12])
    with pytest.raises(ValueError, match="index is not x's"):
        tavrik.group_stats(frame, pd.Series([1, 2, 1], index=[0, 1, 2]))


# ---- labels in every form ----------------------------------------------------

# (description, labels as given for the integer labels [2, 1, 2, 3, 1, 2])
LABEL_FORMS = [
    ("int32", lambda g: np.asarray(g, np.int32)),
    ("uint8", lambda g: np.asarray(g, np.uint8)),
    ("list", lambda g: list(g)),
    ("whole floats", lambda g: np.asarray(g, np.float64)),
    ("float32 Series", lambda g: pd.Series(g, dtype=np.float32)),
    ("nullable Int64", lambda g: pd.array(g, dtype="Int64")),
    ("nullable UInt16 Series", lambda g: pd.Series(g, dtype="UInt16")),
    ("nullable Float64", lambda g: pd.array(g, dtype="Float64")),
    ("objects", lambda g: np.array(g, dtype=object)),
    ("Categorical of 1..3", lambda g: pd.Categorical(g, categories=[1, 2, 3])),
    ("masked, nothing masked", lambda g: np.ma.masked_array(g, mask=False)),
]
GROUPS = [2, 1, 2, 3, 1, 2]


@pytest.mark.parametrize("form", [f[1] for f in LABEL_FORMS], ids=[f[0] for f in LABEL_FORMS])
@pytest.mark.parametrize("accurate", [False, True])
def test_every_label_form_gives_the_integer_labels_results(form, accurate):
    x = np.arange(12, dtype=np.float32).reshape(6, 2) ** 2
    want = tavrik.group_stats(x, np.array(GROUPS), accurate=accurate)
    got = tavrik.group_stats(x, form(GROUPS), accurate=accurate)
    assert same_bits(got, want)
    sums = tavrik.labelled_sums(x[:, 1], form(GROUPS))
    assert np.array_equal(bits(sums), bits(raw_nullsum(x[:, 1], GROUPS, 3)))


# (description, labels with a missing one at position 2)
MISSING_FORMS = [
    ("NaN", [2.0, 1.0, np.nan, 3.0, 1.0, 2.0]),
    ("None in a list", [2, 1, None, 3, 1, 2]),
    ("pd.NA", pd.array([2, 1, None, 3, 1, 2], dtype="Int64")),
    ("missing category", pd.Categorical([2, 1, None, 3, 1, 2], categories=[1, 2, 3])),
    ("masked", np.ma.masked_array([2, 1, 7, 3, 1, 2], mask=[0, 0, 1, 0, 0, 0])),
]


@pytest.mark.parametrize("labels", [f[1] for f in MISSING_FORMS], ids=[f[0] for f in MISSING_FORMS])
def test_missing_labels_are_refused_or_left_out(labels, calls):
    x = np.arange(12, dtype=np.float32).reshape(6, 2) ** 2
    with pytest.raises(ValueError, match=r"labels\[2\] is missing: pass dropna=True"):
        tavrik.group_stats(x, labels)
    with pytest.raises(ValueError, match=r"labels\[2\] is missing"):
        tavrik.labelled_sums(x[:, 0], labels)
    assert calls == []
    keep = [0, 1, 3, 4, 5]
    kept = [GROUPS[i] for i in keep]
    assert same_bits(tavrik.group_stats(x, labels, dropna=True),
                     tavrik.group_stats(x[keep], kept, 3))
    # The accurate mode's sums follow the items' places, which leaving items
    # out moves: the same to double precision's rounding.
    got = tavrik.group_stats(x, labels, dropna=True, accurate=True)
    want = tavrik.group_stats(x[keep], kept, 3, accurate=True)
    assert got.counts.tolist() == want.counts.tolist()
    np.testing.assert_allclose(got.means, want.means, rtol=1e-14)
    np.testing.assert_allclose(got.variances, want.variances, rtol=1e-14)
    assert np.array_equal(tavrik.labelled_sums(x[:, 0], labels, dropna=True),
                          raw_nullsum(x[keep, 0], kept, 3))


@pytest.mark.parametrize("labels", [[np.nan, np.nan, np.nan], [None, None, None],
                                    pd.array([None, None, None], dtype="Int64")],
                         ids=["NaN", "None", "pd.NA"])
def test_every_label_missing_and_left_out_gives_no_groups(labels):
    x = np.ones((3, 2), np.float32)
    for accurate in (False, True):
        counts, means, variances = tavrik.group_stats(x, labels, dropna=True, accurate=accurate)
        assert counts.shape == (0,) and means.shape == variances.shape == (0, 2)
    assert tavrik.labelled_sums(x[:, 0], labels, dropna=True).shape == (0,)


def test_int64_labels_narrowed_in_one_pass_give_the_int32_results(calls):
    rng = np.random.default_rng(15)
    x = rng.standard_normal(100_000).astype(np.float32)
    labels = rng.integers(1, 9, 100_000)
    assert same_bits(tavrik.group_stats(x, labels), tavrik.group_stats(x, labels.astype(np.int32)))
    labels[77_777] = 2**33
    calls.clear()
    with pytest.raises(ValueError, match=r"labels\[77777\] = 8589934592 is not a group number"):
        tavrik.group_stats(x, labels)
    assert calls == []


def test_masked_data_are_never_unmasked():
    x = np.ma.masked_array(np.ones((4, 2), np.float32), mask=[[0, 0], [0, 1], [0, 0], [0, 0]])
    with pytest.raises(TypeError, match=r"masked values \(the first at x\[1, 1\]\)"):
        tavrik.group_stats(x, [1, 2, 1, 2], dropna=True)
    with pytest.raises(TypeError, match="masked values"):
        tavrik.labelled_sums(x[:, 1], [1, 2, 1, 2])


def test_an_inferred_huge_label_is_refused_before_allocating():
    x = np.ones((3, 3), np.float32)
    tracemalloc.start()
    try:
        for label, accurate in [(10**8, False), (10**8, True), (INT_MAX, False)]:
            with pytest.raises(ValueError, match=rf"labels\[1\] = {label} would make {label} "
                                                 rf"groups for 3 items: the results would need "
                                                 rf"[0-9.]+ GB\. Pass ngroups={label}"):
                tavrik.group_stats(x, [1, label, 2], accurate=accurate)
        with pytest.raises(ValueError, match=r"Pass nlabels=100000000"):
            tavrik.labelled_sums([1, 2, 3], [1, 10**8, 2])
        assert tracemalloc.get_traced_memory()[1] < 10**6
    finally:
        tracemalloc.stop()
    # Asked for, that many groups are computed.
    counts, _, _ = tavrik.group_stats(x, [1, 50_000, 2], ngroups=50_000)
    assert counts.sum() == 3 and counts[49_999] == 1


# ---- bit-identity with the routine -----------------------------------------

# (description, how x is presented, group_stats keywords)
VARIANTS = [
    ("float32 Fortran order", lambda x: np.asfortranarray(x), {}),
    ("C order", lambda x: np.ascontiguousarray(x), {}),
    ("C order, 3 threads", lambda x: np.ascontiguousarray(x), {"threads": 3}),
    ("float64, converted", lambda x: x.astype(np.float64), {}),
    ("float64 Fortran order", lambda x: np.asfortranarray(x, np.float64), {}),
    ("every other column", lambda x: np.repeat(x, 2, axis=1)[:, ::2], {}),
    ("every other item", lambda x: np.repeat(x, 2, axis=0)[::2], {}),
    ("reversed items", lambda x: np.ascontiguousarray(x[::-1])[::-1], {}),
    ("3 threads", lambda x: x, {"threads": 3}),
    ("more threads than variables", lambda x: x, {"threads": 64}),
    ("pandas frame", lambda x: pd.DataFrame(x), {"threads": 2}),
]


@pytest.mark.parametrize("name,present,kw", VARIANTS, ids=[v[0] for v in VARIANTS])
@pytest.mark.parametrize("k,n,m", [(5, 41, 301), (1, 1, 1), (3, 17, 0), (2, 4, 2)])
def test_bit_identical_to_one_routine_call(name, present, kw, k, n, m):
    rng = np.random.default_rng(n * 7 + m)
    x = awkward_values(rng, (m, n))
    labels = rng.integers(1, k + 1, m)
    counts, means, variances = (np.asarray(r) for r in
                                tavrik.group_stats(present(x), labels, k, **kw))
    want_counts, want_means, want_vars = raw_group_mh(x, labels, k)

    assert counts.tolist() == want_counts.tolist()
    assert means.shape == variances.shape == (k, n)
    assert (bits(means) == bits(want_means)).all()
    # Where the routine leaves a sum of squares (fewer than two items) the
    # package gives NaN.
    two = counts >= 2
    assert (bits(variances[two]) == bits(want_vars[two])).all()
    assert np.isnan(variances[~two]).all()


def test_one_dimensional_x_gives_one_dimensional_results():
    x = np.array([2, 4, 4, 4, 5, 5, 7, 9, 1, 3], np.float32)
    labels = np.array([1] * 8 + [2, 2], np.int32)
    for got in (tavrik.group_stats(x, labels), tavrik.group_stats(x, labels.tolist(), threads=2)):
        counts, means, variances = got
        assert counts.tolist() == [8, 2]
        assert means.tolist() == [5.0, 2.0]
        assert variances.tolist() == [np.float32(32 / 7), 2.0]


def test_results_are_a_named_tuple():
    result = tavrik.group_stats(np.ones(3, np.float32), np.array([1, 1, 2], np.int32))
    assert isinstance(result, tavrik.GroupStats)
    assert result.counts.tolist() == [2, 1] and result.means is result[1]


def test_passes_float32_fortran_data_without_a_copy(calls):
    x = np.asfortranarray(np.ones((6, 16), np.float32))
    tavrik.group_stats(x, [1, 2, 1, 2, 1, 2], threads=2)  # blocks of 8 variables
    assert sorted(c[0] for c in calls) == [x.ctypes.data, x.ctypes.data + 8 * 6 * 4]
    calls.clear()
    c_order = np.ascontiguousarray(x)
    tavrik.group_stats(c_order, [1, 2, 1, 2, 1, 2])
    assert calls[0][0] != c_order.ctypes.data
    # Read-only memory too, on the path for int labels.
    for labels in (np.array([1, 2, 1, 2, 1, 2], np.int32), np.array([1, 2, 1, 2, 1, 2])):
        calls.clear()
        x.setflags(write=False)
        labels.setflags(write=False)
        got = tavrik.group_stats(x, labels, 2)
        assert [c[0] for c in calls] == [x.ctypes.data]
        assert same_bits(got, raw_group_mh(x, labels, 2))


def test_values_of_every_type_as_they_lie():
    # int32 and int64 values are read as they are, bit for bit the routine's
    # on the same values in single precision; other types are converted.
    rng = np.random.default_rng(21)
    ints = rng.integers(-1000, 1000, (500, 6))
    labels = rng.integers(1, 5, 500)
    want = raw_group_mh(ints.astype(np.float32), labels, 4)
    for form in (ints.astype(np.int32), ints, np.asfortranarray(ints), ints.astype(np.int16),
                 ints.astype(np.float16), pd.DataFrame(ints)):
        counts, means, variances = (np.asarray(r) for r in tavrik.group_stats(form, labels, 4))
        assert (bits(means) == bits(want[1])).all() and counts.tolist() == want[0].tolist()
    flags = rng.random((500, 2)) < 0.5
    assert same_bits(tavrik.group_stats(flags, labels, 4)[:2],
                     raw_group_mh(flags.astype(np.float32), labels, 4)[:2])


def test_no_variables_still_counts():
    for accurate in (False, True):
        counts, means, variances = tavrik.group_stats(np.empty((5, 0)), [1, 3, 3, 1, 3], threads=4,
                                                      accurate=accurate)
        assert counts.tolist() == [2, 0, 3]
        assert means.shape == variances.shape == (3, 0)


# ---- threads ---------------------------------------------------------------

# The blocks by the threads used: as many as asked where the machine offers
# them (the sizes under the largest count of threads at most those).
@pytest.mark.parametrize("n,threads,sizes", [
    (15, 8, {2: [8, 7]}),                    # as many blocks as there are eights of variables
    (41, 3, {2: [24, 17], 3: [16, 16, 9]}),  # blocks start at multiples of 8
    (16, 2, {2: [8, 8]}),
    (7, 4, {1: [7]}),
    (64, 1, {1: [64]}),
])
def test_threads_split_variables_at_multiples_of_eight(n, threads, sizes, calls):
    offered = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    used = min(threads, offered)
    if used < min(sizes):
        pytest.skip(f"this machine offers {offered} thread(s)")
    want = sizes[max(t for t in sizes if t <= used)]
    x = np.ones((20, n), np.float32, order="F")
    tavrik.group_stats(x, np.arange(20) % 3 + 1, threads=threads)
    assert sorted(c[2] for c in calls) == sorted(want)


def test_concurrent_callers_with_threads_of_their_own():
    rng = np.random.default_rng(4)
    x = awkward_values(rng, (300, 200))
    labels = rng.integers(1, 6, 300)
    want = tavrik.group_stats(x, labels, 5)
    want_accurate = tavrik.group_stats(x, labels, 5, accurate=True)
    with concurrent.futures.ThreadPoolExecutor(8) as callers:
        for _ in range(3):
            threads = [2, 3, 5, 8, 13, 21, 2, 4] * 2
            results = list(callers.map(lambda t: tavrik.group_stats(x, labels, 5, threads=t),
                                       threads))
            accurate = list(callers.map(lambda t: tavrik.group_stats(x, labels, 5, threads=t,
                                                                     accurate=True), threads))
            assert all(same_bits(got, want) for got in results)
            assert all(same_bits(got, want_accurate) for got in accurate)


@pytest.mark.parametrize("threads", [10**6, 2**63 - 1, 10**30])
def test_any_number_of_threads_gives_the_one_thread_bits(threads):
    # The core uses no more than the machine has.
    rng = np.random.default_rng(5)
    x = awkward_values(rng, (300, 20))
    labels = rng.integers(1, 4, 300)
    for kw in ({}, {"accurate": True}, {"skipna": True}):
        assert same_bits(tavrik.group_stats(x, labels, threads=threads, **kw),
                         tavrik.group_stats(x, labels, **kw))
    assert same_bits([tavrik.labelled_sums(x[:, 0], labels, threads=threads)],
                     [tavrik.labelled_sums(x[:, 0], labels)])


@pytest.mark.parametrize("pattern", ["random", "sorted", "some missing"])
def test_threads_split_one_variables_items_bit_for_bit(pattern, calls):
    # Many items in many groups: the core partitions the items by ranges of
    # groups, each range one library call (fewer groups than K each).
    rng = np.random.default_rng(27)
    m, k = 3_000_000, 100_000
    labels = rng.integers(1, k + 1, m)
    if pattern == "sorted":
        labels.sort()
    elif pattern == "some missing":
        labels = labels.astype(np.float64)
        labels[::777] = np.nan
    x = rng.standard_normal(m).astype(np.float32)
    x[::1013] = np.nan
    for skipna in (False, True):
        want = tavrik.group_stats(x, labels, k, skipna=skipna, dropna=True)
        for threads in (2, 8):
            calls.clear()
            got = tavrik.group_stats(x, labels, k, skipna=skipna, dropna=True, threads=threads)
            assert same_bits(got, want)
            assert any(c[1] < k for c in calls)
    sums = tavrik.labelled_sums(x, labels, k, dropna=True)
    assert (bits(tavrik.labelled_sums(x, labels, k, dropna=True, threads=8)) == bits(sums)).all()


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork here")
def test_threads_work_in_a_forked_child():
    # Threads started by a parent do not survive fork; a child asking for
    # threads must start its own.
    rng = np.random.default_rng(8)
    x = awkward_values(rng, (50, 40))
    labels = rng.integers(1, 4, 50)
    want = tavrik.group_stats(x, labels, 3, threads=4)
    pid = os.fork()
    if pid == 0:
        ok = False
        try:
            got = tavrik.group_stats(x, labels, 3, threads=4)
            ok = same_bits(got, want)
        finally:
            os._exit(0 if ok else 1)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            assert os.waitstatus_to_exitcode(status) == 0
            return
        time.sleep(0.01)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    pytest.fail("the forked child hung")


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="peak memory from Linux's getrusage")
@pytest.mark.parametrize("layout", ["C-order float32", "C-order float64", "one long float64"])
def test_large_inputs_are_read_where_they_lie(layout):
    # 256 MB of data: the call's memory beyond it and its results stays within
    # 64 MiB, however it must read the data (rows summed where they lie,
    # tiles, blocks of variables).
    code = f"""
import resource, numpy as np, tavrik
layout = {layout!r}
if layout == "one long float64":
    x = np.ones(2**25, np.float64)
else:
    x = np.ones((2**21, 32 if layout == "C-order float32" else 16),
                np.float32 if layout == "C-order float32" else np.float64)
labels = (np.arange(x.shape[0]) % 8 + 1).astype(np.int32)
tavrik.group_stats(x[:10], labels[:10], 8)   # the library and core loaded
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
r = tavrik.group_stats(x, labels, 8)
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
assert float(r.means.ravel()[0]) == 1.0
print(grown)
"""
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=os.environ, timeout=120)
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) < 64 * 1024, f"{layout}: grew by {done.stdout.strip()} kB"


class Refused(Exception):
    pass


@pytest.mark.parametrize("failure,error,pattern", [
    (MemoryError, MemoryError,
     r"the results for 3 groups x 2 variables would need \d+ bytes, more than this machine can "
     r"give"),
    (Refused("a fault of the host's own"), Refused, r"a fault of the host's own"),
])
def test_results_the_host_cannot_make_fail_the_call(monkeypatch, failure, error, pattern):
    def memory(nbytes):
        raise failure

    monkeypatch.setattr(_pool, "memory", memory)
    for accurate in (False, True):
        with pytest.raises(error, match=pattern):
            tavrik.group_stats(np.ones((4, 2), np.float32), [1, 2, 3, 1], accurate=accurate)
    with pytest.raises(error, match=pattern.replace("x 2 variables", "x 1 variables")):
        tavrik.labelled_sums(np.ones(4, np.float32), [1, 2, 3, 1])


def test_recycled_result_memory_is_never_shared(monkeypatch):
    # Every result recycled, however small. Results still held must survive
    # later calls.
    monkeypatch.setattr(_pool, "_RECYCLED_BYTES", 0)
    rng = np.random.default_rng(6)
    cases = [(awkward_values(rng, (40, 7)), rng.integers(1, 4, 40)) for _ in range(3)]
    wants = [raw_group_mh(x, labels, 3) for x, labels in cases]
    held = []
    for _ in range(3):
        for (x, labels), want in zip(cases, wants):
            for threads in (1, 3):
                got = tavrik.group_stats(np.ascontiguousarray(x), labels, 3, threads=threads)
                assert (bits(got[1]) == bits(want[1])).all()
                held.append((got, want))
        held = held[::2]  # let some go back for reuse, keep the others
    for got, want in held:
        assert got[0].tolist() == want[0].tolist()
        assert (bits(got[1]) == bits(want[1])).all()


# ---- accurate mode -----------------------------------------------------------

def levels(rng, m, k, spread, scale=1.0):
    """m items in k groups, each group at its own level within +-scale, with
    the given spread: (values as float64, labels)."""
    labels = rng.integers(1, k + 1, m)
    level = rng.uniform(-scale, scale, k + 1)
    return level[labels] + spread * rng.standard_normal(m), labels


def sorted_levels(rng):
    """Two groups, N(0, 1) and N(1000, 0.1), one after the other."""
    x = np.concatenate([rng.standard_normal(10_000), 1000 + 0.1 * rng.standard_normal(10_000)])
    return x, np.repeat([1, 2], 10_000)


def shuffled_levels(rng):
    x, labels = sorted_levels(rng)
    order = rng.permutation(x.shape[0])
    return x[order], labels[order]


def tiny_groups(rng):
    """50,000 groups of 4 items, each at its own level."""
    labels = rng.permutation(np.repeat(np.arange(1, 50_001), 4))
    level = rng.uniform(-1e4, 1e4, 50_001)
    return level[labels] + 0.01 * rng.standard_normal(labels.shape[0]), labels


def outlier_first(rng):
    labels = np.arange(30_000) % 3 + 1
    x = 5 + rng.standard_normal(30_000)
    x[:3] = 1e6
    return x, labels


# (description, data, in float64 rather than float32, variance tolerance)
ACCURACY_CASES = [
    ("two levels, sorted", sorted_levels, False, 1e-5),
    ("two levels, shuffled", shuffled_levels, False, 1e-5),
    ("six levels over +-1e4", lambda rng: levels(rng, 60_000, 6, 0.01, 1e4), False, 1e-5),
    ("50,000 groups of 4, each at its own level", tiny_groups, False, 1e-5),
    ("mean 1e4, spread 1e-2", lambda rng: (1e4 + 1e-2 * rng.standard_normal(200_000),
                                           rng.integers(1, 5, 200_000)), False, 1e-5),
    ("an outlier first in each group", outlier_first, False, 1e-4),
    ("float64 finer than float32 at its mean",
     lambda rng: levels(rng, 100_000, 3, 1e-5, 1e4), True, 1e-5),
    ("20 million items in 8 groups", lambda rng: (100 + rng.standard_normal(20_000_000),
                                                  rng.integers(1, 9, 20_000_000)), False, 1e-5),
]


def float64_two_pass(x, labels, k):
    """Means (corrected by their mean deviation) and variances in double of
    the data as given."""
    counts, means, variances = float64_stats(x, labels, k)
    x = np.asarray(x, np.float64)
    x = x[:, None] if x.ndim == 1 else x
    with np.errstate(invalid="ignore"):
        for j in range(x.shape[1]):
            means[:, j] += np.bincount(labels, x[:, j] - means[labels - 1, j], k + 1)[1:] / counts
    return counts, means, variances


@pytest.mark.parametrize("make,wide,tolerance", [c[1:] for c in ACCURACY_CASES],
                         ids=[c[0] for c in ACCURACY_CASES])
def test_accurate_mode_meets_its_targets_on_the_users_data(make, wide, tolerance):
    rng = np.random.default_rng(11)
    x, labels = make(rng)
    x = x if wide else x.astype(np.float32)
    k = int(labels.max())
    counts, means, variances = float64_two_pass(x, labels, k)
    means, variances = means[:, 0], variances[:, 0]
    sd = np.sqrt(variances)

    got = tavrik.group_stats(x, labels, k, accurate=True)
    assert got.means.dtype == got.variances.dtype == np.float64
    assert got.counts.tolist() == counts.tolist()
    two = counts > 1
    assert np.max(np.abs(got.variances[two] / variances[two] - 1)) <= tolerance
    assert np.max(np.abs(got.means[two] - means[two]) / sd[two]) <= 1e-6


def test_accurate_mode_where_one_reference_per_variable_failed():
    x = np.array([1000, 1000.5, 1001, 0.001, 0.002], np.float32)
    labels = [1, 1, 1, 2, 2]
    counts, means, variances = tavrik.group_stats(x, labels, accurate=True)
    want = float64_two_pass(x, np.array(labels), 2)
    np.testing.assert_allclose(variances, want[2][:, 0], rtol=1e-7)
    assert variances[1] > 0


def test_accurate_results_depend_on_the_data_only():
    # Many blocks and chunks of items, split among threads in every way;
    # C or Fortran order; float32 values or the same values as float64.
    rng = np.random.default_rng(12)
    x = (1e3 + rng.standard_normal((600_000, 3))).astype(np.float32)
    labels = rng.integers(1, 6, 600_000)
    want = tavrik.group_stats(x, labels, accurate=True)
    for threads in (2, 3, 7, 64):
        assert same_bits(tavrik.group_stats(x, labels, accurate=True, threads=threads), want)
    assert same_bits(tavrik.group_stats(np.ascontiguousarray(x), labels, accurate=True), want)
    assert same_bits(tavrik.group_stats(x.astype(np.float64), labels, accurate=True), want)
    c, mu, var = float64_two_pass(x, labels, 5)
    np.testing.assert_allclose(want.means, mu, rtol=0, atol=1e-7)
    np.testing.assert_allclose(want.variances, var, rtol=1e-6)


def test_accurate_mode_combines_empty_and_single_item_groups():
    # Groups absent from most blocks, a group of one item, groups of none,
    # NaN and an infinity; numpy in double precision as the yardstick
    # (pandas' group mean makes NaN of an infinity).
    rng = np.random.default_rng(13)
    labels = rng.choice([1, 1, 1, 2, 4, 4], 20_000)
    labels[17] = 6  # one item; group 3 and 5 have none
    x = (rng.standard_normal((20_000, 2)) * 10 + 5).astype(np.float32)
    x[3, 1] = np.nan
    x[labels == 4, 0] = [np.inf] + [1] * (np.count_nonzero(labels == 4) - 1)
    got = tavrik.group_stats(x, labels, 6, accurate=True)
    want = float64_stats(x, labels, 6)
    assert got.counts.tolist() == want[0].tolist()
    np.testing.assert_allclose(got.means, want[1], rtol=0, atol=1e-5)
    np.testing.assert_allclose(got.variances, want[2], rtol=1e-5)
    means, variances = got.means, got.variances
    assert np.isnan(means[labels[3] - 1, 1]) and np.isnan(variances[labels[3] - 1, 1])
    assert means[3, 0] == np.inf and np.isnan(variances[3, 0])
    assert np.isnan(means[[2, 4]]).all() and np.isnan(variances[[2, 4, 5]]).all()
    assert means[5, 1] == x[17, 1]


def test_accurate_shifts_double_data_before_rounding():
    # Values that float32 cannot tell apart, but whose differences it can.
    x = 1e8 + np.array([0.25, 0.5, 0.75, 1.0, 0.0, 2.0])
    labels = [1, 1, 1, 1, 2, 2]
    counts, means, variances = tavrik.group_stats(x, labels, accurate=True)
    np.testing.assert_allclose(means, [1e8 + 0.625, 1e8 + 1], rtol=0, atol=1e-7)
    np.testing.assert_allclose(variances, [np.var([0.25, 0.5, 0.75, 1.0], ddof=1), 2], rtol=1e-7)


# ---- missing values ------------------------------------------------------------

def test_skipna_leaves_nan_out_of_its_variable_only():
    rng = np.random.default_rng(14)
    x = (rng.standard_normal((5000, 4)) + 3).astype(np.float32)
    x[rng.random(x.shape) < 0.05] = np.nan
    x[:, 2] = np.nan  # a variable with no value at all
    labels = rng.integers(1, 7, 5000)
    for order in ("F", "C"):
        counts, means, variances = tavrik.group_stats(np.asarray(x, order=order), labels,
                                                      skipna=True)
        assert counts.shape == means.shape == (6, 4)
        for j in range(4):
            present = ~np.isnan(x[:, j])
            want = raw_group_mh(x[present, j:j + 1], labels[present], 6)
            assert counts[:, j].tolist() == want[0].tolist()
            assert (bits(means[:, j]) == bits(want[1][:, 0])).all()
            two = want[0] > 1
            assert (bits(variances[two, j]) == bits(want[2][two, 0])).all()
            assert np.isnan(variances[~two, j]).all()
        # As pandas' groupby skips NaN.
        frame = pd.DataFrame(x.astype(np.float64))
        grouped = frame.groupby(labels)
        assert (counts == grouped.count().to_numpy()).all()
        np.testing.assert_allclose(means, grouped.mean().to_numpy(), rtol=1e-5, equal_nan=True)
    accurate = tavrik.group_stats(x, labels, accurate=True, skipna=True)
    assert (accurate.counts == counts).all()
    np.testing.assert_allclose(accurate.means, grouped.mean().to_numpy(), rtol=1e-14,
                               equal_nan=True)
    np.testing.assert_allclose(accurate.variances, grouped.var().to_numpy(), rtol=1e-5,
                               equal_nan=True)
    # Without skipna NaN propagates, and counts stay per group.
    plain = tavrik.group_stats(x, labels)
    assert plain.counts.shape == (6,) and np.isnan(plain.means).all()


def test_skipna_frames_count_per_column_and_labelled_sums_skip_too():
    frame = pd.DataFrame({"a": [1.0, np.nan, 3.0, 4.0], "b": [np.nan, 2.0, 5.0, 1.0]})
    labels = pd.Categorical(["u", "v", "u", "v"])
    counts, means, _ = tavrik.group_stats(frame, labels, skipna=True)
    pd.testing.assert_frame_equal(counts, frame.groupby(labels, observed=False).count(),
                                  check_dtype=False, check_names=False)
    assert means.loc["u", "b"] == 5.0
    assert tavrik.labelled_sums(frame["a"], labels, skipna=True).tolist() == [4.0, 4.0]
    assert np.isnan(tavrik.labelled_sums(frame["a"], labels)["v"])


# ---- sparse data ---------------------------------------------------------------

def sparse_data(fmt, dtype, density, seed=30):
    sp = pytest.importorskip("scipy.sparse")
    rng = np.random.default_rng(seed)
    m, n = 3000, 40
    x = sp.random(m, n, density=density, format="coo", dtype=np.float64, random_state=seed)
    x.data = (x.data * 10 - 5).astype(dtype)
    x.data[::37] = np.nan
    x.data[::41] = -0.0
    # A duplicate entry of one item, summed as toarray() sums it.
    x = sp.coo_matrix((np.concatenate([x.data, x.data[:50]]),
                       (np.concatenate([x.row, x.row[:50]]), np.concatenate([x.col, x.col[:50]]))),
                      shape=(m, n))
    return x.asformat(fmt), rng.integers(1, 8, m)


@pytest.mark.parametrize("fmt", ["csc", "csr", "coo"])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("density", [0.02, 0.5])
def test_sparse_default_mode_is_the_dense_matrixs_bits(fmt, dtype, density):
    x, labels = sparse_data(fmt, dtype, density)
    dense = x.toarray()
    for skipna in (False, True):
        for threads in (1, 3):
            got = tavrik.group_stats(x, labels, 7, skipna=skipna, threads=threads)
            want = tavrik.group_stats(dense, labels, 7, skipna=skipna)
            assert same_bits(got, want), (skipna, threads)


def test_sparse_accurate_mode_against_float64():
    sp = pytest.importorskip("scipy.sparse")
    rng = np.random.default_rng(31)
    m, n = 20000, 6
    labels = rng.integers(1, 5, m)
    dense = np.where(rng.random((m, n)) < 0.1, 1e4 + 0.01 * rng.standard_normal((m, n)), 0.0)
    x = sp.csc_matrix(dense.astype(np.float32))
    got = tavrik.group_stats(x, labels, 4, accurate=True)
    counts, means, variances = float64_two_pass(x.toarray(), labels, 4)
    assert got.counts.tolist() == counts.tolist()
    np.testing.assert_allclose(got.variances, variances, rtol=1e-12)
    np.testing.assert_allclose(got.means, means, rtol=1e-14)


def test_sparse_refusals_say_what_was_passed():
    sp = pytest.importorskip("scipy.sparse")
    x = sp.csr_matrix(np.eye(3, dtype=np.complex64))
    with pytest.raises(TypeError, match=r"scipy.sparse csr matrix of complex64: it must hold real"):
        tavrik.group_stats(x, [1, 2, 1])
    with pytest.raises(ValueError, match=r"x has 3 rows .*labels has shape \(2,\)"):
        tavrik.group_stats(sp.csr_matrix(np.eye(3)), [1, 2])


def test_sparse_labelled_sums_are_the_dense_vectors_bits():
    sp = pytest.importorskip("scipy.sparse")
    x, labels = sparse_data("csc", np.float32, 0.3)
    one = x[:, [3]]
    # Unsorted entries, each item's stored three times (summed in storage order).
    rng = np.random.default_rng(33)
    order = rng.permutation(np.tile(np.arange(one.nnz), 3))
    values = one.data[order] * rng.choice(np.float32([1, 1e-3, -7]), order.size)
    shuffled = sp.csc_matrix((values, one.indices[order], [0, order.size]), shape=one.shape)
    for column in (one, shuffled, one.tocsr(), one.tocoo()):
        dense = column.toarray().ravel()
        for skipna in (False, True):
            got = tavrik.labelled_sums(column, labels, 7, skipna=skipna)
            assert (bits(got) == bits(tavrik.labelled_sums(dense, labels, 7, skipna=skipna))).all()
            accurate = tavrik.labelled_sums(column, labels, 7, accurate=True, skipna=skipna)
            wide = dense.astype(np.float64)
            want = [(np.nansum if skipna else np.sum)(wide[labels == g]) for g in range(1, 8)]
            np.testing.assert_allclose(accurate, want, rtol=1e-12)
    with pytest.raises(ValueError, match=r"one variable: a scipy.sparse matrix of one column"):
        tavrik.labelled_sums(x, labels)


def test_malformed_sparse_matrices_are_refused():
    sp = pytest.importorskip("scipy.sparse")
    good = (np.array([1.0, 2.0, 3.0]), np.array([0, 2, 1], np.int32), np.array([0, 1, 3], np.int32))
    cases = [("an index past the items", (good[0], np.array([0, 5, 1], np.int32), good[2])),
             ("a negative index", (good[0], np.array([0, -1, 1], np.int32), good[2])),
             ("falling pointers", (good[0], good[1], np.array([0, 3, 1], np.int32)))]
    labels = [1, 2, 1]
    assert tavrik.group_stats(sp.csc_matrix(good, shape=(3, 2)), labels).counts.tolist() == [2, 1]
    for what, parts in cases:
        x = sp.csc_matrix((3, 2))
        x.data, x.indices, x.indptr = parts   # as a careless constructor leaves them
        with pytest.raises(ValueError, match=r"x is a malformed sparse matrix of 3 x 2 .*"
                                             r"\(x.check_format\(\) names the fault\)"):
            tavrik.group_stats(x, labels)
    column = sp.csc_matrix((3, 1))
    column.data, column.indices, column.indptr = good[0][:2], np.array([0, 7], np.int32), \
        np.array([0, 2], np.int32)
    with pytest.raises(ValueError, match="malformed"):
        tavrik.labelled_sums(column, labels)


def read_pbmc_small():
    """The fixture data/export_pbmc_small.R wrote: cells x genes counts
    (float32), each cell's cluster (1-based), and the R package's and
    scuttle's results per gene and cluster."""
    folder = os.path.join(os.path.dirname(__file__), "data")
    with open(os.path.join(folder, "pbmc_small_counts.mtx")) as f:
        lines = [line for line in f if not line.startswith("%")]
    genes, cells, _ = map(int, lines[0].split())
    gene, cell, count = np.loadtxt(lines[1:], dtype=np.int64, ndmin=2).T
    counts = np.zeros((cells, genes), np.float32)
    counts[cell - 1, gene - 1] = count
    with open(os.path.join(folder, "pbmc_small_cells.txt")) as f:
        clusters = pd.Categorical([line.strip() for line in f])
    stats = pd.read_csv(os.path.join(folder, "pbmc_small_stats.csv"), dtype={"cluster": str})
    shaped = {c: stats[c].to_numpy().reshape(len(clusters.categories), genes)
              for c in ("mean", "variance", "scuttle_mean")}
    return counts, clusters, shaped


def test_pbmc_small_agrees_with_the_r_package_and_scuttle():
    counts, clusters, r = read_pbmc_small()
    assert counts.shape == (80, 230) and list(clusters.categories) == ["0", "1", "2"]
    forms = [counts]
    try:
        import scipy.sparse as sp
        forms += [sp.csr_matrix(counts), sp.csc_matrix(counts)]
    except ImportError:
        pass
    for x in forms:
        got = tavrik.group_stats(x, clusters)
        # The R package's default mode, bit for bit (float32 values, exact in 9 digits).
        assert (bits(got.means) == bits(r["mean"].astype(np.float32))).all()
        assert (bits(got.variances) == bits(r["variance"].astype(np.float32))).all()
        np.testing.assert_allclose(got.means, r["scuttle_mean"], rtol=1e-6)
        accurate = tavrik.group_stats(x, clusters, accurate=True)
        np.testing.assert_allclose(accurate.means, r["scuttle_mean"], rtol=1e-14)


def test_anndata_groups_by_an_obs_column_into_frames_of_genes():
    ad = pytest.importorskip("anndata")
    sp = pytest.importorskip("scipy.sparse")
    rng = np.random.default_rng(32)
    x = sp.random(600, 25, density=0.1, format="csr", dtype=np.float32, random_state=3)
    clusters = pd.Categorical(rng.choice(["b", "a", "c"], 600), categories=["c", "a", "b"])
    obs = pd.DataFrame({"leiden": clusters}, index=[f"cell{i}" for i in range(600)])
    var = pd.DataFrame(index=[f"gene{j}" for j in range(25)])
    adata = ad.AnnData(X=x, obs=obs, var=var)
    adata.layers["twice"] = x * 2
    counts, means, variances = tavrik.group_stats(adata, "leiden")
    want = tavrik.group_stats(x.toarray(), np.asarray(clusters.codes) + 1, 3)
    assert list(means.index) == ["c", "a", "b"] and means.index.name == "leiden"
    assert list(means.columns) == list(adata.var_names)
    assert counts.tolist() == want.counts.tolist()
    assert same_bits((means.to_numpy(), variances.to_numpy()), want[1:])
    twice = tavrik.group_stats(adata, "leiden", layer="twice", skipna=True)
    assert twice.counts.shape == (3, 25) and list(twice.counts.columns) == list(adata.var_names)
    np.testing.assert_array_equal(twice.means.to_numpy(), 2 * means.to_numpy())
    with pytest.raises(KeyError, match="not a column of the AnnData's obs"):
        tavrik.group_stats(adata, "louvain")
    with pytest.raises(KeyError, match="not among the AnnData's layers"):
        tavrik.group_stats(adata, "leiden", layer="raw")


# ---- labelled sums -----------------------------------------------------------

@pytest.mark.parametrize("values,labels,nlabels,want", [
    ([1.5, 2, 4], [2, 1, 2], None, [2, 5.5]),
    ([1e8, 1, -1e8], [1, 1, 1], None, [0]),      # 1e8 + 1 rounds back to 1e8
    ([1e8, -1e8, 1], [1, 1, 1], None, [1]),
    ([7], [1], 3, [7, 0, 0]),
    ([], [], 2, [0, 0]),
])
def test_labelled_sums_examples(values, labels, nlabels, want):
    assert tavrik.labelled_sums(values, labels, nlabels).tolist() == want


def test_labelled_sums_bit_identical_over_many_blocks():
    rng = np.random.default_rng(9)
    values = awkward_values(rng, 200_001)
    labels = rng.integers(1, 30, 200_001)
    want = raw_nullsum(values, labels, 29)
    assert (bits(tavrik.labelled_sums(values, labels)) == bits(want)).all()
    assert (bits(tavrik.labelled_sums(values.astype(np.float64), labels)) ==
            bits(want)).all()
    assert (bits(tavrik.labelled_sums(np.repeat(values, 2)[::2], labels)) == bits(want)).all()


def test_accurate_labelled_sums():
    rng = np.random.default_rng(10)
    values = (1e4 + rng.standard_normal(100_000)).astype(np.float32)
    labels = rng.integers(1, 5, 100_000)
    got = tavrik.labelled_sums(values, labels, 5, accurate=True)
    want = np.bincount(labels, values.astype(np.float64), 6)[1:]
    assert got.dtype == np.float64 and got[4] == 0
    np.testing.assert_allclose(got, want, rtol=1e-13)


def test_labelled_sums_of_a_series_are_indexed_by_label():
    values = pd.Series([1.0, 2.0, 4.0, 8.0], name="weight")
    sums = tavrik.labelled_sums(values, pd.Categorical(["b", "a", "b", "c"], categories=["a", "b", "c"]))
    assert sums.name == "weight" and list(sums.index) == ["a", "b", "c"]
    assert sums.tolist() == [2.0, 5.0, 8.0]


# ---- refusals ----------------------------------------------------------------

def huge(n, dtype):
    """n elements that take no memory: every one is the same element."""
    return np.lib.stride_tricks.as_strided(np.ones(1, dtype), shape=(n,), strides=(0,))


X = np.ones((4, 2), np.float32)
XF = np.asfortranarray(X)
REFUSALS = [
    # (call, error, message pattern)
    (lambda: tavrik.group_stats(X, [0, 1, 2, 1]), ValueError,
     r"labels\[0\] = 0 .*1-based: add 1"),
    (lambda: tavrik.group_stats(X, [1, 2, 3, 1], 2), ValueError, r"labels\[2\] = 3 is outside 1..ngroups=2"),
    (lambda: tavrik.group_stats(X, [1, 2, -5, 1]), ValueError, r"labels\[2\] = -5"),
    (lambda: tavrik.group_stats(X, np.array([1, 2, 1, 2**40])), ValueError, r"labels\[3\] = 1099511627776"),
    # Past 2^32 an int64 label would wrap into range as int32.
    (lambda: tavrik.group_stats(XF, np.array([1, 2, 2**32 + 1, 1]), 2), ValueError,
     r"labels\[2\] = 4294967297 is outside 1..ngroups=2"),
    (lambda: tavrik.group_stats(X, [1.0, 2.5, 1.0, 2.0]), ValueError, r"labels\[1\] = 2.5 is not a whole number"),
    (lambda: tavrik.group_stats(X, [1.0, np.inf, 1.0, 2.0]), ValueError, r"labels\[1\] = inf is not a whole"),
    (lambda: tavrik.group_stats(X, [True, True, False, True]), TypeError, r"labels must hold integers"),
    (lambda: tavrik.group_stats(X, ["a", "b", "a", "b"]), TypeError,
     r"labels must hold integers, not <U1: pass pandas.Categorical\(labels\)"),
    (lambda: tavrik.group_stats(X, [1.0, 1e300, 1.0, 2.0]), ValueError,
     r"labels\[1\] = 1e\+300 is not a group number"),
    (lambda: tavrik.group_stats(X, [1, 1, 1, 1], True), TypeError, r"ngroups must be an integer, not bool"),
    (lambda: tavrik.group_stats(X, [1, 1, 1, 1], threads=True), TypeError,
     r"threads must be an integer, not bool"),
    (lambda: tavrik.group_stats(XF, np.array([1, 1, 1, 1]), threads=np.True_), TypeError,
     r"threads must be an integer, not bool"),
    (lambda: tavrik.group_stats(X, pd.array(["a", "b", None, "b"])), TypeError, r"labels must hold integers or be a Categorical"),
    (lambda: tavrik.group_stats(X, [1, 2, 1]), ValueError, r"x has 4 rows .*labels has shape \(3,\)"),
    (lambda: tavrik.group_stats(X, [[1, 2, 1, 2]]), ValueError, r"labels must be 1-D"),
    (lambda: tavrik.group_stats(np.ones((2, 2, 2)), [1, 1]), ValueError, r"x must be 1-D .* not 3-D"),
    (lambda: tavrik.group_stats(np.array([["a", "b"]] * 4), [1, 1, 1, 1]), TypeError, r"x must hold numbers"),
    (lambda: tavrik.group_stats(pd.DataFrame({"a": ["u"] * 4}), [1, 1, 1, 1]), TypeError, r"x must hold numbers"),
    (lambda: tavrik.group_stats(pd.DataFrame({"a": [1.0] * 4, "s": ["u"] * 4}), [1, 1, 1, 1]),
     TypeError, r"x must hold numbers, not \['float64', 'object'\]"),
    (lambda: tavrik.group_stats(X.astype(complex), [1, 1, 1, 1]), TypeError, r"x must hold numbers, not complex"),
    (lambda: tavrik.group_stats([[1, 2], [3]], [1, 1]), TypeError, r"x cannot be read as an array"),
    (lambda: tavrik.group_stats(X, [1, 1, 1, 1], -1), ValueError, r"ngroups must lie in 0..2147483647, not -1"),
    (lambda: tavrik.group_stats(X, [1, 1, 1, 1], 2**31), ValueError, r"ngroups must lie in"),
    (lambda: tavrik.group_stats(X, [1, 1, 1, 1], 2.0), TypeError, r"ngroups must be an integer, not float"),
    (lambda: tavrik.group_stats(X, pd.Categorical([1, 1, 2, 2]), 3), ValueError,
     r"a Categorical of 2 categories: ngroups must be 2 or left out, not 3"),
    (lambda: tavrik.group_stats(X, [1, 1, 1, 1], threads=0), ValueError, r"threads must be at least 1"),
    (lambda: tavrik.group_stats(huge(2**31, np.float32), huge(2**31, np.int32)), ValueError,
     r"x has 2147483648 items; the library takes at most 2147483647"),
    (lambda: tavrik.labelled_sums([1, 2], [1, 0]), ValueError, r"labels\[1\] = 0 .*1-based"),
    (lambda: tavrik.labelled_sums([1, 2], np.array([1, 3], np.int32), 2), ValueError,
     r"labels\[1\] = 3 is outside 1..nlabels=2"),
    (lambda: tavrik.labelled_sums(X, [1, 1, 1, 1]), ValueError, r"values must be 1-D"),
    (lambda: tavrik.labelled_sums(pd.DataFrame({"a": [1.0] * 4, "b": [1] * 4}), [1, 1, 1, 1]),
     ValueError, r"values must be 1-D \(one variable\), not of shape \(4, 2\)"),
    (lambda: tavrik.labelled_sums([1, 2, 3], [1, 1]), ValueError, r"values has 3 items, labels has shape \(2,\)"),
    (lambda: tavrik.labelled_sums(["a"], [1]), TypeError, r"values must hold numbers"),
    (lambda: tavrik.group_stats(X, None), TypeError, r"labels is None: pass one label per item of x"),
    (lambda: tavrik.labelled_sums([1, 2], None), TypeError, r"labels is None: .* of values"),
]


@pytest.mark.parametrize("call,error,pattern", REFUSALS)
def test_refuses_bad_input_before_calling_the_library(call, error, pattern, calls, monkeypatch):
    lib = tavrik._library._library()
    monkeypatch.setattr(lib, "nullsum", lambda *a: pytest.fail("nullsum called"))
    with pytest.raises(error, match=pattern):
        call()
    assert calls == []


# int32 labels with K known are checked by the counts the library gives (the
# host core's plan says where): an item whose label lies outside 1..K is
# neither counted nor summed.
COUNTED_REFUSALS = [
    # (x, labels, ngroups, keywords, message pattern)
    (XF, [1, 2, 0, 1], None, {}, r"labels\[2\] = 0 is not a group number .*1-based: add 1"),
    (XF, [1, 2, 3, 1], 2, {}, r"labels\[2\] = 3 is outside 1..ngroups=2"),
    (XF, [-7, 2, 3, 1], 3, {}, r"labels\[0\] = -7 is outside 1..ngroups=3"),
    (XF, [1, 2, 3, 9], 3, {"threads": 2}, r"labels\[3\] = 9 is outside"),
    (X, [1, 2, 3, 9], 3, {}, r"labels\[3\] = 9 is outside"),
    (XF, [1, 0, 3, 2], 3, {"skipna": True}, r"labels\[1\] = 0 is outside 1..ngroups=3"),
    (X, [1, 2, 3, -9], 3, {"threads": 2}, r"labels\[3\] = -9 is outside"),
    # Accurate mode reads them first.
    (XF, [1, 2, 0, 1], 2, {"accurate": True}, r"labels\[2\] = 0 is outside 1..ngroups=2"),
    (XF, [1, 2, 3, 1], 2, {"accurate": True}, r"labels\[2\] = 3 is outside 1..ngroups=2"),
]


@pytest.mark.parametrize("x,labels,k,kw,pattern", COUNTED_REFUSALS)
def test_refuses_int32_labels_from_the_library_counts(x, labels, k, kw, pattern, calls):
    with pytest.raises(ValueError, match=pattern):
        tavrik.group_stats(x, np.array(labels, np.int32), k, **kw)
    # No results came back, and there was no second try.
    assert len(calls) <= 2


# ---- finding the library -----------------------------------------------------

def test_load_reports_a_missing_or_wrong_library(tmp_path):
    with pytest.raises(tavrik.LibraryNotFoundError, match="cannot load the tavrik library"):
        tavrik.load(tmp_path / "libtavrik.so")
    libc = ctypes.util.find_library("c")
    with pytest.raises(tavrik.LibraryNotFoundError, match="lacks GroupMH or nullsum"):
        tavrik.load(libc)
    # A failed load keeps the library loaded before.
    assert tavrik.library_path() == LIBRARY


class SmallerError(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int)]


@pytest.mark.parametrize("patch,pattern", [
    (lambda m: m.setattr(tavrik._core, "INTERFACE", 99),
     r"tavrik host core of interface version \d+, but this package was written for version 99"),
    (lambda m: m.setitem(tavrik._core._STRUCTS, "tavrik_error", SmallerError),
     r"the tavrik host core's tavrik_error has \d+ bytes, the package's 4"),
    (lambda m: m.setattr(tavrik._core, "_USED", tavrik._core._USED + ("NO_SUCH",)),
     r"has no constant TAVRIK_NO_SUCH"),
])
def test_a_core_of_another_interface_is_refused_at_load(monkeypatch, patch, pattern):
    patch(monkeypatch)
    with pytest.raises(tavrik.LibraryNotFoundError, match=pattern):
        _library._Library(LIBRARY).core()
    # The core already loaded is the one calls still use.
    assert tavrik.group_stats(np.ones(2, np.float32), [1, 2]).counts.tolist() == [1, 1]


@pytest.fixture
def search_from(monkeypatch, tmp_path):
    """The search as from a package in tmp_path/tavrik, on a system that
    has no tavrik library."""
    package = tmp_path / "tavrik"
    package.mkdir()
    monkeypatch.setattr(_library, "_HERE", str(package))
    monkeypatch.setattr(_library, "_FILE_NAMES", ("libtavrik-nowhere.so.0",))
    monkeypatch.setattr(_library.ctypes.util, "find_library", lambda name: None)
    monkeypatch.delenv("TAVRIK_LIBRARY", raising=False)
    return package


def test_search_order_environment_bundled_installed(search_from, monkeypatch):
    name = _library._FILE_NAMES[0]
    installed = search_from.parent / "prefix" / "lib"
    installed.mkdir(parents=True)
    shutil.copy(LIBRARY, installed / name)
    (search_from / "library_path.txt").write_text(f"../prefix/lib/{name}\n/nowhere/{name}\n")
    assert _library._search().path == os.path.normpath(installed / name)

    (search_from / "lib").mkdir()
    shutil.copy(LIBRARY, search_from / "lib" / name)
    assert _library._search().path == str(search_from / "lib" / name)

    monkeypatch.setenv("TAVRIK_LIBRARY", LIBRARY)
    assert _library._search().path == LIBRARY
    # Named and wrong is an error, not a reason to look on.
    monkeypatch.setenv("TAVRIK_LIBRARY", str(search_from / "missing.so"))
    with pytest.raises(tavrik.LibraryNotFoundError, match=r"TAVRIK_LIBRARY=.*missing\.so"):
        _library._search()


def test_search_failure_lists_what_was_tried(search_from):
    (search_from / "library_path.txt").write_text("../prefix/lib/libtavrik.so.0\n")
    with pytest.raises(tavrik.LibraryNotFoundError) as e:
        _library._search()
    message = str(e.value)
    for tried in ["TAVRIK_LIBRARY: not set", f"{search_from}/lib/libtavrik-nowhere.so.0: no such file",
                  "prefix/lib/libtavrik.so.0: no such file", "the system's library search",
                  "cmake --install build/default --component python"]:
        assert tried in message
