// Appending a second container: merge into the bin whose range holds each
// incoming price (widening it), new bins for the rest, whole copy into an
// empty container, appending to itself, refusal of NaN sums.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/builders.h"
#include "support/internals.h"
#include "support/invariants.h"

namespace {

using Ints = std::vector<std::int32_t>;

constexpr double kInf = std::numeric_limits<double>::infinity();

using vptest::FromRanges;
using vptest::FromTicks;

TEST(Append, MergeWidensTheRangeAndAddsTheQuantities) {
  vptest::Inspect a = FromRanges({CSession(100, 102, 98, 5.0, 1.0, 2.0)});
  const vptest::Inspect other = FromRanges({CSession(101, 104, 101, 3.0, 0.5, 0.25)});
  const vptest::Snapshot other_before = vptest::Capture(other);
  EXPECT_SUCCEEDS(a, a.fnAppendArray(other));
  ASSERT_EQ(a.Slots(), 1);
  EXPECT_TRUE(vptest::SameBits(a.Slot(0), CSession(100, 104, 98, 8.0, 1.5, 2.25)));
  EXPECT_TRUE(vptest::SameState(vptest::Capture(other), other_before));
}

struct WidenRow {
  const char* name;
  std::int32_t high, low;  // of the incoming bin, priced 100
  std::int32_t merged_high, merged_low;
};

class MergeRange : public ::testing::TestWithParam<WidenRow> {};

TEST_P(MergeRange, TakesTheWiderBounds) {
  // Called directly: note the order, record first and position second.
  const WidenRow& row = GetParam();
  vptest::Inspect a = FromRanges({CSession(100, 102, 98, 5.0, 1.0, 2.0)});
  EXPECT_SUCCEEDS(a, a.fnMergeSessionIntoData(CSession(100, row.high, row.low, 1.0, 0.0, 0.0), 0));
  EXPECT_EQ(a.Slot(0).m_lPrice, 100);
  EXPECT_EQ(a.Slot(0).m_lHigh, row.merged_high);
  EXPECT_EQ(a.Slot(0).m_lLow, row.merged_low);
  EXPECT_EQ(a.Slot(0).m_dVolume, 6.0);
}

INSTANTIATE_TEST_SUITE_P(Rows, MergeRange,
                         ::testing::Values(WidenRow{"Inside", 101, 99, 102, 98},
                                           WidenRow{"Equal", 102, 98, 102, 98},
                                           WidenRow{"WiderBelow", 101, 95, 102, 95},
                                           WidenRow{"WiderAbove", 110, 99, 110, 98},
                                           WidenRow{"WiderBothSides", 120, 80, 120, 80}),
                         [](const ::testing::TestParamInfo<WidenRow>& row) {
                           return std::string(row.param.name);
                         });

TEST(Append, UnmatchedBinBecomesANewBinInBothIndexes) {
  vptest::Inspect a =
      FromRanges({CSession(100, 100, 100, 5.0, 0.0, 0.0), CSession(200, 200, 200, 1.0, 0.0, 0.0)});
  const CSession incoming(150, 160, 140, 3.0, -1.0, 4.0);
  const vptest::Inspect other = FromRanges({incoming});
  EXPECT_SUCCEEDS(a, a.fnAppendArray(other));
  ASSERT_EQ(a.Slots(), 3);
  EXPECT_TRUE(vptest::SameBits(a.Slot(2), incoming));
  EXPECT_EQ(a.PriceIdx(), (Ints{0, 2, 1}));
  EXPECT_EQ(a.VolIdx(), (Ints{0, 2, 1}));
}

TEST(Append, WidenedRangeMayOverlapItsNeighbour) {
  vptest::Inspect a =
      FromRanges({CSession(100, 100, 100, 5.0, 0.0, 0.0), CSession(105, 105, 105, 1.0, 0.0, 0.0)});
  const vptest::Inspect other = FromRanges({CSession(100, 110, 95, 1.0, 0.0, 0.0)});
  EXPECT_SUCCEEDS(a, a.fnAppendArray(other));
  EXPECT_TRUE(vptest::SameBits(a.Slot(0), CSession(100, 110, 95, 6.0, 0.0, 0.0)));
  EXPECT_TRUE(vptest::SameBits(a.Slot(1), CSession(105, 105, 105, 1.0, 0.0, 0.0)));
}

TEST(Append, ZeroVolumeMergesAndItsSlotStandsOnceAmongEqualVolumes) {
  // Five bins of volume 5 (volume index: slots 2, 4, 3, 1, 0). A volume-0 bin
  // at slot 2's price: volume stays 5, slot 2 moves from 0 to behind slot 4.
  vptest::Inspect a;
  for (std::int32_t p : {10, 20, 30, 40, 50}) {
    ASSERT_SUCCEEDS(a, a.fnAddTick(p, 5.0, 0.0, 0.0));
  }
  ASSERT_EQ(a.VolIdx(), (Ints{2, 4, 3, 1, 0}));
  const vptest::Inspect other = FromRanges({CSession(30, 30, 30, 0.0, 1.0, 2.0)});
  EXPECT_SUCCEEDS(a, a.fnAppendArray(other));
  EXPECT_TRUE(vptest::SameBits(a.Slot(2), CSession(30, 30, 30, 5.0, 1.0, 2.0)));
  EXPECT_EQ(a.VolIdx(), (Ints{4, 2, 3, 1, 0}));
}

TEST(Append, LaterIncomingBinsSeeEarlierMerges) {
  // 108 (range [108, 120]) merges first and widens [100, 110] to [100, 120];
  // then 115 falls into the widened bin instead of making a new one.
  vptest::Inspect a = FromRanges({CSession(105, 110, 100, 1.0, 0.0, 0.0)});
  const vptest::Inspect other =
      FromRanges({CSession(115, 115, 115, 3.0, 0.0, 0.0), CSession(108, 120, 108, 2.0, 0.0, 0.0)});
  ASSERT_EQ(other.fnGetSessionByPrice(0).m_lPrice, 108);
  EXPECT_SUCCEEDS(a, a.fnAppendArray(other));
  EXPECT_EQ(a.Slots(), 1);
  EXPECT_TRUE(vptest::SameBits(a.Slot(0), CSession(105, 120, 100, 6.0, 0.0, 0.0)));
}

TEST(Append, NewBinsTakeSlotsInTheOtherContainersPriceOrder) {
  vptest::Inspect a = FromRanges({CSession(100, 100, 100, 5.0, 0.0, 0.0)});
  // Created in the order 300, 200, 50; visited in price order 50, 200, 300.
  const vptest::Inspect other =
      FromRanges({CSession(300, 300, 300, 1.0, 0.0, 0.0), CSession(200, 200, 200, 2.0, 0.0, 0.0),
                  CSession(50, 50, 50, 3.0, 0.0, 0.0), CSession(100, 100, 100, 4.0, 0.0, 0.0)});
  EXPECT_SUCCEEDS(a, a.fnAppendArray(other));
  EXPECT_EQ(a.fnGetSize(), 4);  // one merged, three new
  ASSERT_EQ(a.Slots(), 4);
  EXPECT_EQ(a.Slot(1).m_lPrice, 50);
  EXPECT_EQ(a.Slot(2).m_lPrice, 200);
  EXPECT_EQ(a.Slot(3).m_lPrice, 300);
  EXPECT_EQ(a.Slot(0).m_dVolume, 9.0);
  EXPECT_EQ(a.PriceIdx(), (Ints{1, 0, 2, 3}));
  EXPECT_EQ(a.VolIdx(), (Ints{0, 1, 2, 3}));
}

TEST(Append, LookupIsAlwaysByRange) {
  // Both containers filled in bucket mode: 10003 shares 10001's bucket but
  // not its range, so the append makes a new bin.
  vptest::Inspect a;
  ASSERT_SUCCEEDS(a, a.fnAddTickVerT(10001, 1.0, 0.0, 0.0));
  vptest::Inspect other;
  ASSERT_SUCCEEDS(other, other.fnAddTickVerT(10003, 1.0, 0.0, 0.0));
  EXPECT_SUCCEEDS(a, a.fnAppendArray(other));
  EXPECT_EQ(a.fnGetSize(), 2);
}

// A container with absorbed slots: five bins shrunk to three.
vptest::Inspect Shrunk() {
  vptest::Inspect a = FromTicks({{10, 9.0, 1.0, -0.0},
                                 {20, 1.0, 1.0, -0.0},
                                 {30, 8.0, 1.0, -0.0},
                                 {40, 2.0, 1.0, -0.0},
                                 {50, 7.0, 1.0, -0.0}});
  EXPECT_SUCCEEDS(a, a.fnShrink(3));
  EXPECT_EQ(a.Valid(), (Ints{1, 0, 1, 0, 1}));
  return a;
}

TEST(Append, IntoAnEmptyContainerCopiesAbsorbedSlotsAndFlags) {
  const vptest::Inspect other = Shrunk();
  vptest::Inspect a;
  EXPECT_SUCCEEDS(a, a.fnAppendArray(other));
  EXPECT_TRUE(vptest::SameState(vptest::Capture(a), vptest::Capture(other)));
  EXPECT_EQ(a.Slots(), 5);
  EXPECT_EQ(a.Valid(), (Ints{1, 0, 1, 0, 1}));
}

TEST(Append, CombineIntoAnEmptyContainerTakesOnlyTheLiveBins) {
  // Called directly, the walk visits the live bins: no absorbed slots come
  // along, and the bins take slots 0, 1, 2 in price order.
  const vptest::Inspect other = Shrunk();
  vptest::Inspect a;
  EXPECT_SUCCEEDS(a, a.fnCombineData(other));
  ASSERT_EQ(a.Slots(), 3);
  EXPECT_EQ(a.Valid(), (Ints{1, 1, 1}));
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(vptest::SameBits(a.Slot(i), other.fnGetSessionByPrice(i))) << i;
  EXPECT_EQ(a.PriceIdx(), (Ints{0, 1, 2}));
}

TEST(Append, EmptyCases) {
  vptest::Inspect empty;
  const vptest::Inspect also_empty;
  EXPECT_SUCCEEDS(empty, empty.fnAppendArray(also_empty));
  EXPECT_EQ(empty.Slots(), 0);

  vptest::Inspect a = Shrunk();
  const vptest::Snapshot before = vptest::Capture(a);
  EXPECT_SUCCEEDS(a, a.fnAppendArray(also_empty));
  EXPECT_TRUE(vptest::SameState(vptest::Capture(a), before));
}

TEST(Append, ToItselfDoublesEveryBin) {
  vptest::Inspect a =
      FromRanges({CSession(10, 12, 8, 3.0, 1.0, -2.0), CSession(20, 20, 20, 5.0, 0.5, 0.0),
                  CSession(30, 35, 25, 4.0, 0.0, 1.0)});
  ASSERT_EQ(a.VolIdx(), (Ints{1, 2, 0}));
  EXPECT_SUCCEEDS(a, a.fnAppendArray(a));
  ASSERT_EQ(a.Slots(), 3);
  EXPECT_TRUE(vptest::SameBits(a.Slot(0), CSession(10, 12, 8, 6.0, 2.0, -4.0)));
  EXPECT_TRUE(vptest::SameBits(a.Slot(1), CSession(20, 20, 20, 10.0, 1.0, 0.0)));
  EXPECT_TRUE(vptest::SameBits(a.Slot(2), CSession(30, 35, 25, 8.0, 0.0, 2.0)));
  EXPECT_EQ(a.PriceIdx(), (Ints{0, 1, 2}));
  EXPECT_EQ(a.VolIdx(), (Ints{1, 2, 0}));
}

TEST(Append, ToItselfWalksTheContainerAsItChanges) {
  // Slot 0's price 5 lies outside its own range [10, 12], so its visit makes
  // a new bin at position 0. The second visit reads position 1 as it is now,
  // which is slot 0 again, and copies it once more; the walk stops after the
  // two visits it began with, so slot 1 is never visited.
  vptest::Inspect a;
  ASSERT_SUCCEEDS(a, a.fnAddNewSessionIntoData(CSession(5, 12, 10, 3.0, 0.0, 0.0)));
  ASSERT_SUCCEEDS(a, a.fnAddRange(CSession(20, 20, 20, 1.0, 0.0, 0.0)));
  ASSERT_EQ(a.PriceIdx(), (Ints{0, 1}));
  EXPECT_SUCCEEDS(a, a.fnAppendArray(a));
  EXPECT_EQ(a.Slots(), 4);
  EXPECT_EQ(a.fnGetSize(), 4);
  EXPECT_TRUE(vptest::SameBits(a.Slot(3), CSession(5, 12, 10, 3.0, 0.0, 0.0)));
  EXPECT_TRUE(vptest::SameBits(a.Slot(1), CSession(20, 20, 20, 1.0, 0.0, 0.0)));
}

TEST(Append, NaNSumIsRefusedAndTheRestMerged) {
  // fnAppendArray reports the refusal as 0, AppendArrayDetailed as 0 too
  // (-1 is kept for running out of memory); both merge the rest alike.
  const vptest::Inspect start =
      FromRanges({CSession(100, 100, 100, kInf, 0.0, 0.0), CSession(200, 200, 200, 1.0, 0.0, 0.0)});
  const vptest::Inspect other =
      FromRanges({CSession(100, 100, 100, -kInf, 1.0, 1.0), CSession(200, 200, 200, 2.0, 1.0, 1.0),
                  CSession(300, 300, 300, 3.0, 1.0, 1.0)});
  vptest::Inspect a = start;
  vptest::Inspect detailed = start;
  EXPECT_EQ(a.fnAppendArray(other), 0);
  EXPECT_INVARIANTS(a);
  EXPECT_EQ(detailed.AppendArrayDetailed(other), 0);
  EXPECT_INVARIANTS(detailed);
  EXPECT_TRUE(vptest::SameBits(a.Slot(0), CSession(100, 100, 100, kInf, 0.0, 0.0)));
  EXPECT_TRUE(vptest::SameBits(a.Slot(1), CSession(200, 200, 200, 3.0, 1.0, 1.0)));
  EXPECT_EQ(a.fnGetSize(), 3);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(detailed), vptest::Capture(a)));
  // Without a NaN sum: 1 into a non-empty container, into an empty one (a
  // copy) and from an empty one.
  vptest::Inspect ok = start;
  EXPECT_SUCCEEDS(ok, ok.AppendArrayDetailed(FromRanges({CSession(100, 100, 100, 1.0, 0.0, 0.0)})));
  EXPECT_EQ(ok.Slot(0).m_dVolume, kInf);
  vptest::Inspect empty;
  EXPECT_SUCCEEDS(empty, empty.AppendArrayDetailed(other));
  EXPECT_TRUE(vptest::SameState(vptest::Capture(empty), vptest::Capture(other)));
  EXPECT_SUCCEEDS(ok, ok.AppendArrayDetailed(vptest::Inspect()));
}

