// Countdown allocation failure. The test binaries that link failing_alloc.cpp
// replace the global operator new; while armed, the k-th allocation from then
// on throws std::bad_alloc. The library allocates only through operator new,
// so every allocation it makes can be made to fail.
#ifndef VOLPROFILE_TESTS_SUPPORT_FAILING_ALLOC_H
#define VOLPROFILE_TESTS_SUPPORT_FAILING_ALLOC_H

#include <cstddef>
#include <functional>

namespace vptest {

// Arms the counter: allocation number k (1-based, counted from this call)
// throws. k <= 0 disarms.
void FailAllocationAfter(long k) noexcept;
void DisarmAllocationFailure() noexcept;
// Allocations seen since the counter was last armed or reset.
long AllocationsSinceArmed() noexcept;
// True once the armed allocation has thrown.
bool AllocationFailureFired() noexcept;

// Disarms on scope exit, so a failing assertion cannot leave it armed.
struct ScopedAllocationFailure {
  explicit ScopedAllocationFailure(long k) noexcept { FailAllocationAfter(k); }
  ~ScopedAllocationFailure() { DisarmAllocationFailure(); }
  ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
  ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;
};

// Runs op with the k-th allocation failing, for k = 1, 2, ... until op runs
// without the failure firing. After each failed attempt, check(k) is called
// (with the counter disarmed) to verify the promised outcome. Returns the
// number of allocations op made when it finally completed. setup() runs before
// every attempt to rebuild the fixture.
long ForEachAllocationFailure(const std::function<void()>& setup, const std::function<void()>& op,
                              const std::function<void(long k)>& check_after_failure);

}  // namespace vptest

#endif  // VOLPROFILE_TESTS_SUPPORT_FAILING_ALLOC_H
