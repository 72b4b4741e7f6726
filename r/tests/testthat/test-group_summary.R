# Group summaries against R's own aggregate() on the same doubles: sums,
# medians, values above a threshold; the combinations of two keys that
# occur, in the order of their levels; a missing key dropped or refused.
counts_like <- function(m, n) {
  set.seed(9)
  x <- matrix(rpois(m * n, 0.8), m, n, dimnames = list(NULL, paste0("g", seq_len(n))))
  x[sample(length(x), 20)] <- -x[sample(length(x), 20)]
  x[, 1] <- round(rnorm(m, 1000, 3) * 8) / 8
  x
}

test_that("sums, medians and detected values match aggregate() on two keys", {
  needs_library()
  x <- counts_like(300, 5)
  cluster <- factor(sample(c("T", "B", "NK"), 300, TRUE), levels = c("T", "B", "NK"))
  sample <- sample(c("s2", "s1"), 300, TRUE)
  sample[c(4, 8)] <- NA
  for (threshold in c(0, -0.5, 1)) {
    s <- group_summary(Matrix::Matrix(x, sparse = TRUE), list(cluster = cluster, sample = sample),
                       statistics = c("count", "sum", "median", "detected", "fraction"),
                       threshold = threshold, na.rm = TRUE)
    kept <- !is.na(sample)
    by <- list(cluster = cluster[kept], sample = sample[kept])
    for (stat in list(list("sum", sum), list("median", stats::median),
                      list("detected", function(v) sum(v > threshold)))) {
      want <- aggregate(as.data.frame(x[kept, ]), by, stat[[2]])
      want <- want[order(as.integer(want$cluster), want$sample), ]
      expect_equal(unname(s[[stat[[1]]]]), unname(as.matrix(want[-(1:2)])), ignore_attr = TRUE,
                   info = paste(stat[[1]], threshold))
    }
    expect_identical(as.character(s$groups$cluster), as.character(want$cluster))
    expect_identical(s$fraction, s$detected / s$count)
  }
  expect_error(group_summary(x, list(cluster = cluster, sample = sample)),
               "sample\\[4\\] is missing: pass na.rm = TRUE")
  expect_error(group_summary(x, cluster, statistics = "max"),
               "statistics = \"max\" is not a statistic group_summary gives: count, sum, mean, var, detected, fraction, median")
})

test_that("means and variances are group_stats's; an experiment gives a SummarizedExperiment", {
  needs_library()
  skip_if_not_installed("SingleCellExperiment")
  x <- counts_like(200, 4)
  g <- factor(sample(c("a", "b", "c"), 200, TRUE))
  s <- group_summary(x, g, statistics = c("mean", "var"))
  stats <- group_stats(x, g)
  expect_identical(unname(s$mean), unname(stats$means))
  expect_identical(unname(s$var), unname(stats$variances))
  sce <- SingleCellExperiment::SingleCellExperiment(assays = list(counts = t(x)))
  sce$cluster <- g
  out <- group_summary(sce, "cluster", statistics = c("sum", "median"), assay = "counts", min_items = 60)
  expect_s4_class(out, "SummarizedExperiment")
  big <- table(g) >= 60
  expect_identical(as.character(out$cluster), names(big)[big])
  expect_identical(unname(SummarizedExperiment::assay(out, "sum")),
                   unname(t(rowsum(x, g)[big, , drop = FALSE])))
  expect_identical(out$count, as.integer(table(g)[big]))
})

test_that("on pbmc_small, sums, detected values and medians are scuttle's, means within 1e-6", {
  needs_library()
  for (p in c("SeuratObject", "scuttle", "SingleCellExperiment")) skip_if_not_installed(p)
  pbmc_small <- NULL
  utils::data("pbmc_small", package = "SeuratObject", envir = environment())
  keys <- c("RNA_snn_res.1", "groups")
  for (slot in c("counts", "data")) {
    ours <- group_summary(pbmc_small, keys, statistics = c("sum", "detected", "fraction", "median", "mean"),
                          assay = slot)
    sce <- SingleCellExperiment::SingleCellExperiment(
      assays = list(x = SeuratObject::GetAssayData(pbmc_small, slot = slot)))
    theirs <- scuttle::summarizeAssayByGroup(
      sce, ids = S4Vectors::DataFrame(pbmc_small@meta.data[keys]), assay.type = "x",
      statistics = c("sum", "num.detected", "prop.detected", "median", "mean"))
    key <- function(d) paste(d[[keys[1]]], d[[keys[2]]])
    at <- match(key(SummarizedExperiment::colData(ours)), key(SummarizedExperiment::colData(theirs)))
    expect_false(anyNA(at))
    assay <- function(se, name, cols = seq_len(ncol(se))) unname(SummarizedExperiment::assay(se, name)[, cols])
    expect_identical(assay(ours, "sum"), assay(theirs, "sum", at), info = slot)
    expect_identical(assay(ours, "detected") * 1, assay(theirs, "num.detected", at) * 1, info = slot)
    expect_identical(assay(ours, "fraction"), assay(theirs, "prop.detected", at), info = slot)
    expect_identical(assay(ours, "median"), assay(theirs, "median", at), info = slot)
    expect_lt(max(abs(assay(ours, "mean") - assay(theirs, "mean", at)) / pmax(abs(assay(theirs, "mean", at)), 1e-12)), 1e-6)
  }
})
