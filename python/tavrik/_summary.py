"""group_summary: several statistics per group of one or more keys, from one
call of the host core, given back as the input's own kind of object."""

import collections

import numpy as np

from . import _backed, _call
from ._inputs import read_data, threads_asked
from ._library import _library

STATISTICS = ("count", "sum", "mean", "var", "detected", "fraction", "median")

GroupSummary = collections.namedtuple("GroupSummary", ["groups", "statistics"])
GroupSummary.__doc__ = """What `group_summary` returns for data other than an AnnData or a
DataFrame: ``groups``, a DataFrame of the groups' keys and "count" (their
number of items), and ``statistics``, each statistic asked, by name, as an
array of groups x variables."""


def _statistics(stats):
    if isinstance(stats, str):
        stats = (stats,)
    stats = tuple(stats)
    for s in stats:
        if s not in STATISTICS:
            raise ValueError(f"stats={s!r} is not a statistic group_summary gives: "
                             f"{', '.join(STATISTICS)}")
    if not stats:
        raise ValueError(f"stats=() asks for nothing: name some of {', '.join(STATISTICS)}")
    return stats


def _is_anndata(x):
    return type(x).__name__ == "AnnData" and type(x).__module__.startswith("anndata")


def _keys(by, frame, m, what):
    """[(name, Categorical)] of the keys in by: names of frame's columns,
    label arrays, Series or Categoricals, one or a list of them."""
    import pandas as pd
    if isinstance(by, (str, pd.Series, pd.Categorical, np.ndarray)) or not hasattr(by, "__iter__"):
        by = [by]
    by = list(by)
    # A list of plain values is one key's labels, unless it names columns
    # (of a frame there is, and it is not one label per item).
    names = (frame is not None and len(by) != m and all(isinstance(b, str) for b in by))
    if by and not names and all(np.ndim(b) == 0 for b in by) and len(by) == m:
        by = [by]
    if not by:
        raise ValueError("by=[] names no key: give a column name or labels")
    keys = []
    for n, key in enumerate(by):
        name = key if isinstance(key, str) else getattr(key, "name", None)
        if isinstance(key, str):
            if frame is None or key not in frame.columns:
                where = "" if frame is None else f" {list(frame.columns)}"
                raise KeyError(f"by={key!r} is not a column of the {what}{where}")
            key = frame[key]
        if isinstance(key, pd.Series):
            key = key.array
        if not isinstance(key, pd.Categorical):
            key = pd.Categorical(np.asarray(key) if not isinstance(key, pd.api.extensions.ExtensionArray) else key)
        if len(key) != m:
            raise ValueError(f"by[{n}] has {len(key)} labels for {m} items")
        keys.append((str(name) if name is not None else f"key{n}", key))
    return keys


def combined_labels(core, keys, dropna):
    """The keys combined by the core: each item's combination (0 where left
    out) and each combination's 0-based codes, key by key."""
    codes = [np.require(k.codes + 1, np.int32, ["C_CONTIGUOUS"]) for _, k in keys]
    return _call.combine_keys(core, codes, [len(k.categories) for _, k in keys],
                              [n for n, _ in keys], dropna)


def statistic_codes(core, stats):
    want = 0
    for s in stats:
        want |= getattr(core, "STAT_" + s.upper())
    return want


def groups_table(keys, labels, combination, min_items):
    """The groups' keys and counts (a DataFrame), and which of the
    combinations have at least min_items items."""
    import pandas as pd
    items = np.bincount(labels, minlength=combination.shape[0] + 1)[1:].astype(np.int64)
    keep = items >= min_items
    table = pd.DataFrame({name: pd.Categorical.from_codes(combination[keep, i], key.categories)
                          for i, (name, key) in enumerate(keys)})
    table["count"] = items[keep]
    return table, keep


