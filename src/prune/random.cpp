// The run's uniform generator: three linear congruential generators, two of which fill a
// 97-slot shuffle table while the third picks the slot to hand out next, and the random
// permutation of the cases that each cross-validation repetition splits into folds.
#include "prune/random.h"

#include "base/fatal_error.h"

namespace {
constexpr int M1 = 259200, IA1 = 7141, IC1 = 54773;
constexpr int M2 = 134456, IA2 = 8121, IC2 = 28411;
constexpr int M3 = 243000, IA3 = 4561, IC3 = 51349;
constexpr double RM1 = 1.0 / M1;
constexpr double RM2 = 1.0 / M2;

// Every product stays below 2^31 for states in [0, modulus).
void step1(RanState& st) { st.ix1 = (IA1 * st.ix1 + IC1) % M1; }
void step2(RanState& st) { st.ix2 = (IA2 * st.ix2 + IC2) % M2; }
void step3(RanState& st) { st.ix3 = (IA3 * st.ix3 + IC3) % M3; }

// Generator 2 supplies the low-order part of a value that generator 1 alone would leave
// with only 259200 levels.
float table_value(const RanState& st) {
  return static_cast<float>((st.ix1 + st.ix2 * RM2) * RM1);
}
}  // namespace

float ran1(int& seed, RanState& st) {
  if (seed < 0 || st.iff == 0) {
    st.iff = 1;
    st.ix1 = (IC1 - seed) % M1;
    step1(st);
    st.ix2 = st.ix1 % M2;
    step1(st);
    st.ix3 = st.ix1 % M3;
    for (int j = 1; j <= 97; j++) {
      step1(st);
      step2(st);
      st.r[j] = table_value(st);
    }
    seed = 1;
  }
  step1(st);
  step2(st);
  step3(st);
  int j = 1 + (97 * st.ix3) / M3;
  if (j > 97 || j < 1) nrerror("RAN1: This cannot happen.");
  float result = st.r[j];
  st.r[j] = table_value(st);
  return result;
}

// The pool of remaining cases stays in ascending order, so pool[k] is the k-th smallest case
// not drawn yet. A Fenwick tree over the cases (1 = still in the pool) finds that case in
// O(log n) where shifting the pool would cost O(n) per draw; the draws, k and the resulting
// permutation are the same.
IntVec ran2(int& seed, int n, RanState& st) {
  IntVec result = ivector(n);
  int top = 1;  // the largest power of two not above n
  while (top <= n / 2) top *= 2;
  // One-based: tree[j] counts the remaining cases among j - lowbit(j) .. j - 1. Slots past n
  // hold more than any k, so the descent needs no bounds test and no branch.
  IntVec tree = ivector(2L * top);
  for (long j = 1; j < 2L * top; j++) tree[j] = j <= n ? static_cast<int>(j & -j) : n + 1;
  for (int i = 0; i < n; i++) {
    int left = n - i;
    float u = ran1(seed, st);
    int k = static_cast<int>(static_cast<double>(u) * static_cast<double>(static_cast<float>(left)));
    // u can be exactly 1.0 after rounding to single precision.
    if (k >= left - 1) k = left - 1;
    // Descend to the largest prefix holding at most k remaining cases; the case after it is
    // the (k+1)-th remaining one.
    int pos = 0;
    int rest = k;
    for (int step = top; step > 0; step /= 2) {
      const int count = tree[pos + step];
      const int take = count <= rest;
      pos += take * step;
      rest -= take * count;
    }
    result[i] = pos;
    for (int j = pos + 1; j <= n; j += j & -j) tree[j]--;
  }
  return result;
}
