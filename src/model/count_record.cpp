// The count record of a range of cases and its sample covariance matrix: the integer sums that
// every node fit, split search and test-sample evaluation works from instead of the cases.
#include "model/count_record.h"

#include "base/fatal_error.h"

namespace {

// Adds the record of positions start..end-1 to acc, slot by slot, with no temporary record.
// Every slot is an integer sum, so the order of the additions does not matter; in particular
// the block's pair total (its triangle sum minus its single sums, as a builder derives it) is
// gathered case by case as the triangle terms minus the single terms.
void add_block(Count* acc, const IMatrix& rows, int q, int start, int end) {
  const int P = q * (q + 3) / 2;
  // A split search mostly moves one case, or a few tied ones, at a time: case by case then,
  // slot by slot (one contiguous run per slot) for longer blocks.
  constexpr int kShortBlock = 8;
  constexpr int kMaxShortQ = 64;
  if (end - start <= kShortBlock && q <= kMaxShortQ) {
    for (int i = start; i < end; ++i) {
      Count y[kMaxShortQ + 1];
      for (int t = 0; t <= q; ++t) y[t] = rows[t][i];
      Count pairs = 0;
      for (int t = 0; t < q; ++t) {
        acc[t] += y[t];
        pairs -= y[t];
      }
      int c = q;
      for (int j = 0; j < q; ++j)
        for (int k = j; k < q; ++k, ++c) {
          const Count product = y[j] * y[k];
          acc[c] += product;
          pairs += product;
        }
      acc[P] += pairs;
      for (int t = 0; t <= q; ++t) acc[P + 1 + t] += y[q] * y[t];
    }
    return;
  }
  Count pairs = 0;
  for (int t = 0; t < q; ++t) {
    const int* y = rows[t].data();
    Count sum = 0;
    for (int i = start; i < end; ++i) sum += y[i];
    acc[t] += sum;
    pairs -= sum;
  }
  int c = q;
  for (int j = 0; j < q; ++j) {
    const int* yj = rows[j].data();
    for (int k = j; k < q; ++k, ++c) {
      const int* yk = rows[k].data();
      Count sum = 0;
      for (int i = start; i < end; ++i) sum += static_cast<Count>(yj[i]) * yk[i];
      acc[c] += sum;
      pairs += sum;
    }
  }
  acc[P] += pairs;
  const int* pc = rows[q].data();
  for (int t = 0; t <= q; ++t) {
    const int* y = rows[t].data();
    Count sum = 0;
    for (int i = start; i < end; ++i) sum += static_cast<Count>(pc[i]) * y[i];
    acc[P + 1 + t] += sum;
  }
}

// The record of positions start..end-1 into counts (all cov_len slots overwritten).
void build_record(const IMatrix& rows, int q, int start, int end, Count* counts) {
  const int len = cov_len(q);
  for (int c = 0; c < len; ++c) counts[c] = 0;
  // The pair total comes from the triangle, never from the pair_count row, so that records
  // built by any route stay additive slot by slot.
  add_block(counts, rows, q, start, end);
}

}  // namespace

void add_case(Count* counts, const IMatrix& rows, int q, int i) {
  const int P = q * (q + 3) / 2;
  for (int t = 0; t < q; ++t) counts[t] += rows[t][i];
  int c = q;
  for (int j = 0; j < q; ++j)
    for (int k = j; k < q; ++k, ++c) counts[c] += static_cast<Count>(rows[j][i]) * rows[k][i];
  for (int t = 0; t <= q; ++t) counts[P + 1 + t] += static_cast<Count>(rows[q][i]) * rows[t][i];
}

void set_pair_total(Count* counts, int q) {
  const int P = q * (q + 3) / 2;
  Count pairs = 0;
  for (int c = q; c < P; ++c) pairs += counts[c];
  for (int t = 0; t < q; ++t) pairs -= counts[t];
  counts[P] = pairs;
}

namespace {
// Products of two record slots need more than 64 bits once a pair total passes about 3e9.
__extension__ typedef __int128 WideCount;
}  // namespace

float covariance_entry(Count sum_products, Count sum_a, Count sum_b, long n) {
  // The product of the two sums is exact; only its conversion and the quotient by n round.
  const WideCount product = static_cast<WideCount>(sum_a) * sum_b;
  float entry = static_cast<float>(static_cast<double>(sum_products) -
                                   static_cast<double>(product) / static_cast<double>(n));
  if (n > 1) entry = entry / static_cast<float>(n - 1);
  return entry;
}

void find_covmat(const IMatrix& rows, int q, int start, int end, Count* counts) {
  // A tree grown on no cases; checked before the walk so that no position below 0 is read.
  if (end <= 0) {
    for (int c = 0; c < cov_len(q); ++c) counts[c] = 0;
    nrerror("error in find_covmat()\n");
  }
  build_record(rows, q, start, end, counts);
}

void moveToLeft(Count* acc, const IMatrix& rows, int q, int start, int end) {
  add_block(acc, rows, q, start, end);
}

void convert_covmat1(const Count* counts, FMatrix& M, int q, long n) {
  if (n <= 0) stop_run(-1);
  const int P = q * (q + 3) / 2;
  const Count PT = counts[P];
  int c = q;
  for (int i = 0; i < q; ++i)
    for (int j = i; j < q; ++j, ++c) {
      M[i + 1][j + 1] = covariance_entry(counts[c], counts[i], counts[j], n);
      M[j + 1][i + 1] = M[i + 1][j + 1];
    }
  for (int i = 0; i < q; ++i) {
    M[i + 1][q + 1] = covariance_entry(counts[P + 1 + i], counts[i], PT, n);
    M[q + 1][i + 1] = M[i + 1][q + 1];
  }
  M[q + 1][q + 1] = covariance_entry(counts[P + q + 1], PT, PT, n);
}
