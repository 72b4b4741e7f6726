\name{group_stats}
\alias{group_stats}
\title{Group Counts, Means and Sample Variances}
\description{
  For every group of items and every variable: the number of items, their
  mean and their sample variance, computed by the tavrik library.
}
\usage{
group_stats(x, g, ngroups = NULL, na.rm = FALSE, accurate = FALSE, threads = 1,
            assay = NULL)
}
\arguments{
  \item{x}{the data, items by variables: a numeric (or logical) matrix, a
    data frame of numeric columns, a vector (one variable), or a matrix of
    the \pkg{Matrix} package (\code{dgCMatrix} and \code{dgRMatrix} read
    through their stored entries, other classes converted). Or genes by
    cells: a \code{SummarizedExperiment} (a \code{SingleCellExperiment},
    say) or a \code{Seurat} object, whose cells are then the items. A
    \code{DelayedMatrix} (an HDF5-backed \code{HDF5Matrix} or
    \code{TENxMatrix}, say), itself or as an experiment's assay, is read a
    block at a time on \pkg{DelayedArray}'s own grid
    (\code{getAutoBlockSize()}), sparse blocks kept sparse, never made
    dense: the default mode bit for bit the matrix in memory's, the
    accurate mode within 1e-12 of it.}
  \item{g}{a label for every item (one per row of \code{x}): a vector of
    whole numbers \code{1..ngroups} (integer or double), or a factor; not a
    matrix or array. For a
    \code{SummarizedExperiment} or \code{Seurat} object, also the name of
    a column of its cell data (\code{colData}, \code{meta.data}); a
    \code{Seurat} object's identities (\code{Idents}) by default.}
  \item{ngroups}{the number of groups. By default the largest label, or the
    number of levels of a factor; for a factor it must equal that number.}
  \item{na.rm}{if \code{TRUE}, items whose label is \code{NA} are left
    out, and \code{NA} and \code{NaN} values are left out of their
    variable only (as \code{mean(na.rm = TRUE)} does); \code{counts} is
    then per group and variable. If \code{FALSE}, an \code{NA} label is an
    error, and an \code{NA} value makes its group's mean and variance
    \code{NaN}, as a \code{NaN} value does: the default mode computes in
    single precision, where \code{NA} and \code{NaN} are one value (with
    \code{accurate = TRUE}, in double, R's own arithmetic gives \code{NA}
    or \code{NaN}); \code{is.na()} is \code{TRUE} of both.}
  \item{accurate}{if \code{FALSE}, the library's single-precision results;
    if \code{TRUE}, results in double precision (see Details).}
  \item{threads}{the number of threads to use at most: any whole number
    from 1, of which no more are used than the machine has; the results do
    not depend on it. The variables are split across them, or, with up to 8
    variables, many items and many groups, the items (by ranges of groups,
    into scratch of about 4 x (variables + 1) bytes an item).}
  \item{assay}{for a \code{SummarizedExperiment}, the assay to use (name
    or number; the first by default); for a \code{Seurat} object, the slot
    of its default assay (\code{"data"}, the normalised values, by
    default; \code{"counts"} for the raw counts).}
}
\details{
  By default \code{x} is rounded once to single precision and every result
  is the library's, bit for bit: sums and sums of squares in single
  precision, in item order. For data with a large mean and a small spread
  (say values near 10,000 that differ by 0.01) that variance loses most of
  its digits.

  With \code{accurate = TRUE} the items are taken in blocks of 4,096, in
  double precision, the values as given (a double is never rounded to
  single): in each block every group's mean, then the sum of its values'
  squared deviations from it. Each block's counts, means and sums of
  squared deviations are merged into those of its chunk of items (262,144
  items, or 4 per group where there are more groups), block after block,
  and the chunks' pairwise in a fixed tree, so that the results depend only
  on the data (not on \code{threads}), and are those of the
  Python package on the same values: within double precision's rounding of
  a two-pass computation, groups at different levels, a large mean beside a
  small spread, many tiny groups, an outlier first and spreads below single
  precision's resolution included.

  A sparse matrix gives the results of \code{as.matrix(x)} bit for bit,
  in both modes, from its stored entries, without building the dense
  matrix. A \pkg{Matrix} object that \code{methods::validObject()} finds
  malformed (its slots edited past its class's rules: row indices that do
  not increase within a column, say) is refused before it is read.

  Labels are read and checked before the library is called: the first one
  that is missing (without \code{na.rm = TRUE}) or not a whole number in
  \code{1..ngroups} is named in the error.
  Without \code{ngroups}, a largest label that would make more groups than
  items, with results of more than 64 MiB, is refused as a stray label
  before anything is allocated.
}
\value{
  A list of
  \item{counts}{the number of items of every group (integer), named by
    group: the factor's levels, or \code{"1"}, \code{"2"}, ...; with
    \code{na.rm = TRUE} the number of values present for every group and
    variable, shaped as \code{means}.}
  \item{means}{the group means: a groups by variables matrix, rows named by
    group and columns by the columns of \code{x}; a named vector when
    \code{x} is a vector. \code{NaN} for an empty group, and for a group
    with an \code{NA} or \code{NaN} value (without \code{na.rm}).}
  \item{variances}{the sample variances (denominator count - 1), shaped as
    \code{means}; \code{NA} for a group of fewer than two items.}
  For a \code{SummarizedExperiment} or \code{Seurat} object, \code{means}
  and \code{variances} are genes by groups, as the object's assays are.
}
\seealso{\code{\link{labelled_sums}}, \code{\link{tavrik_load}}}
\examples{
if (tavrik_available()) {
  x <- matrix(rnorm(40), nrow = 10, dimnames = list(NULL, c("a", "b", "c", "d")))
  g <- factor(sample(c("low", "high"), 10, replace = TRUE), levels = c("low", "high"))
  s <- group_stats(x, g)
  s$counts
  s$means      # as tapply(x[, "a"], g, mean) for column "a"
  s$variances

  # near 1,000 with a spread of 0.01: the single-precision variance loses
  # its digits; accurate = TRUE keeps them
  y <- 1000 + rnorm(1000, sd = 0.01)
  h <- rep(1:2, 500)
  rbind(single = group_stats(y, h)$variances,
        accurate = group_stats(y, h, accurate = TRUE)$variances,
        double = tapply(y, h, var))
}
}
