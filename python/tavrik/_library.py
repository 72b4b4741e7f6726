"""Finding and loading the shared library.

Without a path given to load(), the library is looked for in this order:

1. the path in the environment variable TAVRIK_LIBRARY;
2. a copy bundled in the package's lib/ folder (a folder without
   __init__.py, so that Python never takes the library for a module);
3. the library installed by the same `cmake --install` as the package: the
   python component records where it put it in library_path.txt, beside
   this file;
4. the system's search: the dynamic loader by file name, then
   ctypes.util.find_library("tavrik").

When none loads, the error lists every place tried and why it failed. The
host core (libtavrik_host, built and installed with the library) is looked
for beside the library that loaded, then in the package's lib/ folder, then
by the system's search.
"""

import ctypes
import ctypes.util
import os
import sys
import threading

from . import _core

if sys.platform == "win32":
    _FILE_NAMES = ("tavrik.dll",)
    _CORE_NAMES = ("tavrik_host.dll",)
elif sys.platform == "darwin":
    _FILE_NAMES = ("libtavrik.dylib", "libtavrik.0.dylib")
    _CORE_NAMES = ("libtavrik_host.dylib", "libtavrik_host.0.dylib")
else:
    _FILE_NAMES = ("libtavrik.so.0", "libtavrik.so")
    _CORE_NAMES = ("libtavrik_host.so.0", "libtavrik_host.so")

_HERE = os.path.dirname(os.path.abspath(__file__))
_ENVIRONMENT = "TAVRIK_LIBRARY"
# Written by CMake's python install component: the installed library's path,
# relative to this folder, then absolute.
_RECORD = "library_path.txt"


class LibraryNotFoundError(OSError):
    """The tavrik shared library, or its host core, could not be found or
    loaded; the message lists every place tried and why each failed.

    Examples
    --------
    >>> import tavrik
    >>> try:
    ...     tavrik.load("/nowhere/libtavrik.so")
    ... except tavrik.LibraryNotFoundError as e:
    ...     print(str(e).split(":")[0])
    cannot load the tavrik library from '/nowhere/libtavrik.so'
    """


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
        # which is what lets calls run side by side on threads. The function
        # objects are kept, with their argument types, for every later call.
        group_mh.argtypes = [ctypes.c_void_p] * 8
        group_mh.restype = None
        nullsum.argtypes = [ctypes.c_void_p] * 5
        nullsum.restype = None
        self.path = path
        self.dll = dll
        self.group_mh = group_mh
        self.nullsum = nullsum
        # The addresses the host core calls.
        self.group_mh_address = ctypes.cast(group_mh, ctypes.c_void_p).value
        self.nullsum_address = ctypes.cast(nullsum, ctypes.c_void_p).value
        self._core = None
        self._core_lock = threading.Lock()

    def core(self):
        """The host core, found and loaded on first use."""
        core = self._core
        if core is None:
            with self._core_lock:
                if self._core is None:
                    self._core = _find_core(self.path)
                core = self._core
        return core


def _find_core(library):
    tried = []
    folder = os.path.dirname(library)
    places = [("beside the library", os.path.join(folder, name), False)
              for name in _CORE_NAMES] if folder else []
    places += [("bundled in the package", os.path.join(_HERE, "lib", name), False)
               for name in _CORE_NAMES]
    places += [("the system's library search", name, True) for name in _CORE_NAMES]
    for where, path, bare in places:
        if not bare and not os.path.exists(path):
            tried.append(f"{where}: {path}: no such file")
            continue
        try:
            return _core.Core(path)
        except _core.WrongCore as e:
            # The core installed with the library, of another build: not a
            # reason to look on.
            raise LibraryNotFoundError(f"cannot use the tavrik host core: {e}") from e
        except (OSError, AttributeError) as e:
            tried.append(f"{where}: {path}: {e}")
    raise LibraryNotFoundError(
        f"cannot find the tavrik host core ({_CORE_NAMES[0]}), which is built and installed "
        f"with the library {library!r}. Tried, in order:\n  - " + "\n  - ".join(tried))


