# Tests of the host interfaces: the checked C++ header, the Python package
# (with the Dask example), and the R package. Python and R tests run when an
# interpreter with what they need is found, and are left out with a message
# otherwise.

# The C++ header, linked against the library the ordinary way.
add_executable(tavrik_hpp_tests test_tavrik_hpp.cpp)
target_link_libraries(tavrik_hpp_tests PRIVATE tavrik::tavrik tavrik_test_support GTest::gtest_main)
tavrik_warnings(tavrik_hpp_tests)
# Listing the tests may start an emulator (Wine) first: allow it time.
gtest_discover_tests(tavrik_hpp_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
# Below C++17 the header stops at one plain #error. Run with the host's own
# GCC-style compiler only: a cross compiler's flags and headers differ.
if(NOT CMAKE_CROSSCOMPILING AND NOT MSVC AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang)$")
  add_test(NAME tavrik_hpp_needs_cxx17
    COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DINCLUDE_DIR=${PROJECT_SOURCE_DIR}/include
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/hpp_language_level
      -P ${CMAKE_CURRENT_SOURCE_DIR}/hpp_language_level.cmake)
endif()

# Hosts load a sanitized library only with the sanitizer runtime preloaded
# into the interpreter, and this machine's interpreters cannot load a
# cross-built library: these tests run in plain native builds.
if(TAVRIK_SANITIZE OR CMAKE_CROSSCOMPILING)
  return()
endif()

# The first Python 3 that has numpy, pandas and pytest: the one on PATH, or
# the system's.
set(TAVRIK_PYTHON "" CACHE FILEPATH "Python 3 interpreter for the Python package tests")
if(NOT TAVRIK_PYTHON)
  find_program(_tavrik_path_python NAMES python3 python)
  find_program(_tavrik_system_python NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  foreach(candidate IN ITEMS ${_tavrik_path_python} ${_tavrik_system_python})
    execute_process(COMMAND ${candidate} -c "import numpy, pandas, pytest"
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(rc EQUAL 0)
      set(TAVRIK_PYTHON ${candidate} CACHE FILEPATH "" FORCE)
      break()
    endif()
  endforeach()
endif()

set(_tavrik_python_env
  "TAVRIK_LIBRARY=$<TARGET_FILE:tavrik>"
  "PYTHONPATH=${PROJECT_SOURCE_DIR}/python"
  PYTHONDONTWRITEBYTECODE=1)
set(_tavrik_pytest -m pytest -q -p no:cacheprovider -W ignore::DeprecationWarning)
if(TAVRIK_PYTHON)
  message(STATUS "Python package tests: ${TAVRIK_PYTHON}")
  add_test(NAME python_package
    COMMAND ${TAVRIK_PYTHON} ${_tavrik_pytest} ${PROJECT_SOURCE_DIR}/python/tests/test_tavrik.py)
  set_tests_properties(python_package PROPERTIES ENVIRONMENT "${_tavrik_python_env}" TIMEOUT 300)

  execute_process(COMMAND ${TAVRIK_PYTHON} -c "import dask.array, distributed"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0)
    # tavrik.dask on a local cluster, and the example that uses it.
    add_test(NAME python_dask
      COMMAND ${TAVRIK_PYTHON} ${_tavrik_pytest} ${PROJECT_SOURCE_DIR}/python/tests/test_dask.py)
    set_tests_properties(python_dask PROPERTIES ENVIRONMENT "${_tavrik_python_env}" TIMEOUT 300)
  else()
    message(STATUS "Dask tests left out: ${TAVRIK_PYTHON} lacks dask or distributed")
  endif()

  # Installed two ways: by pip from the source tree, offline, into a virtual
  # environment, the library bundled; and by CMake's `python` component,
  # which installs the library in the prefix and records where.
  if(WIN32)
    set(_tavrik_bundled_name $<TARGET_FILE_NAME:tavrik>)
    set(_tavrik_core_bundled_name $<TARGET_FILE_NAME:tavrik_host>)
    set(_tavrik_library_dir ${CMAKE_INSTALL_BINDIR})
  else()
    set(_tavrik_bundled_name $<TARGET_SONAME_FILE_NAME:tavrik>)
    set(_tavrik_core_bundled_name $<TARGET_SONAME_FILE_NAME:tavrik_host>)
    set(_tavrik_library_dir ${CMAKE_INSTALL_LIBDIR})
  endif()
  add_test(NAME python_install
    COMMAND ${CMAKE_COMMAND}
      -DPYTHON=${TAVRIK_PYTHON}
      -DSOURCE=${PROJECT_SOURCE_DIR}/python
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DLIBRARY=$<TARGET_FILE:tavrik>
      -DLIBRARY_NAME=$<TARGET_FILE_NAME:tavrik>
      -DLIBRARY_DIR=${_tavrik_library_dir}
      -DBUNDLED_NAME=${_tavrik_bundled_name}
      -DCORE=$<TARGET_FILE:tavrik_host>
      -DCORE_BUNDLED_NAME=${_tavrik_core_bundled_name}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/python_install_test
      -DCONFIG=$<CONFIG>
      -P ${CMAKE_CURRENT_SOURCE_DIR}/python_install.cmake)
  set_tests_properties(python_install PROPERTIES TIMEOUT 300)
else()
  message(STATUS "Python package tests left out: no Python 3 with numpy, pandas and pytest "
                 "(set TAVRIK_PYTHON to one)")
endif()

# The R package: installed three ways and its tests run (r_package), and
# built and checked as CRAN's tools check it (r_package_check), when R has
# its headers (r-base-dev) and testthat.
find_program(TAVRIK_R R)
find_program(TAVRIK_RSCRIPT Rscript)
set(_tavrik_r_missing "")
if(NOT TAVRIK_R OR NOT TAVRIK_RSCRIPT)
  set(_tavrik_r_missing "no R")
else()
  execute_process(COMMAND ${TAVRIK_RSCRIPT} --vanilla -e
                    "quit(status = !(file.exists(file.path(R.home('include'), 'R.h')) && requireNamespace('testthat', quietly = TRUE)))"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc)
    set(_tavrik_r_missing "R lacks its headers (r-base-dev) or testthat (r-cran-testthat)")
  endif()
endif()
if(_tavrik_r_missing)
  message(STATUS "R package tests left out: ${_tavrik_r_missing}")
else()
  message(STATUS "R package tests: ${TAVRIK_R}")
  function(tavrik_r_package_test name mode)
    add_test(NAME ${name}
      COMMAND ${CMAKE_COMMAND}
        -DMODE=${mode}
        -DR=${TAVRIK_R}
        -DRSCRIPT=${TAVRIK_RSCRIPT}
        -DSOURCE=${PROJECT_SOURCE_DIR}/r
        -DLIBRARY=$<TARGET_FILE:tavrik>
        -DBUILD_DIR=${PROJECT_BINARY_DIR}
        -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name}
        -DCONFIG=$<CONFIG>
        -DPYTHON=${TAVRIK_PYTHON}
        -DPYTHON_PACKAGE=${PROJECT_SOURCE_DIR}/python
        -P ${CMAKE_CURRENT_SOURCE_DIR}/r_package.cmake)
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  endfunction()
  tavrik_r_package_test(r_package install)
  tavrik_r_package_test(r_package_check check)
endif()
