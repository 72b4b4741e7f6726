# tavrik from R: group sizes, means and variances, and labelled sums, in
# single precision, through .C. Every argument is checked here first: the
# library itself checks nothing.
#
#   source("r/tavrik.R")
#   tavrik_load("build/default/bin/libtavrik.so")   # or tavrik_load() to search
#   s <- tavrik_group_stats(x, g)   # x: items x variables (matrix, data frame
#                                   # or vector); g: labels 1..K or a factor
#   s$counts; s$means; s$variances  # groups x variables

.tavrik <- new.env()

tavrik_load <- function(path = NULL) {
  if (is.null(path)) {
    path <- switch(Sys.info()[["sysname"]],
                   Windows = "tavrik.dll", Darwin = "libtavrik.dylib", "libtavrik.so")
  }
  dll <- tryCatch(dyn.load(path), error = function(e) stop(
    "cannot load the tavrik library '", path, "': ", conditionMessage(e),
    "\nbuild it with `cmake --workflow --preset test` and pass its path ",
    "(build/default/bin/libtavrik.so), or install it with `cmake --install`", call. = FALSE))
  .tavrik$GroupMH <- getNativeSymbolInfo("GroupMH", dll)
  .tavrik$nullsum <- getNativeSymbolInfo("nullsum", dll)
  invisible(dll)
}

.tavrik_symbol <- function(name) {
  if (is.null(.tavrik[[name]])) tavrik_load()
  .tavrik[[name]]
}

.tavrik_int_max <- .Machine$integer.max

# Labels as integers 1..k, the number of groups k, and names for the groups.
.tavrik_labels <- function(g, m, k, kname) {
  groups <- NULL
  if (is.factor(g)) {
    groups <- levels(g)
    if (is.null(k)) k <- nlevels(g)
    g <- as.integer(g)
  } else if (!is.numeric(g)) {
    stop("g must hold integer labels or be a factor, not ", class(g)[1], call. = FALSE)
  }
  if (length(g) != m) {
    stop("g has ", length(g), " labels for ", m, " items", call. = FALSE)
  }
  if (!is.null(k)) {
    if (length(k) != 1 || !is.numeric(k) || is.na(k) || k != round(k) || k < 0 ||
        k > .tavrik_int_max) {
      stop(kname, " must be one whole number in 0..", .tavrik_int_max, call. = FALSE)
    }
  }
  upper <- if (is.null(k)) .tavrik_int_max else k
  bad <- is.na(g) | g != round(g) | g < 1 | g > upper
  if (any(bad)) {
    i <- which(bad)[1]
    hint <- if (!is.na(g[i]) && g[i] == 0) " (labels are 1-based: add 1 to 0-based labels)" else ""
    stop(sprintf("g[%d] = %s is outside 1..%s%s", i, format(g[i]),
                 if (is.null(k)) .tavrik_int_max else paste0(kname, "=", k), hint), call. = FALSE)
  }
  g <- as.integer(g)
  if (is.null(k)) k <- if (m > 0) max(g) else 0L
  if (length(groups) != k) groups <- as.character(seq_len(k))
  list(g = g, k = as.integer(k), groups = groups)
}

# counts: group sizes; means and variances: groups x variables matrices (or
# vectors when x is a vector). The variance has denominator count - 1 and is
# NA for a group of fewer than two items; an empty group has a NaN mean.
tavrik_group_stats <- function(x, g, ngroups = NULL) {
  vector_x <- is.null(dim(x))
  if (is.data.frame(x)) x <- as.matrix(x)
  if (vector_x) x <- matrix(x, ncol = 1)
  if (!(is.numeric(x) || is.logical(x)) || length(dim(x)) != 2) {
    stop("x must be a numeric vector, matrix or data frame", call. = FALSE)
  }
  m <- nrow(x); n <- ncol(x)
  if (m > .tavrik_int_max || as.numeric(m) * n > .tavrik_int_max) {
    stop("x has ", m, " x ", n, " values; .C takes at most ", .tavrik_int_max, call. = FALSE)
  }
  l <- .tavrik_labels(g, m, ngroups, "ngroups")
  k <- l$k
  if (max(n - 1, 0) * as.numeric(k) > .tavrik_int_max) {
    stop("(ncol(x) - 1) * ngroups exceeds ", .tavrik_int_max, call. = FALSE)
  }
  r <- .C(.tavrik_symbol("GroupMH"), as.single(x), l$g, k, as.integer(n), as.integer(m),
          means = as.single(numeric(n * k)), vars = as.single(numeric(n * k)),
          counts = integer(k), NAOK = TRUE)
  means <- matrix(as.numeric(r$means), nrow = k, dimnames = list(l$groups, colnames(x)))
  variances <- matrix(as.numeric(r$vars), nrow = k, dimnames = list(l$groups, colnames(x)))
  variances[r$counts < 2, ] <- NA  # the library leaves the sum of squares there
  counts <- stats::setNames(r$counts, l$groups)
  if (vector_x) {
    means <- means[, 1]; variances <- variances[, 1]
  }
  list(counts = counts, means = means, variances = variances)
}

# The per-label totals of one variable, in single precision and item order.
tavrik_labelled_sums <- function(values, g, nlabels = NULL) {
  if (!(is.numeric(values) || is.logical(values)) || !is.null(dim(values))) {
    stop("values must be a numeric vector", call. = FALSE)
  }
  m <- length(values)
  if (m > .tavrik_int_max) stop("values has ", m, " items; .C takes at most ",
                                .tavrik_int_max, call. = FALSE)
  l <- .tavrik_labels(g, m, nlabels, "nlabels")
  r <- .C(.tavrik_symbol("nullsum"), as.single(values), l$g, as.integer(m), 0L,  # the fourth is never read
          sums = as.single(numeric(l$k)), NAOK = TRUE)
  stats::setNames(as.numeric(r$sums), l$groups)
}
