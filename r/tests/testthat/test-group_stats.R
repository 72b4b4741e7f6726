test_that("default results are the documented single-precision arithmetic, bit for bit", {
  needs_library()
  set.seed(11)
  cases <- list(                       # m items, n variables, k groups
    c(m = 500, n = 4, k = 3),
    c(m = 300, n = 2, k = 60),         # small groups, some empty
    c(m = 2, n = 1, k = 1),
    c(m = 300, n = 400, k = 5),        # the variables in several calls
    c(m = 70000, n = 1, k = 4))        # one variable per call
  for (cs in cases) {
    m <- cs[["m"]]; n <- cs[["n"]]; k <- cs[["k"]]
    x <- matrix(rnorm(m * n, mean = 3), m)
    g <- sample.int(k, m, replace = TRUE)
    s <- group_stats(x, g, k)
    ref <- single_group_stats(x, g, k)
    what <- paste(names(cs), cs, collapse = " ")
    expect_identical(unname(s$counts), ref$counts, label = what)
    expect_identical(unname(s$means), ref$means, label = what)
    expect_identical(unname(s$variances), ref$variances, label = what)
  }
})

test_that("every kind of x gives the results of its values as doubles", {
  needs_library()
  set.seed(12)
  x <- matrix(round(rnorm(90, 5, 3)), 30, dimnames = list(NULL, c("a", "b", "c")))
  x[c(4, 35, 70)] <- c(NA, NaN, Inf)
  g <- sample.int(4, 30, replace = TRUE)
  ref <- single_group_stats(x, g, 4)
  expect_identical(unname(group_stats(x, g)$means), ref$means)
  expect_identical(unname(group_stats(x, g)$variances), ref$variances)
  whole <- group_stats(x, g)
  ints <- x[, 1:2]
  storage.mode(ints) <- "integer"   # NA and NaN both become NA
  same <- list(
    "data frame" = list(group_stats(as.data.frame(x), g), whole),
    "integer matrix" = list(group_stats(ints, g), group_stats(x[, 1:2], g)),
    "vector" = list(group_stats(x[, "b"], g), lapply(whole, function(r) if (is.matrix(r)) r[, "b"] else r)),
    "logical" = list(group_stats(x[, 1] > 5, g), group_stats(as.numeric(x[, 1] > 5), g)),
    "double labels" = list(group_stats(x, as.double(g)), whole),
    "accurate, data frame" = list(group_stats(as.data.frame(x), g, accurate = TRUE),
                                  group_stats(x, g, accurate = TRUE)))
  for (what in names(same)) expect_identical(same[[what]][[1]], same[[what]][[2]], label = what)
})

test_that("results are named by group and variable, and shaped as x", {
  needs_library()
  f <- factor(c("b", "a", "b", "b"), levels = c("a", "b", "c"))
  for (accurate in c(FALSE, TRUE)) {
    s <- group_stats(data.frame(v = c(1, 2, NaN, 5), w = c(1, 2, 3, 5)), f, accurate = accurate)
    expect_identical(s$counts, c(a = 1L, b = 3L, c = 0L))
    expect_identical(dimnames(s$means), list(c("a", "b", "c"), c("v", "w")))
    expect_identical(dimnames(s$variances), dimnames(s$means))
    expect_identical(s$means[, "w"], c(a = 2, b = 3, c = NaN))         # empty: NaN
    expect_true(is.nan(s$means[["b", "v"]]) && is.nan(s$variances[["b", "v"]]))
    expect_identical(s$variances[, "w"], c(a = NA, b = 4, c = NA))     # fewer than two: NA
    v <- group_stats(c(2, 4, 4, 4, 5, 5, 7, 9), rep(1, 8), accurate = accurate)$variances
    if (accurate) expect_equal(v, c("1" = 32 / 7), tolerance = 1e-7) else expect_identical(v, c("1" = 4.5714287757873535))
  }
  expect_identical(names(group_stats(1:3, c(3, 1, 3))$means), c("1", "2", "3"))
  expect_identical(dimnames(group_stats(matrix(1:6, 3), 1:3)$means), list(c("1", "2", "3"), NULL))
  expect_identical(group_stats(1:4, f, ngroups = 3)$counts, c(a = 1L, b = 3L, c = 0L))
})

