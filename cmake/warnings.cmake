# tavrik_warnings(target): the project's warning set, errors in CI.
function(tavrik_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${TAVRIK_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion -Wshadow
                           $<$<BOOL:${TAVRIK_WERROR}>:-Werror>)
  endif()
endfunction()
