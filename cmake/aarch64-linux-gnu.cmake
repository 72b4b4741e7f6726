# Cross-compiles for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu;
# the programs (tests, demo, test discovery) run under qemu-user with the
# cross sysroot as the guest's root for its loader and libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TAVRIK_AARCH64_TRIPLE aarch64-linux-gnu)
set(TAVRIK_AARCH64_SYSROOT /usr/${TAVRIK_AARCH64_TRIPLE})
find_program(CMAKE_C_COMPILER NAMES ${TAVRIK_AARCH64_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TAVRIK_AARCH64_TRIPLE}-g++ REQUIRED)
# The checks of the built library read it with the target's binutils.
find_program(CMAKE_NM NAMES ${TAVRIK_AARCH64_TRIPLE}-nm)
find_program(CMAKE_READELF NAMES ${TAVRIK_AARCH64_TRIPLE}-readelf)
find_program(CMAKE_OBJDUMP NAMES ${TAVRIK_AARCH64_TRIPLE}-objdump)

# An emulator given by the user wins. Without one, configuring the tests
# fails (tests/CMakeLists.txt); the library alone builds anyway.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(TAVRIK_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static
    DOC "qemu-user binary that runs the aarch64 test programs")
  if(TAVRIK_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVRIK_QEMU_AARCH64} -L ${TAVRIK_AARCH64_SYSROOT})
  endif()
endif()

# Headers and libraries of the target only (the sysroot and any root the
# user adds, such as an install prefix); programs (qemu, pkg-config) from
# the host.
list(APPEND CMAKE_FIND_ROOT_PATH ${TAVRIK_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
