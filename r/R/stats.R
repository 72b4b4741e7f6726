# Group statistics and labelled sums. Shapes and types are checked here; the
# labels are read and checked, and everything else computed, by the host
# core in C: the library itself checks nothing.

.tavrik_int_max <- .Machine$integer.max

.tavrik_flag <- function(v, what) {
  if (!(isTRUE(v) || isFALSE(v))) stop(what, " must be TRUE or FALSE", call. = FALSE)
  v
}

.tavrik_threads <- function(threads) {
  if (length(threads) != 1 || !is.numeric(threads) || is.na(threads) || threads != round(threads) ||
      threads < 1 || threads > 1024) {
    stop("threads must be one whole number in 1..1024", call. = FALSE)
  }
  as.integer(threads)
}

# x as m items by n variables for the C code: a numeric matrix or vector as
# it is, a data frame as its list of columns (no copy).
# Matrix's sparse matrices by their stored entries: dgCMatrix by column
# (variable), dgRMatrix by row (item); other sparse kinds are converted to
# dgCMatrix; a dense dgeMatrix is its column-major values.
.tavrik_matrix <- function(x) {
  if (!methods::is(x, "Matrix")) return(NULL)
  if (length(dim(x)) != 2) stop("x must be a 2-D matrix", call. = FALSE)
  if (methods::is(x, "denseMatrix")) {
    x <- methods::as(methods::as(methods::as(x, "dMatrix"), "generalMatrix"), "unpackedMatrix")
    return(list(dense = matrix(x@x, nrow(x), ncol(x), dimnames = dimnames(x))))
  }
  if (!methods::is(x, "dgRMatrix")) {
    x <- methods::as(methods::as(methods::as(x, "dMatrix"), "generalMatrix"), "CsparseMatrix")
  }
  list(sparse = x, by_items = methods::is(x, "dgRMatrix"), m = nrow(x), n = ncol(x),
       names = colnames(x))
}

# One variable of the Matrix package: a sparseVector, or a matrix of one
# column; list(m, items (0-based), values) for sparse ones, list(dense) for
# dense ones, NULL for anything else.
.tavrik_sparse_vector <- function(x) {
  if (methods::is(x, "sparseVector")) {
    x <- methods::as(x, "dsparseVector")
    if (x@length > .tavrik_int_max) stop("x has more than ", .tavrik_int_max, " items", call. = FALSE)
    return(list(m = as.integer(x@length), items = as.integer(x@i - 1), values = x@x))
  }
  if (!methods::is(x, "Matrix")) return(NULL)
  if (length(dim(x)) != 2 || ncol(x) != 1) {
    stop("x must be one variable: a Matrix of one column, not ", nrow(x), " x ", ncol(x),
         call. = FALSE)
  }
  one <- .tavrik_matrix(x)
  if (!is.null(one$dense)) return(list(dense = as.vector(one$dense)))
  x <- methods::as(one$sparse, "CsparseMatrix")
  list(m = nrow(x), items = x@i, values = x@x)
}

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

.tavrik_size <- function(bytes) {
  for (u in list(c("GB", 1e9), c("MB", 1e6), c("kB", 1e3))) {
    if (bytes >= as.numeric(u[2])) return(sprintf("%.1f %s", bytes / as.numeric(u[2]), u[1]))
  }
  sprintf("%.0f bytes", bytes)
}

