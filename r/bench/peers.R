# Rscript r/bench/peers.R   (the package installed and the library found;
# the collapse package for its column, left out where it is missing)
#
# group_stats end to end against base R's rowsum (sums only) and collapse's
# fmean + fvar by group, on the same double matrix. The contenders take
# turns, and each one's fastest run counts: the machine's other load only
# ever adds time.
suppressPackageStartupMessages(library(tavrik))
have_collapse <- requireNamespace("collapse", quietly = TRUE)

race <- function(contenders, runs = 15) {
  times <- matrix(NA_real_, runs, length(contenders), dimnames = list(NULL, names(contenders)))
  for (f in contenders) f()  # first touches of memory and code
  for (r in seq_len(runs)) {
    for (i in seq_along(contenders)) {
      start <- proc.time()[["elapsed"]]
      contenders[[i]]()
      times[r, i] <- proc.time()[["elapsed"]] - start
    }
  }
  apply(times, 2, min)
}

shapes <- list(
  list(name = "10^6 items x 10 variables, 50 groups", m = 1e6, n = 10, k = 50),
  list(name = "genes: 200 items x 100,000 variables, 4 groups", m = 200, n = 1e5, k = 4))
set.seed(1)
for (s in shapes) {
  x <- matrix(rnorm(s$m * s$n), s$m, s$n)
  g <- sample.int(s$k, s$m, replace = TRUE)
  contenders <- list(group_stats = function() group_stats(x, g),
                     accurate = function() group_stats(x, g, accurate = TRUE),
                     rowsum = function() rowsum(x, g))
  if (have_collapse) contenders$collapse <- function() {
    collapse::fmean(x, g)
    collapse::fvar(x, g)
  }
  t <- race(contenders)
  cat(s$name, "\n")
  for (name in names(t)) {
    cat(sprintf("  %-12s %6.0f ms  %5.2fx rowsum", name, 1000 * t[[name]], t[[name]] / t[["rowsum"]]),
        if (have_collapse) sprintf("  %5.2fx collapse", t[[name]] / t[["collapse"]]), "\n", sep = "")
  }
}
