// A test-only hook on every operator new of the process: counts the allocations and makes a
// chosen one fail with std::bad_alloc, once or from then on (memory running out). It works
// beside the sanitizers: the replaced operators take their blocks from malloc, which the
// sanitizers still watch.
#pragma once

// Allocation number `countdown` from now on (1: the next one) fails; with `from_then_on`, every
// later one fails too, until stop_failing_allocations.
void fail_allocation(long countdown, bool from_then_on);
void stop_failing_allocations();
// Allocations made by the process so far.
long allocations_made();
