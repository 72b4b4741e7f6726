# Installs the Python package three ways and uses each installed copy from
# outside the source tree, with no PYTHONPATH, TAVRIK_LIBRARY or
# LD_LIBRARY_PATH:
#   - pip, offline, from a copy of the project's sources, into a virtual
#     environment that sees the system's numpy: setup.py builds the library
#     and the host core with CMake and bundles them in tavrik/lib/, which
#     the package must load, in a wheel for this platform; Python must not
#     take them for modules; TAVRIK_LIBRARY, when set, comes first;
#   - pip with TAVRIK_SKIP_BUILD=1: the Python code alone, in a pure wheel,
#     which finds the built library through the system's search;
#   - CMake's python component into a scratch prefix: the package must find
#     the library installed with it, in the prefix's lib folder, and the
#     host core beside it. The prefix's
#     site folder is added the way Python adds its own (site.addsitedir); the
#     folder the package went to, under the interpreter's own prefix, must be
#     on its path, so that installing there needs nothing added.
# Each way groups random data and checks the result against numpy's.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=PYTHONPATH --unset=TAVRIK_LIBRARY
                          --unset=TAVRIK_SKIP_BUILD --unset=LD_LIBRARY_PATH ${ARGN}
                  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

set(check [=[
import importlib.metadata, importlib.util, os, pkgutil, site, sys
how, where = sys.argv[1], sys.argv[2]
if how == "--installed":
    site.addsitedir(where)
import numpy as np, tavrik
library = os.path.realpath(tavrik.library_path())
print("tavrik", tavrik.__version__, "from", tavrik.__file__, "library", library)
bundled = os.path.join(os.path.dirname(tavrik.__file__), "lib")
if how == "--installed":
    assert tavrik.__file__.startswith(where), tavrik.__file__
    assert library == os.path.realpath(sys.argv[3]), library
elif how == "--bundled":
    assert library == os.path.join(bundled, where), library
    core = tavrik._library._library().core().path
    assert os.path.dirname(core) == os.path.dirname(library), core
    # Every module Python lists in the package is one of its .py files.
    for module in pkgutil.walk_packages(tavrik.__path__, "tavrik."):
        origin = importlib.util.find_spec(module.name).origin
        assert origin.endswith(".py"), (module.name, origin)
elif how == "--python-only":
    # A bare name: the system's search found it.
    assert tavrik.library_path() == where, tavrik.library_path()
else:
    assert library == os.path.realpath(where), library
if how in ("--bundled", "--python-only"):
    wheel = importlib.metadata.distribution("tavrik").read_text("WHEEL")
    tag = [line.split(": ")[1] for line in wheel.splitlines() if line.startswith("Tag: ")]
    assert tag and tag[0].endswith("-any") == (how == "--python-only"), tag
    assert os.path.isdir(bundled) == (how == "--bundled"), bundled
rng = np.random.default_rng(7)
x = rng.normal(10, 3, (500, 3)).astype(np.float32)
g = rng.integers(1, 6, 500)
counts, means, variances = tavrik.group_stats(x, g, ngroups=5)
assert counts.tolist() == np.bincount(g, minlength=6)[1:].tolist(), counts
for k in range(5):
    rows = x[g == k + 1].astype(np.float64)
    assert np.allclose(means[k], rows.mean(axis=0), rtol=1e-5), (k, means[k])
    assert np.allclose(variances[k], rows.var(axis=0, ddof=1), rtol=1e-4), (k, variances[k])
]=])
file(WRITE ${WORK_DIR}/check.py "${check}")

execute_process(COMMAND ${PYTHON} -c "import setuptools, pip, venv" RESULT_VARIABLE rc
                OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0)
  # What the package's build reads: the project's CMake build and sources,
  # and the package.
  foreach(item CMakeLists.txt LICENSE cmake src include host)
    file(COPY ${PROJECT}/${item} DESTINATION ${WORK_DIR}/source)
  endforeach()
  file(COPY ${PROJECT}/python/pyproject.toml ${PROJECT}/python/setup.py ${PROJECT}/python/tavrik
       DESTINATION ${WORK_DIR}/source/python PATTERN __pycache__ EXCLUDE PATTERN lib EXCLUDE)
  foreach(way built python-only)
    run(${PYTHON} -m venv --system-site-packages ${WORK_DIR}/venv-${way})
  endforeach()
  if(WIN32)
    set(venv_python Scripts/python.exe)
  else()
    set(venv_python bin/python)
  endif()
  set(pip -m pip install --quiet --no-build-isolation --no-deps --no-index ${WORK_DIR}/source/python)
  run(${WORK_DIR}/venv-built/${venv_python} ${pip})
  run(${WORK_DIR}/venv-built/${venv_python} -I ${WORK_DIR}/check.py --bundled ${BUNDLED_NAME})
  run(${CMAKE_COMMAND} -E env TAVRIK_LIBRARY=${LIBRARY}
      ${WORK_DIR}/venv-built/${venv_python} -I ${WORK_DIR}/check.py --environment ${LIBRARY})
  run(${CMAKE_COMMAND} -E env TAVRIK_SKIP_BUILD=1 ${WORK_DIR}/venv-python-only/${venv_python} ${pip})
  get_filename_component(library_folder ${LIBRARY} DIRECTORY)
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${library_folder}
      ${WORK_DIR}/venv-python-only/${venv_python} -I ${WORK_DIR}/check.py --python-only ${BUNDLED_NAME})
else()
  message(STATUS "pip install left out: ${PYTHON} lacks venv, pip or setuptools")
endif()

set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG}
    --component python)
file(GLOB_RECURSE installed ${prefix}/__init__.py)
list(FILTER installed INCLUDE REGEX "/tavrik/__init__\\.py$")
if(NOT installed)
  message(FATAL_ERROR "the python component installed no tavrik package under ${prefix}")
endif()
get_filename_component(site ${installed} DIRECTORY)
get_filename_component(site ${site} DIRECTORY)
if(NOT EXISTS ${site}/tavrik/library_path.txt)
  message(FATAL_ERROR "the python component recorded no library path in ${site}/tavrik")
endif()
file(RELATIVE_PATH site_in_prefix ${prefix} ${site})
run(${PYTHON} -I ${WORK_DIR}/check.py --installed ${site} ${prefix}/${LIBRARY_DIR}/${LIBRARY_NAME})
run(${PYTHON} -I -c [=[
import os, sys, sysconfig
folder = os.path.join(sysconfig.get_path("data"), sys.argv[1])
assert os.path.normpath(folder) in map(os.path.normpath, sys.path), (folder, sys.path)
]=] ${site_in_prefix})
