import concurrent.futures
import ctypes
import os
import queue
import signal
import time

import numpy as np
import pandas as pd
import pytest

import tavrik
from conftest import LIBRARY
from tavrik import _library, _stats

INT_MAX = 2**31 - 1
RAW = ctypes.CDLL(LIBRARY)


def raw_group_mh(x, labels, k):
    """One plain call of the routine, the way the README's ctypes snippet does."""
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


def bits(a):
    return np.ascontiguousarray(a).view(np.uint32)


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
    """Records the address of x and the sizes of every GroupMH call made
    through the package, and still makes the call."""
    lib = tavrik._library._library()
    seen = []

    def recording(x, labels, k, n, m, means, variances, counts):
        seen.append((x, k._obj.value, n._obj.value, m._obj.value))
        return real(x, labels, k, n, m, means, variances, counts)

    real = lib.group_mh
    monkeypatch.setattr(lib, "group_mh", recording)
    return seen


# ---- agreement with pandas ------------------------------------------------

@pytest.mark.parametrize("k,n,m", [(1, 1, 2), (3, 5, 1000), (40, 3, 5000), (7, 1, 9)])
def test_agrees_with_pandas(k, n, m):
    rng = np.random.default_rng(k * 1000 + m)
    x = (rng.standard_normal((m, n)) + 1).astype(np.float32)
    labels = rng.integers(1, k + 1, m)
    counts, means, variances = tavrik.group_stats(x, labels, k)

    frame = pd.DataFrame(x.astype(np.float64))
    grouped = frame.groupby(labels)
    present = grouped.size()
    assert counts[present.index - 1].tolist() == present.tolist()
    assert counts.sum() == m
    np.testing.assert_allclose(means[present.index - 1], grouped.mean().to_numpy(),
                               rtol=1e-5, atol=1e-6)
    # pandas gives NaN for a group of one item, as the package does.
    np.testing.assert_allclose(variances[present.index - 1], grouped.var().to_numpy(),
                               rtol=1e-4, atol=1e-6, equal_nan=True)
    absent = np.setdiff1d(np.arange(1, k + 1), present.index) - 1
    assert np.isnan(means[absent]).all() and np.isnan(variances[absent]).all()


# ---- bit-identity with the routine -----------------------------------------

