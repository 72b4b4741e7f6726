# R CMD check runs this. The tests need the tavrik library: they run when
# library(tavrik) finds it, fail when TAVRIK_LIBRARY names a file that does
# not load, and are skipped otherwise.
if (requireNamespace("testthat", quietly = TRUE)) {
  library(testthat)
  library(tavrik)
  test_check("tavrik")
}
