// Times the library against the plain loops and the floors on the same data,
// in one run, and prints the ratios with each shape's target.
//   tavrik_bench [--isa=sse2|avx2|avx512|portable] [--route=NAME] [--nullsum-route=NAME]
//                [--routes] [--json=FILE] [--benchmark_filter=genes]
//                [--benchmark_min_time=0.2] ...
// --isa times that back end of GroupMH and nullsum instead of the exported
// routines (which run the widest one this CPU supports); --route forces
// GroupMH onto one route (the shapes it cannot take are left out), and
// --nullsum-route nullsum (plain or label_blocks; GroupMH's shapes left out);
// --routes prints each shape's plan on every back end of this CPU; --json
// writes the table's times too (bench/speed_picture.py draws them).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "entry/calls.h"
#include "entry/for_tests.h"
#include "plain_loops.h"
#include "tavrik.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Routine { group_mh, nullsum };
enum class Labels { random, contiguous, one };
// What the library is held to: a multiple of a floor, or a speed-up over the
// plain loops.
enum class Target { bandwidth, latency, speedup };

struct Shape {
  std::string name;
  Routine routine;
  int k, n, m;
  Labels labels;
  int calls;  // calls per timed iteration (small-call shapes)
  Target target;
  double bound;
};

const std::vector<Shape> &shapes() {
  static const std::vector<Shape> all = {
      {"genes_random", Routine::group_mh, 4, 100000, 200, Labels::random, 1, Target::bandwidth, 1.5},
      {"genes_contiguous", Routine::group_mh, 4, 100000, 200, Labels::contiguous, 1,
       Target::bandwidth, 1.5},
      // 3x the floor without AVX-512: one vector add per item on the chain.
      {"long_random", Routine::group_mh, 8, 1, 50000000, Labels::random, 1, Target::bandwidth,
       tavrik::best_isa() == tavrik::Isa::avx512 ? 2.5 : 3.0},
      {"one_group", Routine::group_mh, 1, 1, 20000000, Labels::one, 1, Target::latency, 1.15},
      {"many_groups", Routine::group_mh, 1000000, 4, 10000000, Labels::random, 1, Target::speedup,
       1.5},
      {"small_calls", Routine::group_mh, 2, 1, 64, Labels::random, 20000, Target::speedup, 1.5},
      {"mid_random", Routine::group_mh, 100, 16, 1000000, Labels::random, 1, Target::speedup, 1.0},
      {"wide_random", Routine::group_mh, 16, 1000, 1000, Labels::random, 1, Target::speedup, 1.0},
      // Not among the targets: the other sides of the mid shape (runs of one
      // label, more groups, fewer variables), never slower than the plain loops.
      {"mid_contiguous", Routine::group_mh, 100, 16, 1000000, Labels::contiguous, 1,
       Target::speedup, 1.0},
      {"mid_400_groups", Routine::group_mh, 400, 16, 1000000, Labels::random, 1, Target::speedup,
       1.0},
      {"mid_800_groups", Routine::group_mh, 800, 16, 1000000, Labels::random, 1, Target::speedup,
       1.0},
      {"mid_4_vars", Routine::group_mh, 100, 4, 4000000, Labels::random, 1, Target::speedup, 1.0},
      // Fewer than four variables, from a few groups to many.
      {"few_groups_3_vars", Routine::group_mh, 12, 3, 2000000, Labels::random, 1, Target::speedup,
       1.0},
      {"mid_3_vars", Routine::group_mh, 100, 3, 2000000, Labels::random, 1, Target::speedup, 1.0},
      {"many_groups_2_vars", Routine::group_mh, 1000000, 2, 10000000, Labels::random, 1,
       Target::speedup, 1.0},
      // Small calls on other sides: few items per group over many
      // variables, and a few items over a few groups.
      {"small_wide_calls", Routine::group_mh, 16, 8, 20, Labels::random, 20000, Target::speedup,
       1.0},
      {"small_few_groups", Routine::group_mh, 5, 1, 20, Labels::random, 20000, Target::speedup,
       1.0},
      {"nullsum_random", Routine::nullsum, 100, 1, 50000000, Labels::random, 1, Target::bandwidth,
       2.5},
      {"nullsum_one_label", Routine::nullsum, 1, 1, 20000000, Labels::one, 1, Target::latency, 1.15},
      {"nullsum_small_calls", Routine::nullsum, 2, 1, 64, Labels::random, 20000, Target::speedup,
       1.2},
      // Not among the targets, but never slower than the plain loop either;
      // over scattered labels, within the cost of the label test (0.97x).
      {"nullsum_contiguous", Routine::nullsum, 100, 1, 20000000, Labels::contiguous, 1,
       Target::speedup, 1.0},
      {"nullsum_two_labels", Routine::nullsum, 2, 1, 20000000, Labels::random, 1, Target::speedup,
       1.0},
      {"nullsum_few_labels", Routine::nullsum, 8, 1, 20000000, Labels::random, 1, Target::speedup,
       0.97},
      {"nullsum_many_labels", Routine::nullsum, 1000000, 1, 10000000, Labels::random, 1,
       Target::speedup, 0.97},
      {"nullsum_small_many", Routine::nullsum, 100, 1, 64, Labels::random, 20000, Target::speedup,
       0.97},
      // The shortest calls whose labels the plan looks at (on Zen 5).
      {"nullsum_mid_calls", Routine::nullsum, 100, 1, 1024, Labels::random, 2000, Target::speedup,
       0.97},
  };
  return all;
}

