// libFuzzer target: the input bytes decide a call of GroupMH or nullsum
// (sizes, labels, values as raw float bits, starting contents, alignment);
// every back end this CPU supports runs it, and any result that differs
// from the plain reference loops, bit for bit, aborts. Run under
// AddressSanitizer, arrays are exactly as long as the call may touch, so a
// read or write past an end is reported too.
//
//   cmake --preset fuzz && cmake --build --preset fuzz
//   mkdir -p build/fuzz/corpus
//   build/fuzz/bin/tavrik_fuzz -max_total_time=60 build/fuzz/corpus fuzz/corpus
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "entry/for_tests.h"
#include "reference.h"

namespace {

// Reads the input front to back; past its end every read gives zeros.
class Bytes {
 public:
  Bytes(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Low byte first; the two reads are sequenced so every compiler agrees.
  std::uint16_t u16() {
    const int low = u8();
    return static_cast<std::uint16_t>(low | (u8() << 8));
  }
  std::uint32_t u32() {
    const std::uint32_t low = u16();
    return low | (static_cast<std::uint32_t>(u16()) << 16);
  }
  float f32() {
    const std::uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }

 private:
  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Per-item choices come from a generator seeded by the input, so that a
// short input still describes a long call.
class Mixer {
 public:
  explicit Mixer(std::uint32_t seed) : s_(seed | 1u) {}
  std::uint32_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 17;
    s_ ^= s_ << 5;
    return s_;
  }
  int below(int bound) { return static_cast<int>(next() % static_cast<std::uint32_t>(bound)); }

 private:
  std::uint32_t s_;
};

// Up to sixteen float patterns, each either raw bits from the input or one
// of a few telling values; values and starting sums are drawn from them, so
// a small palette (one or two entries: all -0.0, say) is easy to reach.
struct Palette {
  float f[16];
  int size;
  explicit Palette(Bytes &in) : size(1 + in.u8() % 16) {
    const float telling[] = {-0.0f, 0.0f, 1.0f, 1.0e8f, -1.0e8f, INFINITY, -INFINITY, NAN,
                             1.0e-45f, 3.0e38f, 0.1f, -2.5f};
    for (int i = 0; i < size; ++i) {
      const std::uint8_t b = in.u8();
      f[i] = b < 128 ? telling[b % 12] : in.f32();
    }
  }
  float pick(Mixer &mix) const { return f[mix.below(size)]; }
};

// Labels as stretches: each byte is a kind (top three bits) and a length
// (low five bits, 1..32). Kinds: a run of 1, of 2, of the largest label, of
// one random label; random 1s and 2s; random labels in range; labels out of
// range (below 1; above K too where the routine ignores them).
std::vector<int> make_labels(Bytes &in, Mixer &mix, int m, int largest, bool above_ok) {
  std::vector<int> labels;
  labels.reserve(static_cast<std::size_t>(m));
  while (static_cast<int>(labels.size()) < m) {
    const int b = in.u8();
    const int length = (b & 31) + 1;
    const int kind = b >> 5;
    const int one_label = 1 + mix.below(largest);
    for (int t = 0; t < length && static_cast<int>(labels.size()) < m; ++t) {
      int l = 1;
      switch (kind) {
        case 0: l = 1; break;
        case 1: l = largest >= 2 ? 2 : 1; break;
        case 2: l = largest; break;
        case 3: l = one_label; break;
        case 4: l = largest >= 2 ? 1 + mix.below(2) : 1; break;
        case 5: l = 1 + mix.below(largest); break;
        default: {
          const int bad[] = {0, -1, INT_MIN, -largest, largest + 1, INT_MAX};
          l = bad[mix.below(above_ok ? 6 : 4)];
          if (kind == 6 && mix.below(2)) l = 1 + mix.below(largest);
          break;
        }
      }
      labels.push_back(l);
    }
  }
  return labels;
}

bool same(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;  // payloads are not promised
  return std::memcmp(&a, &b, sizeof a) == 0;
}

template <typename T>
void expect_same(const char *routine, tavrik::Isa isa, const char *what, const std::vector<T> &got,
                 const std::vector<T> &want, std::size_t offset) {
  for (std::size_t i = 0; i < want.size(); ++i) {
    bool ok;
    if constexpr (std::is_same_v<T, float>) {
      ok = same(got[offset + i], want[i]);
    } else {
      ok = got[offset + i] == want[i];
    }
    if (!ok) {
      std::fprintf(stderr, "%s on %s: %s[%zu] differs from the reference\n", routine,
                   tavrik::isa_name(isa), what, i);
      std::abort();
    }
  }
}

// A copy of contents that starts `offset` elements into its vector, so the
// array may start off its natural alignment; its end is the vector's end.
template <typename T>
std::vector<T> placed(const std::vector<T> &contents, std::size_t offset) {
  std::vector<T> v(offset + contents.size());
  std::copy(contents.begin(), contents.end(), v.begin() + static_cast<std::ptrdiff_t>(offset));
  return v;
}

void fuzz_nullsum(Bytes &in, Mixer &mix, const Palette &palette, std::size_t offset) {
  const int slots = 1 + in.u8() % 64;
  int n = in.u16() % 1200;
  // One call in eight long enough for the plan to look at the labels
  // (from 1,024 items where the tuning looks).
  if (in.u8() % 8 == 0) n += 1000 + in.u16() % 4096;
  if (in.u8() % 16 == 0) n = -n;
  const int items = n > 0 ? n : 0;
  const std::vector<int> labels = make_labels(in, mix, items, slots, false);
  std::vector<float> values(static_cast<std::size_t>(items)), sums(static_cast<std::size_t>(slots));
  for (float &v : values) v = palette.pick(mix);
  for (float &s : sums) s = palette.pick(mix);

  std::vector<float> want = sums;
  reference_nullsum(values.data(), labels.data(), n, want.data());
  const std::vector<float> v = placed(values, offset);
  const std::vector<int> l = placed(labels, offset);
  // Every route on every back end, and the plan of every core family.
  const auto check = [&](const char *what, tavrik::Isa isa, const auto &run) {
    std::vector<float> got = placed(sums, offset);
    if (!run(v.data() + offset, l.data() + offset, got.data() + offset)) return;
    expect_same(what, isa, "sums", got, want, offset);
  };
  for (int i = 0; i < tavrik::kIsaCount; ++i) {
    const auto isa = static_cast<tavrik::Isa>(i);
    if (!tavrik::isa_supported(isa)) continue;
    for (int r = 0; r < tavrik::kNullsumRouteCount; ++r) {
      const auto route = static_cast<tavrik::NullsumRoute>(r);
      check(tavrik::nullsum_route_name(route), isa, [&](const float *vs, const int *ls, float *ss) {
        return tavrik::for_tests::nullsum_route(route, isa, vs, ls, &n, ss);
      });
    }
    for (int c = 0; c < tavrik::kCoreCount; ++c) {
      const auto core = static_cast<tavrik::Core>(c);
      check(tavrik::core_name(core), isa, [&](const float *vs, const int *ls, float *ss) {
        tavrik::for_tests::nullsum_for_core(core, isa, vs, ls, &n, ss);
        return true;
      });
    }
  }
}

void fuzz_group_mh(Bytes &in, Mixer &mix, const Palette &palette, std::size_t offset) {
  // Small sizes, K*N and N*M bounded, so that every input runs fast; zero
  // and negative sizes too.
  int k = in.u8() % 40 - 2;
  int n = in.u8() % 20 - 2;
  int m = in.u16() % 700 - 3;
  // One call in eight: about a thousand groups, four to eight variables and
  // about as many items as groups, where four variables go at a time. (Two
  // at a time take 32,768 groups or more: a call that large ran the target
  // 12x slower, so those are left to the tests.)
  if (in.u8() % 8 == 0) {
    k = 880 + k * 7;
    n = 4 + (n + 2) % 5;
    m = k - 8 + (m + 3) % 64;
  }
  const std::size_t groups = static_cast<std::size_t>(k > 0 ? k : 0);
  const std::size_t vars = static_cast<std::size_t>(n > 0 ? n : 0);
  const std::size_t items = static_cast<std::size_t>(m > 0 ? m : 0);
  const std::vector<int> labels =
      make_labels(in, mix, static_cast<int>(items), k > 0 ? k : 1, true);
  std::vector<float> x(vars * items), means(vars * groups), sq(vars * groups);
  std::vector<int> counts(groups);
  for (float &v : x) v = palette.pick(mix);
  for (float &v : means) v = palette.pick(mix);
  for (float &v : sq) v = palette.pick(mix);
  const bool near_wrap = in.u8() % 4 == 0;
  for (int &c : counts) c = near_wrap ? INT_MAX - mix.below(4) : mix.below(6);

  std::vector<float> want_means = means, want_vars = sq;
  std::vector<int> want_counts = counts;
  reference_group_mh(x.data(), labels.data(), k, n, m, want_means.data(), want_vars.data(),
                     want_counts.data());
  const std::vector<float> px = placed(x, offset);
  const std::vector<int> pl = placed(labels, offset);
  // Every route on every back end, and the plan of every core family.
  const auto check = [&](const char *what, tavrik::Isa isa, const auto &run) {
    std::vector<float> got_means = placed(means, offset), got_vars = placed(sq, offset);
    std::vector<int> got_counts = placed(counts, offset);
    if (!run(px.data() + offset, pl.data() + offset, got_means.data() + offset,
             got_vars.data() + offset, got_counts.data() + offset))
      return;
    expect_same(what, isa, "counts", got_counts, want_counts, offset);
    expect_same(what, isa, "means", got_means, want_means, offset);
    expect_same(what, isa, "vars", got_vars, want_vars, offset);
  };
  for (int i = 0; i < tavrik::kIsaCount; ++i) {
    const auto isa = static_cast<tavrik::Isa>(i);
    if (!tavrik::isa_supported(isa)) continue;
    for (int r = 0; r < tavrik::kRouteCount; ++r) {
      const auto route = static_cast<tavrik::Route>(r);
      check(tavrik::route_name(route), isa,
            [&](const float *xs, const int *ls, float *ms, float *vs, int *cs) {
              return tavrik::for_tests::group_mh_route(route, isa, xs, ls, &k, &n, &m, ms, vs, cs);
            });
    }
    for (int c = 0; c < tavrik::kCoreCount; ++c) {
      const auto core = static_cast<tavrik::Core>(c);
      check(tavrik::core_name(core), isa,
            [&](const float *xs, const int *ls, float *ms, float *vs, int *cs) {
              tavrik::for_tests::group_mh_for_core(core, isa, xs, ls, &k, &n, &m, ms, vs, cs);
              return true;
            });
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Bytes in(data, size);
  const std::uint8_t mode = in.u8();
  Mixer mix(in.u32());
  const Palette palette(in);
  const std::size_t offset = (mode >> 1) & 3;  // 0..3 elements off alignment
  if (mode & 1)
    fuzz_group_mh(in, mix, palette, offset);
  else
    fuzz_nullsum(in, mix, palette, offset);
  return 0;
}
