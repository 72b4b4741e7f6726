"""One call of the host core: arrays turned into its descriptors, the
results' arrays made when the core asks for them, and its failures raised
with its own message."""

import ctypes

import numpy as np

from . import _core, _pool

_c_char, _addressof = ctypes.c_char, ctypes.addressof
_ndarray = np.ndarray
_INT32 = np.dtype(np.int32)
_FLOAT32 = np.dtype(np.float32)
_FLOAT64 = np.dtype(np.float64)
_NAN = float("nan")


def address(a):
    """The address of a's first element: through the buffer protocol where a
    is C-contiguous, writable and not empty (a third of a.ctypes.data's
    cost), else a.ctypes.data."""
    try:
        return _addressof(_c_char.from_buffer(a))
    except (TypeError, ValueError, BufferError):
        return a.ctypes.data


def names(data, groups, check=None):
    """How messages name the data, the number of groups and what names a
    sparse matrix's fault (by default its check_format())."""
    check = f"{data}.check_format()" if check is None else check
    return _core.Names(data.encode(), b"labels", groups.encode(), b"threads", b"dropna=True",
                       b"=", check.encode(), 0)


# How the package names its arguments in the core's messages: group_stats'
# and labelled_sums'.
X_NAMES, VALUES_NAMES = names("x", "ngroups"), names("values", "nlabels")
X_NAMES_AT, VALUES_NAMES_AT = _addressof(X_NAMES), _addressof(VALUES_NAMES)


def readable(core, a):
    """a as the core reads it: (array, type code). float32, float64, int32
    and int64 as they lie; others converted, as are unaligned arrays and
    strides that are not whole elements."""
    kind = core.data_types.get(a.dtype)
    if kind is None or not a.flags.aligned:
        small = a.dtype.itemsize <= 2 or a.dtype.kind == "b"
        a = np.asarray(a, _FLOAT32 if small and a.dtype.kind != "f" or a.dtype == np.float16
                       else _FLOAT64)
        a = np.require(a, None, ["ALIGNED"])
        kind = core.data_types[a.dtype]
    if any(s % a.itemsize for s in a.strides):
        a = np.array(a, order="F")
    return a, kind


def dense(core, a):
    """The data descriptor of a 2-D array (items x variables), and the array
    it reads."""
    m, n = a.shape
    kind = core.data_types.get(a.dtype)
    size = a.itemsize
    item_stride, variable_stride = a.strides
    # Column-major: its transpose is the row-major buffer that the cheap
    # address needs.
    at = address(a.T if item_stride == size and n > 1 else a)
    if kind is None or item_stride % size or variable_stride % size or at % size:
        a, kind = readable(core, a)
        size = a.itemsize
        item_stride, variable_stride = a.strides
        at = a.ctypes.data
    return (core.DENSE, kind, m, n, at, item_stride // size, variable_stride // size, 0, 0, 0,
            0, 0, 0), a


def columns(core, parts, m):
    """The data descriptor of columns that lie apart (1-D arrays of m
    items), and what it reads."""
    arrays, types = [], []
    for part in parts:
        a, kind = readable(core, part)
        arrays.append(a)
        types.append(kind)
    # One item stride for all: the columns' own where they share it.
    if len({a.strides[0] for a in arrays}) > 1:
        arrays = [np.ascontiguousarray(a) for a in arrays]
    stride = arrays[0].strides[0] // arrays[0].itemsize if arrays else 1
    at = np.array([address(a) for a in arrays], np.uintp)
    types = np.array(types, np.intc)
    return (core.COLUMNS, int(types[0]) if len(types) else core.FLOAT32, m, len(arrays),
            at.ctypes.data, stride, 0, types.ctypes.data, 0, 0, 0, 0, 0), (arrays, at, types)


