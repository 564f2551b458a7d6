// The index trees at sizes that need several levels of inner nodes whatever
// the node size: growth through many splits, draining through many borrows
// and merges, positional reads in every order, and the slot records and
// separators after each step (the invariant checker walks every tree).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "support/internals.h"
#include "support/invariants.h"

namespace {

using Ints = std::vector<std::int32_t>;

// Reading an index by operator[] in the given order of positions gives the
// same slots as iterating it, and the readers reach the same bins.
void ExpectReadsAgree(const vptest::Inspect& a, const std::vector<int>& order) {
  const Ints price = a.PriceIdx();
  const Ints vol = a.VolIdx();
  for (int i : order) {
    ASSERT_EQ(&a.fnGetSessionByPrice(i), &a.Slot(price[static_cast<std::size_t>(i)]))
        << "price position " << i;
    ASSERT_EQ(&a.fnGetSessionByVolume(i), &a.Slot(vol[static_cast<std::size_t>(i)]))
        << "volume position " << i;
  }
}

TEST(IndexTree, GrowsThroughSplitsAndDrainsThroughMerges) {
  std::mt19937 rng(20261224);
  vptest::Inspect a;
  // 30000 ticks over 20000 prices with volumes from a few whole lots: new
  // bins land everywhere, and re-ranking moves entries among long runs of
  // equal volumes.
  std::uniform_int_distribution<std::int32_t> price(0, 19999);
  std::uniform_int_distribution<int> lots(1, 6);
  for (int k = 1; k <= 30000; ++k) {
    ASSERT_EQ(a.fnAddTick(10 * price(rng), lots(rng), 1.0, 0.5), 1);
    if (k % 5000 == 0) {
      ASSERT_INVARIANTS(a) << "after " << k << " ticks";
    }
  }
  const int n = a.fnGetSize();
  ASSERT_GT(n, 10000);
  std::vector<int> forward(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) forward[static_cast<std::size_t>(i)] = i;
  std::vector<int> backward(forward.rbegin(), forward.rend());
  std::vector<int> shuffled = forward;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  ExpectReadsAgree(a, forward);
  ExpectReadsAgree(a, backward);
  ExpectReadsAgree(a, shuffled);
  // Copies are loaded leaf by leaf; they must hold the same indexes.
  const vptest::Inspect copy(a);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(copy), vptest::Capture(a)));
  ASSERT_INVARIANTS(copy);
  // Draining in steps crosses borrows and merges down to a root leaf.
  for (int target : {n / 2, n / 8, 500, 40, 2}) {
    ASSERT_EQ(a.fnShrink(target), 1);
    ASSERT_EQ(a.fnGetSize(), target);
    ASSERT_INVARIANTS(a) << "after shrinking to " << target;
  }
  ExpectReadsAgree(a, {1, 0, 1});
}

TEST(IndexTree, SelfAppendAndRestoreKeepEveryRecord) {
  vptest::Inspect a;
  for (int i = 0; i < 6000; ++i) ASSERT_EQ(a.fnAddTick(3 * i, 1.0 + i % 3, 0.0, 0.0), 1);
  ASSERT_EQ(a.fnAppendArray(a), 1);  // every bin merges into itself
  ASSERT_INVARIANTS(a);
  EXPECT_EQ(a.fnGetSize(), 6000);
  // A state taken whole through RestoreState answers like the original.
  vptest::Inspect b;
  b.Restore(vptest::Capture(a));
  ASSERT_INVARIANTS(b);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(b), vptest::Capture(a)));
  EXPECT_EQ(b.PriceIdxCapacity(), 6001);  // 1, 41, ..., as one at a time
  for (int i = 0; i < 6000; i += 7) {
    ASSERT_EQ(a.fnAddTick(3 * i + 1, 2.0, 0.0, 0.0), 1);
    ASSERT_EQ(b.fnAddTick(3 * i + 1, 2.0, 0.0, 0.0), 1);
  }
  EXPECT_TRUE(vptest::SameState(vptest::Capture(b), vptest::Capture(a)));
  ASSERT_INVARIANTS(b);
}

}  // namespace
