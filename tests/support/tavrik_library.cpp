/*
 * Opens the shared library by file name, looks up its two routines and hands out their addresses
 * through one process-wide object. The platform branches supply the same small set of helpers, so
 * the loading code is common to both. Failure to load or a missing routine ends the process.
 */
#include "tavrik_library.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
const char *tavrik_library_name() { return "tavrik.dll"; }
namespace {
void *open_library(const char *name) { return reinterpret_cast<void *>(LoadLibraryA(name)); }
void *find_symbol(void *lib, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(lib), name));
}
const char *load_error() { return "LoadLibrary failed"; }
}  // namespace
#else
#include <dlfcn.h>
const char *tavrik_library_name() { return "libtavrik.so"; }
namespace {
// RTLD_NOW resolves undefined functions here, so a missing dependency fails at load instead of at
// a first call.
void *open_library(const char *name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }
void *find_symbol(void *lib, const char *name) { return dlsym(lib, name); }
const char *load_error() { return dlerror(); }
}  // namespace
#endif

namespace {
TavrikLibrary load() {
  void *lib = open_library(tavrik_library_name());
  if (!lib) {
    std::fprintf(stderr, "cannot load %s by name: %s\n", tavrik_library_name(), load_error());
    std::abort();
  }
  // The handle is never closed, which keeps these pointers valid until exit.
  TavrikLibrary l{reinterpret_cast<GroupMHFn *>(find_symbol(lib, "GroupMH")),
                  reinterpret_cast<NullsumFn *>(find_symbol(lib, "nullsum"))};
  if (!l.group_mh || !l.nullsum) {
    std::fprintf(stderr, "%s does not export GroupMH and nullsum\n", tavrik_library_name());
    std::abort();
  }
  return l;
}
}  // namespace

const TavrikLibrary &tavrik_library() {
  // Initialised on the first call only; concurrent first callers wait for it.
  static const TavrikLibrary lib = load();
  return lib;
}