TEST(Append, MergeRefusesANaNSum) {
  vptest::Inspect a = FromRanges({CSession(100, 100, 100, kInf, 0.0, 0.0)});
  const vptest::Snapshot before = vptest::Capture(a);
  EXPECT_EQ(a.fnMergeSessionIntoData(CSession(100, 200, 0, -kInf, 1.0, 1.0), 0), 0);
  EXPECT_INVARIANTS(a);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(a), before));
  // The range is not widened either.
  EXPECT_EQ(a.Slot(0).m_lHigh, 100);
}

// Room for the incoming bins is reserved up to the capacities that adding them
// one at a time reaches, so an append of new bins leaves every array as
// ingesting the same bins does, capacities included.
struct CapacityRow {
  const char* name;
  int bins, absorbed;  // this container: bins at prices 0, 10, 20, ..., then shrunk
  int incoming;        // new bins, at prices above every bin of this container
  int storage_capacity;
};

class AppendCapacity : public ::testing::TestWithParam<CapacityRow> {};

TEST_P(AppendCapacity, EqualsAddingTheBinsOneByOne) {
  const CapacityRow& row = GetParam();
  // The row's container, built the same way twice (a copy would have exact
  // capacities); the second is then fed the incoming bins one at a time.
  const auto build = [&row] {
    std::vector<vptest::Tick> ticks;
    for (int i = 0; i < row.bins; ++i) ticks.push_back({10 * i, 1.0 + i % 3});
    vptest::Inspect c = FromTicks(ticks);
    if (row.absorbed > 0) {
      EXPECT_SUCCEEDS(c, c.fnShrink(row.bins - row.absorbed));
    }
    return c;
  };
  vptest::Inspect a = build();
  std::vector<CSession> incoming;
  for (int i = 0; i < row.incoming; ++i) {
    const std::int32_t p = 10 * row.bins + 5 * i;
    incoming.push_back(CSession(p, p, p, 0.5 + i % 4, 1.0, 0.0));
  }
  const vptest::Inspect other = FromRanges(incoming);
  vptest::Inspect one_by_one = build();
  for (int i = 0; i < other.fnGetSize(); ++i) {
    EXPECT_SUCCEEDS(one_by_one, one_by_one.fnAddRange(other.fnGetSessionByPrice(i)));
  }
  ASSERT_FALSE(HasFailure()) << "the fixtures";

  EXPECT_SUCCEEDS(a, a.fnAppendArray(other));
  EXPECT_TRUE(vptest::SameState(vptest::Capture(a), vptest::Capture(one_by_one)));
  EXPECT_EQ(a.StorageCapacity(), row.storage_capacity);
  EXPECT_EQ(a.StorageCapacity(), one_by_one.StorageCapacity());
  EXPECT_EQ(a.ValidCapacity(), one_by_one.ValidCapacity());
  EXPECT_EQ(a.PriceIdxCapacity(), one_by_one.PriceIdxCapacity());
  EXPECT_EQ(a.VolIdxCapacity(), one_by_one.VolIdxCapacity());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AppendCapacity,
    ::testing::Values(CapacityRow{"one_bin_100_new", 1, 0, 100, 121},
                      CapacityRow{"40_bins_1_new", 40, 0, 1, 41},
                      CapacityRow{"41_bins_40_new", 41, 0, 40, 81},
                      CapacityRow{"41_bins_41_new", 41, 0, 41, 121},
                      CapacityRow{"50_slots_10_absorbed_75_new", 50, 10, 75, 161}),
    [](const ::testing::TestParamInfo<CapacityRow>& row) { return std::string(row.param.name); });

}  // namespace
