# The R package (r/), driven by the hosts tests:
#   MODE=install: installs it four ways into scratch libraries and checks
#     where each copy finds the library (built into the package by its
#     configure, the default; TAVRIK_LIBRARY recorded at install time;
#     pkg-config's libdir recorded at install time; the system's search
#     through LD_LIBRARY_PATH), each call checked against base R's, then
#     runs its testthat tests on the copy with the library built in;
#   MODE=check: R CMD build, then R CMD check --no-manual on the tarball,
#     which must end without a warning or an error, the library built into
#     the package it checks.
#   and, given PYTHON (with numpy) and PYTHON_PACKAGE (python/), checks that
#     both packages' accurate modes give the same bits for the same float32
#     values (R holding them as doubles).
# Arguments: R, RSCRIPT, SOURCE (r/), LIBRARY (the built library), BUILD_DIR,
# WORK_DIR, CONFIG, and optionally PYTHON and PYTHON_PACKAGE.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  message("${out}")
  if(rc)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# Nothing from the caller's environment may find the library by accident.
set(clean_env ${CMAKE_COMMAND} -E env --unset=TAVRIK_LIBRARY --unset=TAVRIK_SKIP_BUILD
    --unset=LD_LIBRARY_PATH --unset=PKG_CONFIG_PATH R_LIBS_USER=${WORK_DIR}/no-user-library)

if(MODE STREQUAL "check")
  run(${clean_env} ${R} CMD build --no-build-vignettes ${SOURCE})
  file(GLOB tarball ${WORK_DIR}/tavrik_*.tar.gz)
  # Installed without debugging information (R CMD INSTALL --strip, its
  # symbols kept for the check to read): it alone takes the package past the
  # 5 MB whose excess the check notes.
  run(${clean_env} _R_SHLIB_STRIP_=true
      "R_STRIP_SHARED_LIB=strip --strip-debug" ${R} CMD check --no-manual ${tarball})
  string(REGEX MATCH "\nStatus: [^\n]*" status "${run_output}")
  if(NOT status OR status MATCHES "WARNING|ERROR")
    message(FATAL_ERROR "R CMD check did not end cleanly:${status}")
  endif()
  file(READ ${WORK_DIR}/tavrik.Rcheck/00install.out install_log)
  if(NOT install_log MATCHES "tavrik library built into the package")
    message(FATAL_ERROR "R CMD check's install did not build the library into the package")
  endif()
  return()
endif()

