// Seeded random inputs for the differential tests: awkward sizes, label
// patterns with labels out of range, and values that stress rounding.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

enum class LabelPattern { random, sorted, runs, one_group, round_robin, some_out_of_range };
enum class ValueKind { ordinary, large_mean, special, small_integers };
enum class Start { zeros, random, counts_near_wrap };

struct GroupCase {
  int k = 0, n = 0, m = 0;
  std::vector<float> x;       // n * max(m, 0)
  std::vector<int> labels;    // max(m, 0)
  std::vector<float> means;   // starting contents, n * max(k, 0)
  std::vector<float> vars;
  std::vector<int> counts;    // max(k, 0)
  std::string description;
};

struct SumCase {
  int n = 0;
  int slots = 0;              // length of sums: covers the largest label
  std::vector<float> values;
  std::vector<int> labels;
  std::vector<float> sums;
  std::string description;
};

class CaseGenerator {
 public:
  explicit CaseGenerator(std::uint64_t seed) : rng_(seed) {}

  GroupCase group_case(int k, int n, int m, LabelPattern labels, ValueKind values, Start start);
  SumCase sum_case(int n, int slots, LabelPattern labels, ValueKind values, Start start);

  std::vector<int> labels(int m, int k, LabelPattern pattern);
  float value(ValueKind kind);

 private:
  std::mt19937_64 rng_;
};
