"""Reading the data and the labels: numpy arrays, array-likes, masked arrays
and pandas objects, checked before the library sees them.

pandas is never imported for numpy input: an object can only be a pandas
object once pandas has been imported by whoever made it.
"""

import operator
import sys

import numpy as np

INT_MAX = 2**31 - 1
# Inferring this many groups from the largest label, more groups than items,
# is taken for a stray label once the results would need more than this.
_INFERRED_RESULT_BYTES = 1 << 26


def pandas():
    return sys.modules.get("pandas")


def _as_array(a, name):
    if isinstance(a, np.ndarray):
        return a
    try:
        return np.asarray(a)
    except (TypeError, ValueError) as e:
        raise TypeError(f"{name} cannot be read as an array: {e}") from e


def _check_kind(a, name, kinds, what):
    if a.dtype.kind not in kinds:
        raise TypeError(f"{name} must hold {what}, not {a.dtype}")


class Data:
    """x as an ndarray, with what is needed to give results of its kind:
    kind is "array", "frame" (pandas DataFrame) or "series"."""
    __slots__ = ("array", "kind", "columns", "index", "name")

    def __init__(self, array, kind="array", columns=None, index=None, name=None):
        self.array, self.kind, self.columns, self.index, self.name = array, kind, columns, index, name


def read_data(x, name):
    pd = pandas()
    if pd is not None and isinstance(x, (pd.DataFrame, pd.Series)):
        values = x.to_numpy()
        if values.dtype == object:
            # Nullable or mixed columns: missing values become NaN.
            try:
                values = x.to_numpy(dtype=np.float64, na_value=np.nan)
            except (TypeError, ValueError):
                dtypes = x.dtypes if isinstance(x, pd.DataFrame) else [x.dtype]
                raise TypeError(f"{name} must hold numbers, not {sorted(set(map(str, dtypes)))}"
                                ) from None
        _check_kind(values, name, "biuf", "numbers")
        if isinstance(x, pd.DataFrame):
            return Data(values, "frame", x.columns, x.index)
        return Data(values, "series", None, x.index, x.name)
    if isinstance(x, np.ma.MaskedArray):
        # A masked item of one variable cannot be left out of that variable
        # alone, and using the value under the mask would unmask it.
        if np.ma.getmask(x) is not np.ma.nomask and np.ma.getmask(x).any():
            i = np.unravel_index(int(np.argmax(np.ma.getmaskarray(x))), x.shape)
            raise TypeError(f"{name} is a masked array with masked values (the first at {name}"
                            f"[{', '.join(map(str, i))}]): fill them (x.filled(...)) or leave "
                            f"out those items first")
        x = x.data
    values = _as_array(x, name)
    _check_kind(values, name, "biuf", "numbers")
    return Data(values)


class Labels:
    """Labels read: values is int32, C-contiguous, with 0 where a missing
    label's item is left out (both routines ignore label 0); groups is K;
    categories the pandas categories that name the groups, if any. Unless
    checked, values may hold labels outside 1..K, which the caller must find
    (check())."""
    __slots__ = ("values", "groups", "categories", "ordered", "name", "left_out", "checked",
                 "given", "k_name")

    def __init__(self, values, groups, categories=None, ordered=False, name=None, left_out=0,
                 checked=True, given=None, k_name="ngroups"):
        self.values, self.groups, self.categories = values, groups, categories
        self.ordered, self.name, self.left_out = ordered, name, left_out
        self.checked, self.given, self.k_name = checked, given, k_name

    def check(self, counted=None):
        """Raises the error for the first label outside 1..K, if any: given
        the counts of a routine that ignored such labels, only when they do
        not add up to the items counted."""
        if self.checked:
            return
        if counted is not None and int(counted.sum()) == self.values.shape[0] - self.left_out:
            return
        bad = (self.values < 1) | (self.values > self.groups)
        if bad.any():
            label_error(self.values, self.groups, self.given, self.k_name)

    def index(self):
        """The groups as a pandas index."""
        pd = pandas()
        if self.categories is not None:
            return pd.CategoricalIndex(self.categories, categories=self.categories,
                                       ordered=self.ordered, name=self.name)
        return pd.RangeIndex(1, self.groups + 1, name=self.name)


