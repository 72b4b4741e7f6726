"""Group statistics of single-precision data, computed by the tavrik library.

    >>> import numpy as np, tavrik
    >>> x = np.array([[1, 10], [2, 20], [3, 30], [4, 40]], np.float32)  # 4 items, 2 variables
    >>> counts, means, variances = tavrik.group_stats(x, [1, 2, 1, 2])
    >>> counts.tolist(), means.tolist(), variances.tolist()
    ([2, 2], [[2.0, 20.0], [3.0, 30.0]], [[2.0, 200.0], [2.0, 200.0]])

Labels are 1-based group numbers. Every argument is checked here, before the
library sees it: the library itself validates nothing.
"""

from ._library import LibraryNotFoundError, library_path, load
from ._stats import group_stats, labelled_sums

__all__ = ["group_stats", "labelled_sums", "load", "library_path", "LibraryNotFoundError"]
__version__ = "0.1.0"