test_that("empty inputs give results of the right shape", {
  needs_library()
  none <- factor(character(0), levels = c("a", "b"))
  cases <- list(  # x, g, ngroups, expected counts, expected shape of the means
    list(matrix(numeric(0), 0, 3), integer(0), 2, c("1" = 0L, "2" = 0L), c(2L, 3L)),
    list(numeric(0), integer(0), NULL, stats::setNames(integer(0), character(0)), NULL),
    list(numeric(0), none, NULL, c(a = 0L, b = 0L), NULL),
    list(data.frame(p = numeric(0), q = numeric(0)), numeric(0), 1, c("1" = 0L), c(1L, 2L)),
    list(matrix(numeric(0), 5, 0), c(1, 2, 1, 2, 1), NULL, c("1" = 3L, "2" = 2L), c(2L, 0L)),
    list(matrix(1, 3, 2), rep(NA_integer_, 3), NULL, stats::setNames(integer(0), character(0)), c(0L, 2L)))
  for (accurate in c(FALSE, TRUE)) {
    for (cs in cases) {
      s <- group_stats(cs[[1]], cs[[2]], cs[[3]], na.rm = TRUE, accurate = accurate)
      # With na.rm = TRUE counts are per group and variable, shaped as the means.
      want <- if (is.null(cs[[5]])) cs[[4]] else
        array(rep(unname(cs[[4]]), cs[[5]][2]), cs[[5]], dimnames = dimnames(s$means))
      expect_identical(s$counts, want)
      expect_identical(dim(s$means), cs[[5]])
      expect_identical(dim(s$variances), cs[[5]])
      expect_length(s$means, if (is.null(cs[[5]])) length(cs[[4]]) else prod(cs[[5]]))
      expect_true(all(is.nan(s$means)))  # no items in any group here
      expect_true(all(is.na(s$variances)))
    }
  }
})

test_that("na.rm = TRUE leaves out the items whose label is NA", {
  needs_library()
  set.seed(13)
  x <- matrix(rnorm(400), 100)
  g <- sample.int(3, 100, replace = TRUE)
  g[c(1, 50, 100)] <- NA
  keep <- !is.na(g)
  for (labels in list(g, as.double(g), factor(g, levels = 1:3, labels = c("x", "y", "z")))) {
    for (accurate in c(FALSE, TRUE)) {
      got <- group_stats(x, labels, na.rm = TRUE, accurate = accurate)
      want <- group_stats(x[keep, ], labels[keep], accurate = accurate)
      if (accurate) {
        # The accurate mode's blocks and sums follow the items' places, which
        # leaving items out moves: the same to double precision's rounding.
        expect_equal(got$means, want$means, tolerance = 1e-14)
        expect_equal(got$variances, want$variances, tolerance = 1e-14)
      } else {
        expect_identical(got$means, want$means)
        expect_identical(got$variances, want$variances)
      }
      # counts per group and variable with na.rm = TRUE
      expect_identical(got$counts, matrix(want$counts, 3, 4, dimnames = dimnames(want$means)))
    }
    expect_error(group_stats(x, labels), "g\\[1\\] is missing: pass na.rm = TRUE")
  }
})