def stored_entries(x, name):
    """The stored values (float32 or float64) and their indices (int32 or
    int64, as the index pointers) of a CSC or CSR matrix, or of a 1-D
    sparse array, as the core reads them: data and indices of one length."""
    data = x.data
    if data.dtype.kind not in "biuf":
        raise TypeError(f"{name} is a scipy.sparse {x.format} matrix of {data.dtype}: it must hold "
                        f"real numbers (float32, float64, integers or booleans)")
    if data.dtype not in (_FLOAT32, _FLOAT64):
        data = data.astype(np.float64)
    data = np.require(data, None, ["C_CONTIGUOUS", "ALIGNED"])
    indices = x.indices if x.ndim == 2 else x.coords[0]
    pointers = x.indptr if x.ndim == 2 else indices
    index = np.int32 if pointers.dtype == _INT32 and indices.dtype == _INT32 else np.int64
    indices = np.require(indices, index, ["C_CONTIGUOUS", "ALIGNED"])
    if indices.ndim != 1 or indices.size != data.size:
        raise ValueError(f"{name} is a scipy.sparse {x.format} matrix with {indices.size} indices "
                         f"and {data.size} values: it is malformed")
    return data, indices


def sparse(core, x, name):
    """The Data of a scipy.sparse matrix (items x variables: CSC and CSR as
    they are, other formats converted to CSC, a copy of the stored entries)
    or 1-D sparse array, and what it reads. The core checks the pointers and
    indices; their lengths, which it cannot see, are checked here."""
    if x.ndim == 1:
        x = x.tocoo()
        m, n, by_item, pointers = x.shape[0], 1, False, None
    else:
        if x.format not in ("csc", "csr"):
            x = x.tocsc()
        (m, n), by_item = x.shape, x.format == "csr"
    data, indices = stored_entries(x, name)
    if x.ndim == 2:
        pointers = np.require(x.indptr, indices.dtype, ["C_CONTIGUOUS", "ALIGNED"])
        if pointers.shape != ((m if by_item else n) + 1,):
            raise ValueError(f"{name} is a scipy.sparse {x.format} matrix of shape {x.shape} "
                             f"with {pointers.size} index pointers: it is malformed")
    descriptor = (core.BY_ITEM if by_item else core.BY_VARIABLE,
                  core.FLOAT32 if data.dtype == _FLOAT32 else core.FLOAT64, m, n,
                  data.ctypes.data, 0, 0, 0, 0 if pointers is None else pointers.ctypes.data,
                  indices.ctypes.data, core.INT32 if indices.dtype == _INT32 else core.INT64,
                  data.size, 0)  # scipy.sparse lets indices come in any order
    return descriptor, (data, indices, pointers)


def labels(core, lab, m):
    """The labels descriptor of labels read (_inputs.Labels), and what it
    reads."""
    values = lab.values
    groups = core.GROUPS_FROM_LABELS if lab.groups is None else lab.groups
    if values is None:
        return (0, core.INT32, 0, m, groups), None
    at = address(values)
    if at % values.itemsize:  # unaligned
        values = values.copy()
        at = values.ctypes.data
    missing = lab.missing
    return (at, core.label_types[values.dtype], 0 if missing is None else missing.ctypes.data, m,
            groups), (values, missing)


def checked_labels(core, values, k):
    """The labels descriptor of labels as tavrik_read_labels gives them
    (int32 in 0..k), and what it reads."""
    values = np.require(values, np.int32, ["C_CONTIGUOUS", "ALIGNED"])
    return (values.ctypes.data, core.INT32, 0, values.shape[0], k), values


class _Results(_core.Results):
    """The results of one call, with what its allocate needs (make, and job:
    the arrays' dtype and whether counts are per variable) and makes
    (arrays, or the failure to raise)."""


Error, Options = _core.Error, _core.Options


# The results of the calls under way, by address: allocate finds its own.
_pending = {}


def _allocate(at):
    results = _pending[at]
    try:
        results.arrays = results.make(results)
    except MemoryError:
        return 1  # the core words it
    except BaseException as e:  # noqa: BLE001 - raised again by run()
        results.failure = e
        return 1
    return 0


_ALLOCATE = _core.ALLOCATE(_allocate)
_ALLOCATE_AT = ctypes.cast(_ALLOCATE, ctypes.c_void_p).value


def _array(shape, dtype, count):
    """An F-order array of count elements from the pool of memory, and its
    address."""
    memory, at = _pool.memory(count * dtype.itemsize)
    return _ndarray(shape, dtype, memory, 0, None, "F"), at


