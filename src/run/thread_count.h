// How many threads a run uses: the machine's hardware threads, or the value of OMP_NUM_THREADS
// when that is set (the convention of numerical tools). One thread is the sequential run.
#pragma once

// The most threads a run starts, whatever OMP_NUM_THREADS asks for.
constexpr int kMaxThreads = 1024;

// omp_value: the variable's text, or null when it is not set; hardware: the machine's count
// (0 when unknown, taken as 1). A value that is not a whole number from 1 to kMaxThreads ends
// the run with one line on standard error and status 1.
int thread_count(const char* omp_value, unsigned hardware);
// thread_count of this process's environment and machine.
int run_thread_count();