test_that("na.rm = TRUE leaves NA and NaN values out of their variable only", {
  needs_library()
  set.seed(15)
  x <- matrix(rnorm(3000, mean = 4), 1000)
  x[sample.int(3000, 150)] <- NA
  x[7, 2] <- NaN
  g <- sample.int(5, 1000, replace = TRUE)
  s <- group_stats(x, g, na.rm = TRUE)
  for (j in 1:3) {
    present <- !is.na(x[, j])
    ref <- single_group_stats(x[present, j, drop = FALSE], g[present], 5)
    expect_identical(unname(s$counts[, j]), ref$counts)
    expect_identical(unname(s$means[, j]), ref$means[, 1])
    expect_identical(unname(s$variances[, j]), ref$variances[, 1])
  }
  f <- factor(g, levels = 1:5)
  a <- group_stats(as.data.frame(x), g, na.rm = TRUE, accurate = TRUE)
  expect_equal(unname(a$means), unname(apply(x, 2, function(v) tapply(v, f, mean, na.rm = TRUE))),
               tolerance = 1e-12)
  expect_equal(unname(a$variances), unname(apply(x, 2, function(v) tapply(v, f, var, na.rm = TRUE))),
               tolerance = 1e-6)
  expect_identical(unname(group_stats(x[, 1], g, na.rm = TRUE)$counts), as.vector(tapply(!is.na(x[, 1]), f, sum)))
  expect_true(all(is.na(group_stats(x, g)$means)))  # without na.rm NA propagates
})

test_that("threads change no bit", {
  needs_library()
  set.seed(16)
  x <- matrix(rnorm(300 * 50, 100), 300)
  g <- sample.int(7, 300, replace = TRUE)
  for (accurate in c(FALSE, TRUE)) {
    one <- group_stats(x, g, accurate = accurate)
    for (threads in c(2, 5)) expect_identical(group_stats(x, g, accurate = accurate, threads = threads), one)
  }
  # Any whole number of threads: the core refuses fewer than one and uses no
  # more than the machine offers.
  for (threads in c(1e6, 2^31, 1e300)) {
    expect_identical(group_stats(x, g, threads = threads), group_stats(x, g), label = threads)
  }
  expect_identical(group_stats(x, g, accurate = TRUE, threads = 1e6), group_stats(x, g, accurate = TRUE))
  for (threads in list(0, -3)) expect_error(group_stats(x, g, threads = threads), "threads must be at least 1, not")
  for (threads in list(2.5, NA, Inf, "2", c(1, 2))) {
    expect_error(group_stats(x, g, threads = threads), "threads must be one whole number")
  }
  # One variable over many items in many groups: its items split by ranges
  # of groups across the threads.
  y <- rnorm(3e6)
  h <- sample.int(1e5, 3e6, replace = TRUE)
  h[seq(1, 3e6, by = 777)] <- NA
  y[seq(5, 3e6, by = 1013)] <- NA
  for (threads in c(8, 1e6)) {
    expect_identical(group_stats(y, h, 1e5, na.rm = TRUE, threads = threads),
                     group_stats(y, h, 1e5, na.rm = TRUE), label = threads)
    expect_identical(labelled_sums(y, h, 1e5, na.rm = TRUE, threads = threads),
                     labelled_sums(y, h, 1e5, na.rm = TRUE), label = threads)
  }
})

