// The run's uniform generator (three congruential generators and a 97-slot shuffle table)
// and the random permutation of the cases that each cross-validation repetition draws.
#pragma once

#include "numeric/arrays.h"

// Private state of ran1, carried for the whole run.
struct RanState {
  int ix1 = 0, ix2 = 0, ix3 = 0;  // states of generators 1, 2 and 3
  float r[98] = {};               // shuffle table, slots 1..97
  int iff = 0;                    // 0 until the first initialisation
};

// seed: the driver's state word; a negative value forces a new initialisation.
float ran1(int& seed, RanState& st);
// A random permutation of 0..n-1; draws exactly n values.
IntVec ran2(int& seed, int n, RanState& st);
