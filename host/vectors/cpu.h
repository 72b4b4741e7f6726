// Which vector instructions the host core's loops may use: one gate for
// compiling them (x86-64 with GCC or Clang, not the portable build) and one
// detection, at first use, of what the CPU and its operating system allow,
// and of its core family.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(TAVRIK_HOST_PORTABLE)
#include <cpuid.h>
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

// The core families the host core was measured on (plan/tuning.h), by
// CPUID's vendor, family and model; every other CPU is unknown.
enum class CoreFamily : int { unknown = 0, zen5 = 1 };

#if defined(TAVRIK_HOST_X86_VECTORS)
inline CoreFamily core_family() {
  static const CoreFamily family = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return CoreFamily::unknown;
    const bool amd = b == 0x68747541u && d == 0x69746e65u && c == 0x444d4163u;  // "AuthenticAMD"
    if (!amd || !__get_cpuid(1, &a, &b, &c, &d)) return CoreFamily::unknown;
    const unsigned base_family = (a >> 8) & 0xfu, base_model = (a >> 4) & 0xfu;
    const unsigned fam = base_family == 0xfu ? base_family + ((a >> 20) & 0xffu) : base_family;
    const unsigned model = base_family == 0xfu ? (((a >> 16) & 0xfu) << 4) | base_model : base_model;
    return fam == 0x1a && model <= 0x4f ? CoreFamily::zen5 : CoreFamily::unknown;
  }();
  return family;
}
#else
inline CoreFamily core_family() { return CoreFamily::unknown; }
#endif

}  // namespace tavrik_host
