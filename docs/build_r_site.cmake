# The R package's pkgdown site: the package built and installed (from the
# tarball R CMD build makes, so the source tree stays clean) into a scratch
# library, recording the built library, then pkgdown runs every example and
# article against that installation.
# Arguments: R, RSCRIPT, SOURCE (r/), LIBRARY (the built library), WORK_DIR,
# SITE (the site's folder).
file(REMOVE_RECURSE ${WORK_DIR} ${SITE})
file(MAKE_DIRECTORY ${WORK_DIR}/library)

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc)
    message("${out}")
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

# The host core's sources compile side by side.
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
set(env ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH TAVRIK_LIBRARY=${LIBRARY}
    R_LIBS=${WORK_DIR}/library R_LIBS_USER=${WORK_DIR}/no-user-library MAKEFLAGS=-j${cores})
run(${env} ${R} CMD build --no-build-vignettes --no-manual ${SOURCE})
file(GLOB tarball ${WORK_DIR}/tavrik_*.tar.gz)
run(${env} ${R} CMD INSTALL --library=${WORK_DIR}/library ${tarball})
# pkgdown reads the sources (the Rd pages, the articles, _pkgdown.yml) and
# runs the installed package, offline (it would ask CRAN whether the package
# is there); R code goes through a file, whole.
file(WRITE ${WORK_DIR}/build_site.R "
options(pkgdown.internet = FALSE)
library(tavrik)
stopifnot(tavrik_available())
pkgdown::build_site('${SOURCE}', examples = TRUE, devel = FALSE, install = FALSE,
                    new_process = FALSE, preview = FALSE,
                    override = list(destination = '${SITE}'))
")
run(${env} ${RSCRIPT} --vanilla build_site.R)
