# Installs the Python package two ways and uses each installed copy from
# outside the source tree, with no PYTHONPATH, TAVRIK_LIBRARY or
# LD_LIBRARY_PATH:
#   - pip, offline, from a copy of the source tree with the library and the
#     host core bundled in tavrik/lib/, into a virtual environment that sees the system's
#     numpy: the package must load the bundled copy, and Python must not
#     take it for a module; TAVRIK_LIBRARY, when set, comes first;
#   - CMake's python component into a scratch prefix: the package must find
#     the library installed with it, in the prefix's lib folder, and the
#     host core beside it. The prefix's
#     site folder is added the way Python adds its own (site.addsitedir); the
#     folder the package went to, under the interpreter's own prefix, must be
#     on its path, so that installing there needs nothing added.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=PYTHONPATH --unset=TAVRIK_LIBRARY
                          --unset=LD_LIBRARY_PATH ${ARGN}
                  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

set(check [=[
import importlib.util, os, pkgutil, site, sys
how, where = sys.argv[1], sys.argv[2]
if how == "--installed":
    site.addsitedir(where)
import numpy as np, tavrik
library = os.path.realpath(tavrik.library_path())
print("tavrik", tavrik.__version__, "from", tavrik.__file__, "library", library)
if how == "--installed":
    assert tavrik.__file__.startswith(where), tavrik.__file__
    assert library == os.path.realpath(sys.argv[3]), library
elif how == "--bundled":
    assert library == os.path.join(os.path.dirname(tavrik.__file__), "lib", where), library
    core = tavrik._library._library().core().path
    assert os.path.dirname(core) == os.path.dirname(library), core
    # Every module Python lists in the package is one of its .py files.
    for module in pkgutil.walk_packages(tavrik.__path__, "tavrik."):
        origin = importlib.util.find_spec(module.name).origin
        assert origin.endswith(".py"), (module.name, origin)
else:
    assert library == os.path.realpath(where), library
counts, means, variances = tavrik.group_stats(np.array([1, 2, 3, 4], np.float32), [1, 2, 1, 2])
assert counts.tolist() == [2, 2] and means.tolist() == [2, 3] and variances.tolist() == [2, 2]
]=])
file(WRITE ${WORK_DIR}/check.py "${check}")

execute_process(COMMAND ${PYTHON} -c "import setuptools, pip, venv" RESULT_VARIABLE rc
                OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0)
  file(COPY ${SOURCE}/ DESTINATION ${WORK_DIR}/source PATTERN __pycache__ EXCLUDE)
  file(MAKE_DIRECTORY ${WORK_DIR}/source/tavrik/lib)
  file(COPY_FILE ${LIBRARY} ${WORK_DIR}/source/tavrik/lib/${BUNDLED_NAME})
  file(COPY_FILE ${CORE} ${WORK_DIR}/source/tavrik/lib/${CORE_BUNDLED_NAME})
  run(${PYTHON} -m venv --system-site-packages ${WORK_DIR}/venv)
  if(WIN32)
    set(venv_python ${WORK_DIR}/venv/Scripts/python.exe)
  else()
    set(venv_python ${WORK_DIR}/venv/bin/python)
  endif()
  run(${venv_python} -m pip install --quiet --no-build-isolation --no-deps --no-index
      ${WORK_DIR}/source)
  run(${venv_python} -I ${WORK_DIR}/check.py --bundled ${BUNDLED_NAME})
  run(${CMAKE_COMMAND} -E env TAVRIK_LIBRARY=${LIBRARY}
      ${venv_python} -I ${WORK_DIR}/check.py --environment ${LIBRARY})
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
