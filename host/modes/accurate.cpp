// The accurate mode. The items are cut into blocks of kAccurateBlockItems,
// the blocks into chunks of accurate_chunk_items. Each block's cells
// (variable by group) are computed in double, as accurate_cells.h says:
// each cell's values in item order, shifted by its first value, their mean,
// then their squared deviations from it. Eight variables at a time share
// the work (lanes over variables): each item's eight values, laid out side
// by side (transposed from columns, or rows as they lie in C order), go to
// its group's cells, groups numbered in each block in order of first
// appearance, so that a block's cells stay few. One variable runs the same
// arithmetic in scalar code. Each block's cells are merged into their
// chunk's, block after block; the chunks are then merged pairwise, level
// by level, in a fixed tree. Blocks and chunks depend on the numbers of
// items and groups only, and each lane does what the scalar code does, so
// the results depend only on the data: never on threads, on how the
// variables are split, on the layout or the element type of the same
// values, on the CPU's vector code, or on which host asked.
#include "base/no_contraction.h"

#include "modes/accurate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "base/run_tasks.h"
#include "base/scratch.h"
#include "modes/accurate_cells.h"
#include "modes/accurate_groups.h"
#include "modes/finish_cells.h"
#include "plan/limits.h"
#include "vectors/item_rows.h"

