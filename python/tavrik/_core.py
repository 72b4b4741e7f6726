"""The host core (libtavrik_host) through ctypes: the structures of its C
interface (host/include/tavrik_host.h) mirrored field for field, and its
constants read from the core itself when it loads, so that no type code or
status is written here by hand. The core never loads the library: it is
handed the addresses of GroupMH and nullsum.

A core is refused unless its interface version is the one this package was
written for and every structure here has the size the core gives for it."""

import ctypes
import struct
from ctypes import CFUNCTYPE, c_char, c_char_p, c_double, c_int, c_int32, c_int64, c_void_p

import numpy as np

# The core's TAVRIK_HOST_INTERFACE that these structures mirror.
INTERFACE = 4


class Data(ctypes.Structure):
    _fields_ = [("layout", c_int), ("type", c_int), ("items", c_int64), ("variables", c_int64),
                ("values", c_void_p), ("item_stride", c_int64), ("variable_stride", c_int64),
                ("column_types", c_void_p), ("pointers", c_void_p), ("indices", c_void_p),
                ("index_type", c_int), ("stored", c_int64), ("sorted_indices", c_int)]


class Labels(ctypes.Structure):
    _fields_ = [("values", c_void_p), ("type", c_int), ("missing", c_void_p), ("count", c_int64),
                ("groups", c_int64)]


class Options(ctypes.Structure):
    _fields_ = [("accurate", c_int), ("skip_missing", c_int), ("drop_missing_labels", c_int),
                ("labels_checked", c_int), ("threads", c_int64)]


class Names(ctypes.Structure):
    _fields_ = [("data", c_char_p), ("labels", c_char_p), ("groups", c_char_p),
                ("threads", c_char_p), ("drop", c_char_p), ("equals", c_char_p),
                ("check", c_char_p), ("first_position", c_int)]


class Routines(ctypes.Structure):
    _fields_ = [("group_mh", c_void_p), ("nullsum", c_void_p)]


class Call(ctypes.Structure):
    _fields_ = [("routines", Routines), ("data", Data), ("labels", Labels), ("options", Options),
                ("names", c_void_p)]


# int allocate(tavrik_results *): the results' address, as an int.
ALLOCATE = CFUNCTYPE(c_int, c_void_p)


class Results(ctypes.Structure):
    _fields_ = [("type", c_int), ("no_variance", c_double), ("allocate", c_void_p),
                ("context", c_void_p), ("groups", c_int32), ("variables", c_int64),
                ("counts_length", c_int64), ("counts", c_void_p), ("means", c_void_p),
                ("variances", c_void_p), ("sums", c_void_p), ("statistics", c_int),
                ("threshold", c_double), ("detected", c_void_p), ("fractions", c_void_p),
                ("medians", c_void_p)]


# int allocate(tavrik_keys *): the keys' address, as an int.
ALLOCATE_KEYS = CFUNCTYPE(c_int, c_void_p)


class Keys(ctypes.Structure):
    _fields_ = [("keys", c_void_p), ("nkeys", c_int32), ("key_names", c_void_p),
                ("drop_missing", c_int), ("labels", c_void_p), ("allocate", c_void_p),
                ("context", c_void_p), ("groups", c_int32), ("codes", c_void_p)]


class Error(ctypes.Structure):
    _fields_ = [("status", c_int), ("position", c_int64), ("message", c_char * 768)]


class Constant(ctypes.Structure):
    _fields_ = [("name", c_char_p), ("value", c_int64)]


def packer(structure):
    """A struct.Struct that writes every field of a ctypes Structure at its
    offset, nested structures' fields in their place, pointers as ints (0 for
    NULL): one call where setting the fields one by one takes dozens."""
    codes = {("i", 4): "i", ("i", 8): "q", ("p", 4): "I", ("p", 8): "Q", ("d", 8): "d"}
    fields = []

    def walk(s, at):
        for name, kind in s._fields_:
            offset = getattr(s, name).offset + at
            if issubclass(kind, ctypes.Structure):
                walk(kind, offset)
            else:
                family = {"P": "p", "z": "p", "d": "d"}.get(kind._type_, "i")
                fields.append((offset, ctypes.sizeof(kind), codes[family, ctypes.sizeof(kind)]))

    walk(structure, 0)
    layout, end = "=", 0
    for offset, size, code in fields:
        layout += f"{offset - end}x{code}" if offset > end else code
        end = offset + size
    layout += f"{ctypes.sizeof(structure) - end}x" if ctypes.sizeof(structure) > end else ""
    return struct.Struct(layout)


# A tavrik_call written whole: routines (2), data (12), labels (5), options
# (5) and names (1), in the header's order.
CALL_PACKER = packer(Call)

_STRUCTS = {"tavrik_data": Data, "tavrik_labels": Labels, "tavrik_options": Options,
            "tavrik_names": Names, "tavrik_routines": Routines, "tavrik_call": Call,
            "tavrik_results": Results, "tavrik_error": Error, "tavrik_keys": Keys}

