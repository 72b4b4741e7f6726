# The package under test is the source tree's unless PYTHONPATH puts another
# first; the library is the one TAVRIK_LIBRARY names (CTest sets it to the
# freshly built file), else the default build's.
import os
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.append(str(ROOT / "python"))

import tavrik  # noqa: E402

LIBRARY = os.environ.get("TAVRIK_LIBRARY") or str(ROOT / "build" / "default" / "bin" / "libtavrik.so")
tavrik.load(LIBRARY)