_lock = threading.Lock()
_loaded = None


def load(path=None):
    """Load the library, from `path` if given, and use it for every later call.

    Parameters
    ----------
    path : str or os.PathLike, optional
        The library's file. Without it, the library is looked for in order:
        the path in the environment variable ``TAVRIK_LIBRARY``; a copy
        bundled in the package's ``lib/`` folder; the library installed by
        the same ``cmake --install`` as the package (recorded in its
        ``library_path.txt``); the system's search (the dynamic loader by
        file name, then ``ctypes.util.find_library("tavrik")``).

    Returns
    -------
    str
        The path of the library loaded. Loading the same path again does
        nothing; a failed load keeps the library loaded before.

    Raises
    ------
    LibraryNotFoundError
        When the file does not load or lacks the two routines, or when no
        place searched has the library (the message lists them all).

    Examples
    --------
    >>> import os, tavrik
    >>> path = tavrik.load()          # found as above: here TAVRIK_LIBRARY names it
    >>> path == os.environ["TAVRIK_LIBRARY"]
    True
    """
    global _loaded
    with _lock:
        if path is None:
            if _loaded is None:
                _loaded = _search()
        else:
            path = os.fspath(path)
            if _loaded is None or _loaded.path != path:
                _loaded = _Library(path)
        return _loaded.path


def library_path():
    """The path of the library that calls go to, loading it if need be.

    Returns
    -------
    str
        The path, as `load` returned it.

    Raises
    ------
    LibraryNotFoundError
        When no library is loaded and none can be found.

    Examples
    --------
    >>> import tavrik
    >>> tavrik.library_path() == tavrik.load()
    True
    """
    return load()


def _library():
    lib = _loaded
    if lib is None:
        load()
        lib = _loaded
    return lib


def _candidates():
    """(where, path or file name, whether it is a bare name for the loader's
    own search) for every place to look, in order."""
    bundled = os.path.join(_HERE, "lib")
    for name in _FILE_NAMES:
        yield "bundled in the package", os.path.join(bundled, name), False
    record = os.path.join(_HERE, _RECORD)
    try:
        with open(record, encoding="utf-8") as f:
            recorded = [line.strip() for line in f if line.strip()]
    except OSError:
        recorded = []
    for line in recorded:
        yield f"installed beside the package ({_RECORD})", os.path.normpath(
            os.path.join(_HERE, line)), False
    for name in _FILE_NAMES:
        yield "the system's library search", name, True
    found = ctypes.util.find_library("tavrik")
    if found and found not in _FILE_NAMES:
        yield 'ctypes.util.find_library("tavrik")', found, True


def _search():
    path = os.environ.get(_ENVIRONMENT)
    if path:
        # Named explicitly: a wrong path is an error, not a reason to look on.
        try:
            return _Library(path)
        except LibraryNotFoundError as e:
            raise LibraryNotFoundError(f"{_ENVIRONMENT}={path!r}: {e}") from e
    tried = [f"the environment variable {_ENVIRONMENT}: not set"]
    for where, path, bare in _candidates():
        if not bare and not os.path.exists(path):
            tried.append(f"{where}: {path}: no such file")
            continue
        try:
            return _Library(path)
        except LibraryNotFoundError as e:
            tried.append(f"{where}: {e}")
    raise LibraryNotFoundError(
        "cannot find the tavrik shared library. Tried, in order:\n  - " + "\n  - ".join(tried) +
        "\nInstall the package with `pip install ./python` from the project's checkout, which "
        "builds the library into it (unless TAVRIK_SKIP_BUILD is set); or build it "
        f"(`cmake --workflow --preset test`) and set {_ENVIRONMENT} to the built file "
        f"(build/default/bin/{_FILE_NAMES[-1]}) or call tavrik.load(path); or install the package "
        "with `cmake --install build/default --component python`, which installs the library too.")
