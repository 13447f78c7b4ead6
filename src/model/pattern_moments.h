// The normaliser and the expected sufficient statistics of the quadratic exponential-family
// model of a vector of binary outcomes, by enumerating every outcome pattern.
#pragma once

// theta: m+1 parameters (m main effects, then the association); writes A and E[0..m];
// pattern: m+1 ints of scratch; N2 = 2^n_out pattern numbers are enumerated whatever m is.
// Returns true when the exponent cap bound for at least one pattern.
bool A_EY_EW(const float* theta, float& A, float* E, int m, int* pattern, int N2);
// The same results to the bit, faster: each distinct pattern of the m bits gets its exponent
// and exponential once, in `table` (3 * min(N2, 2^m) floats of scratch); the sums still
// run over all N2 pattern numbers in order. `pattern` is used only for non-finite cases; a
// null table takes the plain form.
bool A_EY_EW(const float* theta, float& A, float* E, int m, int* pattern, int N2, float* table);
// Two evaluations of the tabled form at once, for the same m and N2, each with its own table
// (and E, A): the results and cap flags of the two calls one after the other, to the bit.
void A_EY_EW_pair(const float* theta0, float& A0, float* E0, float* table0, bool& capped0,
                  const float* theta1, float& A1, float* E1, float* table1, bool& capped1, int m,
                  int* pattern, int N2);
