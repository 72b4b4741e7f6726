"""The host core (libtavrik_host), through ctypes: the checks, conversions,
missing values, threads and accurate mode that the package adds around the
library, in compiled code shared with the R package. The core never loads
the library: it is handed the addresses of GroupMH and nullsum."""

import ctypes
from ctypes import POINTER, c_double, c_int, c_int32, c_int64, c_void_p

import numpy as np

FLOAT32, FLOAT64, INT32, R_INT, INT64 = 1, 2, 3, 4, 5
(OK, NO_MEMORY, BAD_ARGUMENT, LABEL_MISSING, LABEL_NOT_WHOLE, LABEL_OUT_OF_RANGE,
 SPARSE_MALFORMED) = range(7)
# Added to the options: the labels are unchecked (the core checks them).
UNCHECKED_LABELS = 2

# The element types the core reads as they are; others are converted first.
DATA_TYPES = {np.dtype(np.float32): FLOAT32, np.dtype(np.float64): FLOAT64,
              np.dtype(np.int32): INT32, np.dtype(np.int64): INT64}


class LabelsReport(ctypes.Structure):
    _fields_ = [("position", c_int64), ("value", c_double), ("int_value", c_int64),
                ("largest", c_int64), ("missing", c_int64)]


class Core:
    def __init__(self, path):
        dll = ctypes.CDLL(path)
        self.path, self.dll = path, dll
        self.read_labels = self._bind("tavrik_read_labels", c_int, [
            c_void_p, c_int, c_void_p, c_int64, c_int64, c_int, c_void_p, POINTER(LabelsReport),
            c_int])
        self.find_label = self._bind("tavrik_find_label", c_int64,
                                     [c_void_p, c_int, c_int64, c_int64])
        self.stray_groups = self._bind("tavrik_stray_groups", c_int, [c_int64, c_int64, c_int64])
        self.group_stats = self._bind("tavrik_group_stats", c_int, [
            c_void_p, c_void_p, c_int, c_int64, c_int64, c_int64, c_int64, c_void_p, c_int32,
            c_int, c_int, c_int, c_void_p, c_void_p, c_void_p])
        self.labelled_sums = self._bind("tavrik_labelled_sums", c_int, [
            c_void_p, c_void_p, c_void_p, c_int, c_int64, c_int64, c_void_p, c_int32, c_int,
            c_int, c_int, c_void_p])
        self.group_stats_sparse = self._bind("tavrik_group_stats_sparse", c_int, [
            c_void_p, c_int, c_int64, c_int64, c_void_p, c_void_p, c_int, c_int64, c_void_p,
            c_int, c_void_p, c_int32, c_int, c_int, c_int, c_void_p, c_void_p, c_void_p])
        self.labelled_sums_sparse = self._bind("tavrik_labelled_sums_sparse", c_int, [
            c_void_p, c_int64, c_int64, c_void_p, c_int, c_void_p, c_int, c_void_p, c_int32,
            c_int, c_int, c_void_p])
        self.splits_items = self._bind("tavrik_splits_items", c_int, [c_int64, c_int64, c_int32,
                                                                       c_int])
        self.accurate_chunk_items = self._bind("tavrik_accurate_chunk_items", c_int64, [c_int32])
        self.accurate_partials = self._bind("tavrik_accurate_partials", c_int, [
            c_void_p, c_void_p, c_int, c_int64, c_int64, c_int64, c_int64, c_void_p, c_int32,
            c_int, c_int, c_void_p])
        self.accurate_combine = self._bind("tavrik_accurate_combine", c_int, [
            c_void_p, c_int64, c_int32, c_int64, c_int, c_void_p, c_void_p, c_void_p])

    def _bind(self, name, restype, argtypes):
        f = getattr(self.dll, name)
        f.restype, f.argtypes = restype, argtypes
        return f


def element_strides(a):
    """a's strides in elements, or None where one is not a whole number of
    elements."""
    size = a.itemsize
    if any(s % size for s in a.strides):
        return None
    return tuple(s // size for s in a.strides)
