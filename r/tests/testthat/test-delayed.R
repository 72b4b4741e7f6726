# DelayedArray matrices in HDF5 files (dense HDF5Matrix, sparse 10x
# TENxMatrix), read a block at a time on DelayedArray's own grid, blocks
# small enough to make many: bit for bit the in-memory results in the
# default mode, medians too (blocks of genes then), the accurate mode
# within 1e-12.

skip_if_not_installed("HDF5Array")
skip_if_not_installed("SummarizedExperiment")

write_10x <- function(m, path) {
  rhdf5::h5createFile(path)
  rhdf5::h5createGroup(path, "matrix")
  rhdf5::h5write(m@x, path, "matrix/data")
  rhdf5::h5write(m@i, path, "matrix/indices")
  rhdf5::h5write(m@p, path, "matrix/indptr")
  rhdf5::h5write(dim(m), path, "matrix/shape")
  rhdf5::h5write(paste0("c", seq_len(ncol(m))), path, "matrix/barcodes")
  rhdf5::h5write(paste0("g", seq_len(nrow(m))), path, "matrix/genes")
  HDF5Array::TENxMatrix(path, "matrix")
}

test_that("HDF5-backed assays give the in-memory results bit for bit", {
  set.seed(4)
  m <- Matrix::rsparsematrix(40, 301, 0.15)
  m@x <- round(abs(m@x) * 30)
  m[, 7] <- 0
  m[3, 1] <- 1e6  # an outlier first
  cells <- data.frame(cluster = factor(sample(c("B", "T", "NK", "tiny"), 301, TRUE, c(.4, .4, .19, .01))),
                      sample = factor(sample(c("s1", "s2"), 301, TRUE)))
  sparse <- write_10x(m, tempfile(fileext = ".h5"))
  dense <- HDF5Array::writeHDF5Array(unname(as.matrix(m)), tempfile(fileext = ".h5"), "counts")
  old <- DelayedArray::setAutoBlockSize(3000)
  on.exit(DelayedArray::setAutoBlockSize(old), add = TRUE)
  expect_gt(length(DelayedArray::colAutoGrid(sparse)), 5)
  experiment <- function(x) SummarizedExperiment::SummarizedExperiment(list(counts = x), colData = cells)
  in_memory <- experiment(unname(m))
  statistics <- c("count", "sum", "mean", "var", "detected", "fraction", "median")
  for (x in list(dense, unname(sparse))) {
    for (threads in c(1, 2)) {
      expect_identical(group_stats(experiment(x), "cluster", threads = threads),
                       group_stats(in_memory, "cluster"))
      # The accurate mode's moments merged a value at a time: double
      # precision, not the in-memory bits.
      expect_equal(group_stats(experiment(x), "cluster", threads = threads, accurate = TRUE),
                   group_stats(in_memory, "cluster", accurate = TRUE), tolerance = 1e-12)
      got <- group_summary(experiment(x), c("sample", "cluster"), statistics, threads = threads, threshold = 1)
      want <- group_summary(in_memory, c("sample", "cluster"), statistics, threshold = 1)
      expect_identical(as.list(SummarizedExperiment::assays(got)), as.list(SummarizedExperiment::assays(want)))
      expect_identical(SummarizedExperiment::colData(got), SummarizedExperiment::colData(want))
    }
    # A DelayedMatrix itself: items are its rows.
    expect_identical(group_stats(t(x), cells$cluster), group_stats(t(as.matrix(m)) + 0, cells$cluster))
  }
})

test_that("a reader's failure stops the call with its own message", {
  dense <- HDF5Array::writeHDF5Array(matrix(as.double(1:60), 6), tempfile(fileext = ".h5"), "counts")
  broken <- DelayedArray::DelayedArray(dense)
  file.remove(HDF5Array::path(dense))
  expect_error(group_stats(broken, rep(1:2, 5)[1:6], threads = 2))
})
