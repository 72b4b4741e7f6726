# Install the library, its header, a CMake package (find_package(tavrik)
# gives tavrik::tavrik) and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS tavrik EXPORT tavrikTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tavrik.h ${PROJECT_SOURCE_DIR}/include/tavrik.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(TAVRIK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavrik)
install(EXPORT tavrikTargets NAMESPACE tavrik:: DESTINATION ${TAVRIK_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tavrikConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tavrikConfig.cmake INSTALL_DESTINATION ${TAVRIK_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tavrikConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tavrikConfig.cmake ${PROJECT_BINARY_DIR}/tavrikConfigVersion.cmake
  DESTINATION ${TAVRIK_CMAKE_DIR})

# The .pc file finds its prefix from where it lies, so `cmake --install
# --prefix` anywhere gives a working file.
file(RELATIVE_PATH TAVRIK_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/tavrik.pc.in ${PROJECT_BINARY_DIR}/tavrik.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tavrik.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
include(${PROJECT_SOURCE_DIR}/cmake/python_install.cmake)
