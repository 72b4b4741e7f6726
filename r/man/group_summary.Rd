\name{group_summary}
\alias{group_summary}
\title{Statistics per Group of One or More Keys}
\description{
  Counts, sums, means, variances, values above a threshold, their
  fractions and medians of every variable, per group of items: the groups
  of one key, or the combinations of several that occur.
}
\usage{
group_summary(x, by, statistics = c("count", "mean", "var"), assay = NULL,
              threshold = 0, min_items = 0, accurate = FALSE, na.rm = FALSE,
              threads = 1)
}
\arguments{
  \item{x}{items x variables as \code{\link{group_stats}} takes them (a
    matrix, data frame or \pkg{Matrix} matrix), or a
    \code{SummarizedExperiment}, \code{SingleCellExperiment} or Seurat
    object, whose cells are the items. A \code{DelayedMatrix} is read a
    block at a time, as \code{\link{group_stats}} reads it; with medians,
    in blocks of whole genes.}
  \item{by}{the key: labels, one per item (a factor's levels give the
    order), the name of a column of the object's cell data (or of the data
    frame, whose other columns are then the variables), or a list of keys
    (or names) to group by their combinations.}
  \item{statistics}{any of \code{"count"}, \code{"sum"}, \code{"mean"},
    \code{"var"}, \code{"detected"}, \code{"fraction"} and \code{"median"}.}
  \item{assay}{an experiment's assay (by default its first).}
  \item{threshold}{\code{"detected"} counts the values above it.}
  \item{min_items}{groups of fewer items are left out.}
  \item{accurate, na.rm, threads}{as in \code{\link{group_stats}};
    \code{na.rm = TRUE} also leaves out the items with a missing key.}
}
\details{
  Sums are in double precision, exact for whole numbers up to 2^53;
  means and variances are those of \code{\link{group_stats}}; medians
  are the middle value or the mean of the two middle ones. Sparse
  matrices are read by their stored entries, their zeros counted but never
  stored. The groups are the combinations of the keys that occur, ordered
  by the keys' levels, the first key's slowest.
}
\value{
  For an experiment, a \code{SummarizedExperiment} of variables x groups
  with an assay per statistic and the keys and \code{count} (the items of
  each group) as its column data. Otherwise a list: \code{groups}, a data
  frame of the keys and \code{count}, and a groups x variables matrix per
  statistic.
}
\seealso{\code{\link{group_stats}}}
\examples{
if (tavrik_available()) {
  x <- matrix(c(0, 2, 4, 6, 1, 3, 5, 7), 4, 2)
  s <- group_summary(x, c("a", "b", "a", "b"), statistics = c("sum", "median"))
  s$groups
  s$sum      # a: 4, 6; b: 8, 10
  s$median   # a: 2, 3; b: 4, 5
}
if (tavrik_available() && requireNamespace("SeuratObject", quietly = TRUE) &&
    requireNamespace("SummarizedExperiment", quietly = TRUE)) {
  # A marker summary of SeuratObject's pbmc_small: genes x clusters
  markers <- group_summary(SeuratObject::pbmc_small, "RNA_snn_res.1",
                           statistics = c("mean", "fraction"))
  SummarizedExperiment::colData(markers)
  round(SummarizedExperiment::assay(markers, "fraction")[c("MS4A1", "GNLY", "PPBP"), ], 2)
}
}
