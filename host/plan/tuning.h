// What the host core was measured to prefer, by core family; every CPU not
// measured, future ones included, keeps the defaults, which were never
// slower than the paths they replace on any core measured.
#pragma once

namespace tavrik_host {

struct HostTuning {
  // Rows summed where they lie in 16 lanes (AVX-512) where a block is wide;
  // 8 lanes (AVX2) else.
  bool rows_wide_lanes;
};

constexpr HostTuning kDefaultHostTuning = {/*rows_wide_lanes=*/false};

// family: CoreFamily's value (cpu.h).
constexpr HostTuning host_tuning(int family) {
  HostTuning t = kDefaultHostTuning;
  if (family == 1) {
    // Zen 5: 16 lanes 0.85x-0.93x 8 lanes' time on rows of 512 variables a
    // block (commit 3dd8f04); a core with a narrower datapath splits them.
    t.rows_wide_lanes = true;
  }
  return t;
}

}  // namespace tavrik_host
