# Installs the Python package two ways and uses each installed copy from
# outside the source tree:
#   - pip, offline, from a copy of the source tree, into a virtual
#     environment that sees the system's numpy; the library given by path;
#   - CMake's python component into a scratch prefix; the package must find
#     the library beside itself.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

set(check [=[
import os, sys, numpy as np, tavrik
if sys.argv[1] == "--beside":
    where = os.path.dirname(tavrik.library_path())
    assert where == os.path.dirname(tavrik.__file__), tavrik.library_path()
else:
    tavrik.load(sys.argv[1])
print("tavrik", tavrik.__version__, "from", tavrik.__file__, "library", tavrik.library_path())
counts, means, variances = tavrik.group_stats(np.array([1, 2, 3, 4], np.float32), [1, 2, 1, 2])
assert counts.tolist() == [2, 2] and means.tolist() == [2, 3] and variances.tolist() == [2, 2]
]=])
file(WRITE ${WORK_DIR}/check.py "${check}")

execute_process(COMMAND ${PYTHON} -c "import setuptools, pip, venv" RESULT_VARIABLE rc
                OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0)
  file(COPY ${SOURCE}/ DESTINATION ${WORK_DIR}/source PATTERN __pycache__ EXCLUDE)
  run(${PYTHON} -m venv --system-site-packages ${WORK_DIR}/venv)
  if(WIN32)
    set(venv_python ${WORK_DIR}/venv/Scripts/python.exe)
  else()
    set(venv_python ${WORK_DIR}/venv/bin/python)
  endif()
  run(${venv_python} -m pip install --quiet --no-build-isolation --no-deps --no-index
      ${WORK_DIR}/source)
  run(${venv_python} -I ${WORK_DIR}/check.py ${LIBRARY})
else()
  message(STATUS "pip install left out: ${PYTHON} lacks venv, pip or setuptools")
endif()

set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG}
    --component python)
file(GLOB_RECURSE installed LIST_DIRECTORIES true ${prefix}/*/tavrik)
list(FILTER installed INCLUDE REGEX "/tavrik$")
if(NOT installed)
  message(FATAL_ERROR "the python component installed no tavrik package under ${prefix}")
endif()
get_filename_component(site ${installed} DIRECTORY)
run(${CMAKE_COMMAND} -E env PYTHONPATH=${site} ${PYTHON} ${WORK_DIR}/check.py --beside)
