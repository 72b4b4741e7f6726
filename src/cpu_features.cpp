#include "cpu_features.h"

#include <atomic>

#if defined(__x86_64__) || defined(_M_X64)
#define TAVRIK_X86_64 1
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

namespace tavrik {
namespace {

#if TAVRIK_X86_64
struct CpuidRegs {
  unsigned a, b, c, d;
};

CpuidRegs cpuid(unsigned leaf, unsigned subleaf) {
  CpuidRegs r{0, 0, 0, 0};
#if defined(_MSC_VER) && !defined(__clang__)
  int v[4];
  __cpuidex(v, static_cast<int>(leaf), static_cast<int>(subleaf));
  r = {static_cast<unsigned>(v[0]), static_cast<unsigned>(v[1]), static_cast<unsigned>(v[2]),
       static_cast<unsigned>(v[3])};
#else
  __cpuid_count(leaf, subleaf, r.a, r.b, r.c, r.d);
#endif
  return r;
}

// XCR0: which register states the OS saves on a context switch.
unsigned long long xgetbv0() {
#if defined(_MSC_VER) && !defined(__clang__)
  return _xgetbv(0);
#else
  unsigned lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<unsigned long long>(hi) << 32) | lo;
#endif
}

Vendor detect_vendor() {
  const CpuidRegs v = cpuid(0, 0);
  // The vendor string, in EBX, EDX, ECX.
  if (v.b == 0x68747541u && v.d == 0x69746e65u && v.c == 0x444d4163u) return Vendor::amd;
  if (v.b == 0x756e6547u && v.d == 0x49656e69u && v.c == 0x6c65746eu) return Vendor::intel;
  return Vendor::other;
}

Isa detect() {
  const unsigned max_leaf = cpuid(0, 0).a;
  const CpuidRegs l1 = cpuid(1, 0);
  const bool osxsave = (l1.c >> 27) & 1u;
  if (max_leaf < 7 || !osxsave) return Isa::sse2;
  const unsigned long long xcr0 = xgetbv0();
  // The OS must save XMM and YMM state before AVX2 may be used, and also
  // the opmask and upper ZMM state before AVX-512.
  const bool os_ymm = (xcr0 & 0x6u) == 0x6u;
  const bool os_zmm = (xcr0 & 0xe6u) == 0xe6u;
  const CpuidRegs l7 = cpuid(7, 0);
  const bool avx = (l1.c >> 28) & 1u;
  const bool avx2 = avx && ((l7.b >> 5) & 1u);
  const bool avx512f = (l7.b >> 16) & 1u;
  const bool avx512dq = (l7.b >> 17) & 1u;
  const bool avx512bw = (l7.b >> 30) & 1u;
  const bool avx512vl = (l7.b >> 31) & 1u;
  // The AVX-512 back end also uses CD (lane leading-zero counts, on every
  // AVX-512 CPU) and GFNI (bit-matrix transforms, Ice Lake and Zen 4 on):
  // without GFNI a CPU takes the AVX2 back end.
  const bool avx512cd = (l7.b >> 28) & 1u;
  const bool gfni = (l7.c >> 8) & 1u;
  if (os_zmm && avx2 && avx512f && avx512dq && avx512bw && avx512vl && avx512cd && gfni)
    return Isa::avx512;
  if (os_ymm && avx2) return Isa::avx2;
  return Isa::sse2;
}
#else
Vendor detect_vendor() { return Vendor::other; }
Isa detect() { return Isa::portable; }
#endif

}  // namespace

const char *isa_name(Isa isa) {
  switch (isa) {
    case Isa::portable: return "portable";
    case Isa::sse2: return "sse2";
    case Isa::avx2: return "avx2";
    case Isa::avx512: return "avx512";
  }
  return "unknown";
}

namespace detail {

// Constant-initialised, so it already reads -1 before any code of the library runs.
std::atomic<int> cached_features{-1};

int detect_features() {
  const int f = static_cast<int>(detect()) | (static_cast<int>(detect_vendor()) << kVendorShift);
  cached_features.store(f, std::memory_order_relaxed);
  return f;
}

}  // namespace detail

bool isa_supported(Isa isa) {
  // Relies on Isa being numbered from narrowest to widest, each level implying those below it.
  return static_cast<int>(isa) <= static_cast<int>(best_isa());
}

}  // namespace tavrik