def group_summary(data, by, *, stats=("count", "mean", "var"), layer=None, threshold=0,
                  min_items=0, accurate=False, skipna=False, dropna=False, threads=1,
                  block_bytes=None):
    """Statistics of every variable per group of items, the groups given by
    one key or by the combinations of several.

    Parameters
    ----------
    data : array, DataFrame, scipy.sparse matrix, AnnData or h5py dataset or group
        Items x variables, read as ``group_stats`` reads them; an AnnData's
        cells are the items (its ``X``, or ``layer``).
    by : key or list of keys
        Each a column name (of the AnnData's ``obs``, or of the DataFrame,
        whose other columns are then the variables), labels, a Series or a
        Categorical. Several keys group by the combinations that occur, in
        the order of their categories, the first key's slowest.
    stats : names of statistics
        Any of "count", "sum", "mean", "var", "detected", "fraction" and
        "median": sums in float64 (exact for whole numbers up to 2**53), the
        mean and variance of ``group_stats``, the items above ``threshold``
        and their fraction of the count, medians as numpy's.
    layer : str, optional
        For an AnnData: the layer to read instead of ``X``.
    threshold : float, default 0
        ``detected`` counts the values above it.
    min_items : int, default 0
        Groups of fewer items are left out.
    accurate, skipna, dropna, threads, block_bytes
        As in ``group_stats``; ``dropna`` leaves out the items with a
        missing key. A matrix in a file (an AnnData opened backed, an h5py
        dataset or group) is read a block at a time, as ``group_stats``
        reads it; medians then need it compressed by column (CSC).

    Returns
    -------
    AnnData, DataFrame or GroupSummary
        An AnnData for an AnnData (groups x variables, a layer per
        statistic, ``obs`` the keys and "count", ``var`` the input's); a
        DataFrame for a DataFrame (the groups as its index, columns
        ``(variable, statistic)`` as pandas' ``groupby([...]).agg([...])``
        names them); otherwise a `GroupSummary`.

    Raises
    ------
    ValueError
        For an unknown statistic, a negative ``min_items``, keys of the
        wrong length, a missing key without ``dropna``, or data the host
        core refuses.
    KeyError
        For a column name that ``obs`` or the DataFrame lacks.
    TypeError
        For ``layer`` with data other than an AnnData.

    See Also
    --------
    group_stats : counts, means and variances alone.
    tavrik.dask.group_summary : the same on a Dask array.

    Examples
    --------
    >>> import numpy as np, tavrik
    >>> x = np.array([[0, 1], [2, 3], [4, 5], [6, 7]], np.float32)
    >>> s = tavrik.group_summary(x, ["a", "b", "a", "b"], stats=("sum", "median"))
    >>> s.groups
      key0  count
    0    a      2
    1    b      2
    >>> s.statistics["sum"].tolist(), s.statistics["median"].tolist()
    ([[4.0, 6.0], [8.0, 10.0]], [[2.0, 3.0], [4.0, 5.0]])

    Two keys group by the combinations that occur; a DataFrame's other
    columns are the variables:

    >>> import pandas as pd
    >>> frame = pd.DataFrame({"sample": ["s1", "s1", "s2", "s2", "s2"],
    ...                       "kind": ["T", "B", "T", "T", "B"],
    ...                       "CD3E": [3.0, 0.0, 5.0, 4.0, 1.0]})
    >>> tavrik.group_summary(frame, ["sample", "kind"], stats=("count", "sum"))
                 CD3E
                count  sum
    sample kind
    s1     B        1  0.0
           T        1  3.0
    s2     B        1  1.0
           T        2  9.0
    """
    import pandas as pd
    stats = _statistics(stats)
    threads = threads_asked(threads)
    if min_items < 0:
        raise ValueError(f"min_items must be at least 0, not {min_items}")
    frame, variables, what = None, None, "data"
    on_disk = None
    if _is_anndata(data):
        frame, what = data.obs, "AnnData's obs"
        on_disk = _backed.anndata_matrix(data, layer)
        x = None if on_disk is not None else data.X if layer is None else data.layers[layer]
        m = data.n_obs
    elif _backed.on_disk(data):
        if layer is not None:
            raise TypeError("layer= is for an AnnData object's layers")
        on_disk, x = data, None
    else:
        if layer is not None:
            raise TypeError("layer= is for an AnnData object's layers")
        x = data
        if isinstance(data, pd.DataFrame):
            frame, what = data, "DataFrame"
            named = [b for b in ([by] if isinstance(by, str) else by if isinstance(by, list) else [])
                     if isinstance(b, str) and b in data.columns]
            x = data.drop(columns=named)
            variables = x.columns
        m = x.shape[0]
    if on_disk is not None:
        on_disk = _backed.file_matrix(on_disk)  # checked before anything is read
        m = on_disk.shape[0]
    keys = _keys(by, frame, m, what)
    lib = _library()
    core = lib.core()
    labels, combination = combined_labels(core, keys, dropna)
    groups = combination.shape[0]
    from ._stats import _is_sparse
    want = statistic_codes(core, stats)
    options = (bool(accurate), bool(skipna), bool(dropna), 1, threads)
    if on_disk is not None:
        labels_descriptor, held_labels = _call.checked_labels(core, labels, groups)
        arrays = _backed.stream(lib, core, on_disk, labels_descriptor, options,
                                _backed.block_bytes_asked(block_bytes), _call.summary_arrays,
                                options[0], options[1], statistics=want,
                                threshold=float(threshold), statistic_codes=core)
    elif _is_sparse(x):
        descriptor, held = _call.sparse(core, x, "data")
    else:
        read = read_data(x, "data")
        if read.array is None:
            descriptor, held = _call.columns(core, read.parts, m)
        else:
            a = read.array if read.array.ndim == 2 else read.array[:, None]
            descriptor, held = _call.dense(core, a)
    if on_disk is None:
        labels_descriptor, held_labels = _call.checked_labels(core, labels, groups)
        arrays = _call.group_summary(lib, core, descriptor, labels_descriptor, options, want,
                                     threshold)
    table, keep = groups_table(keys, labels, combination, min_items)
    one = on_disk is None and np.ndim(x) == 1
    out = {s: arrays[s][keep][:, 0] if one and arrays[s].ndim == 2 else arrays[s][keep]
           for s in stats}
    if _is_anndata(data):
        import anndata
        obs = table.copy()
        obs.index = obs.index.astype(str)
        layers = {s: np.asarray(a) for s, a in out.items() if a.ndim == 2}
        return anndata.AnnData(obs=obs, var=data.var.copy(), layers=layers)
    if variables is not None:
        index = (pd.MultiIndex.from_frame(table[[n for n, _ in keys]]) if len(keys) > 1
                 else pd.Index(table[keys[0][0]], name=keys[0][0]))
        columns = {(v, s): out[s][:, j] if out[s].ndim == 2 else out[s]
                   for j, v in enumerate(variables) for s in stats}
        return pd.DataFrame(columns, index=index)
    return GroupSummary(table, out)
