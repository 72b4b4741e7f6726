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

// True where nullsum should keep the sums of a block's few labels (1 to 8)
// in vector lanes rather than add them through memory: a property of the
// core, not of the instruction set; detected and cached with best_isa.
bool few_labels_in_lanes();

}  // namespace tavrik
