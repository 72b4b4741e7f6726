\name{group_stats}
\alias{group_stats}
\title{Group Counts, Means and Sample Variances}
\description{
  For every group of items and every variable: the number of items, their
  mean and their sample variance, computed by the tavrik library.
}
\usage{
group_stats(x, g, ngroups = NULL, na.rm = FALSE, accurate = FALSE)
}
\arguments{
  \item{x}{the data, items by variables: a numeric (or logical) matrix, a
    data frame of numeric columns, or a vector (one variable).}
  \item{g}{a label for every item (one per row of \code{x}): whole numbers
    \code{1..ngroups} (integer or double), or a factor.}
  \item{ngroups}{the number of groups. By default the largest label, or the
    number of levels of a factor; for a factor it must equal that number.}
  \item{na.rm}{if \code{TRUE}, items whose label is \code{NA} are left
    out; if \code{FALSE}, such a label is an error.}
  \item{accurate}{if \code{FALSE}, the library's single-precision results;
    if \code{TRUE}, results in double precision (see Details).}
}
\details{
  \code{x} is rounded once to single precision. By default every result is
  the library's, bit for bit: sums and sums of squares in single precision,
  in item order. For data with a large mean and a small spread (say values
  near 10,000 that differ by 0.01) that variance loses most of its digits.

  With \code{accurate = TRUE} the items go to the library in blocks of
  2,048 (or \code{ngroups / 4} when that is larger), twice: the first pass
  finds every group's mean in the block, the second gets the values less
  that mean, so that the library sums deviations. The blocks' counts, means
  and sums of squared deviations are combined in double precision,
  pairwise over the blocks. Means then lie within 1e-6 standard deviations,
  and variances within 1e-5 relative, of a double-precision computation on
  the same single-rounded data (the bounds the tests hold it to; it is
  usually far closer), long groups included. It takes two to four times
  the default's time, more with thousands of groups.

  Values that are \code{NA} or \code{NaN} make their group's mean and
  variance \code{NaN}. Labels are checked before the library is called:
  the first one outside \code{1..ngroups} is named in the error.
}
\value{
  A list of
  \item{counts}{the number of items of every group (integer), named by
    group: the factor's levels, or \code{"1"}, \code{"2"}, ...}
  \item{means}{the group means: a groups by variables matrix, rows named by
    group and columns by the columns of \code{x}; a named vector when
    \code{x} is a vector. \code{NaN} for an empty group.}
  \item{variances}{the sample variances (denominator count - 1), shaped as
    \code{means}; \code{NA} for a group of fewer than two items.}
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