#if defined(__GNUC__)
// Eight doubles pass between inlined functions only (lanes8.h).
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace tavrik_host {
namespace {

constexpr const char *kBlockMemory = "a block's items by group";
constexpr const char *kRowsMemory = "a block's values in double precision";
constexpr const char *kCellsMemory = "the accurate mode's partial results";

// Partials of a wave of variables: chunk c's cells of strip s (variables
// 8 s.. of the wave, or the wave's one variable) at cells(c, s): counts,
// means and M2, each k groups x `lanes`.
struct Partials {
  double *base;
  std::int64_t k, lanes, strips;
  std::int64_t size() const { return 3 * k * lanes; }
  double *cells(std::int64_t c, std::int64_t s) const { return base + (c * strips + s) * size(); }
};

// A block's groups numbered in order of first appearance, through a table
// of all groups kept zero between blocks: each item's number (0: left out),
// each group's first item and count; and, for the lanes, its items group by
// group.
struct Groups {
  Scratch<std::int32_t> of, global, start, order, local, at;
  bool ready = false;
  BlockGroups view;

  // The numbers; start[c + 1] the count of group c, at[c] its first item.
  bool number(const std::int32_t *labels, std::int64_t len, std::int32_t k) {
    if (!ready) {
      if (!of.zeroed(k, "a table of the groups")) return false;
      ready = true;
    }
    if (!global.reserve(len, kBlockMemory) || !start.reserve(len + 1, kBlockMemory) ||
        !order.reserve(len, kBlockMemory) || !local.reserve(len, kBlockMemory) ||
        !at.reserve(len, kBlockMemory))
      return false;
    std::int32_t *tab = of.get(), *g = global.get(), *st = start.get(), *loc = local.get(), *first = at.get();
    const std::uint32_t top = static_cast<std::uint32_t>(k);
    std::int32_t kb = 0;
    for (std::int64_t i = 0; i < len; ++i) {
      const std::int32_t l = labels[i];
      std::int32_t c = 0;
      if (static_cast<std::uint32_t>(l) - 1u < top) {
        c = tab[l - 1];
        if (c == 0) {
          c = ++kb;
          tab[l - 1] = c;
          g[c - 1] = l - 1;
          st[c] = 0;
          first[c - 1] = static_cast<std::int32_t>(i);
        }
        ++st[c];
      }
      loc[i] = c;
    }
    for (std::int32_t c = 0; c < kb; ++c) tab[g[c]] = 0;
    st[0] = 0;
    view = BlockGroups{kb, g, st, order.get()};
    return true;
  }

  // The numbers and each group's items in item order.
  bool prepare(const std::int32_t *labels, std::int64_t len, std::int32_t k) {
    if (!number(labels, len, k)) return false;
    std::int32_t *st = start.get(), *pos = at.get(), *o = order.get(), *loc = local.get();
    for (std::int32_t c = 0; c < view.groups; ++c) {
      pos[c] = st[c];
      st[c + 1] += st[c];
    }
    for (std::int64_t i = 0; i < len; ++i)
      if (loc[i]) o[pos[loc[i] - 1]++] = static_cast<std::int32_t>(i);
    return true;
  }
};

// One variable's block in scalar code: each cell's sum, then its squared
// deviations, in item order, as accurate_cells.h says.
struct OneVariable {
  Groups groups;
  Scratch<double> shift, sum, count, dev, work;
};

template <typename E>
bool one_variable_block(const typename E::raw *col, std::int64_t is, const std::int32_t *labels,
                        std::int64_t len, std::int32_t k, bool skip, bool first, double *st,
                        OneVariable &w) {
  if (!w.groups.number(labels, len, k) || !w.shift.reserve(len, kBlockMemory) ||
      !w.sum.reserve(len, kBlockMemory) || !w.count.reserve(len, kBlockMemory) ||
      !w.dev.reserve(len, kBlockMemory))
    return false;
  const std::int32_t kb = w.groups.view.groups, *loc = w.groups.local.get(), *g = w.groups.global.get();
  const std::int32_t *at = w.groups.at.get();
  double *shift = w.shift.get(), *sum = w.sum.get(), *count = w.count.get(), *dev = w.dev.get();
  for (std::int32_t c = 0; c < kb; ++c) {
    const double v = E::wide(col[at[c] * is]);
    shift[c] = v - v == 0 ? v : 0.0;
    sum[c] = count[c] = dev[c] = 0;
  }
  for (std::int64_t i = 0; i < len; ++i) {
    const std::int32_t c = loc[i] - 1;
    if (c < 0) continue;
    const double v = E::wide(col[i * is]);
    if (!skip || v == v) {
      sum[c] = sum[c] + (v - shift[c]);
      count[c] = count[c] + 1;
    }
  }
  for (std::int32_t c = 0; c < kb; ++c) sum[c] = sum[c] / count[c];  // the offsets a
  for (std::int64_t i = 0; i < len; ++i) {
    const std::int32_t c = loc[i] - 1;
    if (c < 0) continue;
    const double v = E::wide(col[i * is]);
    if (!skip || v == v) {
      const double d = (v - shift[c]) - sum[c];
      dev[c] = dev[c] + d * d;
    }
  }
  for (std::int32_t c = 0; c < kb; ++c) {
    const std::int64_t to = g[c];
    if (count[c] == 0) continue;
    const double mean = shift[c] + sum[c];
    if (first) {
      st[to] = count[c];
      st[k + to] = mean;
      st[2 * k + to] = dev[c];
    } else {
      merge_cell(st[to], st[k + to], st[2 * k + to], count[c], mean, dev[c]);
    }
  }
  return true;
}

template <typename E>
constexpr bool kFloating = std::is_same_v<E, Float32> || std::is_same_v<E, Float64>;

template <typename E>
struct Worker {
  Groups groups;
  OneVariable one;
  Scratch<double> rows, partials;
};

// Strips whose rows of a block of len items are laid out at once: they stay
// in a core's own caches while each group's cells are taken.
std::int64_t strips_at_once(std::int64_t len) {
  return std::clamp<std::int64_t>(kAccurateRowsBytes / (64 * std::max<std::int64_t>(len, 1)), 1,
                                  kAccurateStripsAtOnce);
}

// Items b0..b0+len-1 of variables j..j+nv-1 (nv up to 8) as rows of 8
// doubles (lanes past nv hold copies or zeros, never used).
template <typename E>
void fill_rows(const Matrix &x, std::int64_t b0, std::int64_t len, std::int64_t j, std::int64_t nv,
               double *rows) {
  using T = typename E::raw;
  if constexpr (kFloating<E>) {
    if (x.is == 1) {
      const T *col[8], *ahead[8];
      // The strips kAccurateStripsAhead on fetched meanwhile, where there are.
      const std::int64_t next = j + 8 * kAccurateStripsAhead;
      for (std::int64_t l = 0; l < 8; ++l) {
        col[l] = x.at<E>(b0, j + std::min(l, nv - 1));
        ahead[l] = x.at<E>(b0, std::min(next + l, x.n - 1));
      }
      item_rows(col, len, rows, next < x.n ? ahead : nullptr);
      return;
    }
  }
  for (std::int64_t i = 0; i < len; ++i)
    for (std::int64_t l = 0; l < 8; ++l) rows[8 * i + l] = l < nv ? E::wide(*x.at<E>(b0 + i, j + l)) : 0.0;
}

// One block's cells for strips s0..s1-1 of the wave that starts at variable
// w0, into chunk c's partials.
template <typename E>
bool block_strips(const Matrix &x, Worker<E> &w, std::int64_t b0, std::int64_t len,
                  std::int64_t w0, std::int64_t s0, std::int64_t s1, std::int32_t k, bool skip,
                  bool first, const Partials &p, std::int64_t c) {
  using T = typename E::raw;
  const BlockGroups &b = w.groups.view;
  // A chunk's first block writes the cells of its groups; those of groups
  // it lacks start at zero.
  if (first && b.groups < k)
    for (std::int64_t s = s0; s < s1; ++s) std::fill(p.cells(c, s), p.cells(c, s) + p.size(), 0.0);
  if (b.groups == 0) return true;
  for (std::int64_t s = s0; s < s1;) {
    double *st[4];
    if constexpr (kFloating<E>) {
      // C order: each item's eight values side by side where they lie.
      std::int64_t full = 0;
      while (full < kAccurateStripsAtOnce && s + full < s1 && w0 + 8 * (s + full + 1) <= x.n) ++full;
      if (!x.columns && x.js == 1 && full > 0) {
        const T *rows[4];
        for (std::int64_t q = 0; q < full; ++q) {
          rows[q] = x.at<E>(b0, w0 + 8 * (s + q));
          st[q] = p.cells(c, s + q);
        }
        strip_cells<const T>(static_cast<int>(full), rows, x.is, b, k, skip, first, st);
        s += full;
        continue;
      }
    }
    const std::int64_t at_once = std::min(strips_at_once(len), s1 - s);
    if (!w.rows.reserve(at_once * len * 8, kRowsMemory)) return false;
    double *rows[4];
    double *base = w.rows.get();
    for (std::int64_t q = 0; q < at_once; ++q) {
      const std::int64_t j = w0 + 8 * (s + q);
      double *r = base + q * len * 8;
      fill_rows<E>(x, b0, len, j, std::min<std::int64_t>(8, x.n - j), r);
      rows[q] = r;
      st[q] = p.cells(c, s + q);
    }
    strip_cells<double>(static_cast<int>(at_once), rows, 8, b, k, skip, first, st);
    s += at_once;
  }
  return true;
}

// One variable's blocks from b0 (up to c1) with up to 8 groups in AVX-512,
// four at a time where four whole blocks remain, into the chunk's cells st:
// the items it took (whole blocks, or none), -1 out of memory.
template <typename E>
std::int64_t group_lanes(const Matrix &x, const std::int32_t *labels, std::int32_t k, bool skip,
                         OneVariable &w, std::int64_t b0, std::int64_t c1, bool first, double *st,
                         std::int64_t j) {
#if defined(TAVRIK_HOST_X86_VECTORS)
  if constexpr (kFloating<E>) {
    const std::int64_t len = std::min(c1 - b0, kAccurateBlockItems);
    if (x.is != 1 || k > 8 || len % 8 != 0 || !has_avx512()) return 0;
    constexpr int kMost = 4;
    const int nb = c1 - b0 >= kMost * kAccurateBlockItems ? kMost : 1;
    if (!w.work.reserve(nb * len, kBlockMemory)) return -1;
    double *work = w.work.get();
    GroupLanes cells[kMost];
    const typename E::raw *col = x.at<E>(b0, j);
    const std::int64_t ahead = x.m - (b0 + nb * len);
    if (nb == kMost) {
      group_lanes_avx512<kMost>(col, labels + b0, len, k, cells, work, ahead);
    } else {
      group_lanes_avx512<1>(col, labels + b0, len, k, cells, work, ahead);
    }
    for (int b = 0; b < nb; ++b) {
      const GroupLanes &g = cells[b];
      bool again = false;
      for (std::int32_t c = 0; c < k; ++c) again = again || (skip && g.count[c] > 0 && g.a[c] != g.a[c]);
      const bool at_first = first && b == 0;
      if (again) {
        // NaN values left out: this block in scalar code.
        if (!one_variable_block<E>(col + b * len, 1, labels + b0 + b * len, len, k, skip, at_first, st, w))
          return -1;
        continue;
      }
      for (std::int32_t c = 0; c < k; ++c) {
        if (g.count[c] == 0) continue;
        const double mean = g.shift[c] + g.a[c];
        if (at_first) {
          st[c] = g.count[c];
          st[k + c] = mean;
          st[2 * k + c] = g.m2[c];
        } else {
          merge_cell(st[c], st[k + c], st[2 * k + c], g.count[c], mean, g.m2[c]);
        }
      }
    }
    return nb * len;
  }
#endif
  (void)x, (void)labels, (void)k, (void)skip, (void)w, (void)b0, (void)c1, (void)first, (void)st, (void)j;
  return 0;
}

// Chunk c (items c0..c1-1) of strips s0..s1-1 of the wave at w0, into its
// partials.
template <typename E>
bool chunk_cells(const Matrix &x, const std::int32_t *labels, std::int32_t k, bool skip,
                 Worker<E> &w, std::int64_t c, std::int64_t c0, std::int64_t c1, std::int64_t w0,
                 std::int64_t s0, std::int64_t s1, const Partials &p) {
  if (p.lanes == 1)
    for (std::int64_t s = s0; s < s1; ++s) std::fill(p.cells(c, s), p.cells(c, s) + p.size(), 0.0);
  for (std::int64_t b0 = c0; b0 < c1; b0 += kAccurateBlockItems) {
    const std::int64_t len = std::min(c1 - b0, kAccurateBlockItems);
    const bool first = b0 == c0;
    if (p.lanes == 1) {
      const std::int64_t took = group_lanes<E>(x, labels, k, skip, w.one, b0, c1, first, p.cells(c, 0), w0);
      if (took < 0) return false;
      if (took > 0) {
        b0 += took - kAccurateBlockItems;
        continue;
      }
      if (!one_variable_block<E>(x.at<E>(b0, w0), x.is, labels + b0, len, k, skip, first, p.cells(c, 0), w.one))
        return false;
      continue;
    }
    if (!w.groups.prepare(labels + b0, len, k)) return false;
    if (!block_strips<E>(x, w, b0, len, w0, s0, s1, k, skip, first, p, c)) return false;
  }
  return true;
}

// The fixed tree: chunks 0 and 1, 2 and 3, ... merged, then their results
// pairwise, and so on; an odd last one waits for the next level.
void merge_tree(const Partials &p, std::int64_t chunks, std::int64_t s0, std::int64_t s1) {
  for (std::int64_t step = 1; step < chunks; step *= 2)
    for (std::int64_t c = 0; c + step < chunks; c += 2 * step)
      for (std::int64_t s = s0; s < s1; ++s) merge_cells(p.cells(c, s), p.cells(c + step, s), p.k * p.lanes);
}

// Where a wave's cells go: the results, finished, or the host's partials.
struct Sink {
  std::int32_t *counts = nullptr;
  double *means = nullptr, *vars = nullptr;
  double *partials = nullptr;  // chunk c's cells of variable j, group g at c * 3 k n + j k + g
  std::int64_t n = 0;          // the variables
  bool skip = false;
};

// The finished results of strips s0..s1-1 of the wave at w0 (chunk 0 after
// the tree, or none): counts, means, variances at variable j, group g.
void finish(const Partials &p, std::int64_t chunks, std::int64_t w0, std::int64_t s0,
            std::int64_t s1, const Sink &out) {
  const std::int64_t k = p.k, lanes = p.lanes;
  for (std::int64_t s = s0; s < s1; ++s) {
    const std::int64_t j0 = w0 + 8 * s, nv = std::min<std::int64_t>(lanes, out.n - j0);
    const double *cell = chunks ? p.cells(0, s) : nullptr;
    if (cell && lanes == 8) {
      // Eight lanes at a time, a piece of the groups, then laid out by variable.
      constexpr std::int64_t kPiece = 64;
      double means[8 * kPiece], vars[8 * kPiece];
      for (std::int64_t g0 = 0; g0 < k; g0 += kPiece) {
        const std::int64_t g1 = std::min(k, g0 + kPiece);
        finish_lanes(cell, k, g0, g1, means, vars);
        for (std::int64_t l = 0; l < nv; ++l)
          for (std::int64_t g = g0; g < g1; ++g) {
            out.means[(j0 + l) * k + g] = means[8 * (g - g0) + l];
            out.vars[(j0 + l) * k + g] = vars[8 * (g - g0) + l];
          }
      }
      const std::int64_t counted = out.skip ? nv : j0 == 0 ? 1 : 0;  // the groups' counts: variable 0's
      for (std::int64_t l = 0; l < counted; ++l)
        for (std::int64_t g = 0; g < k; ++g) out.counts[(j0 + l) * k + g] = static_cast<std::int32_t>(cell[g * lanes + l]);
      continue;
    }
    for (std::int64_t l = 0; l < nv; ++l) {
      const std::int64_t j = j0 + l;
      for (std::int64_t g = 0; g < k; ++g) {
        const double n = cell ? cell[g * lanes + l] : 0.0;
        const double mean = n > 0 ? cell[(k + g) * lanes + l] : std::numeric_limits<double>::quiet_NaN();
        out.means[j * k + g] = mean;
        out.vars[j * k + g] = accurate_variance(n, mean, n > 1 ? cell[(2 * k + g) * lanes + l] : 0.0);
        if (out.skip) {
          out.counts[j * k + g] = static_cast<std::int32_t>(n);
        } else if (j == 0) {
          out.counts[g] = static_cast<std::int32_t>(n);  // every variable's counts are the groups'
        }
      }
    }
  }
}

// Strips s0..s1-1 of the wave at w0 as the host's partials of every chunk.
void export_partials(const Partials &p, std::int64_t chunks, std::int64_t w0, std::int64_t s0,
                     std::int64_t s1, const Sink &out) {
  const std::int64_t k = p.k, lanes = p.lanes, kn = k * out.n;
  for (std::int64_t c = 0; c < chunks; ++c)
    for (std::int64_t s = s0; s < s1; ++s) {
      const std::int64_t j0 = w0 + 8 * s, nv = std::min<std::int64_t>(lanes, out.n - j0);
      const double *cell = p.cells(c, s);
      for (std::int64_t f = 0; f < 3; ++f)
        for (std::int64_t l = 0; l < nv; ++l)
          for (std::int64_t g = 0; g < k; ++g)
            out.partials[c * 3 * kn + f * kn + (j0 + l) * k + g] = cell[(f * k + g) * lanes + l];
    }
}

void wave_done(const Partials &p, std::int64_t chunks, std::int64_t w0, std::int64_t s0,
               std::int64_t s1, const Sink &out) {
  if (out.partials) {
    export_partials(p, chunks, w0, s0, s1, out);
  } else {
    merge_tree(p, chunks, s0, s1);
    finish(p, chunks, w0, s0, s1, out);
  }
}

template <typename E>
bool run(const Matrix &x, const std::int32_t *labels, std::int32_t k, bool skip,
         const WorkPlan &plan, const Sink &out) {
  const std::int64_t size = plan.chunk_items, chunks = plan.chunks;
  const std::int64_t lanes = x.n == 1 ? 1 : 8;
  const std::int64_t all_strips = x.n == 1 ? 1 : (x.n + 7) / 8;
  std::vector<Worker<E>> workers(static_cast<std::size_t>(std::max(plan.threads, 1)));
  auto chunk = [&](Worker<E> &w, std::int64_t c, std::int64_t w0, std::int64_t s0, std::int64_t s1,
                   const Partials &p) {
    return chunk_cells<E>(x, labels, k, skip, w, c, c * size, std::min(x.m, (c + 1) * size), w0, s0, s1, p);
  };
  const std::int64_t wave_strips = std::max<std::int64_t>(1, plan.wave / 8);
  if (!plan.chunk_tasks) {
    // Each task its own strips, every chunk of them, a wave at a time in
    // its own memory.
    const std::int64_t pieces = std::clamp<std::int64_t>(plan.pieces, 1, all_strips);
    return run_tasks(plan.threads, pieces, [&](std::int64_t t, int slot) {
      Worker<E> &w = workers[static_cast<std::size_t>(slot)];
      const std::int64_t sa = all_strips * t / pieces, sb = all_strips * (t + 1) / pieces;
      for (std::int64_t u0 = sa; u0 < sb; u0 += wave_strips) {
        const std::int64_t strips = std::min(sb, u0 + wave_strips) - u0;
        if (!w.partials.reserve(std::max<std::int64_t>(chunks, 1) * strips * 3 * k * lanes, kCellsMemory))
          return false;
        Partials p{w.partials.get(), k, lanes, strips};
        for (std::int64_t c = 0; c < chunks; ++c)
          if (!chunk(w, c, 8 * u0, 0, strips, p)) return false;
        wave_done(p, chunks, 8 * u0, 0, strips, out);
      }
      return true;
    });
  }
  // Chunks side by side on the threads, each wave's partials shared.
  Scratch<double> memory;
  const std::int64_t per_wave = lanes == 1 ? 1 : std::min(all_strips, wave_strips);
  if (!memory.reserve(std::max<std::int64_t>(chunks, 1) * per_wave * 3 * k * lanes, kCellsMemory)) return false;
  for (std::int64_t u0 = 0; u0 < all_strips; u0 += per_wave) {
    const std::int64_t strips = std::min(all_strips, u0 + per_wave) - u0;
    Partials p{memory.get(), k, lanes, strips};
    const std::int64_t width = (strips + plan.pieces - 1) / std::min(plan.pieces, strips);
    const std::int64_t pieces = (strips + width - 1) / width;
    if (!run_tasks(plan.threads, chunks * pieces, [&](std::int64_t t, int slot) {
          const std::int64_t c = t / pieces, s0 = (t % pieces) * width;
          return chunk(workers[static_cast<std::size_t>(slot)], c, 8 * u0, s0, std::min(strips, s0 + width), p);
        }))
      return false;
    wave_done(p, chunks, 8 * u0, 0, strips, out);
  }
  return true;
}

}  // namespace

int accurate_group_stats(int type, const Matrix &x, const std::int32_t *labels, std::int32_t k,
                         bool skip, const WorkPlan &plan, std::int32_t *counts, double *means,
                         double *vars) {
  int status = TAVRIK_BAD_ARGUMENT;
  Sink out;
  out.counts = counts;
  out.means = means;
  out.vars = vars;
  out.n = x.n;
  out.skip = skip;
  with_data_type(type, [&](auto e) {
    status = run<decltype(e)>(x, labels, k, skip, plan, out) ? TAVRIK_OK : TAVRIK_NO_MEMORY;
  });
  return status;
}

int accurate_partials(int type, const Matrix &x, const std::int32_t *labels, std::int32_t k,
                      bool skip, const WorkPlan &plan, double *partials) {
  int status = TAVRIK_BAD_ARGUMENT;
  Sink out;
  out.partials = partials;
  out.n = x.n;
  out.skip = skip;
  with_data_type(type, [&](auto e) {
    status = run<decltype(e)>(x, labels, k, skip, plan, out) ? TAVRIK_OK : TAVRIK_NO_MEMORY;
  });
  return status;
}

int accurate_combine(const double *partials, std::int64_t chunks, std::int32_t k,
                     std::int64_t n, bool skip, std::int32_t *counts, double *means,
                     double *vars) {
  Scratch<double> memory;
  const std::int64_t cells = std::int64_t{k} * n, size = std::max<std::int64_t>(chunks, 1) * 3 * cells;
  if (!memory.reserve(size, "a copy of the partial results")) return TAVRIK_NO_MEMORY;
  if (chunks) std::copy(partials, partials + size, memory.get());
  // The host's layout is one strip of k x n cells of one lane.
  Partials p{memory.get(), cells, 1, 1};
  merge_tree(p, chunks, 0, 1);
  const double *cell = memory.get();
  for (std::int64_t i = 0; i < cells; ++i) {
    const double count = chunks ? cell[i] : 0.0;
    const double mean = count > 0 ? cell[cells + i] : std::numeric_limits<double>::quiet_NaN();
    means[i] = mean;
    vars[i] = accurate_variance(count, mean, count > 1 ? cell[2 * cells + i] : 0.0);
    if (skip) {
      counts[i] = static_cast<std::int32_t>(count);
    } else if (i < k) {
      counts[i] = static_cast<std::int32_t>(count);
    }
  }
  return TAVRIK_OK;
}

}  // namespace tavrik_host
