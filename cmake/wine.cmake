# Windows programs built on a Linux host run under Wine: tests, the demo and
# build-time test discovery all go through one wrapper that uses this build's
# own Wine prefix, headless. No Wine means no way to test: configuring fails.
find_program(TAVRIK_WINE NAMES wine64 wine HINTS /usr/lib/wine/ /usr/lib64/wine/
  DOC "Wine loader that runs the 64-bit Windows test programs")
if(NOT TAVRIK_WINE)
  message(FATAL_ERROR "Cross-building for Windows on ${CMAKE_HOST_SYSTEM_NAME}: the tests "
                      "need Wine (wine64) to run. Install it, or pass -DTAVRIK_BUILD_TESTS=OFF "
                      "-DTAVRIK_BUILD_EXAMPLES=OFF.")
endif()
set(TAVRIK_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)

# Create the prefix while building, before any test program is run (test
# discovery included): a Wine that cannot start fails the build here.
add_custom_command(OUTPUT ${TAVRIK_WINE_PREFIX}/system.reg
  COMMAND ${PROJECT_BINARY_DIR}/wine-run wineboot --init
  COMMENT "Creating the Wine prefix for the Windows tests"
  VERBATIM)
add_custom_target(wine_prefix ALL DEPENDS ${TAVRIK_WINE_PREFIX}/system.reg)
