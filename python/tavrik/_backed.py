"""Matrices in HDF5 files (an AnnData opened with backed="r", h5py datasets
and groups as anndata and 10x write them), read a block at a time into
one stream of the host core: never densified, never read whole.

Compressed rows (CSR) and dense rows come in blocks of items, compressed
columns (CSC) in blocks of variables. Only the index pointers (one per row
or column) are read whole, to check them and to cut the blocks."""

import ctypes
import os

import numpy as np

from . import _call

#: The most data a block reads, by default: two blocks are held at once
#: (one summed while the next is read). numpy's arrays of this size reuse
#: the memory of those freed before them; much larger ones are fresh pages
#: each time, whose first touches cost more than reading the file (64 MiB
#: blocks read 7x slower).
BLOCK_BYTES = 8 * 2**20

_NUMBERS = "biuf"


class FileMatrix:
    """An on-disk matrix: items x variables, by item (CSR, dense rows, 10x's
    cells) or by variable (CSC)."""

    def __init__(self, name, shape, by_item, dtype, data=None, indices=None, pointers=None,
                 dense=None, first=0):
        self.name, self.shape, self.by_item, self.dtype = name, shape, by_item, dtype
        self.data, self.indices, self.pointers, self.dense = data, indices, pointers, dense
        self.first = first  # dense: the first row of the file's that this one holds


def _is_h5py(x, kind):
    t = type(x)
    return t.__name__ == kind and t.__module__.startswith("h5py")


def on_disk(x):
    """Whether x is a matrix this module reads: an h5py Dataset or Group, or
    anndata's view of a backed sparse matrix."""
    return (_is_h5py(x, "Dataset") or _is_h5py(x, "Group")
            or (type(x).__name__ == "SparseDataset" and type(x).__module__.startswith("anndata")))


def _where(node):
    return f"{os.path.basename(node.file.filename)}:{node.name}"


def _numbers(dataset, where):
    if dataset.dtype.kind not in _NUMBERS:
        raise TypeError(f"{where} holds {dataset.dtype}: it must hold real numbers")


def file_matrix(x, part=None):
    """The FileMatrix of an on-disk matrix, its index pointers read and
    checked (a malformed file is refused before anything is summed); with
    part (start, stop), only those rows (by item) or columns, reading only
    their index pointers, for a file checked whole before."""
    if type(x).__name__ == "SparseDataset":
        x = x.group
    where = _where(x)
    if _is_h5py(x, "Dataset"):
        _numbers(x, where)
        if x.ndim != 2:
            raise ValueError(f"{where} must be 2-D (items x variables), not of shape {x.shape}")
        if part is None:
            return FileMatrix(where, tuple(x.shape), True, x.dtype, dense=x)
        start, stop = part
        return FileMatrix(where, (stop - start, x.shape[1]), True, x.dtype, dense=x, first=start)
    encoding = x.attrs.get("encoding-type")
    if isinstance(encoding, bytes):
        encoding = encoding.decode()
    missing = [k for k in ("data", "indices", "indptr") if k not in x]
    if missing or (encoding not in ("csr_matrix", "csc_matrix") and "shape" not in x):
        raise TypeError(f"{where} is no matrix tavrik reads: a sparse matrix needs data, indices "
                        f"and indptr, and its shape in the attribute encoding-type (csr_matrix "
                        f"or csc_matrix, as anndata writes it) or a dataset shape (features x "
                        f"cells, as 10x writes it)")
    if encoding in ("csr_matrix", "csc_matrix"):
        shape = tuple(int(v) for v in x.attrs["shape"])
        by_item = encoding == "csr_matrix"
    else:
        # 10x: features x cells, each cell's entries together.
        features, cells = (int(v) for v in x["shape"][()])
        shape, by_item = (cells, features), True
    data, indices, indptr = x["data"], x["indices"], x["indptr"]
    _numbers(data, f"{where}/data")
    if indices.dtype.kind not in "iu" or indptr.dtype.kind not in "iu":
        raise TypeError(f"{where}'s indices and indptr must be integers, not {indices.dtype} "
                        f"and {indptr.dtype}")
    if len(shape) != 2 or min(shape) < 0:
        raise ValueError(f"{where} has the shape {shape}: it must be 2-D")
    majors, minors = (shape[0], shape[1]) if by_item else (shape[1], shape[0])
    if data.ndim != 1 or indices.shape != data.shape:
        raise ValueError(f"{where} is malformed: {where}/data has shape {data.shape} and "
                         f"{where}/indices {indices.shape}; both must be of one length")
    if indptr.shape != (majors + 1,):
        raise ValueError(f"{where} is malformed: {where}/indptr has shape {indptr.shape}, and a "
                         f"matrix of shape {shape} {'by row' if by_item else 'by column'} "
                         f"needs {majors + 1} index pointers")
    if part is not None:
        start, stop = part
        return FileMatrix(where, (stop - start, minors) if by_item else (minors, stop - start),
                          by_item, data.dtype, data, indices,
                          np.asarray(indptr[start:stop + 1], np.int64))
    pointers = np.asarray(indptr[()], np.int64)
    stored = data.shape[0]
    if pointers[0] != 0 or np.any(pointers[1:] < pointers[:-1]) or pointers[-1] > stored:
        raise ValueError(f"{where} is malformed: {where}/indptr must start at 0, never fall and "
                         f"end within the {stored} stored values (it ends at {pointers[-1]})")
    return FileMatrix(where, shape, by_item, data.dtype, data, indices, pointers)