test_that("accurate results agree with double arithmetic on the doubles given", {
  needs_library()
  set.seed(14)
  far <- 1e4 + rnorm(5000, sd = 1e-2)
  far[1] <- 1e4 + 0.2
  alone <- rnorm(20000, mean = 100)
  alone[2048] <- 130
  alone_g <- c(rep(2L, 2047), rep(1L, 17953))
  levels6 <- c(-1e4, -3e3, 0.5, 40, 2.5e3, 1e4)
  g6 <- sample.int(6, 30000, TRUE)
  tiny <- sample(rep(1:50000, each = 4))
  tiny_level <- runif(50000, -1e4, 1e4)
  cases <- list(
    "mean 1e4, spread 1e-2" = list(matrix(1e4 + rnorm(40000, sd = 1e-2), 20000), sample.int(3, 20000, TRUE)),
    "spread below single precision at the mean" = list(1e4 + rnorm(30000, sd = 1e-5), sample.int(2, 30000, TRUE)),
    "first item far out" = list(far, rep(1L, 5000)),
    "first item far out, alone in its block" = list(alone, alone_g),
    "long groups, labels sorted" = list(rnorm(4e5, mean = 10), rep(1:2, each = 2e5)),
    "long group, mean 1e4" = list(1e4 + rnorm(4e5, sd = 1e-2), rep(1L, 4e5)),
    "groups far apart" = list(c(rnorm(3000, 1e4, 1e-2), rnorm(3000, -5, 1)), rep(2:1, each = 3000)),
    "six levels over +-1e4" = list(levels6[g6] + rnorm(30000, sd = 0.01), g6),
    "50,000 groups of 4, each at its own level" = list(tiny_level[tiny] + rnorm(2e5, sd = 0.01), tiny),
    "variables and items in several blocks" = list(matrix(rnorm(3000 * 40, 100), 3000), sample.int(50, 3000, TRUE)),
    "many groups" = list(rnorm(40000, 1e3), sample.int(12000, 40000, TRUE)))
  for (what in names(cases)) {
    x <- as.matrix(cases[[what]][[1]])
    g <- cases[[what]][[2]]
    k <- max(g)
    s <- group_stats(x, g, accurate = TRUE)
    f <- factor(g, levels = seq_len(k))
    ref_mean <- matrix(apply(x, 2, function(v) tapply(v, f, mean)), k)
    ref_var <- matrix(apply(x, 2, function(v) tapply(v, f, var)), k)
    counts <- tabulate(g, k)
    two <- counts >= 2
    expect_identical(unname(s$counts), counts, label = what)
    expect_lte(max(abs(s$means - ref_mean)[two, ] / sqrt(ref_var[two, ])), 1e-6, label = what)
    expect_lte(max(abs(s$variances[two, ] / ref_var[two, ] - 1)), 1e-5, label = what)
    expect_true(all(is.na(s$variances[!two, ])), label = what)
  }
})

test_that("accurate results of values that are not finite are those of double arithmetic", {
  needs_library()
  x <- c(1, Inf, 2, 3, -Inf, Inf, NaN, 4, 5, 6, 7)
  g <- c(1, 1, 2, 3, 3, 3, 4, 4, 5, 5, 5)
  for (many in c(FALSE, TRUE)) {  # every group in one block, or in two far apart
    xx <- if (many) c(x, rnorm(5000), x) else x
    gg <- if (many) c(g, rep(5, 5000), g) else g
    s <- group_stats(xx, gg, accurate = TRUE)
    expect_identical(unname(s$means[1:4]), as.vector(tapply(xx, gg, mean))[1:4])
    expect_identical(unname(is.na(s$variances[1:4])), as.vector(is.na(tapply(xx, gg, var)))[1:4])
  }
})

