// The plain loops a user would write, compiled at -O2 in the benchmark: the
// baseline the library must beat.
#pragma once

void plain_group_mh(const float *x, const int *labels, int k, int n, int m, float *means,
                    float *vars, int *counts);
void plain_nullsum(const float *values, const int *labels, int n, float *sums);

// Floors: one vectorised read of every input byte, and one serial
// single-precision sum (the add latency chain every one-cell call must pay).
unsigned bandwidth_floor(const float *values, long long n_values, const int *labels,
                         long long n_labels);
float latency_floor(const float *values, long long n);