struct Data {
  std::vector<float> x;
  std::vector<int> labels;
  std::vector<float> means, vars;
  std::vector<int> counts;
};

// One data set per shape, made on first use from a fixed seed.
Data &data_for(const Shape &s) {
  static std::map<std::string, std::unique_ptr<Data>> cache;
  auto &slot = cache[s.name];
  if (!slot) {
    slot = std::make_unique<Data>();
    Data &d = *slot;
    std::mt19937_64 rng(12345);
    std::normal_distribution<float> normal(3.0f, 2.0f);
    d.x.resize(static_cast<std::size_t>(s.n) * s.m);
    for (float &v : d.x) v = normal(rng);
    d.labels.resize(static_cast<std::size_t>(s.m));
    std::uniform_int_distribution<int> group(1, s.k);
    for (int &l : d.labels) l = s.labels == Labels::one ? 1 : group(rng);
    if (s.labels == Labels::contiguous) std::sort(d.labels.begin(), d.labels.end());
    const std::size_t cells = static_cast<std::size_t>(s.n) * s.k;
    d.means.assign(cells, 0.0f);
    d.vars.assign(cells, 0.0f);
    d.counts.assign(static_cast<std::size_t>(s.k), 0);
  }
  return *slot;
}

void reset(Data &d) {
  std::fill(d.means.begin(), d.means.end(), 0.0f);
  std::fill(d.vars.begin(), d.vars.end(), 0.0f);
  std::fill(d.counts.begin(), d.counts.end(), 0);
}

// The back end --isa chose, or -1 for the exported routines, and the
// routes --route and --nullsum-route forced, or -1 for the planned ones.
int forced_isa = -1;
int forced_route = -1;
int forced_nullsum_route = -1;

tavrik::Isa isa_in_use() {
  return forced_isa >= 0 ? static_cast<tavrik::Isa>(forced_isa) : tavrik::best_isa();
}

