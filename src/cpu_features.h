// Which instruction sets this CPU (and its OS) can run: detected on first
// use, cached without locks, nothing done at load time.
#pragma once

#include <atomic>

namespace tavrik {

// Back ends, from the plain C++ one (any platform) to the widest x86-64 one.
enum class Isa : int { portable = 0, sse2 = 1, avx2 = 2, avx512 = 3 };
constexpr int kIsaCount = 4;

const char *isa_name(Isa isa);

// True when the running CPU and OS support every instruction the back end
// uses and the back end was built into this library.
bool isa_supported(Isa isa);

// Whose cores these are: where the fastest way depends on the core and not
// on the instruction set alone.
enum class Vendor : int { other = 0, amd = 1, intel = 2 };

namespace detail {
// What detection found: the Isa in the low byte, the Vendor in the next;
// -1 until detected. Any thread may detect, all reach the same value.
constexpr int kIsaBits = 0xff;
constexpr int kVendorShift = 8;
extern std::atomic<int> cached_features;
int detect_features();

// Inline: every exported call reads these, and small calls must stay cheap.
inline int features() {
  const int f = cached_features.load(std::memory_order_relaxed);
  return f >= 0 ? f : detect_features();
}

// The two halves of a detected features value.
inline Isa isa_of(int features) { return static_cast<Isa>(features & kIsaBits); }
inline Vendor vendor_of(int features) { return static_cast<Vendor>(features >> kVendorShift); }
}  // namespace detail

// The widest supported back end; the first call detects, later calls read a
// cached value.
inline Isa best_isa() { return detail::isa_of(detail::features()); }

// Detected and cached with best_isa.
inline Vendor cpu_vendor() { return detail::vendor_of(detail::features()); }

}  // namespace tavrik
