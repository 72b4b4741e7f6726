# Group statistics and labelled sums. Shapes, types and labels are checked
# here and again in C: the library itself checks nothing.

.tavrik_int_max <- .Machine$integer.max

.tavrik_flag <- function(v, what) {
  if (!(isTRUE(v) || isFALSE(v))) stop(what, " must be TRUE or FALSE", call. = FALSE)
  v
}

# x as m items by n variables for the C code: a numeric matrix or vector as
# it is, a data frame as its list of columns (no copy).
.tavrik_items <- function(x) {
  numeric_vector <- function(v) (is.numeric(v) || is.logical(v)) && is.null(dim(v))
  if (is.data.frame(x)) {
    if (!all(vapply(x, numeric_vector, NA))) {
      stop("x: every column of a data frame must be a numeric vector", call. = FALSE)
    }
    return(list(x = x, m = .row_names_info(x, 2L), n = length(x), names = names(x), vector = FALSE))
  }
  if (!(is.numeric(x) || is.logical(x)) || length(dim(x)) > 2) {
    stop("x must be a numeric vector, matrix or data frame", call. = FALSE)
  }
  if (is.null(dim(x)) || length(dim(x)) == 1) {
    if (length(x) > .tavrik_int_max) stop("x has more than ", .tavrik_int_max, " items", call. = FALSE)
    return(list(x = x, m = length(x), n = 1L, names = NULL, vector = TRUE))
  }
  list(x = x, m = nrow(x), n = ncol(x), names = colnames(x), vector = FALSE)
}

# Labels for m items: codes (integer or double, checked), the number of
# groups k and their names.
.tavrik_labels <- function(g, m, k, kname, na.rm) {
  if (!is.null(k) && (length(k) != 1 || !is.numeric(k) || is.na(k) || k != round(k) || k < 0 ||
                      k > .tavrik_int_max)) {
    stop(kname, " must be one whole number in 0..", .tavrik_int_max, call. = FALSE)
  }
  groups <- NULL
  if (is.factor(g)) {
    groups <- levels(g)
    if (!is.null(k) && k != length(groups)) {
      stop(kname, " = ", k, " conflicts with the ", length(groups), " levels of the factor g",
           call. = FALSE)
    }
    k <- length(groups)
    g <- as.integer(g)
  } else if (!is.numeric(g)) {
    stop("g must hold integer labels or be a factor, not ", class(g)[1], call. = FALSE)
  }
  if (length(g) != m) stop("g has ", length(g), " labels for ", m, " items", call. = FALSE)
  if (!is.integer(g)) g <- as.double(g)
  upper <- if (is.null(k)) .tavrik_int_max else k
  checked <- .Call(C_check_labels, g, upper, na.rm)
  bad <- checked[[1]]
  if (bad > 0) {
    v <- g[bad]
    where <- sprintf("g[%.0f]", bad)
    if (is.na(v)) {
      stop(where, " is NA (na.rm = TRUE drops the items whose label is NA)", call. = FALSE)
    }
    hint <- if (v == 0) " (labels are 1-based: add 1 to 0-based labels)" else ""
    stop(sprintf("%s = %s is outside 1..%s%s", where, format(v, digits = 15),
                 if (is.null(k)) upper else paste0(kname, "=", k), hint), call. = FALSE)
  }
  if (is.null(k)) k <- checked[[2]]
  if (is.null(groups)) groups <- as.character(seq_len(k))
  list(g = g, k = as.integer(k), groups = groups)
}

group_stats <- function(x, g, ngroups = NULL, na.rm = FALSE, accurate = FALSE) {
  .tavrik_flag(na.rm, "na.rm")
  .tavrik_flag(accurate, "accurate")
  items <- .tavrik_items(x)
  l <- .tavrik_labels(g, items$m, ngroups, "ngroups", na.rm)
  r <- .Call(if (accurate) C_group_stats_accurate else C_group_stats,
             .tavrik_routine("GroupMH"), items$x, items$m, items$n, l$g, l$k, na.rm)
  counts <- r[[1]]
  names(counts) <- l$groups
  shape <- function(v) {
    if (items$vector) return(stats::setNames(v, l$groups))
    matrix(v, nrow = l$k, ncol = items$n, dimnames = list(l$groups, items$names))
  }
  list(counts = counts, means = shape(r[[2]]), variances = shape(r[[3]]))
}

labelled_sums <- function(x, g, nlabels = NULL, na.rm = FALSE, accurate = FALSE) {
  .tavrik_flag(na.rm, "na.rm")
  .tavrik_flag(accurate, "accurate")
  if (!(is.numeric(x) || is.logical(x)) || !is.null(dim(x))) {
    stop("x must be a numeric vector", call. = FALSE)
  }
  if (length(x) > .tavrik_int_max) stop("x has more than ", .tavrik_int_max, " items", call. = FALSE)
  l <- .tavrik_labels(g, length(x), nlabels, "nlabels", na.rm)
  sums <- .Call(C_labelled_sums, .tavrik_routine("nullsum"), x, l$g, l$k, na.rm, accurate)
  stats::setNames(sums, l$groups)
}
