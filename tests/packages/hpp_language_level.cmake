# Compiles a file holding only `#include <tavrik.hpp>` at several C++
# standards: below C++17 the compile must fail with the header's own message
# as its only error; from C++17 it must succeed.
# CXX: a GCC-style compiler; INCLUDE_DIR: the project's include folder; WORK_DIR.
file(MAKE_DIRECTORY ${WORK_DIR})
set(tu ${WORK_DIR}/include_hpp.cpp)
file(WRITE ${tu} "#include <tavrik.hpp>\n")
set(message "tavrik.hpp needs C++17 or newer")

set(failures "")
foreach(std IN ITEMS c++98 c++11 c++14 gnu++14 c++17 gnu++17)
  execute_process(COMMAND ${CXX} -std=${std} -fsyntax-only -I${INCLUDE_DIR} ${tu}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(std MATCHES "17$")
    if(NOT rc EQUAL 0)
      string(APPEND failures "-std=${std} refused:\n${out}\n")
    endif()
  else()
    # One error, the header's: nothing after it about the C++17 code.
    string(REGEX MATCHALL "error:" errors "${out}")
    list(LENGTH errors nerrors)
    string(FIND "${out}" "${message}" at)
    if(rc EQUAL 0 OR at EQUAL -1 OR NOT nerrors EQUAL 1)
      string(APPEND failures "-std=${std}: exit ${rc}, ${nerrors} errors, wanted one saying "
                             "\"${message}\":\n${out}\n")
    endif()
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