test_that("bad arguments are refused with a message naming them", {
  x <- matrix(1, 4, 2)
  f <- factor(c("a", "b", "a", "b"))
  cases <- list(
    list(quote(group_stats(x, c(0, 1, 1, 2))), "g\\[1\\] = 0 is not a group number \\(1\\.\\..*1-based"),
    list(quote(group_stats(x, c(1, 2, 3, 1), 2)), "g\\[3\\] = 3 is outside 1\\.\\.ngroups = 2"),
    list(quote(group_stats(x, c(1, 2, NA, 1))), "g\\[3\\] is missing: pass na.rm = TRUE"),
    list(quote(group_stats(x, c(1, 1.5, 1, 1))), "g\\[2\\] = 1.5 is not a whole number"),
    list(quote(group_stats(c(1, 2, 3, 4), c(1L, 2L, 1L, 2000000000L))),
         "g\\[4\\] = 2000000000 would make 2000000000 groups for 4 items: the results would need 40.0 GB"),
    list(quote(group_stats(x, c(1, 2, 1, 2e7))), "g\\[4\\] = 20000000 would make 20000000 groups .* Pass ngroups = 20000000"),
    list(quote(group_stats(x, c(1, 1, 1, 3e9))), "g\\[4\\] = 3000000000 is not a group number"),
    list(quote(group_stats(x, c(1, 2, 1))), "g has 3 labels for 4 items"),
    list(quote(group_stats(x, c("a", "b", "a", "b"))), "g must hold integer labels or be a factor"),
    list(quote(group_stats(x, f, ngroups = 3)), "ngroups = 3 conflicts with the 2 levels"),
    # 2-D labels, even with one label per item
    list(quote(group_stats(matrix(1, 6, 2), matrix(c(1, 2, 1, 2, 1, 2), 3, 2))),
         "g must be a vector of labels, one per item, not a 3 x 2 matrix"),
    list(quote(group_stats(x, matrix(c(1, 2, 1, 2), 4, 1))), "g must be a vector of labels, one per item, not a 4 x 1 matrix"),
    list(quote(group_stats(matrix(1, 2, 2), array(1:2, c(1, 2, 1)))), "not a 1 x 2 x 1 array"),
    list(quote(group_stats(matrix("a", 2, 2), c(1, 2))), "x must be a numeric"),
    list(quote(group_stats(array(1, c(2, 2, 2)), c(1, 2))), "x must be a numeric"),
    list(quote(group_stats(data.frame(a = 1:2, b = c("u", "v")), 1:2)), "every column of a data frame"),
    list(quote(group_stats(x, c(1, 1, 1, 1), -1)), "ngroups must be one whole number"),
    list(quote(group_stats(x, c(1, 1, 1, 1), 2.5)), "ngroups must be one whole number"),
    list(quote(group_stats(x, c(1, 1, 1, 1), na.rm = NA)), "na.rm must be TRUE or FALSE"),
    list(quote(group_stats(x, c(1, 1, 1, 1), accurate = "yes")), "accurate must be TRUE or FALSE"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], label = deparse(cs[[1]]))
})

test_that("Matrix's sparse and dense matrices give the results of as.matrix(x)", {
  needs_library()
  skip_if_not_installed("Matrix")
  set.seed(41)
  m <- 2000
  n <- 30
  i <- sample.int(m, 4000, replace = TRUE)
  j <- sample.int(n, 4000, replace = TRUE)
  v <- rnorm(4000, mean = 5)
  v[c(3, 77)] <- c(NA, NaN)
  triplets <- Matrix::sparseMatrix(i = i, j = j, x = v, dims = c(m, n), repr = "T")  # duplicates kept
  dense <- as.matrix(triplets)
  colnames(triplets) <- colnames(dense) <- paste0("gene", seq_len(n))
  g <- factor(sample(c("a", "b", "c", "d"), m, replace = TRUE))
  forms <- list(C = methods::as(triplets, "CsparseMatrix"), R = methods::as(triplets, "RsparseMatrix"),
                T = triplets, dense = Matrix::Matrix(dense, sparse = FALSE))
  for (what in names(forms)) {
    for (na.rm in c(FALSE, TRUE)) {
      expect_identical(group_stats(forms[[what]], g, na.rm = na.rm, threads = 2),
                       group_stats(dense, g, na.rm = na.rm), label = paste(what, na.rm))
    }
    a <- group_stats(forms[[what]], g, accurate = TRUE, na.rm = TRUE)
    want <- group_stats(dense, g, accurate = TRUE, na.rm = TRUE)
    expect_identical(a$counts, want$counts)
    expect_equal(a$means, want$means, tolerance = 1e-13, label = what)
    expect_equal(a$variances, want$variances, tolerance = 1e-12, label = what)
  }
})

