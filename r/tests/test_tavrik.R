# Rscript r/tests/test_tavrik.R <path of the built library>
# The wrapper against tapply's means and variances, against a plain .C call
# bit for bit, and refusing bad input.
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
source(file.path(here, "..", "tavrik.R"))
tavrik_load(commandArgs(trailingOnly = TRUE)[1])

check <- function(ok, what) if (!isTRUE(ok)) stop("FAILED: ", what, call. = FALSE)
refused <- function(expr, pattern) {
  msg <- tryCatch({ expr; "accepted" }, error = conditionMessage)
  check(grepl(pattern, msg), paste0("expected an error matching '", pattern, "', got: ", msg))
}

set.seed(11)
for (shape in list(c(k = 3, n = 4, m = 500), c(k = 25, n = 2, m = 3000), c(k = 1, n = 1, m = 2))) {
  k <- shape[["k"]]; n <- shape[["n"]]; m <- shape[["m"]]
  x <- matrix(rnorm(n * m, mean = 1), nrow = m)
  g <- sample(seq_len(k), m, replace = TRUE)
  s <- tavrik_group_stats(x, g, k)
  check(identical(as.integer(s$counts), as.integer(tabulate(g, k))), "counts")
  for (j in seq_len(n)) {
    present <- as.integer(names(tapply(x[, j], g, mean)))
    check(isTRUE(all.equal(unname(s$means[present, j]), unname(c(tapply(x[, j], g, mean))),
                           tolerance = 1e-5)), "means against tapply")
    check(isTRUE(all.equal(unname(s$variances[present, j]), unname(c(tapply(x[, j], g, var))),
                           tolerance = 1e-4)), "variances against tapply")
  }

  # The plain call of the README, bit for bit (doubles holding singles).
  r <- .C("GroupMH", as.single(x), as.integer(g), as.integer(k), as.integer(n), as.integer(m),
          means = as.single(numeric(n * k)), vars = as.single(numeric(n * k)),
          counts = integer(k))
  check(identical(as.numeric(s$means), as.numeric(r$means)), "means bit for bit")
  two <- rep(r$counts >= 2, n)
  check(identical(as.numeric(s$variances)[two], as.numeric(r$vars)[two]), "variances bit for bit")
  check(all(is.na(as.numeric(s$variances)[!two])), "NA variance for fewer than two items")
}

# A factor names the groups, also the empty ones; NaN data pass through.
f <- factor(c("b", "a", "b", "b"), levels = c("a", "b", "c"))
s <- tavrik_group_stats(data.frame(v = c(1, 2, NaN, 5), w = c(1, 2, 3, 5)), f)
check(identical(s$counts, c(a = 1L, b = 3L, c = 0L)), "factor counts")
check(identical(dimnames(s$means), list(c("a", "b", "c"), c("v", "w"))), "names")
check(is.nan(s$means["b", "v"]) && s$means["b", "w"] == 3 && is.nan(s$means["c", "w"]), "NaN")
check(identical(unname(tavrik_group_stats(c(2, 4, 4, 4, 5, 5, 7, 9), rep(1, 8))$variances),
                4.5714287757873535), "32/7 in single precision")

check(identical(unname(tavrik_labelled_sums(c(1.5, 2, 4), c(2, 1, 2))), c(2, 5.5)), "nullsum")
check(identical(unname(tavrik_labelled_sums(c(1e8, 1, -1e8), c(1, 1, 1))), 0), "single order")
check(identical(unname(tavrik_labelled_sums(1, 1, 3)), c(1, 0, 0)), "nlabels")

x <- matrix(1, 4, 2)
refused(tavrik_group_stats(x, c(0, 1, 1, 2)), "g\\[1\\] = 0 is outside .*1-based")
refused(tavrik_group_stats(x, c(1, 2, 3, 1), 2), "g\\[3\\] = 3 is outside 1..ngroups=2")
refused(tavrik_group_stats(x, c(1, 2, NA, 1)), "g\\[3\\] = NA")
refused(tavrik_group_stats(x, c(1, 1.5, 1, 1)), "g\\[2\\] = 1.5")
refused(tavrik_group_stats(x, c(1, 2, 1)), "g has 3 labels for 4 items")
refused(tavrik_group_stats(x, c("a", "b", "a", "b")), "g must hold integer labels or be a factor")
refused(tavrik_group_stats(matrix("a", 2, 2), c(1, 2)), "x must be a numeric")
refused(tavrik_group_stats(x, c(1, 1, 1, 1), -1), "ngroups must be one whole number")
refused(tavrik_labelled_sums(c(1, 2), c(1, 3), 2), "g\\[2\\] = 3 is outside 1..nlabels=2")
refused(tavrik_labelled_sums(x, c(1, 1, 1, 1)), "values must be a numeric vector")
refused(tavrik_load(file.path(tempdir(), "no-such-library.so")), "cannot load the tavrik library")
cat("R wrapper: all checks passed\n")
