"""Reading the data and the labels: numpy arrays, array-likes, masked arrays
and pandas objects, checked before the library sees them.

pandas is never imported for numpy input: an object can only be a pandas
object once pandas has been imported by whoever made it.
"""

import ctypes
import operator
import sys

import numpy as np

from . import _pool

INT_MAX = 2**31 - 1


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
    categories the pandas categories that name the groups, if any."""
    __slots__ = ("values", "groups", "categories", "ordered", "name", "left_out")

    def __init__(self, values, groups, categories=None, ordered=False, name=None, left_out=0):
        self.values, self.groups, self.categories = values, groups, categories
        self.ordered, self.name, self.left_out = ordered, name, left_out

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
            if len(inferred) and bool(np.all(pd.isna(inferred))):
                return (np.zeros(len(inferred), np.int32), np.ones(len(inferred), bool), None,
                        False, name, index)
            raise TypeError(f"labels must hold integers or be a Categorical, not "
                            f"{inferred.dtype}: pass pandas.Categorical(labels) to group by "
                            f"other values")
        labels, kind = inferred, inferred.dtype.kind
    missing = np.asarray(labels.isna(), dtype=bool)
    if kind in "iu":
        values = labels.to_numpy(dtype=labels.dtype.numpy_dtype, na_value=1)
    elif kind == "f":
        values = labels.to_numpy(dtype=np.float64, na_value=np.nan)
    else:
        raise TypeError(f"labels must hold integers or be a Categorical, not {labels.dtype}: "
                        f"pass pandas.Categorical(labels) to group by other values")
    return values, missing, None, False, name, index


def _core_labels(values):
    """values as an array the core reads (int32, int64 or float64), with its
    type code."""
    from . import _core
    kind = values.dtype.kind
    if kind == "f":
        return np.require(values, np.float64, ["C_CONTIGUOUS", "ALIGNED"]), _core.FLOAT64
    if values.dtype == np.int32:
        return np.require(values, np.int32, ["C_CONTIGUOUS", "ALIGNED"]), _core.INT32
    if values.dtype == np.uint64 and values.size and int(values.max()) > 2**63 - 1:
        # Out of range anyway: as float64 the first is named with its value.
        return np.require(values, np.float64, ["C_CONTIGUOUS", "ALIGNED"]), _core.FLOAT64
    return np.require(values, np.int64, ["C_CONTIGUOUS", "ALIGNED"]), _core.INT64


def read_labels(labels, m, data_name, what, ngroups, k_name, dropna, bytes_per_group,
                data_index=None, threads=1):
    """Checks the labels, one per item, and the number of groups; returns
    Labels."""
    from . import _core
    from ._library import _library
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
    if categories is not None:
        k = len(categories)
        if given is not None and given != k:
            raise ValueError(f"labels is a Categorical of {k} categories: {k_name} must be {k} "
                             f"or left out, not {given}")
        given = k
        values = values.astype(np.int32) + 1
    elif values.size and values.dtype.kind in "US":
        raise TypeError(f"labels must hold integers, not {values.dtype}: pass "
                        f"pandas.Categorical(labels) to group by strings, or integer codes "
                        f"1..K")
    elif values.size and values.dtype.kind not in "iuf":
        # np.asarray([]) is float64: an empty sequence holds no wrong label.
        raise TypeError(f"labels must hold integers, not {values.dtype}")
    values, kind = _core_labels(values)
    mask = None
    if missing is not None and missing.any():
        mask = np.require(missing, np.uint8, ["C_CONTIGUOUS", "ALIGNED"])
    # int32 labels with none missing are only checked, and passed on as they are.
    check_only = kind == _core.INT32 and mask is None
    out = values if check_only else np.ndarray(m, np.int32, _pool.memory(4 * m, zeroed=False))
    report = _core.LabelsReport()
    core = _library().core()
    upper = INT_MAX if given is None else given
    status = core.read_labels(values.ctypes.data, kind, None if mask is None else mask.ctypes.data,
                              m, upper, bool(dropna), None if check_only else out.ctypes.data,
                              ctypes.byref(report), threads)
    if status != _core.OK:
        raise _label_error(status, report, kind, given, k_name, categories is not None)
    k = given if given is not None else int(report.largest)
    if given is None and core.stray_groups(k, m, bytes_per_group):
        i = core.find_label(values.ctypes.data, kind, m, k)
        raise ValueError(
            f"labels[{i}] = {k} would make {k} groups for {m} items: the results would need "
            f"{_size(k * bytes_per_group)}. Pass {k_name}={k} if that many groups are meant")
    return Labels(out, k, categories, ordered, name, int(report.missing))


def _label_error(status, report, kind, given, name, categorical=False):
    from . import _core
    i = report.position
    if status == _core.LABEL_MISSING:
        return ValueError(f"labels[{i}] is missing: pass dropna=True to leave out the items "
                          f"whose label is missing")
    if status == _core.LABEL_NOT_WHOLE:
        return ValueError(f"labels[{i}] = {report.value!r} is not a whole number: labels are "
                          f"group numbers")
    if status != _core.LABEL_OUT_OF_RANGE:
        return RuntimeError(f"the tavrik host core refused the labels (status {status})")
    if kind == _core.FLOAT64 and abs(report.value) >= 2**53:
        v = repr(report.value)  # as given, not as the integer it rounds to
    else:
        v = report.int_value
    if given is None:
        msg = f"labels[{i}] = {v} is not a group number (1..{INT_MAX})"
    else:
        msg = f"labels[{i}] = {v} is outside 1..{name}={given}"
    if report.int_value == 0 and not categorical:
        msg += "; labels are 1-based: add 1 to 0-based labels"
    return ValueError(msg)


def label_error(values, upper, given, name):
    """Raises the error for the first int32 label outside 1..upper."""
    from . import _core
    from ._library import _library
    values = np.require(values, np.int32, ["C_CONTIGUOUS", "ALIGNED"])
    report = _core.LabelsReport()
    out = np.empty(values.shape[0], np.int32)
    status = _library().core().read_labels(values.ctypes.data, _core.INT32, None, values.shape[0],
                                           upper, 0, out.ctypes.data, ctypes.byref(report), 1)
    if status != _core.OK:
        raise _label_error(status, report, _core.INT32, given, name)


def _object_labels(values):
    """Labels in an object array, such as [1, None, 3]: pandas reads them."""
    try:
        import pandas as pd
    except ImportError:
        raise TypeError("labels must hold integers, not object") from None
    unpacked = _pandas_labels(pd.array(values, dtype=object), pd)
    return unpacked[0], unpacked[1]


def _given_groups(given, name):
    if given is None:
        return None
    if isinstance(given, (bool, np.bool_)):
        raise TypeError(f"{name} must be an integer, not bool")
    try:
        given = operator.index(given)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(given).__name__}") from None
    if not 0 <= given <= INT_MAX:
        raise ValueError(f"{name} must lie in 0..{INT_MAX}, not {given}")
    return given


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
    if isinstance(v, (bool, np.bool_)):
        raise TypeError(f"{name} must be an integer, not bool")
    try:
        v = operator.index(v)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(v).__name__}") from None
    if v < 1:
        raise ValueError(f"{name} must be at least 1, not {v}")
    return v
