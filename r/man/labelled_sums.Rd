\name{labelled_sums}
\alias{labelled_sums}
\title{Per-Label Totals of a Vector}
\description{
  The total of the values of every label, computed by the tavrik library.
}
\usage{
labelled_sums(x, g, nlabels = NULL, na.rm = FALSE, accurate = FALSE, threads = 1)
}
\arguments{
  \item{x}{a numeric (or logical) vector, or one variable of the
    \pkg{Matrix} package: a \code{sparseVector} or a matrix of one column,
    read by its stored entries (the totals of the dense vector, bit for
    bit); one that \code{methods::validObject()} finds malformed is
    refused.}
  \item{g}{a label for every value: a vector of whole numbers
    \code{1..nlabels} (integer or double), or a factor; not a matrix or
    array.}
  \item{nlabels}{the number of labels. By default the largest label, or the
    number of levels of a factor; for a factor it must equal that number.}
  \item{na.rm}{if \code{TRUE}, values whose label is \code{NA}, and
    \code{NA} and \code{NaN} values, are left out; if \code{FALSE}, an
    \code{NA} label is an error, and an \code{NA} value makes its label's
    total \code{NaN}, as a \code{NaN} value does: the default mode sums in
    single precision, where \code{NA} and \code{NaN} are one value (with
    \code{accurate = TRUE}, in double, R's own arithmetic gives \code{NA}
    or \code{NaN}).}
  \item{accurate}{if \code{FALSE}, the library's single-precision totals;
    if \code{TRUE}, totals in double precision (see Details).}
  \item{threads}{the number of threads to use at most: any whole number
    from 1, of which no more are used than the machine has; the totals do
    not depend on it.}
}
\details{
  By default \code{x} is rounded once to single precision and the totals
  are the library's, bit for bit: single-precision sums in item order. With
  \code{accurate = TRUE} every total is its label's count times its mean
  from the accurate mode of \code{\link{group_stats}}, in double precision
  on the values as given.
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
  labelled_sums(tenths, rep(1, 1e6), accurate = TRUE)   # 1e5
}
}