def _pandas_labels(labels, pd):
    """(values, missing or None, categories, ordered, name, index) of a pandas
    object, or None for anything else."""
    name = index = None
    if isinstance(labels, pd.Series):
        name, index, labels = labels.name, labels.index, labels.array
    elif isinstance(labels, pd.Index):
        name, labels = labels.name, labels.array
    elif not isinstance(labels, pd.api.extensions.ExtensionArray):
        return None
    if isinstance(labels, pd.Categorical):
        codes = np.asarray(labels.codes)
        missing = codes < 0
        return codes, missing, labels.categories, bool(labels.ordered), name, index
    kind = labels.dtype.kind
    if kind == "O":
        # Such as [1, None, 3]: pandas infers nullable integers or floats.
        inferred = pd.array(np.asarray(labels, dtype=object))
        if inferred.dtype.kind == "O":
            raise TypeError(f"labels must hold integers or be a Categorical, not {inferred.dtype}")
        labels, kind = inferred, inferred.dtype.kind
    missing = np.asarray(labels.isna(), dtype=bool)
    if kind in "iu":
        values = labels.to_numpy(dtype=labels.dtype.numpy_dtype, na_value=1)
    elif kind == "f":
        values = labels.to_numpy(dtype=np.float64, na_value=np.nan)
    else:
        raise TypeError(f"labels must hold integers or be a Categorical, not {labels.dtype}")
    return values, missing, None, False, name, index


def read_labels(labels, m, data_name, what, ngroups, k_name, dropna, bytes_per_group,
                data_index=None, deferred=False):
    """Checks the labels, one per item, and the number of groups; returns
    Labels. deferred: int32 labels, which need no conversion, are left for
    the caller to check (Labels.check), from counts it gets anyway."""
    missing = categories = None
    ordered, name, index = False, None, None
    pd = pandas()
    unpacked = _pandas_labels(labels, pd) if pd is not None else None
    if unpacked is not None:
        values, missing, categories, ordered, name, index = unpacked
    elif isinstance(labels, np.ma.MaskedArray):
        missing = np.ma.getmaskarray(labels)
        values = _as_array(labels.data, "labels")
    else:
        values = _as_array(labels, "labels")
        if values.dtype == object and values.size:
            values, missing = _object_labels(values)
    if values.ndim != 1 or values.shape[0] != m:
        raise ValueError(f"labels must be 1-D with one label per item: {data_name} has {m} "
                         f"{what}, labels has shape {values.shape}")
    if index is not None and data_index is not None and not index.equals(data_index):
        raise ValueError(f"labels is a Series whose index is not {data_name}'s: align them "
                         f"(labels.reindex({data_name}.index)) or pass labels.to_numpy()")
    given = _given_groups(ngroups, k_name)

    if (deferred and missing is None and isinstance(values, np.ndarray)
            and values.dtype == np.int32 and values.shape[0]):
        k = given
        if k is None:
            k = int(values[values.argmax()])
            if k < 1:
                label_error(values, INT_MAX, None, k_name)
            _check_inferred(values, k, m, k_name, bytes_per_group)
        return Labels(np.require(values, np.int32, ["C_CONTIGUOUS", "ALIGNED"]), k, name=name,
                      checked=False, given=given, k_name=k_name)
    if categories is not None:
        k = len(categories)
        if given is not None and given != k:
            raise ValueError(f"labels is a Categorical of {k} categories: {k_name} must be {k} "
                             f"or left out, not {given}")
        values = values.astype(np.int32) + 1
    else:
        if values.size and values.dtype.kind == "f":
            values, missing = _float_labels(values, missing)
        elif values.size and values.dtype.kind not in "iu":
            # np.asarray([]) is float64: an empty sequence holds no wrong label.
            raise TypeError(f"labels must hold integers, not {values.dtype}")
        k = _groups(values, missing, given, k_name, m, bytes_per_group)

    left_out = 0
    if missing is not None:
        left_out = int(np.count_nonzero(missing))
    if left_out:
        if not dropna:
            i = int(np.argmax(missing))
            raise ValueError(f"labels[{i}] is missing: pass dropna=True to leave out the items "
                             f"whose label is missing")
        values = np.where(missing, 0, values)
    values = np.require(values, np.int32, ["C_CONTIGUOUS", "ALIGNED"])
    return Labels(values, k, categories, ordered, name, left_out, given=given, k_name=k_name)


