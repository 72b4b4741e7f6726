# Group statistics and labelled sums. R checks its objects (types, a
# factor's levels, Matrix's validity) and shapes the results; the host core
# in C reads and checks the labels, words their errors, and computes: the
# library itself checks nothing.

.tavrik_int_max <- .Machine$integer.max

.tavrik_flag <- function(v, what) {
  if (!(isTRUE(v) || isFALSE(v))) stop(what, " must be TRUE or FALSE", call. = FALSE)
  v
}

.tavrik_whole <- function(v) length(v) == 1 && is.numeric(v) && is.finite(v) && v == round(v)

# Any whole number: the core takes at least 1 and uses no more threads than
# the machine and the work offer.
.tavrik_threads <- function(threads) {
  if (!.tavrik_whole(threads)) stop("threads must be one whole number", call. = FALSE)
  as.double(threads)
}

# A Matrix object as Matrix's own validity check finds it, before anything
# converts or reads it. A dgCMatrix or dgRMatrix goes to the core as it is:
# the core checks its slots itself (their indices rising within each column
# or row, as the class promises) in the pass it makes over them anyway.
.tavrik_valid <- function(x, what = "matrix") {
  if (methods::is(x, "dgCMatrix") || methods::is(x, "dgRMatrix")) return(x)
  fault <- tryCatch({
    methods::validObject(x)
    NULL
  }, error = conditionMessage)
  if (!is.null(fault)) stop("x is a malformed sparse ", what, " (", fault, ")", call. = FALSE)
  x
}

# A Matrix matrix for the C code: dgCMatrix (by column) and dgRMatrix (by
# row) as they are, other sparse kinds converted to dgCMatrix, a dense one
# as an R matrix of its values.
.tavrik_matrix <- function(x) {
  .tavrik_valid(x)
  if (length(dim(x)) != 2) stop("x must be a 2-D matrix", call. = FALSE)
  if (methods::is(x, "denseMatrix")) {
    x <- methods::as(methods::as(methods::as(x, "dMatrix"), "generalMatrix"), "unpackedMatrix")
    return(matrix(x@x, nrow(x), ncol(x), dimnames = dimnames(x)))
  }
  if (methods::is(x, "dgRMatrix") || methods::is(x, "dgCMatrix")) return(x)
  methods::as(methods::as(methods::as(x, "dMatrix"), "generalMatrix"), "CsparseMatrix")
}

# One variable of the Matrix package, a sparseVector or a Matrix of one
# column, for the C code: a dsparseVector, a dgCMatrix, or a dense vector.
.tavrik_sparse_vector <- function(x) {
  if (methods::is(x, "sparseVector")) {
    .tavrik_valid(x, "vector")
    return(methods::as(x, "dsparseVector"))
  }
  if (length(dim(x)) != 2 || ncol(x) != 1) {
    stop("x must be one variable: a Matrix of one column, not ", nrow(x), " x ", ncol(x),
         call. = FALSE)
  }
  one <- .tavrik_matrix(x)
  if (is.matrix(one)) return(as.vector(one))
  methods::as(one, "CsparseMatrix")
}

# x as items by variables: its items, variables and their names.
.tavrik_items <- function(x) {
  if (methods::is(x, "Matrix") || .tavrik_is_delayed(x))
    return(list(m = nrow(x), n = ncol(x), names = colnames(x), vector = FALSE))
  numeric_vector <- function(v) (is.numeric(v) || is.logical(v)) && is.null(dim(v))
  if (is.data.frame(x)) {
    if (!all(vapply(x, numeric_vector, NA))) {
      stop("x: every column of a data frame must be a numeric vector", call. = FALSE)
    }
    return(list(m = .row_names_info(x, 2L), n = length(x), names = names(x), vector = FALSE))
  }
  if (!(is.numeric(x) || is.logical(x)) || length(dim(x)) > 2) {
    stop("x must be a numeric vector, matrix or data frame", call. = FALSE)
  }
  if (is.null(dim(x)) || length(dim(x)) == 1) return(list(m = length(x), n = 1L, names = NULL, vector = TRUE))
  list(m = nrow(x), n = ncol(x), names = colnames(x), vector = FALSE)
}

