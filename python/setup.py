"""Builds the tavrik library and the host core with CMake while the package is
built, and ships both in the package's lib/ folder, where tavrik.load finds
them when TAVRIK_LIBRARY is not set.

The C++ sources are the project's, one folder up from this file: the package
builds from a checkout of the whole project, not from a source distribution
of python/ alone.

Environment:
  TAVRIK_SKIP_BUILD=1  build nothing and ship the Python code alone; the
                       package then finds the library as tavrik.load
                       documents (TAVRIK_LIBRARY, a CMake install, the
                       system's search).
  CMAKE_ARGS           more arguments for CMake's configure step, split as
                       a shell would (e.g. "-DCMAKE_CXX_COMPILER=clang++").
"""

import os
import shlex
import shutil
import subprocess
import sys

from setuptools import setup
from setuptools.command.build_py import build_py

try:
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:
    from wheel.bdist_wheel import bdist_wheel

PROJECT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The two targets' files, under the names tavrik.load looks for in lib/.
if sys.platform == "win32":
    BUILT = ("tavrik.dll", "tavrik_host.dll")
elif sys.platform == "darwin":
    BUILT = ("libtavrik.0.dylib", "libtavrik_host.0.dylib")
else:
    BUILT = ("libtavrik.so.0", "libtavrik_host.so.0")


def skip_build():
    return os.environ.get("TAVRIK_SKIP_BUILD", "") not in ("", "0")


def run(command):
    print("+", " ".join(shlex.quote(part) for part in command), flush=True)
    subprocess.run(command, check=True)


class build_py_with_libraries(build_py):
    """The Python files, then the two libraries, built with the project's own
    CMake build (Release: the flags and back ends of every other build)."""

    def run(self):
        # No libraries of an earlier build: only what this one ships.
        lib = os.path.join(self.build_lib, "tavrik", "lib")
        shutil.rmtree(lib, ignore_errors=True)
        super().run()
        if skip_build():
            return
        for needed in ("CMakeLists.txt", "src/CMakeLists.txt", "host/CMakeLists.txt"):
            if not os.path.isfile(os.path.join(PROJECT, needed)):
                sys.exit(f"error: the tavrik C++ sources are not beside this package "
                         f"({os.path.join(PROJECT, needed)} is missing): install from a checkout "
                         f"of the whole project (pip install ./python), or set TAVRIK_SKIP_BUILD=1 "
                         f"to install the Python code alone and use a library built apart")
        cmake = shutil.which("cmake")
        if cmake is None:
            sys.exit("error: building the tavrik library needs CMake 3.21 or newer on PATH "
                     "(or set TAVRIK_SKIP_BUILD=1 to install the Python code alone)")
        build = os.path.join(os.path.abspath(self.get_finalized_command("build").build_temp),
                             "tavrik-cmake")
        run([cmake, "-S", PROJECT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
             "-DTAVRIK_BUILD_TESTS=OFF", "-DTAVRIK_BUILD_EXAMPLES=OFF",
             *shlex.split(os.environ.get("CMAKE_ARGS", ""))])
        parallel = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        run([cmake, "--build", build, "--config", "Release", "--target", "tavrik", "tavrik_host",
             "--parallel", parallel])
        os.makedirs(lib, exist_ok=True)
        for name in BUILT:
            # Multi-configuration generators put Release's files a folder down.
            found = [path for path in (os.path.join(build, "bin", name),
                                       os.path.join(build, "bin", "Release", name))
                     if os.path.isfile(path)]
            if not found:
                sys.exit(f"error: CMake built no {name} in {os.path.join(build, 'bin')}")
            shutil.copyfile(found[0], os.path.join(lib, name))  # the file, not a link
            shutil.copymode(found[0], os.path.join(lib, name))


class bdist_wheel_for_platform(bdist_wheel):
    """With the libraries, a wheel for this platform, any Python 3 (ctypes
    loads them: no Python ABI is involved); without, a pure one."""

    def finalize_options(self):
        super().finalize_options()
        self.root_is_pure = skip_build()

    def get_tag(self):
        python, abi, platform = super().get_tag()
        return (python, abi, platform) if self.root_is_pure else ("py3", "none", platform)


setup(cmdclass={"build_py": build_py_with_libraries, "bdist_wheel": bdist_wheel_for_platform})
