// The routes in plain C++, compiled once for every back end: GroupMH's
// plain passes (the reference every route matches) and fused_one_variable,
// and nullsum's plain loop.
#pragma once

namespace tavrik {

// The plain passes: the plain route of every back end.
void group_mh_plain(const float *x, const int *labels, int k, int n, int m, float *means,
                    float *vars, int *counts);
// fused_one_variable: the fused route for one variable, its cells
// finalised one by one, in plain C++.
void group_mh_fused_one_variable(const float *x, const int *labels, int k, int m, float *means,
                                 float *vars, int *counts);
// nullsum's plain loop: the plain route of every back end.
void nullsum_plain(const float *values, const int *labels, int n, float *sums);

}  // namespace tavrik
