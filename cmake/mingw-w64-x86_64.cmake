# Cross-compiles for 64-bit Windows with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64). The posix thread model gives the tests std::thread;
# the library itself uses no threads and links no thread library.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVRIK_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${TAVRIK_MINGW_TRIPLE}-gcc-posix ${TAVRIK_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TAVRIK_MINGW_TRIPLE}-g++-posix ${TAVRIK_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TAVRIK_MINGW_TRIPLE}-windres)
find_program(CMAKE_OBJDUMP NAMES ${TAVRIK_MINGW_TRIPLE}-objdump)

# Headers and libraries of the target only (the toolchain's sysroot and any
# root the user adds, such as an install prefix); programs (wine, objdump)
# from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TAVRIK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
