# The CPU's vendor, family and model, as Linux reports them: the benchmarks
# print it before their ratios.
cpu <- tryCatch({
  info <- readLines("/proc/cpuinfo")
  field <- function(name) trimws(sub(".*:", "", grep(paste0("^", name, "\\s*:"), info, value = TRUE)[1]))
  sprintf("%s (%s, family %s model %s)", field("model name"), field("vendor_id"), field("cpu family"),
          field("model"))
}, error = function(e) "an unknown CPU", warning = function(w) "an unknown CPU")
cat("on", cpu, "\n")
