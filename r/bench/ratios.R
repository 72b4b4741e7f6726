# Rscript r/bench/ratios.R   (the package installed and the library found)
#
# The R package's costs as ratios, each case in turns with the one it is
# compared with, the fastest run of each counting: the accurate mode
# against the default on the genes shape (200 items x 100,000 variables, 4,
# 10 and 20 groups) and the long shape (10^7 items, 8 groups: the default's
# time there beside python/bench/ratios.py's float32 one); factor labels against
# integer labels; na.rm = TRUE without a missing value against the default;
# and, with SingleCellExperiment and scuttle installed, a single-cell
# experiment (50,000 cells x 20,000 genes, 2% non-zero, 20 clusters): scuttle's
# group means against group_stats's counts, means and variances, and
# scuttle's summaries (means, sums and detected cells; medians) of 4 samples
# x 5 cell types against group_summary's.
suppressPackageStartupMessages(library(tavrik))

# Each run a batch of calls: R's clock counts milliseconds.
race <- function(contenders, runs = 10, batch = 10) {
  for (f in contenders) f()
  best <- rep(Inf, length(contenders))
  for (r in seq_len(runs)) {
    for (i in seq_along(contenders)) {
      start <- proc.time()[["elapsed"]]
      for (b in seq_len(batch)) contenders[[i]]()
      best[i] <- min(best[i], (proc.time()[["elapsed"]] - start) / batch)
    }
  }
  stats::setNames(best, names(contenders))
}

show <- function(what, t) {
  cat(sprintf("%s: %s\n", what, paste(sprintf("%s %.2f ms (%.2fx)", names(t), 1000 * t, t / t[[1]]),
                                      collapse = ", ")))
}

# Beside this file: the CPU, printed first.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])),
                 "cpu.R"))

set.seed(1)
genes <- list(x = matrix(rnorm(200 * 1e5), 200), g = sample.int(4, 200, replace = TRUE))
long <- list(x = rnorm(1e7, mean = 100), g = sample.int(8, 1e7, replace = TRUE))
for (k in c(4, 10, 20)) {
  g <- sample.int(k, 200, replace = TRUE)
  show(sprintf("accurate, genes, %d groups", k),
       race(list(default = function() group_stats(genes$x, g),
                 accurate = function() group_stats(genes$x, g, accurate = TRUE))))
}
show("accurate, long", race(list(default = function() group_stats(long$x, long$g),
                                 accurate = function() group_stats(long$x, long$g, accurate = TRUE))))
for (name in c("genes", "long")) {
  d <- get(name)
  f <- factor(d$g)
  show(paste("labels,", name), race(list(integer = function() group_stats(d$x, d$g),
                                         factor = function() group_stats(d$x, f))))
  show(paste("na.rm, no NA,", name), race(list(default = function() group_stats(d$x, d$g),
                                               na.rm = function() group_stats(d$x, d$g, na.rm = TRUE))))
}

if (requireNamespace("SingleCellExperiment", quietly = TRUE) &&
    requireNamespace("scuttle", quietly = TRUE)) {
  counts <- Matrix::rsparsematrix(20000, 50000, density = 0.02,
                                  rand.x = function(n) round(stats::runif(n, 1, 10)))
  sce <- SingleCellExperiment::SingleCellExperiment(assays = list(counts = counts))
  sce$cluster <- factor(sample.int(20, ncol(sce), replace = TRUE))
  # Pseudobulk-style summaries: 4 samples x 5 cell types.
  sce$sample <- factor(sample(paste0("s", 1:4), ncol(sce), replace = TRUE))
  sce$type <- factor(sample(c("T", "B", "NK", "Mono", "DC"), ncol(sce), replace = TRUE))
  ids <- S4Vectors::DataFrame(sample = sce$sample, type = sce$type)
  show("summary, 2% non-zero, mean + sum + detected", race(runs = 3, batch = 1, list(
    scuttle = function() scuttle::summarizeAssayByGroup(sce, ids = ids, assay.type = "counts",
                                                        statistics = c("mean", "sum", "num.detected")),
    tavrik = function() group_summary(sce, c("sample", "type"), assay = "counts",
                                      statistics = c("mean", "sum", "detected")))))
  show("summary, 2% non-zero, median", race(runs = 2, batch = 1, list(
    scuttle = function() scuttle::summarizeAssayByGroup(sce, ids = ids, assay.type = "counts",
                                                        statistics = "median"),
    tavrik = function() group_summary(sce, c("sample", "type"), assay = "counts",
                                      statistics = "median"))))
  show("single-cell, 2% non-zero", race(runs = 3, batch = 1, list(
    scuttle_means = function() scuttle::summarizeAssayByGroup(sce, ids = sce$cluster,
                                                              statistics = "mean",
                                                              assay.type = "counts"),
    tavrik = function() group_stats(sce, "cluster", assay = "counts"),
    accurate = function() group_stats(sce, "cluster", assay = "counts", accurate = TRUE))))
}
