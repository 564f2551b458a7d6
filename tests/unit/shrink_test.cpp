// Absorbing a bin into a price neighbour, and shrinking: which bin goes,
// which neighbour takes it, targets of every kind, overlapping ranges, and a
// merge that cannot be made.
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
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

using vptest::Tick;

// Each tick with a = volume / 2 and b = -volume.
vptest::Inspect FromTicks(const std::vector<Tick>& ticks) {
  return vptest::FromTicks(vptest::HalfAndNegated(ticks));
}

// ---- absorption ---------------------------------------------------------------

// 95 (volume 3), 100 (5), 105 (7) in slots 0, 1, 2; the volume index reads
// 2, 1, 0. The bin at 100 (price position 1, volume position 1) is absorbed.
class Absorb : public ::testing::Test {
 protected:
  Absorb() : a_(FromTicks({{95, 3.0}, {100, 5.0}, {105, 7.0}})) {}
  vptest::Inspect a_;
};

TEST_F(Absorb, IntoTheNextHigherNeighbourStretchesItsLow) {
  ASSERT_EQ(a_.VolIdx(), (Ints{2, 1, 0}));
  EXPECT_SUCCEEDS(a_, a_.fnShrinkNextSession(a_.Slot(2), a_.Slot(1), 2, 1, 1, 1));
  EXPECT_TRUE(vptest::SameBits(a_.Slot(2), CSession(105, 105, 100, 12.0, 6.0, -12.0)));
  // The absorbed slot keeps its record, loses its flag and both entries.
  EXPECT_TRUE(vptest::SameBits(a_.Slot(1), CSession(100, 100, 100, 5.0, 2.5, -5.0)));
  EXPECT_EQ(a_.Valid(), (Ints{1, 0, 1}));
  EXPECT_EQ(a_.PriceIdx(), (Ints{0, 2}));
  EXPECT_EQ(a_.VolIdx(), (Ints{2, 0}));
  EXPECT_EQ(a_.Slots(), 3);
  EXPECT_EQ(a_.fnGetSize(), 2);
}

TEST_F(Absorb, IntoTheNextLowerNeighbourStretchesItsHigh) {
  EXPECT_SUCCEEDS(a_, a_.fnShrinkPrevSession(a_.Slot(0), a_.Slot(1), 0, 1, 1, 1));
  EXPECT_TRUE(vptest::SameBits(a_.Slot(0), CSession(95, 100, 95, 8.0, 4.0, -8.0)));
  EXPECT_EQ(a_.Valid(), (Ints{1, 0, 1}));
  EXPECT_EQ(a_.PriceIdx(), (Ints{0, 2}));
  EXPECT_EQ(a_.VolIdx(), (Ints{0, 2}));  // 8 now leads 7
}

TEST_F(Absorb, SurvivorNotFoundUnderTheVolumePassedChangesNothing) {
  const vptest::Snapshot before = vptest::Capture(a_);
  CSession keep(a_.Slot(2));
  keep.m_dVolume = 4.0;  // slot 2 stands under 7
  EXPECT_EQ(a_.fnShrinkNextSession(keep, a_.Slot(1), 2, 1, 1, 1), 0);
  EXPECT_INVARIANTS(a_);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(a_), before));
}

TEST_F(Absorb, NaNSumIsRefused) {
  vptest::Inspect a = FromTicks({{95, 3.0}, {100, -kInf}, {105, kInf}});
  ASSERT_EQ(a.VolIdx(), (Ints{2, 0, 1}));
  const vptest::Snapshot before = vptest::Capture(a);
  EXPECT_EQ(a.fnShrinkNextSession(a.Slot(2), a.Slot(1), 2, 1, 1, 2), 0);
  EXPECT_INVARIANTS(a);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(a), before));
  EXPECT_EQ(a.fnShrinkSession(a.Slot(2), a.Slot(1), 2, 1, 1, 2), 0);
  EXPECT_INVARIANTS(a);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(a), before));
}

