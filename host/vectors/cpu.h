// Which vector instructions the host core's loops may use: one gate for
// compiling them (x86-64 with GCC or Clang, not the portable build) and one
// detection, at first use, of what the CPU and its operating system allow.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(TAVRIK_HOST_PORTABLE)
#include <immintrin.h>
#define TAVRIK_HOST_X86_VECTORS 1
#endif

namespace tavrik_host {

#if defined(TAVRIK_HOST_X86_VECTORS)
struct CpuVectors {
  bool avx2;
  bool avx512;  // F and VL
};

// GCC's and Clang's runtime checks read CPUID and whether the OS saves the
// wider registers (XGETBV).
inline const CpuVectors &cpu_vectors() {
  static const CpuVectors v = {
      __builtin_cpu_supports("avx2") != 0,
      __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0};
  return v;
}

inline bool has_avx2() { return cpu_vectors().avx2; }
inline bool has_avx512() { return cpu_vectors().avx512; }
#endif

}  // namespace tavrik_host
