test_that("the library is looked for in TAVRIK_LIBRARY, the recorded place, then the system's folders", {
  names <- tavrik:::.tavrik_file_names()
  recorded_dir <- tempfile("recorded")
  system_dir <- tempfile("system")
  dir.create(recorded_dir)
  dir.create(system_dir)
  on.exit(unlink(c(recorded_dir, system_dir), recursive = TRUE))
  in_recorded <- file.path(recorded_dir, names[length(names)])  # a runtime-only name too
  in_system <- file.path(system_dir, names[1])
  file.create(in_recorded, in_system)
  find <- function(recorded, dirs) with_env(c(TAVRIK_LIBRARY = ""), tavrik:::.tavrik_find(recorded, dirs))
  expect_identical(find(recorded_dir, system_dir), in_recorded)
  expect_identical(find(in_system, recorded_dir), in_system)             # a recorded file
  expect_identical(find(file.path(recorded_dir, "gone"), c(tempdir(), system_dir)), in_system)
  expect_identical(with_env(c(TAVRIK_LIBRARY = "/some/libtavrik.so"),
                            tavrik:::.tavrik_find(recorded_dir, system_dir)), "/some/libtavrik.so")
  expect_error(find(character(0), tempfile()), "cannot find the tavrik library")
})

test_that("the system's folders are LD_LIBRARY_PATH's and ld.so.conf's", {
  skip_on_os(c("windows", "mac"))
  expect_identical(with_env(c(LD_LIBRARY_PATH = "/first:/second"), tavrik:::.tavrik_system_dirs()[1:2]),
                   c("/first", "/second"))
  conf <- tempfile("ld")
  dir.create(file.path(conf, "d"), recursive = TRUE)
  on.exit(unlink(conf, recursive = TRUE))
  writeLines(c("# comment", "/opt/a/lib  # trailing", "include d/*.conf", ""), file.path(conf, "ld.so.conf"))
  writeLines("/opt/b/lib", file.path(conf, "d", "b.conf"))
  expect_identical(tavrik:::.tavrik_ld_so_conf(file.path(conf, "ld.so.conf")), c("/opt/a/lib", "/opt/b/lib"))
})

test_that("tavrik_load reports what it cannot load, and keeps what it has", {
  expect_error(tavrik_load(file.path(tempdir(), "no-such-library.so")), "cannot load the tavrik library")
  expect_error(tavrik_load(c("a", "b")), "path must be one file name")
  needs_library()
  loaded <- tavrik_library()
  expect_true(file.exists(loaded))
  expect_identical(tavrik_load(loaded), loaded)
  expect_identical(tavrik_library(), loaded)
  expect_identical(unname(group_stats(c(1, 2, 3, 4), c(1, 2, 1, 2))$variances), c(2, 2))
})

test_that("C code built for another interface of the host core is refused", {
  expect_identical(tavrik:::.tavrik_check_interface(), 4L)
  expect_error(tavrik:::.tavrik_check_interface(5L),
               "R code is written for the host core's interface 4, but its C code was built with interface 5")
})

test_that("without the library a call's arguments are still checked, then it says why", {
  state <- tavrik:::.tavrik
  saved <- mget(c("symbols", "path", "failure"), envir = state, ifnotfound = list(NULL))
  on.exit(for (v in names(saved)) assign(v, saved[[v]], envir = state))
  assign("symbols", NULL, envir = state)
  with_env(c(TAVRIK_LIBRARY = file.path(tempdir(), "no-such-library.so")), {
    expect_error(group_stats(c(1, 2), c(1, NA)), "g\\[2\\] is missing")
    expect_error(labelled_sums(c(1, 2), c(1, 0)), "g\\[2\\] = 0 is not a group number")
    for (accurate in c(FALSE, TRUE)) {
      expect_error(group_stats(c(1, 2), c(1, 2), accurate = accurate), "cannot load the tavrik library")
      expect_error(labelled_sums(c(1, 2), c(1, 2), accurate = accurate), "cannot load the tavrik library")
    }
  })
})
