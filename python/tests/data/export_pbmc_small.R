# Rscript export_pbmc_small.R [folder]
#
# Writes the fixture the Python tests read: SeuratObject's pbmc_small (MIT
# licence; 230 genes x 80 cells from a public PBMC data set, 3 clusters) as
#   pbmc_small_counts.mtx    its raw counts, genes x cells (Matrix Market)
#   pbmc_small_cells.txt     each cell's cluster, in the cells' order
#   pbmc_small_stats.csv     per gene and cluster: the R package's default-mode
#                            means and variances (float32 values, exact in 9
#                            digits) and scuttle's means (double, 17 digits)
# Needs SeuratObject, SingleCellExperiment, scuttle, Matrix and tavrik (with
# its library found). The r_package test runs it and checks that the committed
# files are what it writes.
args <- commandArgs(trailingOnly = TRUE)
folder <- if (length(args)) args[1] else "."
suppressPackageStartupMessages({
  library(SeuratObject)
  library(SingleCellExperiment)
  library(tavrik)
})
pbmc <- SeuratObject::pbmc_small
counts <- GetAssayData(pbmc, slot = "counts")
clusters <- Idents(pbmc)
invisible(Matrix::writeMM(counts, file.path(folder, "pbmc_small_counts.mtx")))
writeLines(as.character(clusters), file.path(folder, "pbmc_small_cells.txt"))
s <- group_stats(pbmc, assay = "counts")   # genes x clusters
sce <- SingleCellExperiment(assays = list(counts = counts))
scuttled <- scuttle::summarizeAssayByGroup(sce, ids = clusters, statistics = "mean",
                                           assay.type = "counts")
scuttle_means <- SummarizedExperiment::assay(scuttled, "mean")[, levels(clusters)]
cells <- expand.grid(gene = rownames(pbmc), cluster = levels(clusters), stringsAsFactors = FALSE)
table <- data.frame(cells,
                    mean = sprintf("%.9g", as.vector(s$means)),
                    variance = sprintf("%.9g", as.vector(s$variances)),
                    scuttle_mean = sprintf("%.17g", as.vector(scuttle_means)))
write.csv(table, file.path(folder, "pbmc_small_stats.csv"), row.names = FALSE, quote = FALSE)
