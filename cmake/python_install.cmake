# The Python package, with the library beside it where the package looks
# first. Not part of a plain install: `cmake --install <build> --component
# python` installs it under <prefix>/${TAVRIK_PYTHON_INSTALL_DIR}.
set(TAVRIK_PYTHON_INSTALL_DIR "lib/python3/dist-packages" CACHE STRING
    "Where the python component installs the tavrik package, relative to the prefix")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/tavrik
  DESTINATION ${TAVRIK_PYTHON_INSTALL_DIR}
  COMPONENT python EXCLUDE_FROM_ALL
  FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
install(TARGETS tavrik
  RUNTIME DESTINATION ${TAVRIK_PYTHON_INSTALL_DIR}/tavrik
  LIBRARY DESTINATION ${TAVRIK_PYTHON_INSTALL_DIR}/tavrik
  COMPONENT python EXCLUDE_FROM_ALL)
