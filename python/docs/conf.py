# The Python package's site: Markdown pages (MyST), the API reference from
# the numpydoc docstrings, and pictures drawn from tavrik's own results when
# the site is built. Build it with `cmake --workflow --preset docs`.
import doctest
import os
import sys

sys.path.insert(0, os.path.abspath(os.path.join(os.path.dirname(__file__), "..")))

project = "tavrik"
copyright = "tavrik's authors, MIT licence"
author = "tavrik's authors"
release = version = __import__("tavrik").__version__

extensions = [
    "myst_parser",
    "numpydoc",
    "sphinx.ext.autodoc",
    "sphinx.ext.doctest",
    "matplotlib.sphinxext.plot_directive",
]
source_suffix = {".md": "markdown", ".rst": "restructuredtext"}
myst_enable_extensions = ["colon_fence"]
myst_heading_anchors = 3
exclude_patterns = ["_build"]

html_theme = "sphinx_rtd_theme"
html_title = "tavrik for Python"
html_static_path = []

numpydoc_show_class_members = False
numpydoc_class_members_toctree = False
autodoc_member_order = "bysource"

# The plots' code runs against the package and library the build names.
plot_include_source = True
plot_html_show_source_link = False
plot_html_show_formats = False
plot_formats = [("png", 110)]

# Doctests compare printed results, a wide frame on one line, whitespace
# runs alike (a frame pads its lines).
doctest_default_flags = doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE
# DATA: the pbmc_small fixture of the Python tests.
doctest_global_setup = f"""
import numpy as np
import pandas as pd
pd.set_option("display.width", 120)
DATA = {os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "tests", "data"))!r}
"""
