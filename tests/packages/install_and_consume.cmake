# Installs the built project into a scratch prefix, then configures, builds
# and runs a C consumer against it, once through find_package and once through
# pkg-config, then a C++ one through find_package. Cross builds pass their TOOLCHAIN_FILE and the EMULATOR that
# runs the consumer; Windows consumers find tavrik.dll next to themselves.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG})
set(cross_options "")
if(TOOLCHAIN_FILE)
  # A cross toolchain searches for target files only under its roots: make
  # the prefix one of them.
  set(cross_options -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DCMAKE_FIND_ROOT_PATH=${prefix})
endif()
# The C consumer in C-only projects, which the C++17 requirement that
# tavrik::tavrik carries must leave alone; then the C++ consumer beside it.
foreach(via cmake pkgconfig cmake+cxx)
  set(with_cxx OFF)
  if(via MATCHES "\\+cxx$")
    set(with_cxx ON)
  endif()
  string(REPLACE "+cxx" "" find_via ${via})
  set(build ${WORK_DIR}/consumer-${via})
  run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${build} -G ${GENERATOR}
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=${CONFIG} -DVIA=${find_via}
      -DWITH_CXX=${with_cxx} ${cross_options})
  run(${CMAKE_COMMAND} --build ${build} --config ${CONFIG})
  if(WINDOWS_DLL)
    file(COPY ${prefix}/bin/${WINDOWS_DLL} DESTINATION ${build})
  endif()
  run(${EMULATOR} ${build}/tavrik_consumer${EXECUTABLE_SUFFIX})
  if(with_cxx)
    run(${EMULATOR} ${build}/tavrik_consumer_hpp${EXECUTABLE_SUFFIX})
  endif()
endforeach()