def stats_arrays(results):
    """allocate for group statistics: counts (K, or K x N with skipna),
    means and variances (K x N), F order. Small ones share one piece of
    memory (a tiny call's largest cost is making them), larger ones have
    their own, so that one held keeps no other alive."""
    k, n = results.groups, results.variables
    dtype, skip = results.job
    shape = (k, n)
    counts_shape = shape if skip else (k,)
    cells = k * n
    width = cells * dtype.itemsize
    nbytes = 2 * width + 4 * results.counts_length
    if nbytes >= _pool._RECYCLED_BYTES:
        counts, results.counts = _array(counts_shape, _INT32, results.counts_length)
        means, results.means = _array(shape, dtype, cells)
        variances, results.variances = _array(shape, dtype, cells)
        return counts, means, variances
    memory, at = _pool.memory(nbytes)
    results.means, results.variances, results.counts = at, at + width, at + 2 * width
    return (_ndarray(counts_shape, _INT32, memory, 2 * width, None, "F"),
            _ndarray(shape, dtype, memory, 0, None, "F"),
            _ndarray(shape, dtype, memory, width, None, "F"))


def sums_array(results):
    """allocate for labelled sums: K sums."""
    k = results.groups
    sums, results.sums = _array((k,), results.job[0], k)
    return sums


def run(core, entry, arguments, make, wide, skip=False, **fields):
    """Calls the core's entry with its arguments, then the results (with
    these fields set too) and an error; returns what make made (the arrays
    in wide: float64, else float32; skip: counts per variable), or raises the
    core's error."""
    return _with_results(core, make, wide, skip, fields,
                         lambda results, error: entry(*arguments, results, error))


def _with_results(core, make, wide, skip, fields, body):
    """body(results' address, error's address) -> status, with the results
    set up as run() says; what make made, or the core's error raised."""
    results = _Results()
    for name, value in fields.items():
        setattr(results, name, value)
    if wide:
        results.type, results.job = core.FLOAT64, (_FLOAT64, skip)
    else:
        results.type, results.job = core.FLOAT32, (_FLOAT32, skip)
    results.no_variance = _NAN
    results.allocate = _ALLOCATE_AT
    results.make = make
    error = Error()
    at = _addressof(results)
    _pending[at] = results
    try:
        status = body(at, _addressof(error))
    finally:
        del _pending[at]
    if status != core.OK:
        failure = results.__dict__.get("failure")
        if failure is not None:
            raise failure
        raise core.error(error)
    return results.arrays


def streamed(core, c, blocks, make, wide, skip=False, **fields):
    """A stream of the call c (its data the whole matrix's shape, no arrays):
    opened, each block of blocks added (an iterable of (descriptor, what it
    reads)), finished; returns what make made. A block's arrays are kept
    until the next is added: the core may still be summing it."""
    def body(results, error):
        stream = ctypes.c_void_p()
        status = core.stream_open(_addressof(c), results, _addressof(stream), error)
        if status != core.OK:
            return status
        finished = False
        try:
            held = None
            for descriptor, reads in blocks:
                block = _core.Data(*descriptor)
                status = core.stream_add(stream, _addressof(block), error)
                held = reads  # noqa: F841 - alive until the next block is in
                if status != core.OK:
                    return status
            finished = True
            return core.stream_finish(stream, error)
        finally:
            if not finished:
                core.stream_close(stream)
    return _with_results(core, make, wide, skip, fields, body)


_Call = _core.Call
_pack_call = _core.CALL_PACKER.pack_into


def call(lib, data, labels, options, names_at=X_NAMES_AT):
    """A tavrik_call of the library's routines, from the descriptors' fields
    (tuples in the header's order)."""
    c = _Call()
    _pack_call(c, 0, lib.group_mh_address or 0, lib.nullsum_address or 0, *data, *labels,
               *options, names_at)
    return c


def group_stats(lib, core, data, labels, options):
    """One tavrik_group_stats call: (counts, means, variances)."""
    c = call(lib, data, labels, options)
    return run(core, core.group_stats, (_addressof(c),), stats_arrays, options[0], options[1])


