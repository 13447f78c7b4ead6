// Vectors and row-of-vectors matrices for the whole system, their allocators, and the one
// mechanism by which a run ends early: a FatalError that main turns into the message and the
// exit status, so that tests can catch a stop in-process.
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

// Thrown by every path that ends the run. `status` is the process exit status (1, or -1 for
// the direct stops); `message` is written to standard error by main, after standard output
// has been flushed. A direct stop prints its own line on standard output before throwing.
struct FatalError {
  int status;
  std::string message;
};

// The fatal-error routine: three lines on standard error, exit status 1.
[[noreturn]] void nrerror(const char* message);
// A direct stop with the given status and nothing on standard error.
[[noreturn]] void stop_run(int status);
// Bad input: one line (a trailing newline is added) on standard error, exit status 1.
[[noreturn]] void input_error(const std::string& line);

FloatVec dvector(long n);
IntVec ivector(long n);
Record rvector(long n);
FMatrix matrix(long nrow, long ncol);
IMatrix imatrix(long nrow, long ncol);
RecordMatrix rmatrix(long nrow, long ncol);
void free_matrix(FMatrix& m, long nrow);
void free_imatrix(IMatrix& m, long nrow);