# A tarball to install from: R CMD INSTALL builds inside the tree it is
# given, and R CMD build copies src/host (a link to the host core) as files.
run(${clean_env} ${R} CMD build --no-build-vignettes ${SOURCE})
file(GLOB source ${WORK_DIR}/tavrik_*.tar.gz)
# An installed prefix, for pkg-config to name.
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix --config ${CONFIG})
file(GLOB_RECURSE pc_file ${WORK_DIR}/prefix/*/tavrik.pc)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
get_filename_component(installed_dir ${pc_dir} DIRECTORY)
get_filename_component(library_dir ${LIBRARY} DIRECTORY)

foreach(way IN ITEMS built env pkgconfig none)
  file(MAKE_DIRECTORY ${WORK_DIR}/lib-${way})
endforeach()
run(${clean_env} ${R} CMD INSTALL --library=lib-built ${source})
run(${clean_env} TAVRIK_LIBRARY=${LIBRARY} ${R} CMD INSTALL --library=lib-env ${source})
run(${clean_env} TAVRIK_SKIP_BUILD=1 PKG_CONFIG_PATH=${pc_dir}
    ${R} CMD INSTALL --library=lib-pkgconfig ${source})
run(${clean_env} TAVRIK_SKIP_BUILD=1 PKG_CONFIG_LIBDIR=${WORK_DIR}/no-pkgconfig
    ${R} CMD INSTALL --library=lib-none ${source})

# Which library each copy loads ("built": the one in the package's lib/
# folder), and a call through it, against base R.
set(found [=[
args <- commandArgs(trailingOnly = TRUE)
library(tavrik, lib.loc = args[1])
expected <- args[2]
if (expected == "built") {
  expected <- list.files(system.file("lib", package = "tavrik", lib.loc = args[1]), full.names = TRUE)
  if (length(expected) != 1) stop("the package holds no library of its own: ", format(expected))
}
if (expected == "none") {
  if (tavrik_available()) stop("found a library where none should be: ", tavrik_library())
  msg <- tryCatch(group_stats(1, 1), error = conditionMessage)
  if (!grepl("cannot find the tavrik library", msg)) stop("unexpected error: ", msg)
} else {
  if (!identical(tavrik_library(), normalizePath(expected))) {
    stop("loaded ", format(tavrik_library()), ", not ", expected)
  }
  set.seed(5)
  x <- matrix(rnorm(1500, 10, 3), 500)
  g <- sample.int(5, 500, replace = TRUE)
  s <- group_stats(x, g, 5)
  stopifnot(identical(unname(s$counts), tabulate(g, 5)))
  for (j in seq_len(ncol(x))) {
    stopifnot(isTRUE(all.equal(unname(s$means[, j]), as.vector(tapply(x[, j], g, mean)), tolerance = 1e-5)),
              isTRUE(all.equal(unname(s$variances[, j]), as.vector(tapply(x[, j], g, var)), tolerance = 1e-4)))
  }
}
cat("found:", format(tavrik_library()), "\n")
]=])
file(WRITE ${WORK_DIR}/found.R "${found}")
run(${clean_env} ${RSCRIPT} --vanilla found.R lib-built built)
run(${clean_env} TAVRIK_LIBRARY=${LIBRARY} ${RSCRIPT} --vanilla found.R lib-built ${LIBRARY})
run(${clean_env} ${RSCRIPT} --vanilla found.R lib-env ${LIBRARY})
run(${clean_env} ${RSCRIPT} --vanilla found.R lib-pkgconfig ${installed_dir}/libtavrik.so)
run(${clean_env} LD_LIBRARY_PATH=${library_dir} ${RSCRIPT} --vanilla found.R lib-none ${LIBRARY})
# Without a recorded place or LD_LIBRARY_PATH, only an installed library
# could be found: expect none unless the system has one. (R code goes
# through files: CMake would split an argument at its semicolons.)
file(WRITE ${WORK_DIR}/system_has.R
  "library(tavrik, lib.loc = 'lib-none')\ncat(any(file.exists(tavrik:::.tavrik_candidates(character(0)))))\n")
execute_process(COMMAND ${clean_env} ${RSCRIPT} --vanilla system_has.R
                WORKING_DIRECTORY ${WORK_DIR} OUTPUT_VARIABLE system_has ERROR_QUIET)
if(system_has STREQUAL "FALSE")
  run(${clean_env} ${RSCRIPT} --vanilla found.R lib-none none)
elseif(NOT system_has STREQUAL "TRUE")
  message(FATAL_ERROR "could not list the system's candidates: '${system_has}'")
endif()

file(WRITE ${WORK_DIR}/tests.R "
.libPaths(c('lib-built', .libPaths()))
testthat::test_dir('${SOURCE}/tests/testthat', package = 'tavrik', load_package = 'installed',
                   stop_on_failure = TRUE)
")
run(${clean_env} ${RSCRIPT} --vanilla tests.R)

if(PYTHON)
  file(WRITE ${WORK_DIR}/same_bits.R [=[
library(tavrik, lib.loc = "lib-env")
set.seed(31)
m <- 300000
g <- sample.int(7, m, replace = TRUE)
x <- matrix(c(1e4 + rnorm(m, sd = 1e-2), rnorm(m, mean = g * 100)), m)
writeBin(as.vector(x), "x.f32", size = 4)      # the float32 values ...
x <- matrix(readBin("x.f32", "double", size = 4, n = 2 * m), m)   # ... as R's doubles
writeBin(g, "g.i32", size = 4)
s <- group_stats(x, g, accurate = TRUE, threads = 3)
writeBin(c(as.vector(s$means), as.vector(s$variances)), "r.f64")
]=])
  file(WRITE ${WORK_DIR}/same_bits.py [=[
import numpy as np, tavrik
x = np.fromfile("x.f32", np.float32).reshape(2, -1).T
g = np.fromfile("g.i32", np.int32)
s = tavrik.group_stats(x, g, accurate=True)
mine = np.concatenate([s.means.ravel(order="F"), s.variances.ravel(order="F")])
theirs = np.fromfile("r.f64", np.float64)
assert mine.view(np.uint64).tolist() == theirs.view(np.uint64).tolist(), "R and Python differ"
print("R and Python agree, bit for bit, on", x.shape, "float32 values")
]=])
  run(${clean_env} TAVRIK_LIBRARY=${LIBRARY} ${RSCRIPT} --vanilla same_bits.R)
  run(${clean_env} TAVRIK_LIBRARY=${LIBRARY} PYTHONPATH=${PYTHON_PACKAGE} ${PYTHON} same_bits.py)

  # A Seurat object's sparse log-normalised values, exported by R, grouped by
  # both hosts: the same bits in both modes.
  file(WRITE ${WORK_DIR}/same_cells.R [=[
if (!requireNamespace("SeuratObject", quietly = TRUE)) quit(save = "no")
library(tavrik, lib.loc = "lib-env")
pbmc <- SeuratObject::pbmc_small
data <- SeuratObject::GetAssayData(pbmc, slot = "data")     # genes x cells, dgCMatrix
writeBin(c(nrow(data), ncol(data), data@p), "cells.p.i32", size = 4)
writeBin(data@i, "cells.i.i32", size = 4)
writeBin(data@x, "cells.x.f64")
writeBin(as.integer(SeuratObject::Idents(pbmc)), "cells.g.i32", size = 4)
for (accurate in c(FALSE, TRUE)) {
  s <- group_stats(pbmc, accurate = accurate)                # genes x groups
  writeBin(c(as.vector(t(s$means)), as.vector(t(s$variances))),
           if (accurate) "cells.accurate.f64" else "cells.default.f64")
}
]=])
  file(WRITE ${WORK_DIR}/same_cells.py [=[
import importlib.util, os, numpy as np, tavrik
if not os.path.exists("cells.p.i32") or importlib.util.find_spec("scipy") is None:
    print("SeuratObject (R) or scipy (Python) is not installed: no cells to compare")
    raise SystemExit(0)
import scipy.sparse
p = np.fromfile("cells.p.i32", np.int32)
genes, cells, p = p[0], p[1], p[2:]
data = scipy.sparse.csc_matrix((np.fromfile("cells.x.f64"), np.fromfile("cells.i.i32", np.int32), p),
                               shape=(genes, cells))
g = np.fromfile("cells.g.i32", np.int32)
for accurate in (False, True):
    s = tavrik.group_stats(data.T.tocsr(), g, accurate=accurate)   # cells as items
    mine = np.concatenate([np.asarray(s.means, np.float64).ravel(order="F"),
                           np.asarray(s.variances, np.float64).ravel(order="F")])
    theirs = np.fromfile("cells.accurate.f64" if accurate else "cells.default.f64")
    assert np.array_equal(mine.view(np.uint64), theirs.view(np.uint64)), \
        f"R and Python differ on the cells, accurate={accurate}"
print("R and Python agree, bit for bit, on", cells, "cells x", genes, "genes in both modes")
]=])
  run(${clean_env} TAVRIK_LIBRARY=${LIBRARY} ${RSCRIPT} --vanilla same_cells.R)
  run(${clean_env} TAVRIK_LIBRARY=${LIBRARY} PYTHONPATH=${PYTHON_PACKAGE} ${PYTHON} same_cells.py)
endif()

# The Python tests' pbmc_small fixture is what its script writes now.
set(fixture ${SOURCE}/../python/tests/data)
file(MAKE_DIRECTORY ${WORK_DIR}/fixture)
file(WRITE ${WORK_DIR}/has_fixture_packages.R
  "cat(all(vapply(c('SeuratObject', 'SingleCellExperiment', 'scuttle'), requireNamespace, NA, quietly = TRUE)))")
run(${clean_env} ${RSCRIPT} --vanilla has_fixture_packages.R)
if(run_output MATCHES "TRUE")
  run(${clean_env} TAVRIK_LIBRARY=${LIBRARY} R_LIBS=lib-env ${RSCRIPT} --vanilla
      ${fixture}/export_pbmc_small.R fixture)
  foreach(f pbmc_small_counts.mtx pbmc_small_cells.txt pbmc_small_stats.csv)
    file(READ ${WORK_DIR}/fixture/${f} written)
    file(READ ${fixture}/${f} committed)
    if(NOT written STREQUAL committed)
      message(FATAL_ERROR "python/tests/data/${f} is not what export_pbmc_small.R writes now")
    endif()
  endforeach()
  message("the pbmc_small fixture is what its script writes")
endif()
