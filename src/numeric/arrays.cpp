// Allocators over std::vector that turn any failure to obtain memory into nrerror's lines with
// the allocator's own message, and the size asked for.
#include "numeric/arrays.h"

#include <new>
#include <stdexcept>

#include "base/fatal_error.h"

namespace {

// Elements come back value-initialised, so zero for the number types used here; n = 0 gives an
// empty vector.
template <class T>
std::vector<T> make_vector(long n, const char* message) {
  // Tested before the cast, which would turn -1 into the largest std::size_t.
  if (n < 0) nrerror(message);
  try {
    return std::vector<T>(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    // The product is taken in double because it can exceed 64 bits: 2^62 floats are 2^64 bytes.
    memory_error(message, static_cast<double>(n) * sizeof(T));
  } catch (const std::length_error&) {
    // std::vector throws length_error, not bad_alloc, when n exceeds max_size().
    memory_error(message, static_cast<double>(n) * sizeof(T));
  }
}

template <class T>
Rows<T> make_matrix(long nrow, long ncol, const char* message) {
  if (nrow < 0 || ncol < 0) nrerror(message);
  Rows<T> m;
  try {
    m.rows.resize(static_cast<std::size_t>(nrow));
    for (auto& row : m.rows) row.resize(static_cast<std::size_t>(ncol));
  } catch (const std::bad_alloc&) {
    // The size is that of the whole matrix even when a single row failed: 1000 x 500 floats give
    // 2000000.
    memory_error(message, static_cast<double>(nrow) * static_cast<double>(ncol) * sizeof(T));
  } catch (const std::length_error&) {
    memory_error(message, static_cast<double>(nrow) * static_cast<double>(ncol) * sizeof(T));
  }
  return m;
}

// Swapping with an empty temporary gives the storage back, which clear() would not do. Indices
// beyond the table are skipped, so nrow may exceed the row count.
template <class T>
void release_rows(Rows<T>& m, long nrow) {
  // Rows go from the last to the first, then the row table.
  for (long i = nrow - 1; i >= 0; --i)
    if (static_cast<std::size_t>(i) < m.rows.size()) std::vector<T>().swap(m.rows[i]);
  // Also frees rows that a smaller nrow did not reach, and leaves size() at 0.
  std::vector<std::vector<T>>().swap(m.rows);
}

}  // namespace

FloatVec dvector(long n) { return make_vector<float>(n, "allocation failure in dvector()"); }
IntVec ivector(long n) { return make_vector<int>(n, "allocation failure in ivector()"); }
Record rvector(long n) { return make_vector<Count>(n, "allocation failure in ivector()"); }
FMatrix matrix(long nrow, long ncol) { return make_matrix<float>(nrow, ncol, "error in matrix"); }
IMatrix imatrix(long nrow, long ncol) { return make_matrix<int>(nrow, ncol, "error in imatrix"); }
RecordMatrix rmatrix(long nrow, long ncol) { return make_matrix<Count>(nrow, ncol, "error in imatrix"); }
void free_matrix(FMatrix& m, long nrow) { release_rows(m, nrow); }
void free_imatrix(IMatrix& m, long nrow) { release_rows(m, nrow); }
