"""Group statistics of single-precision data, computed by the tavrik library.

    >>> import numpy as np, tavrik
    >>> x = np.array([[1, 10], [2, 20], [3, 30], [4, 40]], np.float32)  # 4 items, 2 variables
    >>> counts, means, variances = tavrik.group_stats(x, [1, 2, 1, 2])
    >>> counts.tolist(), means.tolist(), variances.tolist()
    ([2, 2], [[2.0, 20.0], [3.0, 30.0]], [[2.0, 200.0], [2.0, 200.0]])

Labels are 1-based group numbers (or a pandas Categorical). Every argument
is checked before the library sees it, its types and shapes here, its values
by the host core: the library itself validates nothing. tavrik.dask (imported
on first use, and needing Dask) runs the same on a Dask array.
"""

from ._library import LibraryNotFoundError, library_path, load
from ._stats import GroupStats, group_stats, labelled_sums
from ._summary import GroupSummary, group_summary

__all__ = ["group_stats", "group_summary", "labelled_sums", "GroupStats", "GroupSummary", "load",
           "library_path", "LibraryNotFoundError"]
__version__ = "0.1.0"


def __getattr__(name):
    # Only those who use it need Dask.
    if name == "dask":
        import importlib
        return importlib.import_module(".dask", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
