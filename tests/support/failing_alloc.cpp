/*
 * Replaces the global operator new and delete so that a chosen allocation can be made to throw.
 * Each form of new goes through Allocate, which counts only while g_countdown is positive and
 * takes memory from malloc, so delete uses free. ForEachAllocationFailure arms, runs and disarms
 * in rounds, moving the failure one allocation later each time.
 */
#include "support/failing_alloc.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_countdown{0};  // > 0: armed; the allocation that takes it to 0 throws
std::atomic<long> g_seen{0};
std::atomic<bool> g_fired{false};

void* Allocate(std::size_t size) {
  if (g_countdown.load(std::memory_order_relaxed) > 0) {
    g_seen.fetch_add(1, std::memory_order_relaxed);
    // fetch_sub returns the value before the subtraction, so 1 means this call is the k-th; from
    // then on the counter reads as disarmed.
    if (g_countdown.fetch_sub(1, std::memory_order_relaxed) == 1) {
      g_fired.store(true, std::memory_order_relaxed);
      throw std::bad_alloc();
    }
  }
  // malloc(0) may return null, which would be taken for exhaustion below.
  if (size == 0) size = 1;
  void* p = std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vptest {

void FailAllocationAfter(long k) noexcept {
  g_seen.store(0);
  g_fired.store(false);
  g_countdown.store(k > 0 ? k : 0);
}

void DisarmAllocationFailure() noexcept { g_countdown.store(0); }

long AllocationsSinceArmed() noexcept { return g_seen.load(); }

bool AllocationFailureFired() noexcept { return g_fired.load(); }

long ForEachAllocationFailure(const std::function<void()>& setup, const std::function<void()>& op,
                              const std::function<void(long k)>& check_after_failure) {
  for (long k = 1;; ++k) {
    setup();
    FailAllocationAfter(k);
    // Nothing here catches, so op must absorb the bad_alloc itself.
    op();
    const bool fired = AllocationFailureFired();
    DisarmAllocationFailure();
    // If op makes three allocations, k = 1, 2 and 3 fire and k = 4 does not, giving 3.
    if (!fired) return k - 1;
    check_after_failure(k);
  }
}

}  // namespace vptest
