/*
 * Runs both routines on four labelled values through the C interface and exits with 1 unless every
 * result matches exactly.
 */
#include <stdio.h>
#include <tavrik.h>

int main(void) {
  const float x[] = {1, 2, 3, 4};
  const int labels[] = {1, 2, 1, 2};
  const int k = 2, n = 1, m = 4;
  float means[2] = {0}, vars[2] = {0}, sums[2] = {0};
  int counts[2] = {0};
  GroupMH(x, labels, &k, &n, &m, means, vars, counts);
  nullsum(x, labels, &m, NULL, sums);
  /* Group 1 holds 1 and 3: mean 2, variance (1 + 1) / 1 = 2, sum 4. */
  if (counts[0] != 2 || counts[1] != 2 || means[0] != 2 || means[1] != 3 || vars[0] != 2 ||
      vars[1] != 2 || sums[0] != 4 || sums[1] != 6) {
    fprintf(stderr, "consumer: unexpected results\n");
    return 1;
  }
  puts("consumer: ok");
  return 0;
}