# The labels g as the core takes them (integers, doubles, or a factor's
# codes), the number of groups asked for (NULL: the largest label) and the
# groups' names when g is a factor.
.tavrik_labels <- function(g, k, kname) {
  if (!is.null(k) && (!.tavrik_whole(k) || k < 0)) {
    stop(kname, " must be one whole number in 0..", .tavrik_int_max, call. = FALSE)
  }
  if (length(dim(g)) > 1) {
    stop("g must be a vector of labels, one per item, not a ", paste(dim(g), collapse = " x "),
         if (is.matrix(g)) " matrix" else " array", call. = FALSE)
  }
  if (is.factor(g)) {
    levels <- levels(g)
    if (!is.null(k) && k != length(levels)) {
      stop(kname, " = ", k, " conflicts with the ", length(levels), " levels of the factor g",
           call. = FALSE)
    }
    return(list(g = g, k = length(levels), levels = levels))
  }
  if (!is.numeric(g)) stop("g must hold integer labels or be a factor, not ", class(g)[1], call. = FALSE)
  list(g = g, k = k, levels = NULL)
}

# The groups' names: a factor's levels, or "1".."k".
.tavrik_group_names <- function(l, k) if (is.null(l$levels)) as.character(seq_len(k)) else l$levels

# The library's routines for the C code, NULL where it is not loaded, and
# then why: the call and its labels are checked first, then that is the
# error.
.tavrik_routines <- function() {
  if (is.null(.tavrik$symbols)) .tavrik_try_load()
  list(.tavrik$symbols$GroupMH, .tavrik$symbols$nullsum, .tavrik$failure)
}

# A DelayedArray matrix (HDF5Array's HDF5Matrix or TENxMatrix, any
# DelayedMatrix): read a block of items at a time, never whole.
.tavrik_is_delayed <- function(x) isS4(x) && methods::is(x, "DelayedMatrix")

# The blocks of a DelayedMatrix on DelayedArray's own grid (blocks of
# getAutoBlockSize()): blocks of items, or with by_variable of variables
# (for medians, which need each variable whole). Items are its columns with
# by_rows (genes x cells), else its rows. A sparse matrix's blocks stay
# sparse, compressed along the blocks: dgCMatrix for blocks of columns,
# dgRMatrix for blocks of rows.
.tavrik_blocks <- function(x, by_rows, by_variable) {
  columns <- by_rows != by_variable
  grid <- if (columns) DelayedArray::colAutoGrid(x) else DelayedArray::rowAutoGrid(x)
  sparse <- DelayedArray::is_sparse(x)
  reader <- function(i) {
    b <- DelayedArray::read_block(x, grid[[i]], as.sparse = sparse)
    if (!sparse) {
      if (!is.numeric(b) && !is.logical(b)) storage.mode(b) <- "double"
      return(b)
    }
    b <- methods::as(b, "dgCMatrix")
    if (columns) b else methods::as(b, "RsparseMatrix")
  }
  list(reader = reader, blocks = length(grid),
       shape = as.double(c(if (by_rows) rev(dim(x)) else dim(x), by_variable)))
}

# Statistics (group_summary's bits, 0 for group_stats) of a DelayedMatrix,
# as the C code's other entries give them.
.tavrik_call_blocks <- function(x, by_rows, g, k, statistics, threshold, na.rm, accurate,
                                threads) {
  b <- .tavrik_blocks(x, by_rows, bitwAnd(as.integer(statistics), .tavrik_statistics[["median"]]) != 0)
  .Call(C_group_blocks, .tavrik_routines(), b$reader, b$blocks, b$shape, by_rows, g, k,
        statistics, threshold, na.rm, accurate, threads)
}

