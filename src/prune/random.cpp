// placeholder until the generator lands
#include "prune/random.h"
float ran1(int&, RanState&) { return 0; }
IntVec ran2(int&, int n, RanState&) { IntVec p = ivector(n); for (int i = 0; i < n; i++) p[i] = i; return p; }
