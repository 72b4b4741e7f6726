needs_library <- function() {
  if (tavrik_available()) return(invisible(TRUE))
  if (nzchar(Sys.getenv("TAVRIK_LIBRARY"))) {
    stop("TAVRIK_LIBRARY is set but the library does not load: ", tavrik:::.tavrik$failure)
  }
  skip("the tavrik library is not found (set TAVRIK_LIBRARY to test)")
}

# Doubles rounded to single precision (writeBin stores binary32).
r32 <- function(v) readBin(writeBin(as.double(v), raw(), size = 4), "double", size = 4, n = length(v))

# The library's arithmetic as its header documents it, in R: sums and sums
# of squares in single precision in item order, each square rounded first;
# mean = sum / count; variance f * (S - (m*m)*n) in double with
# f = 1/(n - 1), rounded once; NA where count < 2. Sums of two singles
# rounded from double are the singles' own sums.
single_group_stats <- function(x, g, k) {
  xs <- matrix(r32(x), nrow = NROW(x))
  s <- q <- matrix(0, k, ncol(xs))
  count <- integer(k)
  for (i in seq_len(nrow(xs))) {
    l <- g[i]
    if (is.na(l)) next
    v <- xs[i, ]
    s[l, ] <- r32(s[l, ] + v)
    q[l, ] <- r32(q[l, ] + r32(v * v))
    count[l] <- count[l] + 1L
  }
  means <- matrix(r32(s / count), k)
  variances <- matrix(r32((1 / (count - 1)) * (q - (means * means) * count)), k)
  variances[count < 2, ] <- NA
  list(counts = count, means = means, variances = variances)
}

single_labelled_sums <- function(x, g, k) {
  xs <- r32(x)
  s <- numeric(k)
  for (i in seq_along(xs)) if (!is.na(g[i])) s[g[i]] <- r32(s[g[i]] + xs[i])
  s
}

# code, evaluated with environment variables set as in vars, restored after.
with_env <- function(vars, code) {
  old <- Sys.getenv(names(vars), unset = NA, names = TRUE)
  on.exit(for (v in names(old)) {
    if (is.na(old[[v]])) Sys.unsetenv(v) else do.call(Sys.setenv, as.list(old[v]))
  })
  do.call(Sys.setenv, as.list(vars))
  code
}