# Labels for m items, read by the host core: the library's labels (0 for an
# item left out), the number of groups k and their names. A factor is passed
# as it is (its codes are an integer vector).
.tavrik_labels <- function(g, m, k, kname, na.rm, bytes_per_group, threads = 1L) {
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
  } else if (!is.numeric(g)) {
    stop("g must hold integer labels or be a factor, not ", class(g)[1], call. = FALSE)
  }
  if (length(g) != m) stop("g has ", length(g), " labels for ", m, " items", call. = FALSE)
  if (!is.factor(g) && !is.integer(g) && !is.double(g)) g <- as.double(g)
  upper <- if (is.null(k)) .tavrik_int_max else k
  r <- .Call(C_read_labels, g, upper, na.rm, threads)
  status <- r[[1]]
  if (status != 0L) {
    where <- sprintf("g[%.0f]", r[[2]])
    v <- r[[3]]
    if (status == 3L) {
      stop(where, " is NA (na.rm = TRUE drops the items whose label is NA)", call. = FALSE)
    }
    if (status == 4L) {
      stop(sprintf("%s = %s is not a whole number: labels are group numbers", where,
                   format(v, digits = 15)), call. = FALSE)
    }
    hint <- if (v == 0 && !is.factor(g)) " (labels are 1-based: add 1 to 0-based labels)" else ""
    stop(sprintf("%s = %s is outside 1..%s%s", where, format(v, digits = 15),
                 if (is.null(k)) upper else paste0(kname, "=", k), hint), call. = FALSE)
  }
  if (is.null(k)) {
    k <- r[[4]]
    if (.Call(C_stray_groups, k, m, bytes_per_group)) {
      stop(sprintf(paste("g[%.0f] = %.0f would make %.0f groups for %.0f items: the results would",
                         "need %s. Pass %s = %.0f if that many groups are meant"),
                   .Call(C_find_label, g, k), k, k, m, .tavrik_size(k * bytes_per_group), kname, k),
           call. = FALSE)
    }
  }
  if (is.null(groups)) groups <- as.character(seq_len(k))
  list(codes = r[[6]], k = as.integer(k), groups = groups)
}

# A SummarizedExperiment (SingleCellExperiment) or Seurat object: its assay
# (genes x cells), the labels (a colData or meta.data column's name, or
# labels; a Seurat object's identities by default), and the groups' name.
.tavrik_experiment <- function(x, g, assay) {
  if (methods::is(x, "SummarizedExperiment")) {
    # The gene names are taken from x, not set on the assay (which would copy it).
    features <- SummarizedExperiment::assay(x, if (is.null(assay)) 1L else assay,
                                            withDimnames = FALSE)
    gene_names <- rownames(x)
    columns <- SummarizedExperiment::colData(x)
  } else if (methods::is(x, "Seurat")) {
    slot <- if (is.null(assay)) "data" else assay
    features <- SeuratObject::GetAssayData(x, slot = slot)
    gene_names <- rownames(features)
    columns <- x@meta.data
    if (missing(g) || is.null(g)) g <- SeuratObject::Idents(x)
  } else {
    return(NULL)
  }
  if (is.character(g) && length(g) == 1) {
    if (!g %in% names(columns)) {
      stop("g = \"", g, "\" is not a column of the object's cell data (",
           paste(names(columns), collapse = ", "), ")", call. = FALSE)
    }
    g <- columns[[g]]
  }
  if (is.character(g)) g <- factor(g)
  list(features = features, g = g, gene_names = gene_names)
}

group_stats <- function(x, g, ngroups = NULL, na.rm = FALSE, accurate = FALSE, threads = 1,
                        assay = NULL) {
  .tavrik_flag(na.rm, "na.rm")
  .tavrik_flag(accurate, "accurate")
  threads <- .tavrik_threads(threads)
  experiment <- .tavrik_experiment(x, if (missing(g)) NULL else g, assay)
  if (!is.null(experiment)) {
    return(.tavrik_by_genes(experiment$features, experiment$g, experiment$gene_names, ngroups,
                            na.rm, accurate, threads))
  }
  if (!is.null(assay)) stop("assay is for a SummarizedExperiment or Seurat object", call. = FALSE)
  sparse <- .tavrik_matrix(x)
  if (!is.null(sparse$dense)) {
    x <- sparse$dense
    sparse <- NULL
  }
  items <- if (is.null(sparse)) .tavrik_items(x) else
    list(m = sparse$m, n = sparse$n, names = sparse$names, vector = FALSE)
  per_group <- 4 * (if (na.rm) items$n else 1) + 16 * items$n
  l <- .tavrik_labels(g, items$m, ngroups, "ngroups", na.rm, per_group, threads)
  r <- if (is.null(sparse)) {
    .Call(C_group_stats, .tavrik_routine("GroupMH"), items$x, items$m, items$n, l$codes, l$k,
          na.rm, accurate, threads, FALSE)
  } else {
    s <- sparse$sparse
    .Call(C_group_stats_sparse, .tavrik_routine("GroupMH"), sparse$by_items, items$m, items$n,
          s@p, if (sparse$by_items) s@j else s@i, s@x, l$codes, l$k, na.rm, accurate, threads)
  }
  shape <- function(v) {
    if (items$vector) return(stats::setNames(v, l$groups))
    matrix(v, nrow = l$k, ncol = items$n, dimnames = list(l$groups, items$names))
  }
  counts <- if (na.rm) shape(r[[1]]) else stats::setNames(r[[1]], l$groups)
  list(counts = counts, means = shape(r[[2]]), variances = shape(r[[3]]))
}

