\name{tavrik_load}
\alias{tavrik_load}
\alias{tavrik_available}
\alias{tavrik_library}
\title{Find and Load the tavrik Library}
\description{
  The package calls the tavrik shared library (\file{libtavrik.so},
  \file{libtavrik.dylib} or \file{tavrik.dll}), loaded at run time; it does
  not link against it. Installing the package builds the library into it
  when CMake is found (and neither \env{TAVRIK_LIBRARY} nor
  \env{TAVRIK_SKIP_BUILD} is set); otherwise it installs without it.
}
\usage{
tavrik_load(path = NULL)
tavrik_available()
tavrik_library()
}
\arguments{
  \item{path}{the library's file. By default it is searched for as
    \code{library(tavrik)} does.}
}
\details{
  \code{library(tavrik)} loads the library it finds first of
  \enumerate{
    \item the file named by the environment variable
      \env{TAVRIK_LIBRARY};
    \item the copy built into the package, in its \file{lib} folder;
    \item what was recorded when the package was installed:
      \env{TAVRIK_LIBRARY} at that time, or else the \code{libdir} that
      \command{pkg-config} gave for \code{tavrik};
    \item the system's search path: \env{LD_LIBRARY_PATH} and the folders
      of \file{/etc/ld.so.conf} (\env{DYLD_LIBRARY_PATH} on macOS,
      \env{PATH} on Windows), then the usual system folders.
  }
  Failing all of them the package still loads, and the first call of
  \code{\link{group_stats}} or \code{\link{labelled_sums}} says what was
  searched. \code{tavrik_load(path)} loads the library from \code{path}
  and uses it for every later call.
}
\value{
  \code{tavrik_load}: the normalized path of the loaded library,
  invisibly. \code{tavrik_available}: \code{TRUE} when the library is
  loaded (searching for it again if it is not). \code{tavrik_library}: the
  path of the loaded library, or \code{NULL}.
}
\examples{
tavrik_available()
tavrik_library()
# In a source tree: tavrik_load("build/default/bin/libtavrik.so")
if (tavrik_available()) {
  path <- tavrik_load(tavrik_library())   # the same file again: nothing changes
  identical(path, tavrik_library())
}
}