struct BoundsRow {
  const char* name;
  bool into_next;
  std::int32_t keep_high, keep_low, drop_high, drop_low;
  std::int32_t high, low;  // of the survivor afterwards
};

class AbsorbBounds : public ::testing::TestWithParam<BoundsRow> {};

TEST_P(AbsorbBounds, StretchOnlyTheSideFacingTheAbsorbedBin) {
  // Two bins passed as records; the slots are 0 (survivor) and 1 (absorbed)
  // whatever their prices, since nothing but the volume lookup is checked.
  const BoundsRow& row = GetParam();
  vptest::Inspect a;
  ASSERT_SUCCEEDS(a, a.fnAddTick(100, 2.0, 0.0, 0.0));
  ASSERT_SUCCEEDS(a, a.fnAddTick(200, 1.0, 0.0, 0.0));
  ASSERT_SUCCEEDS(a, a.fnAddTick(300, 3.0, 0.0, 0.0));
  const CSession keep(100, row.keep_high, row.keep_low, 2.0, 0.0, 0.0);
  const CSession drop(200, row.drop_high, row.drop_low, 1.0, 0.0, 0.0);
  const int result = row.into_next ? a.fnShrinkNextSession(keep, drop, 0, 1, 1, 2)
                                   : a.fnShrinkPrevSession(keep, drop, 0, 1, 1, 2);
  EXPECT_SUCCEEDS(a, result);
  EXPECT_EQ(a.Slot(0).m_lHigh, row.high);
  EXPECT_EQ(a.Slot(0).m_lLow, row.low);
  EXPECT_EQ(a.Slot(0).m_lPrice, 100);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AbsorbBounds,
    ::testing::Values(BoundsRow{"NextLowerLowWins", true, 110, 105, 104, 100, 110, 100},
                      BoundsRow{"NextEqualLows", true, 110, 100, 104, 100, 110, 100},
                      BoundsRow{"NextOwnLowLower", true, 110, 90, 104, 100, 110, 90},
                      BoundsRow{"NextHighUntouched", true, 110, 105, 120, 100, 110, 100},
                      BoundsRow{"PrevHigherHighWins", false, 100, 95, 105, 101, 105, 95},
                      BoundsRow{"PrevEqualHighs", false, 105, 95, 105, 101, 105, 95},
                      BoundsRow{"PrevOwnHighHigher", false, 110, 95, 105, 101, 110, 95},
                      BoundsRow{"PrevLowUntouched", false, 100, 95, 105, 80, 105, 95}),
    [](const ::testing::TestParamInfo<BoundsRow>& row) { return std::string(row.param.name); });

TEST(AbsorbVolumeIndex, MergedVolumeMovesAheadAndOthersKeepTheirOrder) {
  // Prices 10..50 with volumes 6, 4, 5, 1, 3: the volume index reads slots
  // 0 (6), 2 (5), 1 (4), 4 (3), 3 (1). 40 (volume 1) into 30 (volume 5): 6.
  vptest::Inspect a = FromTicks({{10, 6.0}, {20, 4.0}, {30, 5.0}, {40, 1.0}, {50, 3.0}});
  ASSERT_EQ(a.VolIdx(), (Ints{0, 2, 1, 4, 3}));
  EXPECT_SUCCEEDS(a, a.fnShrinkPrevSession(a.Slot(2), a.Slot(3), 2, 3, 3, 4));
  // 6 ties with slot 0 at the head: the search lands at position 0.
  EXPECT_EQ(a.VolIdx(), (Ints{2, 0, 1, 4}));
  EXPECT_EQ(a.PriceIdx(), (Ints{0, 1, 2, 4}));
  EXPECT_EQ(a.Slots(), 5);
  EXPECT_EQ(a.fnGetSize(), 4);
  EXPECT_EQ(a.Valid(), (Ints{1, 1, 1, 0, 1}));
  EXPECT_TRUE(vptest::SameBits(a.Slot(2), CSession(30, 40, 30, 6.0, 3.0, -6.0)));
  EXPECT_TRUE(vptest::SameBits(a.Slot(3), CSession(40, 40, 40, 1.0, 0.5, -1.0)));
}

