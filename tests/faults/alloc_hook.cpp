/*
 * Replaces the global new and delete operators so that a test can make a chosen allocation fail.
 * Each form of new ends in obtain, which numbers the request from one shared counter and compares
 * that number with the planned failure. The throwing forms turn a null result into std::bad_alloc,
 * the nothrow forms hand it back. Setting or clearing a plan leaves the counter running.
 */
#include "faults/alloc_hook.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> made{0};
std::atomic<long> fail_at{0};  // 0: no failure planned
std::atomic<bool> persistent{false};

void* obtain(std::size_t size, std::size_t align) {
  const long number = ++made;
  const long at = fail_at.load(std::memory_order_relaxed);
  // With fail_at at 12, request 12 gets null and request 13 succeeds unless persistent is set.
  // Refused requests have been counted too.
  if (at != 0 && (number == at || (number > at && persistent.load(std::memory_order_relaxed))))
    return nullptr;
  // malloc(0) may return null, which the callers would take for a failure.
  if (size == 0) size = 1;
  if (align <= alignof(std::max_align_t)) return std::malloc(size);
  void* p = nullptr;
  return posix_memalign(&p, align, size) == 0 ? p : nullptr;
}

void* obtain_or_throw(std::size_t size, std::size_t align) {
  void* p = obtain(size, align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void fail_allocation(long countdown, bool from_then_on) {
  persistent = from_then_on;
  // After 10 allocations a countdown of 1 gives 11, the number the next request draws.
  fail_at = made.load() + countdown;
}

void stop_failing_allocations() { fail_at = 0; }

long allocations_made() { return made.load(); }

void* operator new(std::size_t size) { return obtain_or_throw(size, 0); }
void* operator new[](std::size_t size) { return obtain_or_throw(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) {
  return obtain_or_throw(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return obtain_or_throw(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return obtain(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return obtain(size, 0); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return obtain(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return obtain(size, static_cast<std::size_t>(a));
}
// free releases blocks of malloc and posix_memalign alike, so the other forms can ignore size and
// alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
