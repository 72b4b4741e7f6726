# tavrik_warnings(target): the project's warning set, errors in CI.
function(tavrik_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /we4062 $<$<BOOL:${TAVRIK_WERROR}>:/WX>)
  else()
    # A switch over an enum that misses one of its values fails the build
    # everywhere, not only in CI: that is how an unwired route shows.
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion -Wshadow
                           -Werror=switch $<$<BOOL:${TAVRIK_WERROR}>:-Werror>)
  endif()
endfunction()
