// The exponential of single-precision arguments computed in double and rounded to float, for
// whole arrays: out[i] = float(std::exp(double(x[i]))), the same bits as that expression.
#pragma once

// out and x do not overlap.
void exp_to_float(const float* x, float* out, int n);

// The double approximation of exp(x) that exp_to_float rounds where it can: relative error
// below 2^-48 for x in [kFastExpLow, kFastExpHigh]; outside that range the value is not
// meaningful. For tests.
double exp_approx(double x);

constexpr double kFastExpLow = -87.0;  // exp(-87) is still a normal float
constexpr double kFastExpHigh = 88.0;  // exp(88) is still a finite float
