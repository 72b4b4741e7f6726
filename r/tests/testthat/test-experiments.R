test_that("SingleCellExperiment and Seurat objects: genes x groups of their cells", {
  needs_library()
  skip_if_not_installed("SeuratObject")
  skip_if_not_installed("SingleCellExperiment")
  skip_if_not_installed("scuttle")
  suppressPackageStartupMessages({
    library(SeuratObject)
    library(SingleCellExperiment)
  })
  pbmc <- SeuratObject::pbmc_small  # 230 genes x 80 cells, 3 clusters
  counts <- GetAssayData(pbmc, slot = "counts")
  clusters <- Idents(pbmc)
  # Cells are the items: the transposed dense matrix, bit for bit.
  want <- group_stats(t(as.matrix(counts)), clusters)
  seurat <- group_stats(pbmc, assay = "counts")
  expect_identical(seurat$means, t(want$means))
  expect_identical(seurat$variances, t(want$variances))
  expect_identical(seurat$counts, want$counts)
  expect_identical(dimnames(seurat$means), list(rownames(pbmc), levels(clusters)))
  sce <- SingleCellExperiment(assays = list(counts = counts, dense = as.matrix(counts)))
  sce$cluster <- clusters
  for (assay in c("counts", "dense")) {
    expect_identical(group_stats(sce, "cluster", assay = assay), seurat, label = assay)
  }
  expect_identical(group_stats(pbmc, "groups", assay = "counts")$means,
                   t(group_stats(t(as.matrix(counts)), factor(pbmc$groups))$means))
  # The means scuttle gives (in double), to single precision's.
  scuttled <- scuttle::summarizeAssayByGroup(sce, ids = sce$cluster, statistics = "mean",
                                             assay.type = "counts")
  expect_equal(seurat$means, SummarizedExperiment::assay(scuttled, "mean"), tolerance = 1e-6,
               ignore_attr = TRUE)
  accurate <- group_stats(sce, "cluster", assay = "counts", accurate = TRUE)
  expect_equal(accurate$means, SummarizedExperiment::assay(scuttled, "mean"), tolerance = 1e-14,
               ignore_attr = TRUE)
  expect_error(group_stats(sce, "louvain"), "g = \"louvain\" is not a column")
  broken <- counts
  broken@i[1:2] <- broken@i[2:1]  # the first cell's gene indices falling
  assay(sce, "counts", withDimnames = FALSE) <- broken
  expect_error(group_stats(sce, "cluster", assay = "counts"),
               "malformed sparse matrix .* rise within each row or column .*validObject")
})
