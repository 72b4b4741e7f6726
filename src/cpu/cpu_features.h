// Which instruction sets this CPU (and its OS) can run, and which core
// family it is: detected on first use, cached without locks, nothing done
// at load time.
#pragma once

#include <atomic>

namespace tavrik {

// Back ends, from the plain C++ one (any platform) to the widest x86-64 one.
enum class Isa : int { portable = 0, sse2 = 1, avx2 = 2, avx512 = 3 };
constexpr int kIsaCount = static_cast<int>(Isa::avx512) + 1;  // the last one

const char *isa_name(Isa isa);

// True when the running CPU and OS support every instruction the back end
// uses and the back end was built into this library.
bool isa_supported(Isa isa);

// The core families whose speed the tuning table (tuning.h) was measured
// on, by CPUID vendor, family and model; every other CPU is unknown and
// gets the choices that were never slower than the plain loops anywhere.
enum class Core : int { unknown = 0, zen3 = 1, zen4 = 2, zen5 = 3, ice_lake = 4 };
constexpr int kCoreCount = static_cast<int>(Core::ice_lake) + 1;  // the last one

const char *core_name(Core core);

// The family of a CPU by its CPUID vendor string and display family and
// model (family = base + extended where the base is 0xF; model = extended
// << 4 | base).
Core core_of(const char *vendor, unsigned family, unsigned model);

namespace detail {
// What detection found: the Isa in the low byte, the Core in the next; -1
// until detected. Any thread may detect, all reach the same value.
constexpr int kIsaBits = 0xff;
constexpr int kCoreShift = 8;
extern std::atomic<int> cached_features;
int detect_features();

// Inline: every exported call reads these, and small calls must stay cheap.
inline int features() {
  const int f = cached_features.load(std::memory_order_relaxed);
  return f >= 0 ? f : detect_features();
}

// The two halves of a detected features value.
inline Isa isa_of(int features) { return static_cast<Isa>(features & kIsaBits); }
inline Core core_of(int features) { return static_cast<Core>(features >> kCoreShift); }
}  // namespace detail

// The widest supported back end; the first call detects, later calls read a
// cached value.
inline Isa best_isa() { return detail::isa_of(detail::features()); }

// This CPU's core family, detected and cached with best_isa.
inline Core cpu_core() { return detail::core_of(detail::features()); }

}  // namespace tavrik