void run_ours(const Shape &s, Data &d) {
  for (int c = 0; c < s.calls; ++c) {
    if (s.routine == Routine::group_mh && forced_route >= 0)
      tavrik::for_tests::group_mh_route(static_cast<tavrik::Route>(forced_route), isa_in_use(),
                                        d.x.data(), d.labels.data(), &s.k, &s.n, &s.m,
                                        d.means.data(), d.vars.data(), d.counts.data());
    else if (s.routine == Routine::group_mh && forced_isa >= 0)
      tavrik::run_group_mh(isa_in_use(), tavrik::cpu_core(), d.x.data(), d.labels.data(), &s.k,
                           &s.n, &s.m, d.means.data(), d.vars.data(), d.counts.data());
    else if (s.routine == Routine::group_mh)
      GroupMH(d.x.data(), d.labels.data(), &s.k, &s.n, &s.m, d.means.data(), d.vars.data(),
              d.counts.data());
    else if (forced_nullsum_route >= 0)
      tavrik::for_tests::nullsum_route(static_cast<tavrik::NullsumRoute>(forced_nullsum_route),
                                       isa_in_use(), d.x.data(), d.labels.data(), &s.m,
                                       d.means.data());
    else if (forced_isa >= 0)
      tavrik::run_nullsum(isa_in_use(), tavrik::cpu_core(), d.x.data(), d.labels.data(), &s.m,
                          d.means.data());
    else
      nullsum(d.x.data(), d.labels.data(), &s.m, nullptr, d.means.data());
  }
}

// Whether --route and --nullsum-route leave the shape in.
bool shape_runs(const Shape &s) {
  if (forced_nullsum_route >= 0)
    return s.routine == Routine::nullsum &&
           tavrik::nullsum_back_end_has(isa_in_use(),
                                        static_cast<tavrik::NullsumRoute>(forced_nullsum_route));
  if (forced_route < 0) return true;
  return s.routine == Routine::group_mh &&
         tavrik::route_fits(static_cast<tavrik::Route>(forced_route), isa_in_use(), s.k, s.n, s.m);
}

// A plan as --routes shows it: the route, and the back end whose code runs
// it where that is not the one planned for.
std::string plan_text(tavrik::Isa isa, const tavrik::Plan &plan) {
  std::string text = tavrik::route_name(plan.route);
  if (plan.code != isa) text += std::string(" (") + tavrik::isa_name(plan.code) + ")";
  return text;
}

// --routes: each shape's plan on every back end this CPU supports. GroupMH's
// plan reads the labels only of calls that fit one tile, nullsum's those of
// any call: only those shapes' data are made.
void print_routes() {
  std::printf("Core: %s; the exported routines run %s.\n", tavrik::core_name(tavrik::cpu_core()),
              tavrik::isa_name(tavrik::best_isa()));
  std::printf("%-22s %8s %7s %9s", "shape", "K", "N", "M");
  for (int i = 0; i < tavrik::kIsaCount; ++i)
    if (tavrik::isa_supported(static_cast<tavrik::Isa>(i)))
      std::printf(" %-22s", tavrik::isa_name(static_cast<tavrik::Isa>(i)));
  std::printf("\n");
  for (const Shape &s : shapes()) {
    std::printf("%-22s %8d %7d %9d", s.name.c_str(), s.k, s.n, s.m);
    for (int i = 0; i < tavrik::kIsaCount; ++i) {
      const auto isa = static_cast<tavrik::Isa>(i);
      if (!tavrik::isa_supported(isa)) continue;
      const bool reads_labels = s.routine == Routine::nullsum || s.m <= tavrik::kTileMaxItems;
      const int *labels = reads_labels ? data_for(s).labels.data() : nullptr;
      const std::string route =
          s.routine == Routine::nullsum
              ? tavrik::nullsum_route_name(
                    tavrik::plan_nullsum(s.m, labels, isa, tavrik::tuning(tavrik::cpu_core())))
              : plan_text(isa, tavrik::for_tests::planned(isa, s.k, s.n, s.m, labels));
      std::printf(" %-22s", route.c_str());
    }
    std::printf("\n");
  }
}

void run_plain(const Shape &s, Data &d) {
  for (int c = 0; c < s.calls; ++c) {
    if (s.routine == Routine::group_mh)
      plain_group_mh(d.x.data(), d.labels.data(), s.k, s.n, s.m, d.means.data(), d.vars.data(),
                     d.counts.data());
    else
      plain_nullsum(d.x.data(), d.labels.data(), s.m, d.means.data());
  }
}