TEST(AbsorbVolumeIndex, ZeroVolumeAbsorbedAmongEqualVolumes) {
  // Volumes along the index 9, 5, 5, 5, 5, 0, 0 (slots 0, 4, 6, 5, 3, 1, 2).
  // The survivor (slot 4, volume 5) stands at 1, the absorbed bin (slot 1,
  // volume 0, price 45, just below it) at 5. S = 5 and P = 3: the index
  // becomes 9, 5, 5, 5, 5, 0 with the survivor once, at 2.
  vptest::Inspect a =
      FromTicks({{10, 9.0}, {45, 0.0}, {30, 0.0}, {40, 5.0}, {50, 5.0}, {60, 5.0}, {70, 5.0}});
  ASSERT_EQ(a.VolIdx(), (Ints{0, 4, 6, 5, 3, 1, 2}));
  ASSERT_EQ(a.PriceIdx(), (Ints{0, 2, 3, 1, 4, 5, 6}));
  int p = -1;
  ASSERT_EQ(a.fnFindVolumePos(5.0, p), 1);
  ASSERT_EQ(p, 3);
  EXPECT_SUCCEEDS(a, a.fnShrinkNextSession(a.Slot(4), a.Slot(1), 4, 1, 3, 5));
  EXPECT_EQ(a.VolIdx(), (Ints{0, 6, 4, 5, 3, 2}));
  EXPECT_EQ(a.PriceIdx(), (Ints{0, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(vptest::SameBits(a.Slot(4), CSession(50, 50, 45, 5.0, 2.5, -5.0)));
  EXPECT_EQ(a.Valid(), (Ints{1, 0, 1, 1, 1, 1, 1}));
}

TEST(AbsorbVolumeIndex, AbsorbedEntryBeforeTheMergedPosition) {
  // A survivor of negative volume: slots 0 (100, volume 10), 1 (20, 3),
  // 2 (300, 2), 3 (10, -1) stand in the volume index in slot order. 20 goes
  // into 10: S = 2 lands at position 2, after the absorbed entry at 1, and
  // the survivor ends between 100 and 300.
  vptest::Inspect a = FromTicks({{100, 10.0}, {20, 3.0}, {300, 2.0}, {10, -1.0}});
  ASSERT_EQ(a.VolIdx(), (Ints{0, 1, 2, 3}));
  ASSERT_EQ(a.PriceIdx(), (Ints{3, 1, 0, 2}));
  EXPECT_SUCCEEDS(a, a.fnShrinkPrevSession(a.Slot(3), a.Slot(1), 3, 1, 1, 1));
  EXPECT_EQ(a.VolIdx(), (Ints{0, 3, 2}));
  EXPECT_EQ(a.PriceIdx(), (Ints{3, 0, 2}));
  EXPECT_TRUE(vptest::SameBits(a.Slot(3), CSession(10, 20, 10, 2.0, 1.0, -2.0)));
}

// ---- shrink: targets ------------------------------------------------------------

struct Totals {
  double volume = 0.0, a = 0.0, b = 0.0;
};

Totals Sum(const CSessionArray& c) {
  Totals t;
  for (int i = 0; i < c.fnGetSize(); ++i) {
    t.volume += c.fnGetSessionByPrice(i).m_dVolume;
    t.a += c.fnGetSessionByPrice(i).m_dAccumA;
    t.b += c.fnGetSessionByPrice(i).m_dAccumB;
  }
  return t;
}

// Six bins at 100..150 with distinct whole volumes, so sums are exact.
vptest::Inspect SixBins() {
  return FromTicks({{100, 4.0}, {110, 9.0}, {120, 2.0}, {130, 6.0}, {140, 1.0}, {150, 8.0}});
}

struct TargetRow {
  const char* name;
  int bins;  // the first `bins` of SixBins' ticks
  int target;
  int result;
  int size_after;
};

class ShrinkTarget : public ::testing::TestWithParam<TargetRow> {};

TEST_P(ShrinkTarget, ResultAndSize) {
  const TargetRow& row = GetParam();
  const std::vector<Tick> all = {{100, 4.0}, {110, 9.0}, {120, 2.0},
                                 {130, 6.0}, {140, 1.0}, {150, 8.0}};
  vptest::Inspect a = FromTicks(std::vector<Tick>(all.begin(), all.begin() + row.bins));
  const vptest::Snapshot before = vptest::Capture(a);
  const Totals totals = Sum(a);
  const Ints order = a.PriceIdx();
  const int lowest = order.empty() ? -1 : order[0];
  const int highest = order.empty() ? -1 : order[order.size() - 1];

  EXPECT_EQ(a.fnShrink(row.target), row.result);
  EXPECT_INVARIANTS(a);
  EXPECT_EQ(a.fnGetSize(), row.size_after);
  EXPECT_EQ(a.Slots(), row.bins);  // storage never shrinks
  if (row.size_after == row.bins) {
    EXPECT_TRUE(vptest::SameState(vptest::Capture(a), before));
  }
  if (row.bins >= 2) {
    // The end bins stay, and nothing is lost.
    const Ints after_order = a.PriceIdx();
    ASSERT_GE(after_order.size(), 2u);
    EXPECT_EQ(after_order[0], lowest);
    EXPECT_EQ(after_order[after_order.size() - 1], highest);
    const Totals after = Sum(a);
    EXPECT_EQ(after.volume, totals.volume);
    EXPECT_EQ(after.a, totals.a);
    EXPECT_EQ(after.b, totals.b);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ShrinkTarget,
    ::testing::Values(
        TargetRow{"AboveSize", 3, 5, 1, 3}, TargetRow{"EqualSize", 3, 3, 1, 3},
        TargetRow{"SixToThree", 6, 3, 1, 3}, TargetRow{"SixToTwo", 6, 2, 1, 2},
        TargetRow{"ThreeToTwo", 3, 2, 1, 2}, TargetRow{"SixToOne", 6, 1, 0, 2},
        TargetRow{"SixToZero", 6, 0, 0, 2}, TargetRow{"TwoToOne", 2, 1, 0, 2},
        TargetRow{"OneToZero", 1, 0, 0, 1}, TargetRow{"EmptyToZero", 0, 0, 1, 0},
        TargetRow{"SixToMinusOne", 6, -1, 0, 2}, TargetRow{"TwoToMinusOne", 2, -1, 0, 2},
        TargetRow{"EmptyToMinusOne", 0, -1, 0, 0},
        // The pass count is formed in 64 bits: INT32_MIN acts
        // like any negative target.
        TargetRow{"SixToLowestInt", 6, kMin, 0, 2}, TargetRow{"OneToLowestInt", 1, kMin, 0, 1},
        TargetRow{"EmptyToLowestInt", 0, kMin, 0, 0}, TargetRow{"SixToHighestInt", 6, kMax, 1, 6}),
    [](const ::testing::TestParamInfo<TargetRow>& row) { return std::string(row.param.name); });

TEST(Shrink, ToTwoLeavesEveryOldRangeInsideOneOfTheEnds) {
  vptest::Inspect a = SixBins();
  ASSERT_SUCCEEDS(a, a.fnShrink(2));
  const CSession& low = a.fnGetSessionByPrice(0);
  const CSession& high = a.fnGetSessionByPrice(1);
  EXPECT_EQ(low.m_lPrice, 100);
  EXPECT_EQ(high.m_lPrice, 150);
  EXPECT_EQ(low.m_lLow, 100);
  EXPECT_EQ(high.m_lHigh, 150);
  EXPECT_LT(low.m_lHigh, high.m_lLow);
  for (std::int32_t p : {100, 110, 120, 130, 140, 150}) {
    const bool in_low = low.m_lLow <= p && p <= low.m_lHigh;
    const bool in_high = high.m_lLow <= p && p <= high.m_lHigh;
    EXPECT_TRUE(in_low != in_high) << p;
  }
}

TEST(Shrink, SixToThreePassByPass) {
  // Pass 1: 140 (volume 1) between 130 (6) and 150 (8), equal distance, next
  // larger: into 150 -> 9. Pass 2: 120 (2) between 110 (9) and 130 (6): into
  // 110 -> 11. Pass 3: 130 (6) between 110 (11) and 150 (9): into 110 -> 17.
  vptest::Inspect a = SixBins();
  ASSERT_SUCCEEDS(a, a.fnShrink(3));
  EXPECT_EQ(a.Valid(), (Ints{1, 1, 0, 0, 0, 1}));
  EXPECT_TRUE(vptest::SameBits(a.Slot(1), CSession(110, 130, 110, 17.0, 8.5, -17.0)));
  EXPECT_TRUE(vptest::SameBits(a.Slot(5), CSession(150, 150, 140, 9.0, 4.5, -9.0)));
  EXPECT_EQ(a.VolIdx(), (Ints{1, 5, 0}));
}

TEST(Shrink, EndBinsAreNeverAbsorbedEvenWhenSmallest) {
  // Volumes 1 (lowest price), 50, 40, 2 (highest price): 40 goes first, into
  // 50 (equal distance, next smaller: prev).
  vptest::Inspect a = FromTicks({{10, 1.0}, {20, 50.0}, {30, 40.0}, {40, 2.0}});
  EXPECT_SUCCEEDS(a, a.DoShrinkByVolume(3));
  EXPECT_EQ(a.Valid(), (Ints{1, 1, 0, 1}));
  EXPECT_TRUE(vptest::SameBits(a.Slot(1), CSession(20, 30, 20, 90.0, 45.0, -90.0)));
}

TEST(Shrink, DoShrinkWithFewerBinsThanTheTargetIsZero) {
  vptest::Inspect a = FromTicks({{10, 1.0}, {20, 2.0}, {30, 3.0}});
  const vptest::Snapshot before = vptest::Capture(a);
  EXPECT_EQ(a.DoShrinkByVolume(5), 0);
  EXPECT_INVARIANTS(a);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(a), before));
}

struct PickRow {
  const char* name;
  std::vector<Tick> ticks;
  std::int32_t absorbed;  // price of the bin the pass absorbs
};

class SmallestInterior : public ::testing::TestWithParam<PickRow> {};

TEST_P(SmallestInterior, IsTheOneStandingLastInTheVolumeIndex) {
  vptest::Inspect a = FromTicks(GetParam().ticks);
  const Ints before = a.VolIdx();
  int vol_pos = -1;
  int slot = -1;
  ASSERT_EQ(a.fnGetSmallVolume(vol_pos, slot), 1);
  EXPECT_EQ(a.Slot(slot).m_lPrice, GetParam().absorbed);
  EXPECT_EQ(before[static_cast<std::size_t>(vol_pos)], slot);
  EXPECT_SUCCEEDS(a, a.DoShrinkByVolume(a.fnGetSize() - 1));
  EXPECT_EQ(a.Valid()[static_cast<std::size_t>(slot)], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SmallestInterior,
    ::testing::Values(
        // Two interior bins of volume 5: the one inserted second lands after
        // the first (window rule), so it goes first.
        PickRow{"EqualSmallestLaterInIndex", {{10, 100.0}, {20, 5.0}, {30, 5.0}, {40, 100.0}}, 30},
        PickRow{"EqualSmallestOtherOrder", {{10, 100.0}, {30, 5.0}, {20, 5.0}, {40, 100.0}}, 20},
        // The smallest volume is at an end: the next smallest interior goes.
        PickRow{"SmallestAtTheTop", {{10, 3.0}, {20, 2.0}, {30, 4.0}, {40, 1.0}}, 20},
        PickRow{"SmallestAtBothEnds", {{10, 1.0}, {20, 9.0}, {30, 8.0}, {40, 1.0}}, 30}),
    [](const ::testing::TestParamInfo<PickRow>& row) { return std::string(row.param.name); });

TEST(Shrink, NoInteriorBinMeansNoPick) {
  vptest::Inspect empty;
  int v = -7;
  int s = -7;
  EXPECT_EQ(empty.fnGetSmallVolume(v, s), 0);
  vptest::Inspect two = FromTicks({{10, 1.0}, {20, 2.0}});
  EXPECT_EQ(two.fnGetSmallVolume(v, s), 0);
}

// ---- shrink: the neighbour rule -------------------------------------------------

struct NeighbourRow {
  const char* name;
  std::vector<Tick> ticks;  // the middle-volume-smallest bin is the one absorbed
  std::int32_t absorbed;    // its price
  std::int32_t survivor;    // price of the neighbour that takes it
  std::int32_t high, low;   // the survivor's range afterwards
};

class NeighbourRule : public ::testing::TestWithParam<NeighbourRow> {};

TEST_P(NeighbourRule, ChoosesTheSide) {
  const NeighbourRow& row = GetParam();
  vptest::Inspect a = FromTicks(row.ticks);
  const int before = a.fnGetSize();
  ASSERT_SUCCEEDS(a, a.DoShrinkByVolume(before - 1));
  ASSERT_EQ(a.fnGetSize(), before - 1);
  for (int i = 0; i < a.fnGetSize(); ++i) {
    const CSession& bin = a.fnGetSessionByPrice(i);
    EXPECT_NE(bin.m_lPrice, row.absorbed);
    if (bin.m_lPrice == row.survivor) {
      EXPECT_EQ(bin.m_lHigh, row.high);
      EXPECT_EQ(bin.m_lLow, row.low);
    } else {
      EXPECT_EQ(bin.m_lHigh, bin.m_lPrice) << "bin at " << bin.m_lPrice << " widened";
      EXPECT_EQ(bin.m_lLow, bin.m_lPrice) << "bin at " << bin.m_lPrice << " widened";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NeighbourRule,
    ::testing::Values(
        // 1: next nearer.
        NeighbourRow{"NextNearer", {{100, 5.0}, {103, 1.0}, {105, 5.0}}, 103, 105, 105, 103},
        // 2: prev nearer.
        NeighbourRow{"PrevNearer", {{100, 5.0}, {102, 1.0}, {105, 5.0}}, 102, 100, 102, 100},
        // 3: equal distance, next larger.
        NeighbourRow{
            "EqualDistanceNextLarger", {{100, 10.0}, {105, 1.0}, {110, 20.0}}, 105, 110, 110, 105},
        // 6: equal distance, next smaller.
        NeighbourRow{
            "EqualDistanceNextSmaller", {{100, 20.0}, {105, 1.0}, {110, 10.0}}, 105, 100, 105, 100},
        // 4: equal distances and volumes, nearer the top (dTop 20 < dBottom 30).
        NeighbourRow{"NearerTheTop",
                     {{90, 100.0}, {110, 10.0}, {120, 1.0}, {130, 10.0}, {140, 100.0}},
                     120,
                     130,
                     130,
                     120},
        // 5: equal distances and volumes, as near the top as the bottom.
        NeighbourRow{"MidwayGoesDown",
                     {{90, 100.0}, {100, 10.0}, {110, 1.0}, {120, 10.0}, {130, 100.0}},
                     110,
                     100,
                     110,
                     100},
        // 5: nearer the bottom.
        NeighbourRow{"NearerTheBottom",
                     {{90, 100.0}, {100, 10.0}, {110, 1.0}, {120, 10.0}, {150, 100.0}},
                     110,
                     100,
                     110,
                     100},
        // Distances of 2^31 - 1 and 2^31, which 32 bits cannot hold.
        NeighbourRow{"ExtremesNextNearer", {{kMin, 5.0}, {0, 1.0}, {kMax, 5.0}}, 0, kMax, kMax, 0},
        NeighbourRow{
            "ExtremesPrevNearer", {{kMin, 5.0}, {-1, 1.0}, {kMax, 5.0}}, -1, kMin, -1, kMin},
        // Top and bottom distances of 2^31 - 1 and 2^31: equal neighbour
        // distances and volumes, so the side follows the place in the range.
        NeighbourRow{"ExtremesNearerTheTop",
                     {{kMin, 100.0}, {-2, 10.0}, {0, 1.0}, {2, 10.0}, {kMax, 100.0}},
                     0,
                     2,
                     2,
                     0},
        NeighbourRow{"ExtremesNearerTheBottom",
                     {{kMin, 100.0}, {-3, 10.0}, {-1, 1.0}, {1, 10.0}, {kMax, 100.0}},
                     -1,
                     -3,
                     -1,
                     -3}),
    [](const ::testing::TestParamInfo<NeighbourRow>& row) { return std::string(row.param.name); });

// ---- shrink: overlapping ranges and failed merges ----------------------------------

// 90 (100), 100 (50), 105 (1), 120 (100); an append widens 100 to [95, 110],
// over 105. A range lookup of 105 now probes the bin at 100 first.
vptest::Inspect Overlapping() {
  vptest::Inspect a = FromTicks({{90, 100.0}, {100, 50.0}, {105, 1.0}, {120, 100.0}});
  vptest::Inspect wide;
  EXPECT_SUCCEEDS(wide, wide.fnAddRange(CSession(100, 110, 95, 0.0, 0.0, 0.0)));
  EXPECT_SUCCEEDS(a, a.fnAppendArray(wide));
  EXPECT_TRUE(vptest::SameBits(a.Slot(1), CSession(100, 110, 95, 50.0, 25.0, -50.0)));
  int pos = -1;
  EXPECT_EQ(a.fnFindPriceIdx(105, pos), 1);
  EXPECT_EQ(pos, 1);  // the wide bin, not the bin at 105
  return a;
}

// ---- the price neighbours of a slot ------------------------------------------------

vptest::Inspect ThreeEqual() { return FromTicks({{10, 1.0}, {20, 1.0}, {30, 1.0}}); }

// Slot 1 is priced 50 but covers [55, 60]: its range lookup fails.
vptest::Inspect PricedOutsideItsRange() {
  vptest::Inspect a;
  EXPECT_SUCCEEDS(a, a.fnAddTick(10, 1.0, 0.0, 0.0));
  EXPECT_SUCCEEDS(a, a.fnAddNewSessionIntoData(CSession(50, 60, 55, 1.0, 0.0, 0.0)));
  EXPECT_SUCCEEDS(a, a.fnAddTick(90, 1.0, 0.0, 0.0));
  EXPECT_EQ(a.PriceIdx(), (Ints{0, 1, 2}));
  return a;
}

// Slot 1 absorbed: its price 20 lies in a survivor's range, on another slot.
vptest::Inspect MiddleAbsorbed() {
  vptest::Inspect a = FromTicks({{10, 5.0}, {20, 1.0}, {30, 5.0}});
  EXPECT_SUCCEEDS(a, a.fnShrink(2));
  EXPECT_EQ(a.Valid(), (Ints{1, 0, 1}));
  return a;
}

constexpr int kUntouched = -7;  // what each output holds before the call

struct PrevNextRow {
  const char* name;
  vptest::Inspect (*fixture)();
  int slot;
  int result, pos, prev, next;
};

class FindPrevNext : public ::testing::TestWithParam<PrevNextRow> {};

TEST_P(FindPrevNext, Neighbours) {
  const PrevNextRow& row = GetParam();
  vptest::Inspect a = row.fixture();
  ASSERT_FALSE(HasFailure()) << "the fixture is not as described";
  int prev = kUntouched, next = kUntouched, pos = kUntouched;
  EXPECT_EQ(a.fnFindPrevNextByPrice(row.slot, prev, next, pos), row.result);
  EXPECT_EQ(pos, row.pos);
  EXPECT_EQ(prev, row.prev);
  EXPECT_EQ(next, row.next);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FindPrevNext,
    ::testing::Values(
        // The position holding slot 2, not the wide bin a range lookup of its price finds.
        PrevNextRow{"WorksOnThePositionHoldingTheSlot", Overlapping, 2, 1, 2, 1, 3},
        // The ends are their own neighbours.
        PrevNextRow{"LowEndIsItsOwnPrev", ThreeEqual, 0, 1, 0, 0, 1},
        PrevNextRow{"HighEndIsItsOwnNext", ThreeEqual, 2, 1, 2, 1, 2},
        PrevNextRow{"PriceOutsideItsOwnRangeIsFoundByScanning", PricedOutsideItsRange, 1, 1, 1, 0,
                    2},
        PrevNextRow{"AbsorbedSlot", MiddleAbsorbed, 1, 0, -1, kUntouched, kUntouched},
        // Outside storage: nothing is written at all.
        PrevNextRow{"SlotBelowStorage", MiddleAbsorbed, -1, 0, kUntouched, kUntouched, kUntouched},
        PrevNextRow{"SlotPastStorage", MiddleAbsorbed, 3, 0, kUntouched, kUntouched, kUntouched},
        PrevNextRow{"SlotAtIntMax", MiddleAbsorbed, kMax, 0, kUntouched, kUntouched, kUntouched}),
    [](const ::testing::TestParamInfo<PrevNextRow>& row) { return std::string(row.param.name); });

TEST(Shrink, OverlappingRangesAbsorbTheBinPicked) {
  // The pass picks 105 (volume 1); its neighbours are 100 (distance 5) and
  // 120 (15), so it goes into the wide bin at 100, whose high stays 110.
  vptest::Inspect a = Overlapping();
  EXPECT_SUCCEEDS(a, a.fnShrink(3));
  EXPECT_EQ(a.Valid(), (Ints{1, 1, 0, 1}));
  EXPECT_EQ(a.PriceIdx(), (Ints{0, 1, 3}));
  EXPECT_TRUE(vptest::SameBits(a.Slot(1), CSession(100, 110, 95, 51.0, 25.5, -51.0)));
  EXPECT_TRUE(vptest::SameBits(a.Slot(2), CSession(105, 105, 105, 1.0, 0.5, -1.0)));
}

TEST(Shrink, FailedMergeEndsTheShrinkWithZeroAndEarlierPassesStand) {
  // 100 (-inf, lowest), 101 (+inf), 105 (3), 110 (50, highest). Pass 1: 105
  // goes into 101 (nearer): +inf. Pass 2: 101 is the only interior bin; it
  // goes into 100 (nearer), and -inf plus +inf is NaN: refused.
  vptest::Inspect a = FromTicks({{100, -kInf}, {101, kInf}, {105, 3.0}, {110, 50.0}});
  EXPECT_EQ(a.fnShrink(2), 0);
  EXPECT_INVARIANTS(a);
  EXPECT_EQ(a.fnGetSize(), 3);
  EXPECT_EQ(a.Valid(), (Ints{1, 1, 0, 1}));
  EXPECT_EQ(a.Slot(1).m_lHigh, 105);
  EXPECT_EQ(a.Slot(1).m_dVolume, kInf);
  EXPECT_EQ(a.Slot(0).m_dVolume, -kInf);

  // A shrink whose first merge fails changes nothing.
  const vptest::Snapshot before = vptest::Capture(a);
  EXPECT_EQ(a.fnShrink(2), 0);
  EXPECT_INVARIANTS(a);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(a), before));
}

TEST(Shrink, NewTicksAfterAShrinkUseFreshSlots) {
  vptest::Inspect a = SixBins();
  ASSERT_SUCCEEDS(a, a.fnShrink(3));
  ASSERT_SUCCEEDS(a, a.fnAddTick(160, 1.0, 0.0, 0.0));
  EXPECT_EQ(a.Slots(), 7);
  EXPECT_EQ(a.PriceIdx().back(), 6);
  // 140 lies in the survivor [140, 150]: merged, no new slot.
  ASSERT_SUCCEEDS(a, a.fnAddTick(140, 1.0, 0.0, 0.0));
  EXPECT_EQ(a.Slots(), 7);
}

}  // namespace