def labelled_sums(lib, core, data, labels, options):
    """One tavrik_labelled_sums call: the sums."""
    c = call(lib, data, labels, options, VALUES_NAMES_AT)
    return run(core, core.labelled_sums, (_addressof(c),), sums_array, options[0])


def summary_arrays(results):
    """allocate for a group summary: counts (K, or K x N with skipna) and,
    for the statistics asked, K x N F-order arrays: means and variances
    (float32, or float64 when accurate), sums, fractions and medians
    (float64), detected (int32)."""
    k, n = results.groups, results.variables
    dtype, skip = results.job
    want = results.statistics
    core = results.statistic_codes
    made = {}
    made["count"], results.counts = _array((k, n) if skip else (k,), _INT32, results.counts_length)
    if want & (core.STAT_MEAN | core.STAT_VAR):
        made["mean"], results.means = _array((k, n), dtype, k * n)
        made["var"], results.variances = _array((k, n), dtype, k * n)
    for name, statistic, kind, field in (("sum", core.STAT_SUM, _FLOAT64, "sums"),
                                         ("detected", core.STAT_DETECTED, _INT32, "detected"),
                                         ("fraction", core.STAT_FRACTION, _FLOAT64, "fractions"),
                                         ("median", core.STAT_MEDIAN, _FLOAT64, "medians")):
        if want & statistic:
            made[name], at = _array((k, n), kind, k * n)
            setattr(results, field, at)
    return made


def group_summary(lib, core, data, labels, options, statistics, threshold, names_at=X_NAMES_AT):
    """One tavrik_group_summary call: a dict of the statistics' arrays by
    name, "count" always."""
    c = call(lib, data, labels, options, names_at)
    return run(core, core.group_summary, (_addressof(c),), summary_arrays, options[0], options[1],
               statistics=statistics, threshold=float(threshold), statistic_codes=core)


class _Keys(_core.Keys):
    """Keys being combined, with the arrays of their codes once made."""


_keys_pending = {}


def _allocate_keys(at):
    keys = _keys_pending[at]
    try:
        keys.made = np.empty((keys.groups, keys.nkeys), _INT32)
    except MemoryError:
        return 1
    keys.codes = keys.made.ctypes.data
    return 0


_ALLOCATE_KEYS = _core.ALLOCATE_KEYS(_allocate_keys)
_ALLOCATE_KEYS_AT = ctypes.cast(_ALLOCATE_KEYS, ctypes.c_void_p).value


def combine_keys(core, codes, levels, names, drop):
    """Keys (each an int32 array of 1-based codes, 0 where missing, with its
    number of levels) combined by the core: (labels, K x nkeys array of each
    combination's 0-based codes)."""
    m = codes[0].shape[0]
    described = (_core.Labels * len(codes))()
    masks = []
    for d, values, count in zip(described, codes, levels):
        missing = np.require(values == 0, np.uint8, ["C_CONTIGUOUS"])
        masks.append(missing)
        d.values, d.type, d.missing, d.count, d.groups = (values.ctypes.data, core.INT32,
                                                          missing.ctypes.data, m, count)
    encoded = [n.encode() for n in names]
    key_names = (ctypes.c_char_p * len(names))(*encoded)
    out = np.empty(m, _INT32)
    keys = _Keys()
    keys.keys, keys.nkeys = ctypes.cast(described, ctypes.c_void_p).value, len(codes)
    keys.key_names = ctypes.cast(key_names, ctypes.c_void_p).value
    keys.drop_missing, keys.labels = int(bool(drop)), out.ctypes.data
    keys.allocate = _ALLOCATE_KEYS_AT
    error = Error()
    at = _addressof(keys)
    _keys_pending[at] = keys
    try:
        status = core.combine_keys(at, ctypes.addressof(_KEY_NAMES), _addressof(error))
    finally:
        del _keys_pending[at]
    if status != core.OK:
        raise core.error(error)
    return out, keys.made


# The keys' messages: a missing key is left out with dropna=True.
_KEY_NAMES = names("data", "categories")
