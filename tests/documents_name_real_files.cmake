# Every file a document names exists: the README, docs/, bench/'s notes and
# the comments at the top of each source file name files by path (or, where
# the folder is clear from the text, by name alone), and a rename must not
# leave them naming what is gone. Run with -DROOT=<repository>.
cmake_minimum_required(VERSION 3.20)

file(GLOB_RECURSE all_files RELATIVE "${ROOT}" LIST_DIRECTORIES false
     "${ROOT}/*")
list(FILTER all_files EXCLUDE REGEX "^(build|\\.git)/|/\\.pytest_cache/|__pycache__")
set(basenames "")
foreach(f IN LISTS all_files)
  get_filename_component(b "${f}" NAME)
  list(APPEND basenames "${b}")
endforeach()

set(documents README.md docs/design.md docs/install.md bench/README.md bench/peers.md)
file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/src/*.h" "${ROOT}/src/*.cpp"
     "${ROOT}/src/CMakeLists.txt" "${ROOT}/host/*.h" "${ROOT}/host/*.cpp"
     "${ROOT}/tests/*.cpp" "${ROOT}/tests/*.h" "${ROOT}/bench/*.cpp" "${ROOT}/bench/*.py"
     "${ROOT}/fuzz/*.cpp")
list(APPEND documents ${sources})

# Files that a package's installation or a benchmark's run writes, never
# kept in the repository.
set(made_at_install library_path.txt kernels.json peers.json)

set(ext "h|hpp|cpp|cmake|py|R|Rd|md|txt|json|map|def|mtx|csv|svg")
set(missing "")
foreach(doc IN LISTS documents)
  if(doc MATCHES "\\.md$")
    file(READ "${ROOT}/${doc}" text)
  else()
    # Sources: their comments only.
    file(STRINGS "${ROOT}/${doc}" text REGEX "^[ \t]*(//|# )")
  endif()
  # System headers (<windows.h>) and CMake variables are not the project's.
  string(REGEX REPLACE "<[A-Za-z0-9_/.]+>" "" text "${text}")
  string(REGEX REPLACE "\\$\\{[A-Za-z0-9_]+\\}" "" text "${text}")
  get_filename_component(doc_dir "${doc}" DIRECTORY)
  string(REGEX MATCHALL "[A-Za-z0-9_./{},*-]+\\.(${ext})([^A-Za-z0-9_]|$)" tokens "${text}")
  foreach(token IN LISTS tokens)
    string(REGEX REPLACE "[^A-Za-z0-9_]$" "" token "${token}")
    string(REGEX REPLACE "^[./]+" "" token "${token}")
    # What a build writes (build/default/CMakeCache.txt) exists only in that
    # build's folder.
    if(token MATCHES "^(e\\.g|i\\.e)" OR token MATCHES "^build/" OR token STREQUAL "")
      continue()
    endif()
    # a_{x,y}.cpp names a_x.cpp and a_y.cpp.
    set(names "${token}")
    if(token MATCHES "^(.*)\\{([^}]*)\\}(.*)$")
      set(head "${CMAKE_MATCH_1}")
      set(tail "${CMAKE_MATCH_3}")
      string(REPLACE "," ";" parts "${CMAKE_MATCH_2}")
      set(names "")
      foreach(p IN LISTS parts)
        list(APPEND names "${head}${p}${tail}")
      endforeach()
    endif()
    foreach(name IN LISTS names)
      set(found FALSE)
      if(name IN_LIST made_at_install)
        continue()
      endif()
      if(name MATCHES "/")
        foreach(base "${ROOT}" "${ROOT}/${doc_dir}" "${ROOT}/src")
          file(GLOB hits "${base}/${name}")
          if(hits)
            set(found TRUE)
          endif()
        endforeach()
      else()
        string(REPLACE "." "\\." pattern "${name}")
        string(REPLACE "*" ".*" pattern "${pattern}")
        foreach(b IN LISTS basenames)
          if(b MATCHES "^${pattern}$")
            set(found TRUE)
            break()
          endif()
        endforeach()
      endif()
      if(NOT found)
        list(APPEND missing "${doc}: ${name}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(missing)
  list(REMOVE_DUPLICATES missing)
  string(REPLACE ";" "\n  " text "${missing}")
  message(FATAL_ERROR "documents name files that do not exist:\n  ${text}")
endif()
