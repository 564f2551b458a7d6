// Iteration over the price and the volume order (ByPrice, ByVolume): the same
// bins as the positional readers at every position, forwards and backwards,
// over profiles of one leaf, of many leaves (hundreds with the tiny nodes of
// the sanitizer build), with absorbed slots, with equal volumes, and empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "support/builders.h"
#include "support/internals.h"
#include "support/invariants.h"

namespace {

using PriceIter = CSessionArray::PriceOrder::iterator;
using VolumeIter = CSessionArray::VolumeOrder::iterator;
static_assert(std::is_same<decltype(*std::declval<PriceIter>()), const CSession&>::value,
              "price iteration yields const CSession&");
static_assert(std::is_same<decltype(*std::declval<VolumeIter>()), const CSession&>::value,
              "volume iteration yields const CSession&");
static_assert(std::is_base_of<std::bidirectional_iterator_tag,
                              std::iterator_traits<PriceIter>::iterator_category>::value,
              "bidirectional");
static_assert(std::is_base_of<std::bidirectional_iterator_tag,
                              std::iterator_traits<VolumeIter>::iterator_category>::value,
              "bidirectional");

// The addresses an order yields, forwards, with the positional reader of the
// same order read at a far position between steps (it moves the reader's
// cursor, which the iteration must not depend on).
template <class Order, class Reader>
std::vector<const CSession*> Forward(const Order& order, Reader read, int n) {
  std::vector<const CSession*> out;
  int i = 0;
  for (const CSession& bin : order) {
    out.push_back(&bin);
    if (n > 0) (void)read(n - 1 - i % n);
    ++i;
  }
  return out;
}

// The same addresses read backwards from end() with operator--, then
// reversed into forward order.
template <class Order>
std::vector<const CSession*> Backward(const Order& order) {
  std::vector<const CSession*> out;
  for (auto it = order.end(); it != order.begin();) out.push_back(&*--it);
  std::reverse(out.begin(), out.end());
  return out;
}

// Both orders against the positional readers at every position.
void ExpectOrdersAreTheReaders(const CSessionArray& a) {
  const int n = a.fnGetSize();
  std::vector<const CSession*> by_price, by_volume;
  for (int i = 0; i < n; ++i) {
    by_price.push_back(&a.fnGetSessionByPrice(i));
    by_volume.push_back(&a.fnGetSessionByVolume(i));
  }
  // The readers walked backwards step to the previous leaf each time.
  for (int i = n - 1; i >= 0; --i) {
    ASSERT_EQ(&a.fnGetSessionByPrice(i), by_price[static_cast<std::size_t>(i)]) << i;
    ASSERT_EQ(&a.fnGetSessionByVolume(i), by_volume[static_cast<std::size_t>(i)]) << i;
  }
  const auto price = a.ByPrice();
  const auto volume = a.ByVolume();
  EXPECT_EQ(price.size(), n);
  EXPECT_EQ(volume.size(), n);
  EXPECT_EQ(price.empty(), n == 0);
  EXPECT_EQ(volume.empty(), n == 0);
  EXPECT_EQ(std::distance(price.begin(), price.end()), n);
  EXPECT_EQ(std::distance(volume.begin(), volume.end()), n);
  EXPECT_EQ(Forward(
                price, [&a](int i) { return &a.fnGetSessionByPrice(i); }, n),
            by_price);
  EXPECT_EQ(Forward(
                volume, [&a](int i) { return &a.fnGetSessionByVolume(i); }, n),
            by_volume);
  EXPECT_EQ(Backward(price), by_price);
  EXPECT_EQ(Backward(volume), by_volume);
}

// Ticks at `bins` distinct prices in a shuffled order, volumes from a few
// whole lots (long runs of equal volume), then as many ticks again into the
// existing bins, so that re-ranking has moved entries across leaves.
vptest::Inspect Shuffled(int bins, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::int32_t> prices(static_cast<std::size_t>(bins));
  for (int i = 0; i < bins; ++i) prices[static_cast<std::size_t>(i)] = 7 * i;
  std::shuffle(prices.begin(), prices.end(), rng);
  std::uniform_int_distribution<int> lots(1, 5);
  vptest::Inspect a;
  for (std::int32_t p : prices) EXPECT_EQ(a.fnAddTick(p, lots(rng), 1.0, 0.0), 1);
  std::uniform_int_distribution<int> pick(0, bins - 1);
  for (int k = 0; k < bins; ++k) {
    EXPECT_EQ(a.fnAddTick(prices[static_cast<std::size_t>(pick(rng))], lots(rng), 0.0, 1.0), 1);
  }
  return a;
}

TEST(Iteration, EmptyProfileHasEmptyOrders) {
  vptest::Inspect a;
  ExpectOrdersAreTheReaders(a);
  EXPECT_TRUE(a.ByPrice().begin() == a.ByPrice().end());
  EXPECT_TRUE(a.ByVolume().begin() == a.ByVolume().end());
  EXPECT_TRUE(PriceIter() == PriceIter());
  // Emptied again after holding bins.
  a = vptest::AtSteps({1.0, 2.0}, 10, 10);
  a.fnRemoveAll();
  ASSERT_INVARIANTS(a);
  ExpectOrdersAreTheReaders(a);
  EXPECT_TRUE(a.ByPrice().begin() == a.ByPrice().end());
}

TEST(Iteration, StepsAndEndOfOneLeaf) {
  // Prices 10, 20, 30 with volumes 2, 3, 1.
  const vptest::Inspect a = vptest::AtSteps({2.0, 3.0, 1.0}, 10, 10);
  ExpectOrdersAreTheReaders(a);
  auto it = a.ByVolume().begin();
  EXPECT_EQ(it->m_lPrice, 20);
  EXPECT_EQ((it++)->m_lPrice, 20);
  EXPECT_EQ(it->m_lPrice, 10);
  EXPECT_EQ((++it)->m_lPrice, 30);
  EXPECT_FALSE(it == a.ByVolume().end());
  EXPECT_TRUE(++it == a.ByVolume().end());
  EXPECT_EQ((--it)->m_lPrice, 30);
  EXPECT_EQ((it--)->m_lPrice, 30);
  EXPECT_EQ(it->m_lPrice, 10);
  const auto price = a.ByPrice();
  EXPECT_EQ(std::prev(price.end())->m_lPrice, 30);
  const auto found = std::find_if(price.begin(), price.end(),
                                  [](const CSession& s) { return s.m_dVolume == 3.0; });
  ASSERT_FALSE(found == price.end());
  EXPECT_EQ(found->m_lPrice, 20);
}

TEST(Iteration, ManyLeavesThroughGrowthCopyShrinkAndAppend) {
  // More bins than the size from which walks fetch bins ahead, so that path
  // runs too (and reads every entry of the leaf beyond).
  vptest::Inspect a = Shuffled(20000, 20261225);
  ASSERT_INVARIANTS(a);
  ASSERT_GE(a.Slots(), volprofile::detail::kPrefetchFromBins);
  ExpectOrdersAreTheReaders(a);
  // A copy's leaves are loaded three quarters full, not as grown.
  const vptest::Inspect copy(a);
  ASSERT_INVARIANTS(copy);
  ExpectOrdersAreTheReaders(copy);
  // Absorbed slots stay in storage and are skipped by both orders.
  ASSERT_EQ(a.fnShrink(3000), 1);
  ASSERT_INVARIANTS(a);
  ASSERT_EQ(a.fnGetSize(), 3000);
  ExpectOrdersAreTheReaders(a);
  const std::vector<std::int32_t> valid = a.Valid();
  std::set<const CSession*> absorbed;
  for (int s = 0; s < a.Slots(); ++s) {
    if (valid[static_cast<std::size_t>(s)] == 0) absorbed.insert(&a.Slot(s));
  }
  ASSERT_EQ(absorbed.size(), 17000u);
  for (const CSession& bin : a.ByPrice()) EXPECT_EQ(absorbed.count(&bin), 0u);
  for (const CSession& bin : a.ByVolume()) EXPECT_EQ(absorbed.count(&bin), 0u);
  // Equal volumes reordered by the sort, then new bins from an append.
  ASSERT_EQ(a.fnSortByVolumeEx(), 1);
  ASSERT_INVARIANTS(a);
  ExpectOrdersAreTheReaders(a);
  ASSERT_EQ(a.fnAppendArray(Shuffled(500, 7)), 1);
  ASSERT_INVARIANTS(a);
  ExpectOrdersAreTheReaders(a);
}

TEST(Iteration, SmallProfilesOfEverySize) {
  // Every size up to a few leaves of the tiny-node build, and past one leaf
  // of the default build.
  for (int bins = 1; bins <= 70; ++bins) {
    const vptest::Inspect a = Shuffled(bins, static_cast<std::uint32_t>(bins));
    ASSERT_INVARIANTS(a) << bins << " bins";
    SCOPED_TRACE(std::to_string(bins) + " bins");
    ExpectOrdersAreTheReaders(a);
  }
}

}  // namespace
