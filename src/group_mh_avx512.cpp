// GroupMH for AVX-512 (F, DQ, BW, VL, CD, GFNI): 16 lanes.
#define TAVRIK_GMH_NS gmh_avx512
#include "distinct_rows_avx512.h"
#include "group_mh_body.h"
#include "kernels.h"
#include "mask_bits.h"

namespace tavrik {
namespace gmh_avx512 {
namespace {

// Rows of a block added whatever the labels: a loop exit that depends on
// them is mispredicted in most blocks.
constexpr int kFixedRows = 5;

// Lanes are groups, as in select, but each add takes one item of every group
// present in a row of the block (distinct_rows_avx512.h): the chains cost
// one add per row instead of one per item. Items out of range are in no row.
template <bool Count>
void packed_items(const float *xj, const int *labels, int k, int m, __m256 &s, __m256 &q,
                  __m256i &cnt) {
  const __m512i one = _mm512_set1_epi32(1), groups = _mm512_set1_epi32(k);
  const __m512i none = _mm512_set1_epi32(-1);
  const __m256i minus_one = _mm256_set1_epi32(-1);
  for (int i = 0; i < m; i += 16) {
    const int rest = m - i;
    // The last block reads only its items; the lanes past them get label 0.
    const __mmask16 in = rest >= 16 ? static_cast<__mmask16>(0xffff)
                                    : static_cast<__mmask16>((1u << rest) - 1u);
    const __m512i g = _mm512_sub_epi32(_mm512_maskz_loadu_epi32(in, labels + i), one);
    const __m512i group = _mm512_mask_mov_epi32(none, _mm512_cmplt_epu32_mask(g, groups), g);
    const __m512 v = _mm512_maskz_loadu_ps(in, xj + i);
    const BlockValues values(v), squares(_mm512_mul_ps(v, v));
    __m256i items = group_items8(group);
    __mmask8 present = any_left(items);
    for (int r = 0; r < kFixedRows || present; ++r) {
      const __m256i item = take_earliest(items);
      s = _mm256_mask_add_ps(s, present, s, values.lookup(item));
      q = _mm256_mask_add_ps(q, present, q, squares.lookup(item));
      if (Count) cnt = _mm256_mask_sub_epi32(cnt, present, cnt, minus_one);
      present = any_left(items);
    }
  }
}

// Out of line, like split_strategy: inlined, their frames (aligned to 64
// bytes) were set up and torn down on every call, also by the calls that
// take neither (5 groups, 20 items: 1.05x faster without).
[[gnu::noinline]] void packed_strategy(const float *x, const int *labels, int k, int n, int m,
                                        float *means, float *vars, int *counts) {
  const __mmask8 cells = static_cast<__mmask8>((1u << k) - 1u);
  __m256i cnt = _mm256_setzero_si256();
  for (int j = 0; j < n; ++j) {
    const float *xj = x + static_cast<ptrdiff_t>(j) * m;
    float *mj = means + static_cast<ptrdiff_t>(j) * k;
    float *vj = vars + static_cast<ptrdiff_t>(j) * k;
    __m256 s = _mm256_maskz_loadu_ps(cells, mj), q = _mm256_maskz_loadu_ps(cells, vj);
    if (j == 0)
      packed_items<true>(xj, labels, k, m, s, q, cnt);
    else
      packed_items<false>(xj, labels, k, m, s, q, cnt);
    _mm256_mask_storeu_ps(mj, cells, s);
    _mm256_mask_storeu_ps(vj, cells, q);
  }
  alignas(32) int lane_count[8];
  _mm256_store_si256(reinterpret_cast<__m256i *>(lane_count), cnt);
  for (int g = 0; g < k; ++g)
    counts[g] = wrap_add(counts[g], static_cast<std::uint32_t>(lane_count[g]));
}

// Items split by group, kSplitItems at a time: each block's values and
// squares of each group are compressed into that group's buffers in item
// order, the shorter buffers are padded with -0.0 (which leaves a sum bit
// for bit as it is) to the longest, and then every group's two chains take
// one buffer entry per row, side by side. The chains cost one add per row,
// as many rows as the most frequent group has items, where one add per item
// made them as long as all groups together.
constexpr int kSplitItems = 256;
constexpr int kSplitMinItems = 16;

// The loops over the groups unrolled, so that each group's sums stay in
// registers.
#if defined(__GNUC__)
#define TAVRIK_UNROLL_ALL _Pragma("GCC unroll 8")
#else
#define TAVRIK_UNROLL_ALL
#endif

template <int K, bool Count>
void split_items(const float *xj, const int *labels, int m, float *mj, float *vj,
                 std::uint32_t *tally) {
  constexpr int kRoom = kSplitItems + 16;  // a block's store or padding past the last row
  alignas(64) float bs[K][kRoom], bq[K][kRoom];
  float s[K], q[K];
  for (int g = 0; g < K; ++g) {
    s[g] = mj[g];
    q[g] = vj[g];
  }
  const __m512 minus_zero = _mm512_set1_ps(-0.0f);
  for (int i0 = 0; i0 < m; i0 += kSplitItems) {
    const int end = min_int(m, i0 + kSplitItems);
    int c[K];
    for (int g = 0; g < K; ++g) c[g] = 0;
    for (int i = i0; i < end; i += 16) {
      const int rest = end - i;
      // The last block reads only its items; the lanes past them are in no group.
      const __mmask16 in = rest >= 16 ? static_cast<__mmask16>(0xffff)
                                      : static_cast<__mmask16>((1u << rest) - 1u);
      const __m512i l = _mm512_maskz_loadu_epi32(in, labels + i);
      const __m512 v = _mm512_maskz_loadu_ps(in, xj + i);
      const __m512 sq = _mm512_mul_ps(v, v);
      for (int g = 0; g < K; ++g) {
        const __mmask16 mine = _mm512_mask_cmpeq_epi32_mask(in, l, _mm512_set1_epi32(g + 1));
        _mm512_storeu_ps(bs[g] + c[g], _mm512_maskz_compress_ps(mine, v));
        _mm512_storeu_ps(bq[g] + c[g], _mm512_maskz_compress_ps(mine, sq));
        c[g] += bits_set(mine);
      }
    }
    int rows = 0;
    for (int g = 0; g < K; ++g) rows = c[g] > rows ? c[g] : rows;
    for (int g = 0; g < K; ++g) {
      for (int p = c[g]; p < rows; p += 16) {
        _mm512_storeu_ps(bs[g] + p, minus_zero);
        _mm512_storeu_ps(bq[g] + p, minus_zero);
      }
      if (Count) tally[g] += static_cast<std::uint32_t>(c[g]);
    }
    for (int r = 0; r < rows; ++r)
      TAVRIK_UNROLL_ALL
      for (int g = 0; g < K; ++g) {
        s[g] += bs[g][r];
        q[g] += bq[g][r];
      }
  }
  for (int g = 0; g < K; ++g) {
    mj[g] = s[g];
    vj[g] = q[g];
  }
}

template <int K>
[[gnu::noinline]] void split_strategy(const float *x, const int *labels, int n, int m,
                                      float *means, float *vars, int *counts) {
  std::uint32_t tally[K] = {};
  for (int j = 0; j < n; ++j) {
    const float *xj = x + static_cast<ptrdiff_t>(j) * m;
    float *mj = means + static_cast<ptrdiff_t>(j) * K;
    float *vj = vars + static_cast<ptrdiff_t>(j) * K;
    if (j == 0)
      split_items<K, true>(xj, labels, m, mj, vj, tally);
    else
      split_items<K, false>(xj, labels, m, mj, vj, tally);
  }
  for (int g = 0; g < K; ++g) counts[g] = wrap_add(counts[g], tally[g]);
}

}  // namespace
}  // namespace gmh_avx512

void group_mh_avx512(const float *x, const int *labels, int k, int n, int m, float *means,
                     float *vars, int *counts, Vendor vendor) {
  using namespace gmh_avx512;
  // Two groups split; from three on, compressing each block once per group
  // costs what the shorter chains save (timed against the select loop: 2
  // groups 1.1x to 1.4x faster, 3 groups 1.0x, 4 to 8 groups 0.5x to 0.9x).
  // Below kSplitMinItems items its set-up costs more than the fused loop
  // (8 items: 0.57x the plain loops, fused 0.69x; 20 items: 1.01x, 0.89x).
  if (n >= 1 && n < kSelectMaxN && k == 2 && m >= kSplitMinItems) {
    split_strategy<2>(x, labels, n, m, means, vars, counts);
    finalize<Vec512>(k, n, counts, means, vars);
    return;
  }
  // From 6 groups: with fewer, a block needs more rows than the fixed ones
  // (5 groups measured 0.75x the select loop; 6 to 8, 1.1x to 1.3x).
  if (n >= 1 && n < kSelectMaxN && k >= 6 && k <= 8) {
    packed_strategy(x, labels, k, n, m, means, vars, counts);
    finalize<Vec512>(k, n, counts, means, vars);
    return;
  }
  group_mh_body<Vec512, Lanes<Vec128, 1>, Lanes<Vec256, 1>, Lanes<Vec512, 1>>(
      x, labels, k, n, m, means, vars, counts, vendor);
}

}  // namespace tavrik
