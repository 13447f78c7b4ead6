// The normaliser and the expected sufficient statistics of the quadratic exponential-family
// model of a vector of binary outcomes, by enumerating every outcome pattern.
#pragma once

// theta: m+1 parameters (m main effects, then the association); writes A and E[0..m];
// pattern: m+1 ints of scratch; N2 = 2^n_out pattern numbers are enumerated whatever m is.
// Returns true when the exponent cap bound for at least one pattern.
bool A_EY_EW(const float* theta, float& A, float* E, int m, int* pattern, int N2);