def _values(a):
    """Stored values as the core reads them: float32 and float64 as they
    are, other numbers as float64."""
    return a if a.dtype in (np.float32, np.float64) else a.astype(np.float64)


def _cuts(pointers, bytes_per_entry, block_bytes):
    """Where the blocks of majors start: each reads at most block_bytes of
    stored entries, or one major where one alone holds more."""
    per_block = max(1, block_bytes // bytes_per_entry)
    cuts, at, majors = [0], 0, pointers.size - 1
    while at < majors:
        end = int(np.searchsorted(pointers, pointers[at] + per_block, side="right")) - 1
        at = max(at + 1, min(end, majors))
        cuts.append(at)
    return cuts


def blocks(core, fm, block_bytes):
    """The stream's blocks of fm, read in order: (descriptor, arrays)."""
    if fm.dense is not None:
        m, n = fm.shape
        row = max(1, n * max(fm.dtype.itemsize, 4))
        rows = max(1, block_bytes // row)
        for i0 in range(0, m, rows):
            a = np.ascontiguousarray(fm.dense[fm.first + i0:fm.first + min(m, i0 + rows)])
            if a.dtype not in core.data_types:
                a = a.astype(np.float64)
            yield (core.DENSE, core.data_types[a.dtype], a.shape[0], n, a.ctypes.data, n, 1, 0, 0,
                   0, 0, 0, 0), a
        return
    m, n = fm.shape
    value_bytes = 4 if fm.dtype == np.float32 else 8
    pointers = fm.pointers
    cuts = _cuts(pointers, value_bytes + fm.indices.dtype.itemsize, block_bytes)
    for b0, b1 in zip(cuts[:-1], cuts[1:]):
        p0, p1 = int(pointers[b0]), int(pointers[b1])
        values = _values(fm.data[p0:p1])
        indices = fm.indices[p0:p1]
        index = np.int32 if p1 - p0 <= np.iinfo(np.int32).max and indices.dtype.itemsize <= 4 \
            else np.int64
        indices = np.require(indices, index, ["C_CONTIGUOUS", "ALIGNED"])
        block_pointers = np.require(pointers[b0:b1 + 1] - p0, index, ["C_CONTIGUOUS", "ALIGNED"])
        items, variables = (b1 - b0, n) if fm.by_item else (m, b1 - b0)
        yield ((core.BY_ITEM if fm.by_item else core.BY_VARIABLE,
                core.FLOAT32 if values.dtype == np.float32 else core.FLOAT64, items, variables,
                values.ctypes.data, 0, 0, 0, block_pointers.ctypes.data, indices.ctypes.data,
                core.INT32 if index is np.int32 else core.INT64, values.size, 0),
               (values, indices, block_pointers))


def shape_descriptor(core, fm):
    """The whole matrix's data descriptor for the stream: its layout and
    shape, no arrays."""
    m, n = fm.shape
    layout = core.DENSE if fm.dense is not None else core.BY_ITEM if fm.by_item \
        else core.BY_VARIABLE
    return (layout, core.FLOAT32, m, n, 0, 0, 0, 0, 0, 0, core.INT64, 0, 0)


def names(fm, groups="ngroups"):
    """How the core's messages name the file's matrix."""
    return _call.names(fm.name, groups, f"the file's {fm.name}/indptr and {fm.name}/indices")


def block_bytes_asked(v):
    if v is None:
        return BLOCK_BYTES
    if isinstance(v, bool) or not isinstance(v, (int, np.integer)) or v < 1:
        raise ValueError(f"block_bytes must be a whole number of bytes from 1, not {v!r}")
    return int(v)


def stream(lib, core, fm, labels, options, block_bytes, make, wide, skip, **fields):
    """One stream of the host core over fm's blocks."""
    name = names(fm)
    c = _call.call(lib, shape_descriptor(core, fm), labels, options, ctypes.addressof(name))
    return _call.streamed(core, c, blocks(core, fm, block_bytes), make, wide, skip, **fields)


def anndata_matrix(adata, layer):
    """A backed AnnData's X or layer as it lies in the file, or None for an
    AnnData in memory."""
    if not getattr(adata, "isbacked", False):
        return None
    if layer is None:
        return adata.X if on_disk(adata.X) else None
    node = adata.file["layers"]
    if layer not in node:
        raise KeyError(f"layer={layer!r} is not among the AnnData's layers {sorted(node.keys())}")
    return node[layer]