# A genes x cells assay: cells are the items, genes the variables; read as
# it lies (a dgCMatrix by cell is by item), results genes x groups.
.tavrik_by_genes <- function(features, g, gene_names, ngroups, na.rm, accurate, threads) {
  if (!methods::is(features, "Matrix") && !is.matrix(features)) features <- as.matrix(features)
  if (methods::is(features, "Matrix") && !methods::is(features, "dgCMatrix")) {
    features <- methods::as(methods::as(methods::as(features, "dMatrix"), "generalMatrix"),
                            "CsparseMatrix")
  }
  genes <- nrow(features)
  cells <- ncol(features)
  per_group <- 4 * (if (na.rm) genes else 1) + 16 * genes
  l <- .tavrik_labels(g, cells, ngroups, "ngroups", na.rm, per_group, threads)
  r <- if (methods::is(features, "dgCMatrix")) {
    .Call(C_group_stats_sparse, .tavrik_routine("GroupMH"), TRUE, cells, genes, features@p,
          features@i, features@x, l$codes, l$k, na.rm, accurate, threads)
  } else {
    if (!is.double(features) && !is.integer(features)) storage.mode(features) <- "double"
    .Call(C_group_stats, .tavrik_routine("GroupMH"), features, cells, genes, l$codes, l$k, na.rm,
          accurate, threads, TRUE)
  }
  names <- list(gene_names, l$groups)
  genes_by_groups <- function(v) t(matrix(v, nrow = l$k, ncol = genes, dimnames = rev(names)))
  counts <- if (na.rm) genes_by_groups(r[[1]]) else stats::setNames(r[[1]], l$groups)
  list(counts = counts, means = genes_by_groups(r[[2]]), variances = genes_by_groups(r[[3]]))
}

labelled_sums <- function(x, g, nlabels = NULL, na.rm = FALSE, accurate = FALSE, threads = 1) {
  .tavrik_flag(na.rm, "na.rm")
  .tavrik_flag(accurate, "accurate")
  threads <- .tavrik_threads(threads)
  sparse <- .tavrik_sparse_vector(x)
  if (!is.null(sparse$dense)) x <- sparse$dense
  if (!is.null(sparse$values)) {
    l <- .tavrik_labels(g, sparse$m, nlabels, "nlabels", na.rm, 8, threads)
    sums <- .Call(C_labelled_sums_sparse, .tavrik_routine("nullsum"), sparse$m, sparse$items,
                  sparse$values, l$codes, l$k, na.rm, accurate)
    return(stats::setNames(sums, l$groups))
  }
  if (!(is.numeric(x) || is.logical(x)) || !is.null(dim(x))) {
    stop("x must be a numeric vector, a sparseVector or a one-column Matrix", call. = FALSE)
  }
  if (length(x) > .tavrik_int_max) stop("x has more than ", .tavrik_int_max, " items", call. = FALSE)
  l <- .tavrik_labels(g, length(x), nlabels, "nlabels", na.rm, 8, threads)
  sums <- .Call(C_labelled_sums, .tavrik_routine("nullsum"), .tavrik_routine("GroupMH"), x,
                l$codes, l$k, na.rm, accurate, threads)
  stats::setNames(sums, l$groups)
}
