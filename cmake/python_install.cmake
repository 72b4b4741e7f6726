# The Python package, with the library and the host core. Not part of a
# plain install:
#   cmake --install <build> --component python [--prefix PREFIX]
# puts the package in PREFIX/${TAVRIK_PYTHON_INSTALL_DIR}, the library and
# the core in PREFIX/lib (bin on Windows), and a record of the library's path in the
# package, which the package reads when it looks for the library.
#
# The default folder is the configuring interpreter's own site folder,
# relative to its install prefix: for Debian's /usr/bin/python3 that is
# lib/python3.X/dist-packages, which with CMake's default prefix /usr/local
# is on that interpreter's path. The interpreter is TAVRIK_PYTHON when the
# tests found one, else the first python3 (on PATH, then /usr/bin) that has
# numpy.
if(NOT DEFINED CACHE{TAVRIK_PYTHON_INSTALL_DIR})
  set(_tavrik_install_python "${TAVRIK_PYTHON}")
  if(NOT _tavrik_install_python AND NOT CMAKE_CROSSCOMPILING)
    find_program(_tavrik_path_python3 NAMES python3 python)
    find_program(_tavrik_usr_python3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
    foreach(candidate IN ITEMS ${_tavrik_path_python3} ${_tavrik_usr_python3})
      execute_process(COMMAND ${candidate} -c "import numpy" RESULT_VARIABLE rc
                      OUTPUT_QUIET ERROR_QUIET)
      if(rc EQUAL 0)
        set(_tavrik_install_python ${candidate})
        break()
      endif()
    endforeach()
  endif()
  if(WIN32)
    set(_tavrik_site Lib/site-packages)
  else()
    set(_tavrik_site lib/python3/dist-packages)
  endif()
  if(_tavrik_install_python)
    # Relative to the prefix where the interpreter's scheme puts it; its
    # absolute path where the site folder is not under that prefix.
    execute_process(
      COMMAND ${_tavrik_install_python} -c [=[
import os, sysconfig
site, prefix = sysconfig.get_path("purelib"), sysconfig.get_path("data")
relative = os.path.relpath(site, prefix)
print((site if relative.startswith("..") else relative).replace(os.sep, "/"))
]=]
      RESULT_VARIABLE rc OUTPUT_VARIABLE _tavrik_found_site OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0 AND _tavrik_found_site)
      set(_tavrik_site ${_tavrik_found_site})
    endif()
  endif()
  set(TAVRIK_PYTHON_INSTALL_DIR "${_tavrik_site}" CACHE STRING
      "Where the python component installs the tavrik package, relative to the prefix")
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/tavrik
  DESTINATION ${TAVRIK_PYTHON_INSTALL_DIR}
  COMPONENT python EXCLUDE_FROM_ALL
  FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE PATTERN "lib" EXCLUDE)
install(TARGETS tavrik tavrik_host
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  COMPONENT python EXCLUDE_FROM_ALL)

# The record, written at install time, when the prefix is known: the
# library's path relative to the package (which holds wherever the prefix is
# moved or staged), then absolute.
if(WIN32)
  set(_tavrik_library_dir ${CMAKE_INSTALL_BINDIR})
else()
  set(_tavrik_library_dir ${CMAKE_INSTALL_LIBDIR})
endif()
set(_tavrik_record [=[
set(package "@TAVRIK_PYTHON_INSTALL_DIR@/tavrik")
set(library "@_tavrik_library_dir@/$<TARGET_FILE_NAME:tavrik>")
foreach(path package library)
  if(NOT IS_ABSOLUTE "${${path}}")
    set(${path} "${CMAKE_INSTALL_PREFIX}/${${path}}")
  endif()
endforeach()
file(RELATIVE_PATH relative "${package}" "${library}")
set(record "${package}/library_path.txt")
message(STATUS "Installing: $ENV{DESTDIR}${record}")
file(WRITE "$ENV{DESTDIR}${record}" "${relative}\n${library}\n")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${record}")
]=])
string(CONFIGURE "${_tavrik_record}" _tavrik_record @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/tavrik_python_record-$<CONFIG>.cmake
     CONTENT "${_tavrik_record}")
install(SCRIPT ${PROJECT_BINARY_DIR}/tavrik_python_record-$<CONFIG>.cmake
  COMPONENT python EXCLUDE_FROM_ALL)
