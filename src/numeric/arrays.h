// Vectors and row-of-vectors matrices for the whole system and their allocators, which end the
// run through nrerror when memory cannot be had.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A matrix whose rows are separate blocks: a row can be replaced by a fresh one (a companion
// column), released on its own, or handed on as a vector.
template <class T>
struct Rows {
  std::vector<std::vector<T>> rows;

  std::vector<T>& operator[](std::size_t i) { return rows[i]; }
  const std::vector<T>& operator[](std::size_t i) const { return rows[i]; }
  std::size_t size() const { return rows.size(); }
};

using FloatVec = std::vector<float>;
using IntVec = std::vector<int>;
// Count-record slots are 64-bit: sums of squared pair counts overflow 32 bits on large nodes.
using Count = std::int64_t;
using Record = std::vector<Count>;
using FMatrix = Rows<float>;
using IMatrix = Rows<int>;
using RecordMatrix = Rows<Count>;

FloatVec dvector(long n);
IntVec ivector(long n);
Record rvector(long n);
FMatrix matrix(long nrow, long ncol);
IMatrix imatrix(long nrow, long ncol);
RecordMatrix rmatrix(long nrow, long ncol);
void free_matrix(FMatrix& m, long nrow);
void free_imatrix(IMatrix& m, long nrow);