# The constants the package uses, by name: each becomes an attribute of the
# Core without its TAVRIK_ prefix (core.FLOAT32, core.NO_MEMORY, ...).
_USED = ("FLOAT32", "FLOAT64", "INT32", "INT64", "DENSE", "COLUMNS", "BY_VARIABLE", "BY_ITEM",
         "OK", "NO_MEMORY", "BAD_ARGUMENT", "LABEL_MISSING", "LABEL_NOT_WHOLE",
         "LABEL_OUT_OF_RANGE", "STRAY_LABEL", "SPARSE_MALFORMED", "FAILED", "GROUPS_FROM_LABELS",
         "STAT_COUNT", "STAT_SUM", "STAT_MEAN", "STAT_VAR", "STAT_DETECTED", "STAT_FRACTION",
         "STAT_MEDIAN")

# The exception each status raises, with the core's message; an unknown one
# raises RuntimeError.
_EXCEPTIONS = {"NO_MEMORY": MemoryError, "BAD_ARGUMENT": ValueError, "LABEL_MISSING": ValueError,
               "LABEL_NOT_WHOLE": ValueError, "LABEL_OUT_OF_RANGE": ValueError,
               "STRAY_LABEL": ValueError, "SPARSE_MALFORMED": ValueError, "FAILED": RuntimeError}


class WrongCore(OSError):
    """A host core that loads but that this package cannot use."""


class Core:
    def __init__(self, path):
        dll = ctypes.CDLL(path)
        self.path, self.dll = path, dll
        try:
            interface = self._bind("tavrik_host_interface", c_int, [])()
        except AttributeError:
            raise WrongCore(f"{path!r} has no tavrik_host_interface: it is no tavrik host core "
                            f"of interface version {INTERFACE} (an older one?)") from None
        if interface != INTERFACE:
            raise WrongCore(f"{path!r} is the tavrik host core of interface version {interface}, "
                            f"but this package was written for version {INTERFACE}: use the "
                            f"package and the core of one build")
        constants = {}
        table = self._bind("tavrik_constants", ctypes.POINTER(Constant), [])()
        i = 0
        while table[i].name is not None:  # ends with a NULL name
            constants[table[i].name.decode()] = table[i].value
            i += 1
        for name, mirror in _STRUCTS.items():
            size = constants.get(f"sizeof {name}")
            if size != ctypes.sizeof(mirror):
                raise WrongCore(f"{path!r}: the tavrik host core's {name} has {size} bytes, the "
                                f"package's {ctypes.sizeof(mirror)}: use the package and the "
                                f"core of one build")
        for name in _USED:
            if "TAVRIK_" + name not in constants:
                raise WrongCore(f"{path!r}: the tavrik host core has no constant TAVRIK_{name}")
            setattr(self, name, constants["TAVRIK_" + name])
        self.constants = constants
        # The element types the core reads as they lie; others are converted.
        self.data_types = {np.dtype(np.float32): self.FLOAT32, np.dtype(np.float64): self.FLOAT64,
                           np.dtype(np.int32): self.INT32, np.dtype(np.int64): self.INT64}
        self.label_types = {np.dtype(np.int32): self.INT32, np.dtype(np.int64): self.INT64,
                            np.dtype(np.float64): self.FLOAT64}
        self.exceptions = {constants["TAVRIK_" + name]: e for name, e in _EXCEPTIONS.items()}
        # Every call passes its structures by address (ints), which ctypes
        # takes fastest as c_void_p.
        self.group_stats = self._bind("tavrik_group_stats", c_int, [c_void_p] * 3)
        self.labelled_sums = self._bind("tavrik_labelled_sums", c_int, [c_void_p] * 3)
        self.group_summary = self._bind("tavrik_group_summary", c_int, [c_void_p] * 3)
        self.combine_keys = self._bind("tavrik_combine_keys", c_int, [c_void_p] * 3)
        self.read_labels = self._bind("tavrik_read_labels", c_int, [c_void_p] * 4)
        self.accurate_chunk_items = self._bind("tavrik_accurate_chunk_items", c_int64, [c_int32])
        self.accurate_partials = self._bind("tavrik_accurate_partials", c_int, [c_void_p] * 3)
        self.accurate_combine = self._bind("tavrik_accurate_combine", c_int, [
            c_void_p, c_int64, c_int32, c_int64, c_void_p, c_void_p, c_void_p])
        self.stream_open = self._bind("tavrik_stream_open", c_int, [c_void_p] * 4)
        self.stream_add = self._bind("tavrik_stream_add", c_int, [c_void_p] * 3)
        self.stream_finish = self._bind("tavrik_stream_finish", c_int, [c_void_p] * 2)
        self.stream_close = self._bind("tavrik_stream_close", None, [c_void_p])

    def _bind(self, name, restype, argtypes):
        f = getattr(self.dll, name)
        f.restype, f.argtypes = restype, argtypes
        return f

    def error(self, error):
        """The exception for a failed call's tavrik_error."""
        message = error.message.decode("utf-8", "replace")
        return self.exceptions.get(error.status, RuntimeError)(message)
