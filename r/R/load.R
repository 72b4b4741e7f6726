# Finding and loading the tavrik library. The package does not link against
# it: the routines' addresses are looked up after dyn.load and passed to the
# package's C code with every call.

.tavrik <- new.env(parent = emptyenv())

# The host core's C interface this R code is written for.
.tavrik_host_interface <- 4L

# Refuses a package whose C code was built with another interface (a tree
# of mixed versions).
.tavrik_check_interface <- function(built = .Call(C_host_interface)) {
  if (!identical(built, .tavrik_host_interface)) {
    stop("the tavrik package's R code is written for the host core's interface ",
         .tavrik_host_interface, ", but its C code was built with interface ", built,
         ": reinstall the package from one source tree", call. = FALSE)
  }
  invisible(built)
}

.tavrik_file_names <- function() {
  switch(Sys.info()[["sysname"]],
         Windows = "tavrik.dll",
         Darwin = c("libtavrik.dylib", "libtavrik.0.dylib"),
         c("libtavrik.so", "libtavrik.so.0"))
}

# The copy configure built into the package, in its lib/ folder.
.tavrik_bundled <- function() {
  d <- system.file("lib", package = "tavrik")
  d[nzchar(d)]
}

# What the installation recorded (configure): the library's file, or the
# folder pkg-config named for it.
.tavrik_recorded <- function() {
  f <- system.file("tavrik_library", package = "tavrik")
  if (!nzchar(f)) return(character(0))
  p <- readLines(f, warn = FALSE)
  p[nzchar(p)]
}

.tavrik_split_path <- function(var, sep = .Platform$path.sep) {
  p <- strsplit(Sys.getenv(var), sep, fixed = TRUE)[[1]]
  p[nzchar(p)]
}

# The folders of ld.so.conf and the files it includes.
.tavrik_ld_so_conf <- function(file = "/etc/ld.so.conf", depth = 0) {
  if (depth > 4 || !file.exists(file)) return(character(0))
  lines <- trimws(sub("#.*", "", readLines(file, warn = FALSE)))
  lines <- lines[nzchar(lines)]
  dirs <- character(0)
  for (line in lines) {
    if (startsWith(line, "include")) {
      pattern <- trimws(sub("^include", "", line))
      if (!startsWith(pattern, "/")) pattern <- file.path(dirname(file), pattern)
      for (f in Sys.glob(pattern)) dirs <- c(dirs, .tavrik_ld_so_conf(f, depth + 1))
    } else {
      dirs <- c(dirs, line)
    }
  }
  dirs
}

# Where the system's loader would look. dyn.load of a bare name looks only
# in the current folder, so the folders are searched here.
.tavrik_system_dirs <- function() {
  sys <- Sys.info()[["sysname"]]
  if (sys == "Windows") return(.tavrik_split_path("PATH"))
  if (sys == "Darwin") {
    return(c(.tavrik_split_path("DYLD_LIBRARY_PATH"), .tavrik_split_path("DYLD_FALLBACK_LIBRARY_PATH"),
             "/usr/local/lib", "/opt/homebrew/lib", "/usr/lib"))
  }
  unique(c(.tavrik_split_path("LD_LIBRARY_PATH"), .tavrik_ld_so_conf(),
           "/usr/local/lib64", "/usr/local/lib", "/lib64", "/usr/lib64", "/lib", "/usr/lib"))
}

# Candidate files in order: the package's own copy, the recorded file or
# folder, then the system's folders.
.tavrik_candidates <- function(recorded = c(.tavrik_bundled(), .tavrik_recorded()),
                               dirs = .tavrik_system_dirs()) {
  names <- .tavrik_file_names()
  in_dirs <- function(d) unlist(lapply(d, file.path, names), use.names = FALSE)
  c(recorded[utils::file_test("-f", recorded)], in_dirs(recorded[dir.exists(recorded)]), in_dirs(dirs))
}

# The library to load: TAVRIK_LIBRARY when set, else the first candidate
# that exists.
.tavrik_find <- function(recorded = c(.tavrik_bundled(), .tavrik_recorded()),
                         dirs = .tavrik_system_dirs()) {
  given <- Sys.getenv("TAVRIK_LIBRARY")
  if (nzchar(given)) return(given)
  candidates <- .tavrik_candidates(recorded, dirs)
  found <- candidates[file.exists(candidates)]
  if (length(found) == 0) {
    stop("cannot find the tavrik library (", paste(.tavrik_file_names(), collapse = " or "), ")",
         if (length(recorded)) paste0(" at ", paste(recorded, collapse = ", "), " or"),
         " on the system's search path.\nReinstall the package with CMake on the PATH, which ",
         "builds the library into it; or build it with `cmake --workflow --preset test` and set ",
         "TAVRIK_LIBRARY to build/default/bin/libtavrik.so, install it with `cmake --install`, ",
         "or call tavrik_load(path)", call. = FALSE)
  }
  found[[1]]
}

tavrik_load <- function(path = NULL) {
  if (is.null(path)) path <- .tavrik_find()
  if (!is.character(path) || length(path) != 1 || !nzchar(path)) {
    stop("path must be one file name", call. = FALSE)
  }
  path <- path.expand(path)
  if (!is.null(.tavrik$symbols) && file.exists(path) && identical(normalizePath(path), .tavrik$path)) {
    return(invisible(.tavrik$path))  # loaded already: dyn.load again would reload it
  }
  dll <- tryCatch(dyn.load(path), error = function(e) stop(
    "cannot load the tavrik library '", path, "': ", conditionMessage(e),
    "\nbuild it with `cmake --workflow --preset test` and pass its path ",
    "(build/default/bin/libtavrik.so), or install it with `cmake --install`", call. = FALSE))
  symbols <- tryCatch(list(GroupMH = getNativeSymbolInfo("GroupMH", dll)$address,
                           nullsum = getNativeSymbolInfo("nullsum", dll)$address),
                      error = function(e) stop("'", path, "' is not the tavrik library: ",
                                               conditionMessage(e), call. = FALSE))
  .tavrik$symbols <- symbols
  .tavrik$path <- normalizePath(path)
  .tavrik$failure <- NULL
  invisible(.tavrik$path)
}

tavrik_available <- function() {
  if (is.null(.tavrik$symbols)) .tavrik_try_load()
  !is.null(.tavrik$symbols)
}

tavrik_library <- function() .tavrik$path

.tavrik_try_load <- function() {
  tryCatch(tavrik_load(), error = function(e) .tavrik$failure <- conditionMessage(e))
}

.onLoad <- function(libname, pkgname) {
  .tavrik_check_interface()
  .tavrik_try_load()
}
