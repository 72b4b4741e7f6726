"""Finding and loading the shared library.

Looked for, in order: a path given to load(); the library file next to this
package (where CMake's `python` install component puts it); the
system's search through ctypes.util.find_library("tavrik").
"""

import ctypes
import ctypes.util
import os
import sys
import threading

if sys.platform == "win32":
    _FILE_NAMES = ("tavrik.dll",)
elif sys.platform == "darwin":
    _FILE_NAMES = ("libtavrik.dylib",)
else:
    _FILE_NAMES = ("libtavrik.so", "libtavrik.so.0")

_HERE = os.path.dirname(os.path.abspath(__file__))


class LibraryNotFoundError(OSError):
    """The tavrik shared library could not be found or loaded."""


class _Library:
    def __init__(self, path):
        try:
            dll = ctypes.CDLL(path)
        except OSError as e:
            raise LibraryNotFoundError(f"cannot load the tavrik library from {path!r}: {e}") from e
        try:
            group_mh, nullsum = dll.GroupMH, dll.nullsum
        except AttributeError as e:
            raise LibraryNotFoundError(
                f"{path!r} is not the tavrik library: it lacks GroupMH or nullsum") from e
        # Every argument is an address. CDLL releases the GIL during each call,
        # which is what lets group_stats(threads=n) run calls side by side.
        group_mh.argtypes = [ctypes.c_void_p] * 8
        group_mh.restype = None
        nullsum.argtypes = [ctypes.c_void_p] * 5
        nullsum.restype = None
        self.path = path
        self.dll = dll
        self.group_mh = group_mh
        self.nullsum = nullsum


_lock = threading.Lock()
_loaded = None


def load(path=None):
    """Load the library, from `path` if given, and use it for every later call.

    Without a path, looks next to the package and then on the system's library
    search path. Loading the same path again does nothing. Returns the path
    loaded.
    """
    global _loaded
    with _lock:
        if path is None:
            if _loaded is None:
                _loaded = _Library(_find())
        else:
            path = os.fspath(path)
            if _loaded is None or _loaded.path != path:
                _loaded = _Library(path)
        return _loaded.path


def library_path():
    """The path of the library that calls go to (loading it if need be)."""
    return load()


def _library():
    lib = _loaded
    if lib is None:
        load()
        lib = _loaded
    return lib


def _find():
    for name in _FILE_NAMES:
        candidate = os.path.join(_HERE, name)
        if os.path.exists(candidate):
            return candidate
    found = ctypes.util.find_library("tavrik")
    if found:
        return found
    raise LibraryNotFoundError(
        "cannot find the tavrik shared library (%s). Build it with "
        "`cmake --workflow --preset test` and call tavrik.load('build/default/bin/%s'), "
        "or install it where the system finds libraries (`cmake --install build/default`, "
        "then `ldconfig`), or install this package with "
        "`cmake --install build/default --component python`, which puts the library next to it."
        % (" or ".join(_FILE_NAMES), _FILE_NAMES[0]))