void run_floor(const Shape &s, Data &d) {
  for (int c = 0; c < s.calls; ++c) {
    if (s.target == Target::latency)
      benchmark::DoNotOptimize(latency_floor(d.x.data(), static_cast<long long>(d.x.size())));
    else
      benchmark::DoNotOptimize(bandwidth_floor(d.x.data(), static_cast<long long>(d.x.size()),
                                               d.labels.data(),
                                               static_cast<long long>(d.labels.size())));
  }
}

// The library must agree with the plain loops bit for bit on every shape.
bool same_results(const Shape &s) {
  Data &d = data_for(s);
  reset(d);
  run_plain(s, d);
  const Data want = d;
  reset(d);
  run_ours(s, d);
  return std::memcmp(want.means.data(), d.means.data(), d.means.size() * 4) == 0 &&
         std::memcmp(want.vars.data(), d.vars.data(), d.vars.size() * 4) == 0 &&
         want.counts == d.counts;
}

// The fastest single iteration of each benchmark, over all its repetitions:
// on a shared machine a burst of load from elsewhere lengthens some
// iterations, and a repetition's mean takes those in, where the fastest
// iteration of ours, of the plain loops and of the floor alike is what the
// hardware gives when left alone.
class FastestIteration {
 public:
  void record(const std::string &name, double seconds) {
    auto it = best_.find(name);
    if (it == best_.end() || seconds < it->second) best_[name] = seconds;
  }
  double time(const std::string &name) const {
    auto it = best_.find(name);
    return it == best_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> best_;
};

FastestIteration fastest;

}  // namespace

