// The plain loops, written for clarity: what every result must equal bit for
// bit. Items whose label has no group are skipped.
#pragma once

void reference_group_mh(const float *x, const int *labels, int k, int n, int m, float *means,
                        float *vars, int *counts);
void reference_nullsum(const float *values, const int *labels, int n, float *sums);
