// Containers built from a list, for fixtures. Every builder expects each
// insertion to succeed and the invariants to hold after it, so a fixture that
// goes wrong fails where it is built rather than in the test that reads it.
#ifndef VOLPROFILE_TESTS_SUPPORT_BUILDERS_H
#define VOLPROFILE_TESTS_SUPPORT_BUILDERS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/expect.h"
#include "support/internals.h"
#include "volprofile/session_array.h"

namespace vptest {

struct Tick {
  std::int32_t price;
  double volume;
  double a = 0.0, b = 0.0;
};

// The same ticks with a = volume / 2 and b = -volume, so that a merge shows
// whether both accumulators were added along with the volume.
inline std::vector<Tick> HalfAndNegated(std::vector<Tick> ticks) {
  for (Tick& t : ticks) {
    t.a = t.volume / 2;
    t.b = -t.volume;
  }
  return ticks;
}

// One fnAddTick per tick, in the order given.
template <class Array = Inspect>
Array FromTicks(const std::vector<Tick>& ticks) {
  Array array;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    const Tick& t = ticks[i];
    EXPECT_SUCCEEDS(array, array.fnAddTick(t.price, t.volume, t.a, t.b)) << "tick " << i;
  }
  return array;
}

// One fnAddRange per bin, in the order given.
template <class Array = Inspect>
Array FromRanges(const std::vector<CSession>& bins) {
  Array array;
  for (std::size_t i = 0; i < bins.size(); ++i) {
    EXPECT_SUCCEEDS(array, array.fnAddRange(bins[i])) << "bin " << i;
  }
  return array;
}

// One tick per volume at prices first, first + step, ... (a and b zero).
template <class Array = Inspect>
Array AtSteps(const std::vector<double>& volumes, std::int32_t first, std::int32_t step) {
  std::vector<Tick> ticks;
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    ticks.push_back({first + step * static_cast<std::int32_t>(i), volumes[i]});
  }
  return FromTicks<Array>(ticks);
}

// n bins at first, first + 10, ... with volumes 1, 2, 3, 4 repeating (so runs
// of equal volumes), a = i / 4 and b = -i; then, when absorbed > 0, a shrink
// that absorbs that many interior bins, so that storage holds more slots than
// the indexes have entries. On the heap, for fixtures rebuilt inside a
// callback.
inline std::unique_ptr<Inspect> Repeating(int n, int absorbed = 0, std::int32_t first = 100) {
  auto array = std::make_unique<Inspect>();
  for (int i = 0; i < n; ++i) {
    EXPECT_SUCCEEDS(*array, array->fnAddTick(first + 10 * i, 1.0 + i % 4, 0.25 * i, -1.0 * i))
        << "tick " << i;
  }
  if (absorbed > 0) {
    EXPECT_SUCCEEDS(*array, array->fnShrink(n - absorbed));
  }
  return array;
}

}  // namespace vptest

#endif  // VOLPROFILE_TESTS_SUPPORT_BUILDERS_H