def _object_labels(values):
    """Labels in an object array, such as [1, None, 3]: pandas reads them."""
    try:
        import pandas as pd
    except ImportError:
        raise TypeError("labels must hold integers, not object") from None
    unpacked = _pandas_labels(pd.array(values, dtype=object), pd)
    return unpacked[0], unpacked[1]


def _float_labels(values, missing):
    """Whole-number floats as integers; NaN is a missing label."""
    nan = np.isnan(values)
    missing = nan if missing is None else (missing | nan)
    # A placeholder where missing, so that only real labels are checked.
    filled = np.where(missing, 1.0, values)
    whole = np.isfinite(filled) & (filled == np.floor(filled))
    if not whole.all():
        i = int(np.argmin(whole))
        raise ValueError(f"labels[{i}] = {values[i]!r} is not a whole number: labels are group "
                         f"numbers")
    # Labels past int64 are out of range anyway: clip before converting.
    return np.clip(filled, -2.0**62, 2.0**62).astype(np.int64), missing


def _given_groups(given, name):
    if given is None:
        return None
    try:
        given = operator.index(given)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(given).__name__}") from None
    if not 0 <= given <= INT_MAX:
        raise ValueError(f"{name} must lie in 0..{INT_MAX}, not {given}")
    return given


def _groups(values, missing, given, name, m, bytes_per_group):
    """The number of groups: `given` or the largest label, with every label
    (other than missing ones) checked to lie in 1..that number."""
    if missing is not None and missing.any():
        values = np.where(missing, 1, values)
    if values.shape[0] == 0:
        return 0 if given is None else given
    upper = INT_MAX if given is None else given
    lo, hi = int(values[values.argmin()]), int(values[values.argmax()])
    if lo < 1 or hi > upper:
        label_error(values, upper, given, name)
    if given is not None:
        return given
    _check_inferred(values, hi, m, name, bytes_per_group)
    return hi


def _check_inferred(values, k, m, name, bytes_per_group):
    """Refuses, before anything is allocated, a number of groups inferred
    from a stray large label."""
    if k > m and k * bytes_per_group > _INFERRED_RESULT_BYTES:
        i = int(np.argmax(values))
        raise ValueError(
            f"labels[{i}] = {k} would make {k} groups for {m} items: the results would need "
            f"{_size(k * bytes_per_group)}. Pass {name}={k} if that many groups are meant")


def label_error(values, upper, given, name):
    """Raises the error for the first label outside 1..upper."""
    i = int(np.flatnonzero((values < 1) | (values > upper))[0])
    v = int(values[i])
    if given is None:
        msg = f"labels[{i}] = {v} is not a group number (1..{INT_MAX})"
    else:
        msg = f"labels[{i}] = {v} is outside 1..{name}={given}"
    if v == 0:
        msg += "; labels are 1-based: add 1 to 0-based labels"
    raise ValueError(msg)


def _size(nbytes):
    for unit, scale in (("GB", 1e9), ("MB", 1e6), ("kB", 1e3)):
        if nbytes >= scale:
            return f"{nbytes / scale:.1f} {unit}"
    return f"{nbytes} bytes"


def results_memory_error(k, n, nbytes):
    return MemoryError(f"the results for {k} groups x {n} variables would need {_size(nbytes)}, "
                       f"more than this machine can give")


def check_size(v, name, what):
    if v > INT_MAX:
        raise ValueError(f"{name} has {v} {what}; the library takes at most {INT_MAX}")


def positive(v, name):
    try:
        v = operator.index(v)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(v).__name__}") from None
    if v < 1:
        raise ValueError(f"{name} must be at least 1, not {v}")
    return v
