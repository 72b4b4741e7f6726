/* A host program: loads tavrik at run time by name, looks both routines up
 * by name, runs them on a small built-in sample and prints the results.
 * Usage: tavrik_demo [library-path]   (default: the platform's library name) */
#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#define TAVRIK_DEFAULT_NAME "tavrik.dll"
typedef HMODULE library_handle;
static library_handle open_library(const char *name) { return LoadLibraryA(name); }
static void *find_symbol(library_handle h, const char *name) {
  /* GetProcAddress gives a function pointer; hand its bits on like dlsym's. */
  FARPROC f = GetProcAddress(h, name);
  void *address;
  memcpy(&address, &f, sizeof address);
  return address;
}
static void close_library(library_handle h) { FreeLibrary(h); }
#else
#include <dlfcn.h>
#if defined(__APPLE__)
#define TAVRIK_DEFAULT_NAME "libtavrik.dylib"
#else
#define TAVRIK_DEFAULT_NAME "libtavrik.so"
#endif
typedef void *library_handle;
static library_handle open_library(const char *name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }
static void *find_symbol(library_handle h, const char *name) { return dlsym(h, name); }
static void close_library(library_handle h) { dlclose(h); }
#endif

typedef void group_mh_fn(const float *, const int *, const int *, const int *, const int *,
                         float *, float *, int *);
typedef void nullsum_fn(const float *, const int *, const int *, const void *, float *);

enum { K = 2, N = 3, M = 8 };

int main(int argc, char **argv) {
  const char *name = argc > 1 ? argv[1] : TAVRIK_DEFAULT_NAME;
  library_handle lib = open_library(name);
  if (!lib) {
    fprintf(stderr, "tavrik_demo: cannot load %s\n", name);
    return 1;
  }
  /* Object and function pointers share one representation on every platform
   * with a dynamic loader; copying the bits keeps ISO C content. */
  void *group_mh_address = find_symbol(lib, "GroupMH");
  void *nullsum_address = find_symbol(lib, "nullsum");
  group_mh_fn *group_mh = NULL;
  nullsum_fn *labelled_sums = NULL;
  memcpy(&group_mh, &group_mh_address, sizeof group_mh);
  memcpy(&labelled_sums, &nullsum_address, sizeof labelled_sums);
  if (!group_mh || !labelled_sums) {
    fprintf(stderr, "tavrik_demo: %s lacks GroupMH or nullsum\n", name);
    close_library(lib);
    return 1;
  }

  /* Eight plants in two plots; three measurements each, column by column. */
  static const char *const variables[N] = {"height", "width", "mass"};
  const int labels[M] = {1, 2, 1, 1, 2, 2, 1, 2};
  const float x[N * M] = {
      12.0f, 15.5f, 11.0f, 13.5f, 16.0f, 14.5f, 12.5f, 15.0f, /* height */
      4.0f,  5.0f,  4.5f,  3.5f,  5.5f,  6.0f,  4.0f,  5.0f,  /* width  */
      210.f, 260.f, 190.f, 230.f, 270.f, 250.f, 200.f, 255.f, /* mass   */
  };
  const int k = K, n = N, m = M;
  float means[N * K] = {0}, vars[N * K] = {0};
  int counts[K] = {0};
  group_mh(x, labels, &k, &n, &m, means, vars, counts);

  float totals[K] = {0};
  labelled_sums(x + 2 * M, labels, &m, NULL, totals);

  printf("tavrik demo: %d items, %d groups, %d variables (library %s)\n\n", M, K, N, name);
  printf("%-8s %-6s %6s %12s %12s %12s\n", "variable", "group", "count", "mean", "variance", "total");
  for (int j = 0; j < N; ++j) {
    for (int g = 0; g < K; ++g) {
      printf("%-8s %-6d %6d %12.4f %12.4f", variables[j], g + 1, counts[g], means[j * K + g],
             vars[j * K + g]);
      if (j == 2)
        printf(" %12.1f", totals[g]);
      printf("\n");
    }
  }
  printf("\n(total: nullsum of mass by group)\n");
  close_library(lib);
  return 0;
}
