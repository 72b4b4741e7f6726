"""Reading the data and the labels as Python holds them: numpy arrays,
array-likes, masked arrays and pandas objects, turned into numpy arrays of
the types the host core reads. Types and shapes are checked here; the
values (labels in range, sizes the library takes) are the core's to check.

pandas is never imported for numpy input: an object can only be a pandas
object once pandas has been imported by whoever made it.
"""

import collections
import operator
import sys

import numpy as np

INT_MAX = 2**31 - 1
_INT64_MAX = 2**63 - 1

_ndarray = np.ndarray
_INT32 = np.dtype(np.int32)
_INT64 = np.dtype(np.int64)
_FLOAT64 = np.dtype(np.float64)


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
    """x read: `array` an ndarray, or, for a DataFrame that pandas holds in
    several blocks, `parts` its columns' 1-D arrays (array None); kind is
    "array", "frame" (pandas DataFrame) or "series", with what is needed to
    give results of that kind."""
    __slots__ = ("array", "parts", "kind", "columns", "index", "name")

    def __init__(self, array, kind="array", columns=None, index=None, name=None, parts=None):
        self.array, self.parts, self.kind = array, parts, kind
        self.columns, self.index, self.name = columns, index, name


def _numbers(x, name, whole=None):
    """A pandas object's values as numbers: nullable and object values as
    float64, missing ones NaN. whole: the frame a column is of, whose types
    a refusal lists."""
    values = x.to_numpy()
    if values.dtype == object:
        try:
            values = x.to_numpy(dtype=np.float64, na_value=np.nan)
        except (TypeError, ValueError):
            whole = x if whole is None else whole
            dtypes = whole.dtypes if hasattr(whole, "dtypes") else [whole.dtype]
            raise TypeError(f"{name} must hold numbers, not {sorted(set(map(str, dtypes)))}"
                            ) from None
    _check_kind(values, name, "biuf", "numbers")
    return values


def _one_block(frame):
    """Whether a DataFrame's values lie in one block of one type: pandas'
    block manager knows at no cost (the column types of a wide frame take
    milliseconds to list); without one, the column types say."""
    blocks = getattr(getattr(frame, "_mgr", None), "nblocks", None)
    if isinstance(blocks, int):
        return blocks <= 1
    return len(set(frame.dtypes)) <= 1


def read_data(x, name):
    pd = pandas()
    if pd is not None and isinstance(x, pd.DataFrame):
        if _one_block(x):
            # One array: to_numpy() is a view of the block.
            return Data(_numbers(x, name), "frame", x.columns, x.index)
        # Each column as it lies: to_numpy() would copy the whole frame,
        # into the columns' common type.
        parts = [_numbers(column, name, x) for _, column in x.items()]
        return Data(None, "frame", x.columns, x.index, parts=parts)
    if pd is not None and isinstance(x, pd.Series):
        return Data(_numbers(x, name), "series", None, x.index, x.name)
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


class Labels(collections.namedtuple("Labels", "values missing groups categories ordered name")):
    """Labels read: values int32, int64 or float64, C-contiguous (None for
    data past the library's size, which the core refuses first); missing a
    uint8 mask or None; groups K as given (or None); categories the pandas
    categories that name the groups, if any, ordered or not; name the
    Series' name."""
    __slots__ = ()

    def index(self, k):
        """The k groups as a pandas index."""
        pd = pandas()
        if self.categories is not None:
            return pd.CategoricalIndex(self.categories, categories=self.categories,
                                       ordered=self.ordered, name=self.name)
        return pd.RangeIndex(1, k + 1, name=self.name)


_tuple_new = tuple.__new__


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
    """values as the core reads them: int32, int64 or float64, C-contiguous
    and aligned."""
    dtype = values.dtype
    if (dtype is _INT32 or dtype is _INT64 or dtype is _FLOAT64) and \
            values.strides == (dtype.itemsize,):
        return values  # alignment: checked where the address is taken
    if dtype.kind == "f":
        return np.require(values, np.float64, ["C_CONTIGUOUS", "ALIGNED"])
    if dtype == _INT32:
        return np.require(values, np.int32, ["C_CONTIGUOUS", "ALIGNED"])
    if dtype == np.uint64 and values.size and int(values.max()) > _INT64_MAX:
        # Out of range anyway: as float64 the first is named with its value.
        return np.require(values, np.float64, ["C_CONTIGUOUS", "ALIGNED"])
    return np.require(values, np.int64, ["C_CONTIGUOUS", "ALIGNED"])


def read_labels(labels, m, data_name, what, ngroups, k_name, data_index=None):
    """The labels, one per item, and the number of groups as given; returns
    Labels."""
    if ngroups is None:
        given = None
    elif type(ngroups) is int and 0 <= ngroups <= INT_MAX:
        given = ngroups
    else:
        given = given_groups(ngroups, k_name)
    if type(labels) is _ndarray:
        values = labels
        if values.shape == (m,) and values.dtype.kind in "iuf":
            return _tuple_new(Labels, (_core_labels(values) if m <= INT_MAX else None, None, given,
                                       None, False, None))
        unpacked = None
    elif labels is None:
        raise TypeError(f"labels is None: pass one label per item of {data_name} (its 1-based "
                        f"group number) or a pandas Categorical")
    else:
        pd = pandas()
        unpacked = _pandas_labels(labels, pd) if pd is not None else None
    missing = categories = None
    ordered, name, index = False, None, None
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
    if missing is not None and missing.any():
        missing = np.require(missing, np.uint8, ["C_CONTIGUOUS", "ALIGNED"])
    else:
        missing = None
    # Data past the library's size is refused by the core before it reads
    # the labels: they are not copied for it.
    values = _core_labels(values) if m <= INT_MAX else None
    return Labels(values, missing, given, categories, ordered, name)


def _object_labels(values):
    """Labels in an object array, such as [1, None, 3]: pandas reads them."""
    try:
        import pandas as pd
    except ImportError:
        raise TypeError("labels must hold integers, not object") from None
    unpacked = _pandas_labels(pd.array(values, dtype=object), pd)
    return unpacked[0], unpacked[1]


def given_groups(given, name):
    """A number of groups as given: an integer in 0..INT_MAX (the core takes
    -1 as "from the labels")."""
    if isinstance(given, (bool, np.bool_)):
        raise TypeError(f"{name} must be an integer, not bool")
    try:
        given = operator.index(given)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(given).__name__}") from None
    if not 0 <= given <= INT_MAX:
        raise ValueError(f"{name} must lie in 0..{INT_MAX}, not {given}")
    return given


def threads_asked(v):
    """threads as the core takes it: an integer (the core refuses one below 1
    and uses no more than the machine has)."""
    if type(v) is not int:
        if isinstance(v, (bool, np.bool_)):
            raise TypeError("threads must be an integer, not bool")
        try:
            v = operator.index(v)
        except TypeError:
            raise TypeError(f"threads must be an integer, not {type(v).__name__}") from None
    # Past int64 the core's cap (the machine's threads) applies just the same.
    return v if -_INT64_MAX <= v <= _INT64_MAX else (_INT64_MAX if v > 0 else -_INT64_MAX)
