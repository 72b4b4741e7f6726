# Runs every program in PROGRAMS (through EMULATOR, if any) and fails unless
# all print the same.
set(first "")
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND ${EMULATOR} ${program} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(rc)
    message(FATAL_ERROR "${program} failed (${rc}): ${out}${err}")
  endif()
  message("${program}: ${out}")
  if(first STREQUAL "")
    set(first "${out}")
  elseif(NOT out STREQUAL first)
    message(FATAL_ERROR "${program} printed ${out}, not ${first}")
  endif()
endforeach()