# (description, how x is presented, group_stats keywords)
VARIANTS = [
    ("float32 Fortran order", lambda x: np.asfortranarray(x), {}),
    ("C order", lambda x: np.ascontiguousarray(x), {}),
    ("float64, converted", lambda x: x.astype(np.float64), {}),
    ("every other column", lambda x: np.repeat(x, 2, axis=1)[:, ::2], {}),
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
    counts, means, variances = tavrik.group_stats(present(x), labels, k, **kw)
    want_counts, want_means, want_vars = raw_group_mh(x, labels, k)

    assert counts.tolist() == want_counts.tolist()
    assert means.shape == variances.shape == (k, n)
    assert (bits(means) == bits(want_means)).all()
    # Where the routine leaves a sum of squares (fewer than two items) the
    # package gives NaN.
    two = counts >= 2
    assert (bits(variances[two]) == bits(want_vars[two])).all()
    assert np.isnan(variances[~two]).all()


def test_concurrent_callers_share_the_thread_pool(monkeypatch):
    # Callers asking for more threads than the pool holds make it grow while
    # others are still using it; each round starts from no pool.
    rng = np.random.default_rng(4)
    x = awkward_values(rng, (300, 200))
    labels = rng.integers(1, 6, 300)
    want = tavrik.group_stats(x, labels, 5)
    with concurrent.futures.ThreadPoolExecutor(8) as callers:
        for _ in range(10):
            monkeypatch.setattr(_stats, "_tasks", queue.SimpleQueue())
            monkeypatch.setattr(_stats, "_pool_size", 0)
            results = list(callers.map(lambda t: tavrik.group_stats(x, labels, 5, threads=t),
                                       [2, 3, 5, 8, 13, 21, 2, 4] * 2))
            for got in results:
                for a, b in zip(got, want):
                    assert (bits(a) == bits(b)).all()
            for _ in range(_stats._pool_size):  # the round's workers end
                _stats._tasks.put(None)


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork here")
def test_threads_work_in_a_forked_child():
    # The pool's threads do not survive fork; a child asking for threads
    # must not wait on them for ever.
    rng = np.random.default_rng(8)
    x = awkward_values(rng, (50, 40))
    labels = rng.integers(1, 4, 50)
    want = tavrik.group_stats(x, labels, 3, threads=4)
    pid = os.fork()
    if pid == 0:
        ok = False
        try:
            got = tavrik.group_stats(x, labels, 3, threads=4)
            ok = all((bits(a) == bits(b)).all() for a, b in zip(got, want))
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


def test_a_failing_block_is_raised_in_the_caller(monkeypatch):
    lib = tavrik._library._library()
    real, seen = lib.group_mh, []

    def failing(*args):
        seen.append(args)
        if len(seen) == 2:
            raise RuntimeError("block failed")
        return real(*args)

    monkeypatch.setattr(lib, "group_mh", failing)
    monkeypatch.setattr(_stats, "_MIN_BLOCK_VARIABLES", 1)  # blocks of two variables
    with pytest.raises(RuntimeError, match="block failed"):
        tavrik.group_stats(np.ones((4, 6), np.float32), [1, 2, 1, 2], threads=3)
    assert len(seen) == 3  # the other blocks still ran to the end


def test_recycled_result_memory_is_zeroed_and_never_shared(monkeypatch):
    # Every result recycled, however small. Results still held must survive
    # later calls; memory given back must come back zeroed, since the routine
    # adds to what it finds.
    monkeypatch.setattr(_stats, "_RECYCLED_BYTES", 0)
    rng = np.random.default_rng(6)
    cases = [(awkward_values(rng, (40, 7)), rng.integers(1, 4, 40)) for _ in range(3)]
    wants = [raw_group_mh(x, labels, 3) for x, labels in cases]
    held = []
    for _ in range(3):
        for (x, labels), want in zip(cases, wants):
            for threads in (1, 3):
                got = tavrik.group_stats(x, labels, 3, threads=threads)
                assert (bits(got[1]) == bits(want[1])).all()
                held.append((got, want))
        held = held[::2]  # let some go back for reuse, keep the others
    for got, want in held:
        assert got[0].tolist() == want[0].tolist()
        assert (bits(got[1]) == bits(want[1])).all()


def test_one_dimensional_x_gives_one_dimensional_results():
    x = np.array([2, 4, 4, 4, 5, 5, 7, 9, 1, 3], np.float32)
    labels = [1] * 8 + [2, 2]
    counts, means, variances = tavrik.group_stats(x, labels)
    assert counts.tolist() == [8, 2]
    assert means.tolist() == [5.0, 2.0]
    assert variances.tolist() == [np.float32(32 / 7), 2.0]


def test_blocks_split_where_offsets_would_pass_32_bits(monkeypatch, calls):
    # A smaller offset limit stands in for 2^31 - 1, which real data reach
    # only at several gigabytes.
    rng = np.random.default_rng(5)
    x = awkward_values(rng, (50, 9))
    labels = rng.integers(1, 4, 50)
    whole = tavrik.group_stats(x, labels, 3)
    monkeypatch.setattr(_stats, "_MAX_BLOCK_OFFSET", 2 * 50)
    calls.clear()
    split = tavrik.group_stats(x, labels, 3)
    assert [c[2] for c in calls] == [3, 3, 3]
    assert all((n - 1) * max(m, k) <= 2 * 50 for _, k, n, m in calls)
    for a, b in zip(whole, split):
        assert (bits(a) == bits(b)).all()


def test_passes_float32_fortran_data_without_a_copy(calls, monkeypatch):
    monkeypatch.setattr(_stats, "_MIN_BLOCK_VARIABLES", 1)  # blocks of two variables
    x = np.asfortranarray(np.ones((6, 4), np.float32))
    tavrik.group_stats(x, [1, 2, 1, 2, 1, 2], threads=2)
    assert sorted(c[0] for c in calls) == [x.ctypes.data, x.ctypes.data + 2 * 6 * 4]
    calls.clear()
    c_order = np.ascontiguousarray(x)
    tavrik.group_stats(c_order, [1, 2, 1, 2, 1, 2])
    assert calls[0][0] != c_order.ctypes.data


def test_no_variables_still_counts():
    counts, means, variances = tavrik.group_stats(np.empty((5, 0)), [1, 3, 3, 1, 3], threads=4)
    assert counts.tolist() == [2, 0, 3]
    assert means.shape == variances.shape == (3, 0)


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


def test_labelled_sums_bit_identical_also_split_into_calls(monkeypatch):
    rng = np.random.default_rng(9)
    values = awkward_values(rng, 1001)
    labels = rng.integers(1, 30, 1001)
    want = raw_nullsum(values, labels, 29)
    assert (bits(tavrik.labelled_sums(values, labels)) == bits(want)).all()
    assert (bits(tavrik.labelled_sums(values.astype(np.float64), labels)) ==
            bits(want)).all()
    monkeypatch.setattr(_stats, "_MAX_ITEMS_PER_CALL", 7)
    assert (bits(tavrik.labelled_sums(values, labels)) == bits(want)).all()


# ---- refusals ----------------------------------------------------------------

def huge(n, dtype):
    """n elements that take no memory: every one is the same element."""
    return np.lib.stride_tricks.as_strided(np.ones(1, dtype), shape=(n,), strides=(0,))


X = np.ones((4, 2), np.float32)
REFUSALS = [
    # (call, error, message pattern)
    (lambda: tavrik.group_stats(X, [0, 1, 2, 1]), ValueError,
     r"labels\[0\] = 0 .*1-based: add 1"),
    (lambda: tavrik.group_stats(X, [1, 2, 3, 1], 2), ValueError, r"labels\[2\] = 3 is outside 1..ngroups=2"),
    (lambda: tavrik.group_stats(X, [1, 2, -5, 1]), ValueError, r"labels\[2\] = -5"),
    (lambda: tavrik.group_stats(X, np.array([1, 2, 1, 2**40])), ValueError, r"labels\[3\] = 1099511627776"),
    (lambda: tavrik.group_stats(X, [1.0, 2.0, 1.0, 2.0]), TypeError, r"labels must hold integers, not float64"),
    (lambda: tavrik.group_stats(X, [True, True, False, True]), TypeError, r"labels must hold integers"),
    (lambda: tavrik.group_stats(X, [1, 2, 1]), ValueError, r"x has 4 rows .*labels has shape \(3,\)"),
    (lambda: tavrik.group_stats(X, [[1, 2, 1, 2]]), ValueError, r"labels must be 1-D"),
    (lambda: tavrik.group_stats(np.ones((2, 2, 2)), [1, 1]), ValueError, r"x must be 1-D .* not 3-D"),
    (lambda: tavrik.group_stats(np.array([["a", "b"]] * 4), [1, 1, 1, 1]), TypeError, r"x must hold numbers"),
    (lambda: tavrik.group_stats(X.astype(complex), [1, 1, 1, 1]), TypeError, r"x must hold numbers, not complex"),
    (lambda: tavrik.group_stats([[1, 2], [3]], [1, 1]), TypeError, r"x cannot be read as an array"),
    (lambda: tavrik.group_stats(X, [1, 1, 1, 1], -1), ValueError, r"ngroups must lie in 0..2147483647, not -1"),
    (lambda: tavrik.group_stats(X, [1, 1, 1, 1], 2**31), ValueError, r"ngroups must lie in"),
    (lambda: tavrik.group_stats(X, [1, 1, 1, 1], 2.0), TypeError, r"ngroups must be an integer, not float"),
    (lambda: tavrik.group_stats(X, [1, 1, 1, 1], threads=0), ValueError, r"threads must be at least 1"),
    (lambda: tavrik.group_stats(huge(2**31, np.float32), huge(2**31, np.int32)), ValueError,
     r"x has 2147483648 items \(rows\); the library takes at most 2147483647"),
    (lambda: tavrik.labelled_sums([1, 2], [1, 0]), ValueError, r"labels\[1\] = 0 .*1-based"),
    (lambda: tavrik.labelled_sums([1, 2], [1, 3], 2), ValueError, r"labels\[1\] = 3 is outside 1..nlabels=2"),
    (lambda: tavrik.labelled_sums(X, [1, 1, 1, 1]), ValueError, r"values must be 1-D"),
    (lambda: tavrik.labelled_sums([1, 2, 3], [1, 1]), ValueError, r"values has 3 items, labels has shape \(2,\)"),
    (lambda: tavrik.labelled_sums(["a"], [1]), TypeError, r"values must hold numbers"),
]


@pytest.mark.parametrize("call,error,pattern", REFUSALS)
def test_refuses_bad_input_before_calling_the_library(call, error, pattern, calls, monkeypatch):
    lib = tavrik._library._library()
    monkeypatch.setattr(lib, "nullsum", lambda *a: pytest.fail("nullsum called"))
    with pytest.raises(error, match=pattern):
        call()
    assert calls == []


# ---- finding the library -----------------------------------------------------

def test_load_reports_a_missing_or_wrong_library(tmp_path):
    with pytest.raises(tavrik.LibraryNotFoundError, match="cannot load the tavrik library"):
        tavrik.load(tmp_path / "libtavrik.so")
    libc = ctypes.util.find_library("c")
    with pytest.raises(tavrik.LibraryNotFoundError, match="lacks GroupMH or nullsum"):
        tavrik.load(libc)
    # A failed load keeps the library loaded before.
    assert tavrik.library_path() == LIBRARY


def test_search_failure_says_what_to_build(monkeypatch, tmp_path):
    monkeypatch.setattr(_library, "_HERE", str(tmp_path))
    monkeypatch.setattr(_library.ctypes.util, "find_library", lambda name: None)
    with pytest.raises(tavrik.LibraryNotFoundError, match=r"cmake --workflow --preset test.*tavrik.load"):
        _library._find()
    (tmp_path / _library._FILE_NAMES[0]).write_bytes(b"")
    assert _library._find() == str(tmp_path / _library._FILE_NAMES[0])
