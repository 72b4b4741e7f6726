// A C++ program built against an installed tavrik through tavrik.hpp.
#include <cstdio>
#include <stdexcept>
#include <vector>

#include <tavrik.hpp>

int main() {
  const std::vector<float> x = {1, 2, 3, 4};
  const std::vector<int> labels = {1, 2, 1, 2};
  const tavrik::GroupStats s = tavrik::group_stats(x, labels, 2, 1);
  bool refused = false;
  try {
    // The view claims four elements at a null address, so the call has to throw; otherwise refused
    // stays false and the program exits with 1.
    tavrik::labelled_sums(tavrik::view<const float>(nullptr, 4), labels, 2);
  } catch (const std::invalid_argument &) {
    refused = true;
  }
  // Groups count from 1 and variables from 0: mean(2, 0) averages 2 and 4.
  if (s.counts != std::vector<int>{2, 2} || s.mean(1, 0) != 2 || s.mean(2, 0) != 3 ||
      s.variance(1, 0) != 2 || s.variance(2, 0) != 2 || !refused) {
    std::fprintf(stderr, "consumer_hpp: unexpected results\n");
    return 1;
  }
  std::puts("consumer_hpp: ok");
  return 0;
}
