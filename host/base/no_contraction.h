// Included first by every source of the host core. Its arithmetic must round
// every operation by itself: a multiply-add fused into one rounding changes
// the accurate mode's bits. The packages build these sources with their
// host's own flags (R's, say, which may allow contraction, as GCC does by
// default on aarch64), so the rule is stated in the sources themselves.
#pragma once

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#elif defined(_MSC_VER)
#pragma fp_contract(off)
#endif
