// RestoreState: a derived class sets the whole state of a container from
// arrays. The restored container must equal the state given slot for slot,
// flag for flag and entry for entry, have the capacities that growing one by
// one gives, behave afterwards exactly like the container the state came
// from, and be left as it was when memory runs out.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "support/builders.h"
#include "support/failing_alloc.h"
#include "support/internals.h"
#include "support/invariants.h"

namespace {

using vptest::Repeating;

TEST(RestoreState, TakesExactlyTheGivenStateOverAnyContents) {
  struct Case {
    const char* name;
    int bins, absorbed;
    bool sorted;
  };
  const Case cases[] = {{"empty", 0, 0, false},
                        {"one bin", 1, 0, false},
                        {"ties in insertion order", 9, 0, false},
                        {"ties by price", 9, 0, true},
                        {"absorbed slots", 60, 17, false},
                        {"absorbed, sorted", 60, 17, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto src = Repeating(c.bins, c.absorbed);
    if (c.sorted) src->fnSortByVolumeEx();
    const vptest::Snapshot state = vptest::Capture(*src);
    auto target = Repeating(5, 1, -1000);  // contents to be replaced
    target->Restore(state);
    EXPECT_TRUE(vptest::SameState(vptest::Capture(*target), state));
    EXPECT_EQ(target->fnGetSize(), src->fnGetSize());
    EXPECT_EQ(target->fnGetMaxVolume(), src->fnGetMaxVolume());
    EXPECT_INVARIANTS(*target);
  }
}

TEST(RestoreState, CapacitiesAreThoseOfGrowingOneByOne) {
  struct Row {
    int slots, absorbed, slot_capacity, index_capacity;
  };
  // 42 slots with 2 absorbed: storage past its second growth, indexes not.
  const Row rows[] = {{0, 0, 0, 0},    {1, 0, 1, 1},    {2, 0, 41, 41},     {41, 0, 41, 41},
                      {42, 0, 81, 81}, {42, 2, 81, 41}, {121, 0, 121, 121}, {122, 0, 161, 161}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.slots);
    auto src = Repeating(r.slots, r.absorbed);
    vptest::Inspect target;
    target.Restore(vptest::Capture(*src));
    EXPECT_EQ(target.StorageCapacity(), r.slot_capacity);
    EXPECT_EQ(target.ValidCapacity(), r.slot_capacity);
    EXPECT_EQ(target.PriceIdxCapacity(), r.index_capacity);
    EXPECT_EQ(target.VolIdxCapacity(), r.index_capacity);
    EXPECT_INVARIANTS(target);
  }
}

// The search state is rebuilt: every later operation gives what it gives on
// the container the state came from.
TEST(RestoreState, LaterOperationsMatchTheOriginal) {
  auto src = Repeating(300, 120);
  vptest::Inspect target;
  target.Restore(vptest::Capture(*src));
  ASSERT_INVARIANTS(target);
  std::uint32_t seed = 7;
  for (int step = 0; step < 2000; ++step) {
    seed = seed * 1664525u + 1013904223u;
    const auto price = static_cast<std::int32_t>(seed % 3200);
    const double volume = 1.0 + (seed >> 20) % 5;
    ASSERT_EQ(src->fnAddTick(price, volume, 0, 0), target.fnAddTick(price, volume, 0, 0));
    if (step % 500 == 499) {
      ASSERT_EQ(src->fnShrink(src->fnGetSize() / 2), target.fnShrink(target.fnGetSize() / 2));
    }
    if (step % 97 == 0) {
      ASSERT_INVARIANTS(target);
      ASSERT_TRUE(vptest::SameState(vptest::Capture(target), vptest::Capture(*src))) << step;
    }
  }
  // The next bin created takes the slot after the restored ones.
  const int slots = target.Slots();
  ASSERT_SUCCEEDS(target, target.fnAddTick(-5, 1, 0, 0));
  EXPECT_EQ(target.Slots(), slots + 1);
  EXPECT_EQ(target.Slot(slots).m_lPrice, -5);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(target), [&] {
    src->fnAddTick(-5, 1, 0, 0);
    return vptest::Capture(*src);
  }()));
}

TEST(RestoreState, OutOfMemoryLeavesTheContainerAsItWas) {
  const auto src = Repeating(60, 17);
  const vptest::Snapshot state = vptest::Capture(*src);
  std::unique_ptr<vptest::Inspect> target;
  vptest::Snapshot before;
  std::optional<bool> threw;
  const long n = vptest::ForEachAllocationFailure(
      [&] {
        target = Repeating(45, 5, -1000);
        before = vptest::Capture(*target);
      },
      [&] {
        try {
          target->Restore(state);
          threw = false;
        } catch (const std::bad_alloc&) {
          threw = true;
        }
      },
      [&](long k) {
        EXPECT_EQ(threw, true) << "allocation " << k << " failed but the restore completed";
        EXPECT_TRUE(vptest::SameState(vptest::Capture(*target), before));
        EXPECT_INVARIANTS(*target);
      });
  EXPECT_GT(n, 0);
  EXPECT_EQ(threw, false);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(*target), state));
  EXPECT_INVARIANTS(*target);
  // A restored container can be changed afterwards as usual.
  EXPECT_SUCCEEDS(*target, target->fnAddTick(5, 2, 0, 0));
}

}  // namespace
