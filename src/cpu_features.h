// Which instruction sets this CPU (and its OS) can run: detected on first
// use, cached without locks, nothing done at load time.
#pragma once

namespace tavrik {

// Back ends, from the plain C++ one (any platform) to the widest x86-64 one.
enum class Isa : int { portable = 0, sse2 = 1, avx2 = 2, avx512 = 3 };
constexpr int kIsaCount = 4;

const char *isa_name(Isa isa);

// True when the running CPU and OS support every instruction the back end
// uses and the back end was built into this library.
bool isa_supported(Isa isa);

// The widest supported back end; the first call detects, later calls read a
// cached value.
Isa best_isa();

// Whose cores these are: where the fastest way depends on the core and not
// on the instruction set alone. Detected and cached with best_isa.
enum class Vendor : int { other = 0, amd = 1, intel = 2 };
Vendor cpu_vendor();

}  // namespace tavrik