int main(int argc, char **argv) {
  // Our own flags, taken out before Google Benchmark reads the rest.
  int kept = 1;
  const char *json_path = nullptr;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--routes") == 0) {
      print_routes();
      return 0;
    }
    if (std::strncmp(argv[a], "--isa=", 6) == 0) {
      for (int i = 0; i < tavrik::kIsaCount; ++i)
        if (std::strcmp(argv[a] + 6, tavrik::isa_name(static_cast<tavrik::Isa>(i))) == 0)
          forced_isa = i;
      if (forced_isa < 0 || !tavrik::isa_supported(static_cast<tavrik::Isa>(forced_isa))) {
        std::fprintf(stderr, "%s: no such back end on this CPU\n", argv[a]);
        return 2;
      }
    } else if (std::strncmp(argv[a], "--json=", 7) == 0) {
      json_path = argv[a] + 7;
    } else if (std::strncmp(argv[a], "--route=", 8) == 0) {
      for (int r = 0; r < tavrik::kRouteCount; ++r)
        if (std::strcmp(argv[a] + 8, tavrik::route_name(static_cast<tavrik::Route>(r))) == 0)
          forced_route = r;
      if (forced_route < 0) {
        std::fprintf(stderr, "%s: no such route\n", argv[a]);
        return 2;
      }
    } else if (std::strncmp(argv[a], "--nullsum-route=", 16) == 0) {
      for (int r = 0; r < tavrik::kNullsumRouteCount; ++r)
        if (std::strcmp(argv[a] + 16,
                        tavrik::nullsum_route_name(static_cast<tavrik::NullsumRoute>(r))) == 0)
          forced_nullsum_route = r;
      if (forced_nullsum_route < 0) {
        std::fprintf(stderr, "%s: no such nullsum route\n", argv[a]);
        return 2;
      }
    } else {
      argv[kept++] = argv[a];
    }
  }
  argc = kept;
  // Repetitions of ours, the plain loops and the floor run in random order
  // by default, so that a busy spell on a shared machine falls on all three
  // alike; a flag on the command line comes later and wins.
  std::vector<char *> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int nargs = static_cast<int>(args.size());
  benchmark::Initialize(&nargs, args.data());
  for (const Shape &s : shapes()) {
    if (!shape_runs(s)) continue;
    const Shape *sp = &s;
    auto reg = [&](const char *variant, void (*fn)(const Shape &, Data &)) {
      const std::string name = s.name + "/" + variant;
      benchmark::RegisterBenchmark(name.c_str(),
                                   [sp, fn, name](benchmark::State &state) {
                                     Data &d = data_for(*sp);
                                     // Each iteration starts from zeroed
                                     // outputs; zeroing them is not the
                                     // routine's work, so it is not timed.
                                     for (auto _ : state) {
                                       state.PauseTiming();
                                       reset(d);
                                       state.ResumeTiming();
                                       const auto t0 = Clock::now();
                                       fn(*sp, d);
                                       fastest.record(name, std::chrono::duration<double>(
                                                                Clock::now() - t0)
                                                                .count());
                                     }
                                   })
          ->Unit(benchmark::kMillisecond)
          ->Repetitions(5)
          ->ComputeStatistics("min",
                              [](const std::vector<double> &v) {
                                return *std::min_element(v.begin(), v.end());
                              })
          ->ReportAggregatesOnly(true);
    };
    reg("ours", run_ours);
    reg("plain", run_plain);
    reg("floor", run_floor);
  }
  benchmark::RunSpecifiedBenchmarks();

  if (forced_isa >= 0)
    std::printf("\nBack end: %s\n", tavrik::isa_name(static_cast<tavrik::Isa>(forced_isa)));
  if (forced_route >= 0)
    std::printf("Route: %s\n", tavrik::route_name(static_cast<tavrik::Route>(forced_route)));
  if (forced_nullsum_route >= 0)
    std::printf("nullsum route: %s\n",
                tavrik::nullsum_route_name(static_cast<tavrik::NullsumRoute>(forced_nullsum_route)));
  std::printf("\nRatios of the fastest iteration of each.\n");
  std::printf("%-22s %12s %12s %10s  %-22s %s\n", "shape", "plain/ours", "ours/floor", "floor",
              "target", "bit-exact");
  std::FILE *json = json_path ? std::fopen(json_path, "w") : nullptr;
  if (json_path && !json) std::fprintf(stderr, "cannot write %s\n", json_path);
  if (json)
    std::fprintf(json, "{\"core\": \"%s\", \"isa\": \"%s\", \"seconds\": {",
                 tavrik::core_name(tavrik::cpu_core()), tavrik::isa_name(isa_in_use()));
  const char *separator = "";
  for (const Shape &s : shapes()) {
    const double ours = fastest.time(s.name + "/ours");
    const double plain = fastest.time(s.name + "/plain");
    const double floor = fastest.time(s.name + "/floor");
    if (ours <= 0) continue;  // filtered out
    const double speedup = plain / ours, over_floor = ours / floor;
    const bool met = s.target == Target::speedup ? speedup >= s.bound : over_floor <= s.bound;
    char target[64];
    if (s.target == Target::speedup)
      std::snprintf(target, sizeof target, ">= %.2fx plain %s", s.bound, met ? "ok" : "MISSED");
    else
      std::snprintf(target, sizeof target, "<= %.2fx floor %s", s.bound, met ? "ok" : "MISSED");
    std::printf("%-22s %11.2fx %11.2fx %10s  %-22s %s\n", s.name.c_str(), speedup, over_floor,
                s.target == Target::latency ? "latency" : "bandwidth", target,
                same_results(s) ? "yes" : "NO");
    if (json)
      std::fprintf(json, "%s\n  \"%s\": {\"ours\": %.9g, \"plain\": %.9g, \"floor\": %.9g}",
                   separator, s.name.c_str(), ours, plain, floor);
    separator = ",";
  }
  if (json) {
    std::fprintf(json, "\n}}\n");
    std::fclose(json);
  }
  benchmark::Shutdown();
  return 0;
}