test_that("a Matrix object that fails its validity check is refused before it is read", {
  needs_library()
  skip_if_not_installed("Matrix")
  x <- Matrix::sparseMatrix(i = c(1, 3, 2, 3), j = c(1, 1, 2, 2), x = c(1, 2, 3, 4), dims = c(3, 2))
  g <- c(1, 2, 1)
  by_column <- x
  by_column@i[1:2] <- by_column@i[2:1]           # row indices falling within a column
  by_row <- methods::as(x, "RsparseMatrix")
  by_row@j[3:4] <- by_row@j[4:3]                 # column indices falling within a row
  triplets <- methods::as(x, "TsparseMatrix")
  triplets@i[1] <- 7L                            # past the rows
  column <- x[, 1, drop = FALSE]
  column@i <- rev(column@i)
  vector <- methods::as(x[, 1], "sparseVector")
  vector@i <- rev(vector@i)
  cases <- list(
    list(quote(group_stats(by_column, g)), "malformed sparse matrix of 3 x 2 .* rise within each row or column"),
    list(quote(group_stats(by_column, g, accurate = TRUE)), "malformed sparse matrix of 3 x 2"),
    list(quote(group_stats(by_row, g)), "malformed sparse matrix of 3 x 2 .* rise within each row or column"),
    list(quote(group_stats(triplets, g)), "malformed sparse matrix \\(invalid class .dgTMatrix. object"),
    list(quote(labelled_sums(column, g)), "malformed sparse matrix of 3 x 1"),
    list(quote(labelled_sums(vector, g)), "malformed sparse vector \\(invalid class .dsparseVector. object"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], label = deparse(cs[[1]]))
  for (form in list(x, methods::as(x, "RsparseMatrix"), methods::as(x, "TsparseMatrix"))) {
    expect_identical(group_stats(form, g), group_stats(as.matrix(x), g))
  }
})

test_that("an NA value gives a NaN mean and variance, as the help says", {
  needs_library()
  x <- cbind(a = c(1, NA, 3, 4, 5), b = c(1, 2, 3, 4, 5))
  g <- c(1, 1, 2, 2, 2)
  s <- group_stats(x, g)
  # single precision holds NA and NaN as one value: NaN
  expect_true(is.nan(s$means[["1", "a"]]) && is.nan(s$variances[["1", "a"]]))
  expect_identical(unname(s$means[, "b"]), c(1.5, 4))
  expect_true(is.nan(labelled_sums(x[, "a"], g)[["1"]]))
  a <- group_stats(x, g, accurate = TRUE)
  expect_true(is.na(a$means[["1", "a"]]) && is.na(a$variances[["1", "a"]]))
  help <- tools::Rd_db("tavrik", lib.loc = dirname(find.package("tavrik")))
  text <- function(rd) {
    out <- utils::capture.output(tools::Rd2txt(rd, out = stdout(),
                                               options = list(underline_titles = FALSE, code_quote = FALSE)))
    gsub("\\s+", " ", paste(out, collapse = " "))
  }
  expect_match(text(help[["group_stats.Rd"]]), "an NA value makes its group's mean and variance NaN", fixed = TRUE)
  expect_match(text(help[["labelled_sums.Rd"]]), "an NA value makes its label's total NaN", fixed = TRUE)
})

test_that("results the machine cannot hold are refused, and R goes on", {
  needs_library()
  skip_on_os(c("windows", "mac"))
  # A child R under a 3 GB address space: R cannot allocate the 40 GB of
  # results the core asks for, and the core's message follows.
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(sprintf("library(tavrik, lib.loc = %s)", deparse(dirname(find.package("tavrik")))),
               "for (call in list(quote(group_stats(c(1, 2), c(1, 2), ngroups = 2e9)),",
               "                  quote(labelled_sums(c(1, 2), c(1, 2), nlabels = 2e9))))",
               "  cat(tryCatch(eval(call), error = conditionMessage), '\\n')",
               "cat(group_stats(c(1, 2, 3), c(1, 1, 2))$means, '\\n')"), script)
  out <- system2("sh", c("-c", shQuote(paste("ulimit -v 3000000 &&", shQuote(file.path(R.home("bin"), "Rscript")),
                                             "--vanilla", shQuote(script)))), stdout = TRUE, stderr = TRUE)
  expect_identical(out, c(
    "the results for 2000000000 groups x 1 variables would need 40.0 GB, more than this machine can give ",
    "the results for 2000000000 groups x 1 variables would need 16.0 GB, more than this machine can give ",
    "1.5 3 "))
})
