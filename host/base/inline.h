// A loop body written once and inlined into callers compiled for different
// instruction sets, each compiling it with its own.
#pragma once

#if defined(__GNUC__)
#define TAVRIK_ALWAYS_INLINE __attribute__((always_inline)) inline
#elif defined(_MSC_VER)
#define TAVRIK_ALWAYS_INLINE __forceinline
#else
#define TAVRIK_ALWAYS_INLINE inline
#endif