# The core's group statistics of x (items x variables; with by_rows
# variables x items) and the groups' names.
.tavrik_group_stats <- function(x, m, by_rows, g, ngroups, na.rm, accurate, threads) {
  l <- .tavrik_labels(g, ngroups, "ngroups")
  r <- if (.tavrik_is_delayed(x)) {
    .tavrik_call_blocks(x, by_rows, l$g, l$k, 0L, 0, na.rm, accurate, threads)
  } else {
    .Call(C_group_stats, .tavrik_routines(), x, m, by_rows, l$g, l$k, na.rm, accurate, threads)
  }
  k <- r[[4]]
  list(counts = r[[1]], means = r[[2]], variances = r[[3]], k = k,
       groups = .tavrik_group_names(l, k))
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
  if (methods::is(x, "Matrix")) x <- .tavrik_matrix(x)
  items <- .tavrik_items(x)
  r <- .tavrik_group_stats(x, items$m, FALSE, g, ngroups, na.rm, accurate, threads)
  shape <- function(v) {
    if (items$vector) return(stats::setNames(v, r$groups))
    matrix(v, nrow = r$k, ncol = items$n, dimnames = list(r$groups, items$names))
  }
  counts <- if (na.rm) shape(r$counts) else stats::setNames(r$counts, r$groups)
  list(counts = counts, means = shape(r$means), variances = shape(r$variances))
}

# A genes x cells assay: cells are the items, genes the variables; read as
# it lies (a dgCMatrix by cell is by item), results genes x groups.
# An assay as the C code reads it: a dgCMatrix (other Matrix kinds
# converted), a numeric matrix, or a DelayedMatrix read in blocks.
.tavrik_assay <- function(features) {
  if (.tavrik_is_delayed(features)) return(features)
  if (methods::is(features, "Matrix")) {
    .tavrik_valid(features)
    if (!methods::is(features, "dgCMatrix")) {
      features <- methods::as(methods::as(methods::as(features, "dMatrix"), "generalMatrix"),
                              "CsparseMatrix")
    }
    return(features)
  }
  if (!is.matrix(features)) features <- as.matrix(features)
  if (!is.numeric(features) && !is.logical(features)) storage.mode(features) <- "double"
  features
}

.tavrik_by_genes <- function(features, g, gene_names, ngroups, na.rm, accurate, threads) {
  features <- .tavrik_assay(features)
  genes <- nrow(features)
  r <- .tavrik_group_stats(features, ncol(features), TRUE, g, ngroups, na.rm, accurate, threads)
  names <- list(gene_names, r$groups)
  genes_by_groups <- function(v) t(matrix(v, nrow = r$k, ncol = genes, dimnames = rev(names)))
  counts <- if (na.rm) genes_by_groups(r$counts) else stats::setNames(r$counts, r$groups)
  list(counts = counts, means = genes_by_groups(r$means), variances = genes_by_groups(r$variances))
}

labelled_sums <- function(x, g, nlabels = NULL, na.rm = FALSE, accurate = FALSE, threads = 1) {
  .tavrik_flag(na.rm, "na.rm")
  .tavrik_flag(accurate, "accurate")
  threads <- .tavrik_threads(threads)
  if (methods::is(x, "sparseVector") || methods::is(x, "Matrix")) x <- .tavrik_sparse_vector(x)
  if (!methods::is(x, "sparseVector") && !methods::is(x, "dgCMatrix") &&
      (!(is.numeric(x) || is.logical(x)) || !is.null(dim(x)))) {
    stop("x must be a numeric vector, a sparseVector or a one-column Matrix", call. = FALSE)
  }
  l <- .tavrik_labels(g, nlabels, "nlabels")
  r <- .Call(C_labelled_sums, .tavrik_routines(), x, l$g, l$k, na.rm, accurate, threads)
  stats::setNames(r[[1]], .tavrik_group_names(l, r[[2]]))
}
