# Included by check_elf.cmake and check_pe.cmake: the built file's symbol
# table (nm's listing of it, mangled names, in `symbols`) holds the back
# ends, and nothing of the entry points for tests (namespace
# tavrik::for_tests, src/entry/for_tests.h), which only tests, the benchmark
# and the fuzzer link.
function(check_no_test_entry_points symbols library)
  # Without a symbol table nothing could be seen: a back end's routine
  # must be listed for an absent name to mean absent code.
  if(NOT symbols MATCHES "_ZN6tavrik16nullsum_portable")
    message(FATAL_ERROR "${library} lists no symbol of the back ends: is it stripped?")
  endif()
  string(REGEX MATCHALL "[^\n]*9for_tests[^\n]*" found "${symbols}")
  if(found)
    list(JOIN found "\n  " found)
    message(FATAL_ERROR "${library} holds the entry points for tests:\n  ${found}")
  endif()
endfunction()
