# Group summaries: several statistics per group of one or more keys, from
# one call of the host core; keys combined by the core.

.tavrik_statistics <- c(count = 1L, sum = 2L, mean = 4L, var = 8L, detected = 16L,
                        fraction = 32L, median = 64L)

# The keys: each a factor (its levels in order) and its name; by names
# columns of `columns`, or holds labels, one vector or a list of them.
.tavrik_keys <- function(by, columns, m) {
  if (is.character(by) && !is.null(columns) && length(by) != m) {
    unknown <- setdiff(by, names(columns))
    if (length(unknown)) {
      stop("by = \"", unknown[1], "\" is not a column of the object's cell data (",
           paste(names(columns), collapse = ", "), ")", call. = FALSE)
    }
    by <- stats::setNames(lapply(by, function(n) columns[[n]]), by)
  } else if (!is.list(by)) {
    by <- list(by)
  }
  if (is.data.frame(by)) by <- as.list(by)
  if (is.null(names(by))) names(by) <- paste0("key", seq_along(by))
  names(by)[names(by) == ""] <- paste0("key", which(names(by) == ""))
  lapply(seq_along(by), function(i) {
    key <- by[[i]]
    if (length(key) != m) stop("by[[", i, "]] has ", length(key), " labels for ", m, " items", call. = FALSE)
    f <- if (is.factor(key)) key else factor(key)
    list(name = names(by)[i], factor = f)
  })
}

group_summary <- function(x, by, statistics = c("count", "mean", "var"), assay = NULL,
                          threshold = 0, min_items = 0, accurate = FALSE, na.rm = FALSE,
                          threads = 1) {
  .tavrik_flag(na.rm, "na.rm")
  .tavrik_flag(accurate, "accurate")
  threads <- .tavrik_threads(threads)
  unknown <- setdiff(statistics, names(.tavrik_statistics))
  if (length(unknown) || !length(statistics)) {
    stop("statistics = \"", if (length(unknown)) unknown[1] else "", "\" is not a statistic group_summary gives: ",
         paste(names(.tavrik_statistics), collapse = ", "), call. = FALSE)
  }
  if (!is.numeric(threshold) || length(threshold) != 1 || is.na(threshold))
    stop("threshold must be one number", call. = FALSE)
  if (!.tavrik_whole(min_items) || min_items < 0) stop("min_items must be a whole number from 0", call. = FALSE)
  experiment <- methods::is(x, "SummarizedExperiment") || methods::is(x, "Seurat")
  if (experiment) {
    if (missing(by) && methods::is(x, "Seurat")) by <- list(ident = SeuratObject::Idents(x))
    e <- .tavrik_experiment(x, NULL, assay)
    features <- .tavrik_assay(e$features)
    columns <- if (methods::is(x, "Seurat")) x@meta.data else SummarizedExperiment::colData(x)
    gene_names <- e$gene_names
    data <- features
    m <- ncol(features)
    n <- nrow(features)
    by_rows <- TRUE
    variable_names <- gene_names
  } else {
    if (!is.null(assay)) stop("assay is for a SummarizedExperiment or Seurat object", call. = FALSE)
    if (methods::is(x, "Matrix")) x <- .tavrik_matrix(x)
    items <- .tavrik_items(x)
    data <- x
    m <- items$m
    n <- items$n
    by_rows <- FALSE
    variable_names <- items$names
    columns <- if (is.data.frame(x)) x else NULL
  }
  keys <- .tavrik_keys(by, columns, m)
  if (!experiment && is.data.frame(x) && is.character(by) && length(by) != m) {
    data <- x[setdiff(names(x), by)]
    n <- length(data)
    variable_names <- names(data)
  }
  codes <- lapply(keys, function(k) as.integer(k$factor))
  combined <- .Call(C_combine_keys, codes, vapply(keys, function(k) nlevels(k$factor), 1L),
                    vapply(keys, function(k) k$name, ""), na.rm)
  k <- ncol(combined[[2]])
  wanted <- sum(.tavrik_statistics[unique(statistics)])
  r <- if (.tavrik_is_delayed(data)) {
    .tavrik_call_blocks(data, by_rows, combined[[1]], k, wanted, as.double(threshold), na.rm,
                        accurate, threads)
  } else {
    .Call(C_group_summary, .tavrik_routines(), data, m, by_rows, combined[[1]], k, wanted,
          as.double(threshold), na.rm, accurate, threads)
  }
  items_per_group <- tabulate(combined[[1]], nbins = k)
  keep <- items_per_group >= min_items
  groups <- as.data.frame(stats::setNames(lapply(seq_along(keys), function(i) {
    factor(levels(keys[[i]]$factor)[combined[[2]][i, ] + 1L], levels = levels(keys[[i]]$factor))
  }), vapply(keys, function(k) k$name, "")))
  groups$count <- items_per_group
  groups <- groups[keep, , drop = FALSE]
  rownames(groups) <- NULL
  group_names <- do.call(paste, c(lapply(groups[seq_along(keys)], as.character), sep = "_"))
  slots <- c(count = 1, mean = 2, var = 3, sum = 4, detected = 5, fraction = 6, median = 7)
  # Each statistic variables x groups (an experiment) or groups x variables.
  shaped <- lapply(stats::setNames(unique(statistics), unique(statistics)), function(s) {
    v <- r[[slots[[s]]]]
    if (s == "count" && !na.rm) v <- rep(v, n)
    cells <- matrix(v, nrow = k, ncol = n)[keep, , drop = FALSE]
    dimnames(cells) <- list(group_names, variable_names)
    if (experiment) t(cells) else cells
  })
  if (experiment) {
    if (!requireNamespace("SummarizedExperiment", quietly = TRUE))
      stop("the summary of an experiment needs the SummarizedExperiment package", call. = FALSE)
    col_data <- S4Vectors::DataFrame(groups, row.names = group_names, check.names = FALSE)
    rows <- if (methods::is(x, "SummarizedExperiment")) SummarizedExperiment::rowData(x) else NULL
    out <- SummarizedExperiment::SummarizedExperiment(assays = shaped, colData = col_data)
    if (!is.null(rows)) SummarizedExperiment::rowData(out) <- rows
    return(out)
  }
  c(list(groups = groups), shaped)
}
