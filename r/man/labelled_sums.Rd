\name{labelled_sums}
\alias{labelled_sums}
\title{Per-Label Totals of a Vector}
\description{
  The total of the values of every label, computed by the tavrik library.
}
\usage{
labelled_sums(x, g, nlabels = NULL, na.rm = FALSE, accurate = FALSE)
}
\arguments{
  \item{x}{a numeric (or logical) vector.}
  \item{g}{a label for every value: whole numbers \code{1..nlabels}
    (integer or double), or a factor.}
  \item{nlabels}{the number of labels. By default the largest label, or the
    number of levels of a factor; for a factor it must equal that number.}
  \item{na.rm}{if \code{TRUE}, values whose label is \code{NA} are left
    out; if \code{FALSE}, such a label is an error.}
  \item{accurate}{if \code{FALSE}, the library's single-precision totals;
    if \code{TRUE}, totals in double precision (see Details).}
}
\details{
  \code{x} is rounded once to single precision. By default the totals are
  the library's, bit for bit: single-precision sums in item order. With
  \code{accurate = TRUE} the values go to the library in blocks of 2,048
  (or \code{nlabels / 4} when that is larger), twice: the first pass finds
  every label's mean in the block, the second gets the values less that
  mean. The blocks' totals, taken back to double with count times that mean
  added, are added pairwise over the blocks. The error is then that of
  rounding the values' deviations from their label's mean, not of a long
  running total.
}
\value{
  A numeric vector of \code{nlabels} totals, named by label (the factor's
  levels, or \code{"1"}, \code{"2"}, ...); 0 for a label no value has.
}
\seealso{\code{\link{group_stats}}}
\examples{
if (tavrik_available()) {
  labelled_sums(c(1.5, 2, 4), c(2, 1, 2))                     # 2, 5.5
  labelled_sums(c(1, 2, 3), factor(c("x", "y", "x")))         # x = 4, y = 2
  labelled_sums(c(1, 2, 3), c(1, NA, 1), na.rm = TRUE)        # 4
  tenths <- rep(0.1, 1e6)
  labelled_sums(tenths, rep(1, 1e6))                    # 100958.3: single precision
  labelled_sums(tenths, rep(1, 1e6), accurate = TRUE)   # 100000.0015: 0.1 in single
}
}
