/*
 * Asks the processor, through CPUID and XGETBV, which back end it can run and which core family it
 * belongs to, and keeps both answers in one cached int. detect_features joins the results of
 * detect and detect_core; the header's inline readers call it while the cache still holds -1. Off
 * x86-64 both detectors return constants.
 */
#include "cpu/cpu_features.h"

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

Core detect_core() {
  const CpuidRegs v = cpuid(0, 0);
  // The vendor string, in EBX, EDX, ECX.
  char vendor[13];
  const unsigned parts[3] = {v.b, v.d, v.c};
  // Each register holds four characters, lowest byte first: i = 5 takes bits 8 to 15 of parts[1],
  // the second byte of EDX.
  for (int i = 0; i < 12; ++i) vendor[i] = static_cast<char>(parts[i / 4] >> (8 * (i % 4)));
  vendor[12] = '\0';
  const unsigned a = cpuid(1, 0).a;
  const unsigned base_family = (a >> 8) & 0xfu, base_model = (a >> 4) & 0xfu;
  // The extended family counts only when the base is 0xF: base 0xF plus extended 0xA gives 0x19.
  // The model joins rather than adds: extended 6 and base 0xA give 0x6a.
  const unsigned family = base_family == 0xfu ? base_family + ((a >> 20) & 0xffu) : base_family;
  const unsigned model = base_family == 0xfu || base_family == 0x6u
                             ? (((a >> 16) & 0xfu) << 4) | base_model
                             : base_model;
  return core_of(vendor, family, model);
}

Isa detect() {
  const unsigned max_leaf = cpuid(0, 0).a;
  const CpuidRegs l1 = cpuid(1, 0);
  const bool osxsave = (l1.c >> 27) & 1u;
  // Must come before the two reads below: XGETBV faults unless the OS has set OSXSAVE, and leaf 7
  // means nothing above the CPU's highest leaf.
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
  // Widest first, so a CPU with AVX-512 whose OS saves only XMM and YMM state still gets AVX2.
  if (os_zmm && avx2 && avx512f && avx512dq && avx512bw && avx512vl) return Isa::avx512;
  if (os_ymm && avx2) return Isa::avx2;
  return Isa::sse2;
}
#else
Core detect_core() { return Core::unknown; }
Isa detect() { return Isa::portable; }
#endif

}  // namespace

const char *core_name(Core core) {
  switch (core) {
    case Core::unknown: return "unknown";
    case Core::zen3: return "zen3";
    case Core::zen4: return "zen4";
    case Core::zen5: return "zen5";
    case Core::ice_lake: return "ice_lake";
  }
  return "unknown";
}

Core core_of(const char *vendor, unsigned family, unsigned model) {
  const auto is = [vendor](const char *name) {
    for (int i = 0;; ++i) {
      // Testing for a mismatch first stops the loop at the shorter string's terminator, so neither
      // string is read past its end.
      if (vendor[i] != name[i]) return false;
      if (name[i] == '\0') return true;
    }
  };
  // Models in the gaps fall through to unknown: family 0x19 model 0x61 is zen4, but 0x80 matches
  // no range.
  if (is("AuthenticAMD")) {
    if (family == 0x19) {
      if (model <= 0x0f || (model >= 0x20 && model <= 0x5f)) return Core::zen3;
      if ((model >= 0x10 && model <= 0x1f) || (model >= 0x60 && model <= 0x7f) ||
          (model >= 0xa0 && model <= 0xaf))
        return Core::zen4;
    }
    if (family == 0x1a && model <= 0x4f) return Core::zen5;
  } else if (is("GenuineIntel")) {
    if (family == 6 && (model == 0x6a || model == 0x6c)) return Core::ice_lake;
  }
  return Core::unknown;
}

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

std::atomic<int> cached_features{-1};

int detect_features() {
  // For example avx2 (2) on zen4 (2) packs to 2 | 2 << 8 = 514. The value is never negative, so it
  // can't be mistaken for the undetected -1.
  const int f = static_cast<int>(detect()) | (static_cast<int>(detect_core()) << kCoreShift);
  cached_features.store(f, std::memory_order_relaxed);
  return f;
}

}  // namespace detail

bool isa_supported(Isa isa) {
  // Relies on the Isa values rising with capability: where the best is avx2, portable and sse2
  // pass too.
  return static_cast<int>(isa) <= static_cast<int>(best_isa());
}

}  // namespace tavrik
