# Checks a built ELF library: its defined dynamic symbols are exactly GroupMH
# and nullsum, it needs neither libstdc++ nor libgcc_s at run time, and it
# holds no code of the entry points for tests.
# Usage: cmake -DLIBRARY=path [-DNM=path -DREADELF=path] -P check_elf.cmake
# (full paths of the target's nm and readelf; the host's by default).
find_program(NM nm REQUIRED)
find_program(READELF readelf REQUIRED)

execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX REPLACE "\n$" "" symbols "${symbols}")
string(REPLACE "\n" ";" lines "${symbols}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^[^ ]+" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
if(NOT names STREQUAL "GroupMH;nullsum")
  message(FATAL_ERROR "exports are [${names}], want [GroupMH;nullsum]")
endif()

execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
message(STATUS "NEEDED: ${needed}")
foreach(bad libstdc\\+\\+ libgcc_s)
  if(needed MATCHES "${bad}")
    message(FATAL_ERROR "${LIBRARY} needs ${bad}: ${needed}")
  endif()
endforeach()
# Nothing of ours runs at load time: no constructors beyond the toolchain's
# one frame_dummy entry, and no ifunc resolvers.
execute_process(COMMAND ${READELF} -S -W ${LIBRARY} OUTPUT_VARIABLE sections)
if(sections MATCHES "\\.init_array +INIT_ARRAY +[0-9a-f]+ +[0-9a-f]+ +([0-9a-f]+)")
  math(EXPR init_bytes "0x${CMAKE_MATCH_1}")
  if(init_bytes GREATER 8)
    message(FATAL_ERROR ".init_array holds ${init_bytes} bytes: something runs at load time")
  endif()
endif()
execute_process(COMMAND ${READELF} -r -W ${LIBRARY} OUTPUT_VARIABLE relocations)
if(relocations MATCHES "IRELATIV")
  message(FATAL_ERROR "${LIBRARY} has ifunc relocations")
endif()
# No routine calls the C runtime: the only undefined symbols allowed are the
# toolchain start-up's weak references.
execute_process(COMMAND ${NM} -D --undefined-only ${LIBRARY} OUTPUT_VARIABLE undefined)
string(REGEX MATCHALL "[^\n]* U [^\n]*" strong "${undefined}")
if(strong)
  message(FATAL_ERROR "${LIBRARY} calls outside itself: ${strong}")
endif()
# Its whole symbol table, local symbols too.
execute_process(COMMAND ${NM} --defined-only ${LIBRARY} OUTPUT_VARIABLE all_symbols RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/no_test_entry_points.cmake)
check_no_test_entry_points("${all_symbols}" ${LIBRARY})
message(STATUS "exports: ${names}")
