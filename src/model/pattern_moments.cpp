// placeholder until the pattern moments land
#include "model/pattern_moments.h"
bool A_EY_EW(const float*, float& A, float*, int, int*, int) { A = 1; return false; }
