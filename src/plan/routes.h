// The routes GroupMH can take, and which back ends have each: one list,
// from which the enum, the names, the count and the table of back ends
// come. docs/design.md gives each route's idea.
#pragma once

#include "cpu/cpu_features.h"

// Whether the portable back end has vectors: the compiler's generic ones
// (GCC and Clang), running the 4-lane back ends' routes. Elsewhere it runs
// the plain passes.
#if defined(__GNUC__) || defined(__clang__)
#define TAVRIK_PORTABLE_VECTORS 1
#else
#define TAVRIK_PORTABLE_VECTORS 0
#endif

namespace tavrik {

inline constexpr bool kPortableVectors = TAVRIK_PORTABLE_VECTORS != 0;

// What a back end must have to run a route: nothing (every back end), any
// vectors (SSE2 and up, and portable on generic vectors), 8 lanes (AVX2
// and up) or AVX-512.
enum class Needs : int { nothing, vectors, lanes_8, avx512 };

// X(name, needs), in the enum's order.
#define TAVRIK_ROUTES(X)                                                                      \
  X(plain, nothing)              /* the three passes as written */                            \
  X(count_only, vectors)         /* N <= 0: the counting pass alone */                        \
  X(one_group, vectors)          /* K = 1: both chains in scalar registers */                 \
  X(select_4, vectors)           /* lanes are groups: 4, 8 or 16 of them */                   \
  X(select_8, lanes_8)                                                                        \
  X(select_16, avx512)                                                                        \
  X(split_two, avx512)           /* K = 2: items split into one buffer per group */           \
  X(fused, vectors)              /* the plain per-variable loop, counting in the first pass */ \
  X(fused_one_variable, nothing) /* fused for one variable, in plain C++, no table */         \
  X(pairs, vectors)              /* a group's sum and square side by side in scratch */       \
  X(registers_4, vectors)        /* lanes are variables, every group's sums in registers */   \
  X(registers_8, vectors)        /* ... 8 lanes (two halves of 4 on SSE2) */                  \
  X(registers_8_runs, vectors)   /* ... only the current group's: labels in long runs */      \
  X(tile_4, vectors)             /* lanes are variables, items sorted by group in scratch */  \
  X(tile_8, lanes_8)                                                                          \
  X(direct_4, vectors)           /* lanes are variables, items onto sums in scratch */        \
  X(direct_8, lanes_8)                                                                        \
  X(slots, vectors)              /* 4 or 2 variables' sums of a group on one slot */          \
  X(scatter, vectors)            /* the plain per-variable loop on checked labels */

enum class Route : int {
#define TAVRIK_ROUTE_ENUMERATOR(name, needs) name,
  TAVRIK_ROUTES(TAVRIK_ROUTE_ENUMERATOR)
#undef TAVRIK_ROUTE_ENUMERATOR
};

#define TAVRIK_ROUTE_ONE(name, needs) +1
inline constexpr int kRouteCount = 0 TAVRIK_ROUTES(TAVRIK_ROUTE_ONE);
#undef TAVRIK_ROUTE_ONE

inline constexpr const char *kRouteNames[kRouteCount] = {
#define TAVRIK_ROUTE_NAME(name, needs) #name,
    TAVRIK_ROUTES(TAVRIK_ROUTE_NAME)
#undef TAVRIK_ROUTE_NAME
};

inline constexpr Needs kRouteNeeds[kRouteCount] = {
#define TAVRIK_ROUTE_NEEDS(name, needs) Needs::needs,
    TAVRIK_ROUTES(TAVRIK_ROUTE_NEEDS)
#undef TAVRIK_ROUTE_NEEDS
};

constexpr const char *route_name(Route route) { return kRouteNames[static_cast<int>(route)]; }

// Whether the back end of isa has route's code: the one table the plan,
// the tests, the fuzzer and the benchmark use.
constexpr bool back_end_has(Isa isa, Route route) {
  switch (kRouteNeeds[static_cast<int>(route)]) {
    case Needs::nothing: return true;
    case Needs::vectors: return isa != Isa::portable || kPortableVectors;
    case Needs::lanes_8: return isa == Isa::avx2 || isa == Isa::avx512;
    case Needs::avx512: return isa == Isa::avx512;
  }
  return false;
}

// What an instruction set's vectors can hold, fixed by the instruction set
// (the measured preferences are in tuning.h).
struct Lanes {
  int groups;     // lanes are groups: the widest vector of them (4, 8 or 16)
  int variables;  // lanes are variables: the widest block of them (4 or 8)
  bool compress;  // items split by group in one instruction (AVX-512)
};

constexpr Lanes lanes_of(Isa isa) {
  switch (isa) {
    case Isa::portable:
    case Isa::sse2: return {4, 4, false};
    case Isa::avx2: return {8, 8, false};
    // No route puts 16 variables in the lanes: tiles of 16 measured up to
    // 1.3x slower than 8 on Zen 5.
    case Isa::avx512: return {16, 8, true};
  }
  return {4, 4, false};
}

}  // namespace tavrik
