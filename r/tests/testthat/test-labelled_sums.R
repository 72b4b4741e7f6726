test_that("default totals are single-precision sums in item order, bit for bit", {
  needs_library()
  set.seed(21)
  cases <- list(                       # m values, k labels, nlabels asked for
    c(m = 1000, k = 7, nlabels = 7),
    c(m = 70000, k = 3, nlabels = 3),  # over several calls
    c(m = 50, k = 4, nlabels = 9))     # labels no value has
  for (cs in cases) {
    x <- rnorm(cs[["m"]], mean = 2)
    g <- sample.int(cs[["k"]], cs[["m"]], replace = TRUE)
    expect_identical(unname(labelled_sums(x, g, cs[["nlabels"]])),
                     single_labelled_sums(x, g, cs[["nlabels"]]),
                     label = paste(names(cs), cs, collapse = " "))
  }
  expect_identical(labelled_sums(c(1.5, 2, 4), c(2, 1, 2)), c("1" = 2, "2" = 5.5))
  expect_identical(unname(labelled_sums(c(1e8, 1, -1e8), c(1, 1, 1))), 0)
})

test_that("accurate totals agree with double sums of the values given", {
  needs_library()
  set.seed(22)
  # Bounds relative to the sum of |x|; single precision itself misses the
  # first two by 1e-2 and 6e-6.
  cases <- list(  # x, g, bound relative to the sum of |x|
    "a million tenths, one label" = list(rep(0.1, 1e6), rep(1L, 1e6), 1e-12),
    "mean 1e4, spread 1e-2" = list(1e4 + rnorm(2e5, sd = 1e-2), sample.int(5, 2e5, TRUE), 1e-12),
    "both signs, labels sorted" = list(rnorm(2e5, sd = 100), rep(1:4, each = 5e4), 5e-8),
    "many labels" = list(rnorm(50000), sample.int(20000, 50000, TRUE), 5e-7))
  for (what in names(cases)) {
    x <- cases[[what]][[1]]
    g <- cases[[what]][[2]]
    f <- factor(g, levels = seq_len(max(g)))
    ref <- as.vector(tapply(x, f, sum, default = 0))
    scale <- as.vector(tapply(abs(x), f, sum, default = 0))
    s <- labelled_sums(x, g, accurate = TRUE)
    has <- scale > 0
    expect_identical(s[!has], stats::setNames(numeric(sum(!has)), which(!has)), label = what)
    expect_lte(max(abs(s - ref)[has] / scale[has]), cases[[what]][[3]], label = what)
  }
})

test_that("names, NA labels and empty inputs", {
  needs_library()
  for (accurate in c(FALSE, TRUE)) {
    expect_identical(labelled_sums(c(1, 2, 3), factor(c("x", "y", "x"), levels = c("x", "y", "z")),
                                   accurate = accurate), c(x = 4, y = 2, z = 0))
    expect_identical(labelled_sums(c(1, 2, 3, 4), c(1, NA, 2, 1), na.rm = TRUE, accurate = accurate),
                     c("1" = 5, "2" = 3))
    expect_identical(labelled_sums(c(TRUE, TRUE, FALSE), c(1, 1, 2), accurate = accurate), c("1" = 2, "2" = 0))
    expect_identical(labelled_sums(1:3, c(2L, 2L, 2L), accurate = accurate), c("1" = 0, "2" = 6))
    expect_identical(labelled_sums(numeric(0), integer(0), accurate = accurate),
                     stats::setNames(numeric(0), character(0)))
    expect_identical(labelled_sums(numeric(0), integer(0), 2, accurate = accurate), c("1" = 0, "2" = 0))
    expect_identical(labelled_sums(c(1, NaN, Inf), c(1, 2, 1), accurate = accurate), c("1" = Inf, "2" = NaN))
    expect_identical(labelled_sums(c(1, NaN, 2, NA), c(1, 1, 2, 2), na.rm = TRUE, accurate = accurate),
                     c("1" = 1, "2" = 2))
  }
})

test_that("bad arguments are refused with a message naming them", {
  cases <- list(
    list(quote(labelled_sums(c(1, 2), c(1, 3), 2)), "g\\[2\\] = 3 is outside 1\\.\\.nlabels = 2"),
    list(quote(labelled_sums(c(1, 2), c(NA, 1))), "g\\[1\\] is missing: pass na.rm = TRUE"),
    list(quote(labelled_sums(c(1, 2), c(1, -1))), "g\\[2\\] = -1 is not a group number"),
    list(quote(labelled_sums(matrix(1, 2, 2), c(1, 1))), "x must be a numeric vector"),
    list(quote(labelled_sums("a", 1)), "x must be a numeric vector"),
    list(quote(labelled_sums(c(1, 2), 1)), "g has 1 labels for 2 items"),
    list(quote(labelled_sums(c(1, 2), factor(c("a", "b")), nlabels = 1)), "nlabels = 1 conflicts"),
    list(quote(labelled_sums(1:4, matrix(c(1, 2, 1, 2), 2, 2))), "g must be a vector of labels, one per item, not a 2 x 2 matrix"),
    list(quote(labelled_sums(c(1, 2), c(1, 1), accurate = NA)), "accurate must be TRUE or FALSE"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], label = deparse(cs[[1]]))
})

test_that("Matrix's sparse vectors and one-column matrices: the dense vector's totals", {
  needs_library()
  skip_if_not_installed("Matrix")
  set.seed(23)
  m <- 5000
  i <- sample.int(m, 3000, replace = TRUE)
  v <- rnorm(3000, mean = 3)
  v[c(5, 90)] <- c(NA, NaN)
  column <- Matrix::sparseMatrix(i = i, j = rep(1L, 3000), x = v, dims = c(m, 1), repr = "T")
  dense <- as.vector(as.matrix(column))
  g <- factor(sample(c("a", "b", "c"), m, replace = TRUE))
  forms <- list(C = methods::as(column, "CsparseMatrix"), R = methods::as(column, "RsparseMatrix"),
                T = column, vector = methods::as(methods::as(column, "CsparseMatrix")[, 1], "sparseVector"),
                dense = Matrix::Matrix(dense, ncol = 1, sparse = FALSE))
  for (what in names(forms)) {
    for (na.rm in c(FALSE, TRUE)) {
      expect_identical(labelled_sums(forms[[what]], g, na.rm = na.rm),
                       labelled_sums(dense, g, na.rm = na.rm), label = paste(what, na.rm))
      expect_equal(labelled_sums(forms[[what]], g, na.rm = na.rm, accurate = TRUE),
                   tapply(dense, g, sum, na.rm = na.rm), tolerance = 1e-13,
                   ignore_attr = TRUE, label = paste(what, na.rm, "accurate"))
    }
  }
  expect_error(labelled_sums(Matrix::Matrix(0, 3, 2, sparse = TRUE), c(1, 2, 1)),
               "one variable: a Matrix of one column, not 3 x 2")
  broken <- methods::as(column, "CsparseMatrix")
  broken@i[1] <- as.integer(m + 5)  # past the items, as a careless constructor may leave it
  expect_error(labelled_sums(broken, g), "malformed sparse matrix")
  expect_error(group_stats(broken, g), "malformed sparse matrix")
})
