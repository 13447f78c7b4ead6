// placeholder until the node fit lands
#include "model/node_fit.h"
FitScratch make_fit_scratch(int q) {
  FitScratch s;
  s.q = q;
  s.N2 = 1 << q;
  s.tmp_a = matrix(q + 2, q + 2);
  s.tmp_b = matrix(q + 2, q + 2);
  s.tmp_d = dvector(q + 2);
  s.NMY = dvector(q + 2);
  s.itmp = ivector(q + 2);
  return s;
}
float entropy(const Count*, long, float*, float*, float&, FitScratch&) { return 0; }
float entropy1(const Count*, float&, long, const Count*, float&, long, float*, float*, FitScratch&) { return 0; }
float update_estimate(float*, const float*, const FMatrix&, int, float&, FitScratch&) { return 0; }
void mat_mult_vec(const FMatrix&, int, int, const float*, float*) {}
