# Rscript r/bench/backed.R [cells]   (tavrik, HDF5Array and scuttle installed)
#
# An HDF5-backed SingleCellExperiment: 20,000 genes x `cells` cells (50,000
# by default) at 2% stored, written as a 10x file (TENxMatrix), 4 samples x
# 5 cell types. group_summary's mean, sum and detected cells against
# scuttle's summarizeAssayByGroup (mean, sum, num.detected) on the same
# object, both reading it on DelayedArray's grid (getAutoBlockSize()); and
# R's peak heap growth during each call (gc's max used), which densifying
# the assay would take to 8 bytes a cell and gene. The fastest of 3 runs each,
# in turns.
suppressPackageStartupMessages({
  library(tavrik)
  library(HDF5Array)
})
args <- commandArgs(trailingOnly = TRUE)
cells <- if (length(args)) as.integer(args[1]) else 50000L
genes <- 20000L

# Beside this file: the CPU, printed first.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])),
                 "cpu.R"))

set.seed(1)
counts <- Matrix::rsparsematrix(genes, cells, 0.02)
counts@x <- round(abs(counts@x) * 10) + 1
path <- tempfile(fileext = ".h5")
rhdf5::h5createFile(path)
rhdf5::h5createGroup(path, "matrix")
# Chunked, uncompressed: as 10x files are read, a piece at a time.
stored <- function(name, v, mode) {
  rhdf5::h5createDataset(path, paste0("matrix/", name), dims = length(v), storage.mode = mode,
                         chunk = min(length(v), 65536L), level = 0)
  rhdf5::h5write(v, path, paste0("matrix/", name))
}
stored("data", counts@x, "double")
stored("indices", counts@i, "integer")
stored("indptr", counts@p, "integer")
rhdf5::h5write(dim(counts), path, "matrix/shape")
rhdf5::h5write(paste0("c", seq_len(cells)), path, "matrix/barcodes")
rhdf5::h5write(paste0("g", seq_len(genes)), path, "matrix/genes")
rm(counts)
invisible(gc())
cat(sprintf("%d genes x %d cells, %.0f MB on disk, auto block size %.0f MB\n", genes, cells,
            file.size(path) / 1e6, DelayedArray::getAutoBlockSize() / 1e6))
cells_data <- S4Vectors::DataFrame(sample = factor(sample(paste0("s", 1:4), cells, TRUE)),
                                   type = factor(sample(paste0("t", 1:5), cells, TRUE)))
sce <- SummarizedExperiment::SummarizedExperiment(list(counts = HDF5Array::TENxMatrix(path, "matrix")),
                                                  colData = cells_data)
ids <- interaction(cells_data$sample, cells_data$type, drop = TRUE)

timed <- function(f) {
  invisible(gc(reset = TRUE))
  before <- sum(gc()[, 2])
  start <- proc.time()[["elapsed"]]
  f()
  list(seconds = proc.time()[["elapsed"]] - start, heap = max(0, sum(gc()[, 6]) - before))
}
contenders <- list(
  tavrik = function() group_summary(sce, c("sample", "type"), c("mean", "sum", "detected")),
  tavrik_2_threads = function() group_summary(sce, c("sample", "type"), c("mean", "sum", "detected"),
                                              threads = 2),
  scuttle = function() scuttle::summarizeAssayByGroup(sce, ids = ids, assay.type = "counts",
                                                      statistics = c("mean", "sum", "num.detected")))
best <- stats::setNames(rep(Inf, length(contenders)), names(contenders))
heap <- best
for (r in 1:3) {
  for (name in names(contenders)) {
    t <- timed(contenders[[name]])
    best[[name]] <- min(best[[name]], t$seconds)
    heap[[name]] <- min(heap[[name]], t$heap)
  }
}
for (name in names(contenders)) {
  cat(sprintf("%s: %.2f s (scuttle takes %.2fx), R's heap grows %.0f MB\n", name, best[[name]],
              best[["scuttle"]] / best[[name]], heap[[name]]))
}
cat(sprintf("the assay made dense would take %.0f MB\n", 8 * genes * cells / 1e6))
unlink(path)
