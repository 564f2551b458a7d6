// Tick and range ingestion in range and bucket mode: first tick, match, new
// bin, re-ranking in the volume index, refusal of NaN volumes, price extremes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/expect.h"
#include "support/internals.h"
#include "support/invariants.h"

namespace {

using Ints = std::vector<std::int32_t>;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// The four public tick operations and their range twins. Add and replace
// behave alike; range and bucket mode agree on single-price bins below 10000.
struct Mode {
  const char* name;
  int (CSessionArray::*tick)(std::int32_t, double, double, double);
  int (CSessionArray::*range)(CSession);
  bool bucket;
};

const Mode kModes[] = {
    {"AddTick", &CSessionArray::fnAddTick, &CSessionArray::fnAddRange, false},
    {"ReplaceTick", &CSessionArray::fnReplaceTick, &CSessionArray::fnReplaceRange, false},
    {"AddTickVerT", &CSessionArray::fnAddTickVerT, &CSessionArray::fnAddRangeVerT, true},
    {"ReplaceTickVerT", &CSessionArray::fnReplaceTickVerT, &CSessionArray::fnReplaceRangeVerT,
     true},
};

class Ingest : public ::testing::TestWithParam<Mode> {
 protected:
  int Tick(std::int32_t price, double volume, double a = 0.0, double b = 0.0) {
    const int result = (array_.*GetParam().tick)(price, volume, a, b);
    EXPECT_INVARIANTS(array_);
    return result;
  }
  int Range(const CSession& bin) {
    const int result = (array_.*GetParam().range)(bin);
    EXPECT_INVARIANTS(array_);
    return result;
  }
  // Refused: result 0 and nothing changed, bit for bit.
  void ExpectTickRefused(std::int32_t price, double volume) {
    const vptest::Snapshot before = vptest::Capture(array_);
    EXPECT_EQ(Tick(price, volume, 1.0, 1.0), 0) << price << " " << volume;
    EXPECT_TRUE(vptest::SameState(vptest::Capture(array_), before)) << price << " " << volume;
  }
  void ExpectRangeRefused(const CSession& bin) {
    const vptest::Snapshot before = vptest::Capture(array_);
    EXPECT_EQ(Range(bin), 0);
    EXPECT_TRUE(vptest::SameState(vptest::Capture(array_), before));
  }

  vptest::Inspect array_;
};

TEST_P(Ingest, FirstTickMakesSlotZero) {
  EXPECT_EQ(Tick(100, 5.0, 1.0, 2.0), 1);
  ASSERT_EQ(array_.Slots(), 1);
  EXPECT_TRUE(vptest::SameBits(array_.Slot(0), CSession(100, 100, 100, 5.0, 1.0, 2.0)));
  EXPECT_EQ(array_.Valid(), (Ints{1}));
  EXPECT_EQ(array_.PriceIdx(), (Ints{0}));
  EXPECT_EQ(array_.VolIdx(), (Ints{0}));
}

TEST_P(Ingest, TickAtTheSamePriceAddsIntoTheBin) {
  ASSERT_EQ(Tick(100, 5.0, 1.0, 2.0), 1);
  EXPECT_EQ(Tick(100, 3.0, 0.5, 0.5), 1);
  EXPECT_EQ(array_.fnGetSize(), 1);
  ASSERT_EQ(array_.Slots(), 1);
  EXPECT_TRUE(vptest::SameBits(array_.Slot(0), CSession(100, 100, 100, 8.0, 1.5, 2.5)));
}

TEST_P(Ingest, NewPriceGoesIntoBothIndexes) {
  ASSERT_EQ(Tick(100, 5.0, 1.0, 2.0), 1);
  ASSERT_EQ(Tick(100, 3.0, 0.5, 0.5), 1);
  EXPECT_EQ(Tick(90, 10.0, 0.0, 0.0), 1);
  ASSERT_EQ(array_.Slots(), 2);
  EXPECT_TRUE(vptest::SameBits(array_.Slot(1), CSession(90, 90, 90, 10.0, 0.0, 0.0)));
  EXPECT_EQ(array_.Valid(), (Ints{1, 1}));
  EXPECT_EQ(array_.PriceIdx(), (Ints{1, 0}));  // 90 below 100
  EXPECT_EQ(array_.VolIdx(), (Ints{1, 0}));    // 10 above 8
  // A bin above, and one in the gap: each goes to its price position.
  EXPECT_EQ(Tick(120, 1.0), 1);
  EXPECT_EQ(Tick(95, 9.0), 1);
  EXPECT_EQ(array_.PriceIdx(), (Ints{1, 3, 0, 2}));
  EXPECT_EQ(array_.VolIdx(), (Ints{1, 3, 0, 2}));
}

TEST_P(Ingest, VolumeIncreaseMovesTheBinForward) {
  // Volumes 8, 5, 3 in slots a = 0, b = 1, c = 2.
  ASSERT_EQ(Tick(10, 8.0), 1);
  ASSERT_EQ(Tick(20, 5.0), 1);
  ASSERT_EQ(Tick(30, 3.0), 1);
  ASSERT_EQ(array_.VolIdx(), (Ints{0, 1, 2}));
  EXPECT_EQ(Tick(30, 6.0), 1);
  EXPECT_EQ(array_.Slot(2).m_dVolume, 9.0);
  EXPECT_EQ(array_.VolIdx(), (Ints{2, 0, 1}));
  // 5 + 4 = 9 ties with c: the search meets the run at position 0, so b
  // goes before c.
  EXPECT_EQ(Tick(20, 4.0), 1);
  EXPECT_EQ(array_.VolIdx(), (Ints{1, 2, 0}));
}

TEST_P(Ingest, ZeroAddedVolumeAmongEqualVolumes) {
  // Five bins of volume 5 at prices 10 to 50; the volume index reads slots
  // 2, 4, 3, 1, 0 (s0 to s4). A tick of volume 0 at s0's price: the old entry
  // is at K = 0, the insertion position for 5 is P = 2, so s0 moves behind s1.
  for (std::int32_t p : {10, 20, 30, 40, 50}) ASSERT_EQ(Tick(p, 5.0), 1);
  ASSERT_EQ(array_.VolIdx(), (Ints{2, 4, 3, 1, 0}));
  EXPECT_EQ(Tick(30, 0.0, 1.0, 1.0), 1);
  EXPECT_EQ(array_.VolIdx(), (Ints{4, 2, 3, 1, 0}));
  EXPECT_EQ(array_.Slot(2).m_dVolume, 5.0);
  EXPECT_EQ(array_.Slot(2).m_dAccumA, 1.0);
}

TEST_P(Ingest, NegativeAddedVolumeMovesTheBinBack) {
  // Volumes 8, 5, 3 in slots a, b, c; -4 into a: K = 0, P = 2.
  ASSERT_EQ(Tick(10, 8.0), 1);
  ASSERT_EQ(Tick(20, 5.0), 1);
  ASSERT_EQ(Tick(30, 3.0), 1);
  EXPECT_EQ(Tick(10, -4.0), 1);
  EXPECT_EQ(array_.VolIdx(), (Ints{1, 0, 2}));
  EXPECT_EQ(array_.Slot(0).m_dVolume, 4.0);
  // -3 into b (5 to 2): P = 3, past the end; b goes last.
  EXPECT_EQ(Tick(20, -3.0), 1);
  EXPECT_EQ(array_.VolIdx(), (Ints{0, 2, 1}));
  // P = K + 1: -1 into a (4 to 3) ties with c; the search lands right after
  // a's own entry and a stays where it stood.
  EXPECT_EQ(Tick(10, -1.0), 1);
  EXPECT_EQ(array_.VolIdx(), (Ints{0, 2, 1}));
  EXPECT_EQ(array_.Slot(0).m_dVolume, 3.0);
}

TEST_P(Ingest, ReplaceNeverOverwrites) {
  ASSERT_EQ(Tick(100, 2.0, 1.0, 1.0), 1);
  ASSERT_EQ(Tick(100, 3.0, 1.0, 1.0), 1);
  EXPECT_TRUE(vptest::SameBits(array_.Slot(0), CSession(100, 100, 100, 5.0, 2.0, 2.0)));
}

TEST_P(Ingest, MatchingRangeAddsOnlyItsQuantities) {
  ASSERT_EQ(Tick(100, 5.0, 1.0, 1.0), 1);
  // Same m_lPrice, a much wider range: the stored prices stay.
  EXPECT_EQ(Range(CSession(100, 200, 0, 2.0, 0.5, 0.25)), 1);
  EXPECT_EQ(array_.Slots(), 1);
  EXPECT_TRUE(vptest::SameBits(array_.Slot(0), CSession(100, 100, 100, 7.0, 1.5, 1.25)));
}

TEST_P(Ingest, UnmatchedRangeIsStoredWhole) {
  ASSERT_EQ(Tick(100, 5.0), 1);
  ASSERT_EQ(Tick(300, 1.0), 1);
  const CSession whole(200, 250, 150, 3.0, -1.0, 0.5);
  EXPECT_EQ(Range(whole), 1);
  ASSERT_EQ(array_.Slots(), 3);
  EXPECT_TRUE(vptest::SameBits(array_.Slot(2), whole));
  EXPECT_EQ(array_.PriceIdx(), (Ints{0, 2, 1}));
  EXPECT_EQ(array_.VolIdx(), (Ints{0, 2, 1}));
}

TEST_P(Ingest, InfiniteZeroAndNegativeVolumesAndNaNQuantitiesAreAccepted) {
  EXPECT_EQ(Tick(10, kInf), 1);
  EXPECT_EQ(Tick(10, 5.0), 1);
  EXPECT_EQ(array_.Slot(0).m_dVolume, kInf);
  EXPECT_EQ(Tick(20, -kInf), 1);
  EXPECT_EQ(Tick(30, 0.0), 1);
  EXPECT_EQ(Tick(40, -2.0, kNaN, -kNaN), 1);
  EXPECT_TRUE(std::isnan(array_.Slot(3).m_dAccumA));
  EXPECT_TRUE(std::isnan(array_.Slot(3).m_dAccumB));
  EXPECT_EQ(Tick(40, 1.0, 1.0, 1.0), 1);  // NaN accumulators stay NaN, volume adds
  EXPECT_EQ(array_.Slot(3).m_dVolume, -1.0);
  EXPECT_EQ(array_.VolIdx(), (Ints{0, 2, 3, 1}));
}

TEST_P(Ingest, NaNVolumeIsRefused) {
  ExpectTickRefused(100, kNaN);  // into an empty container
  ASSERT_EQ(Tick(100, 5.0), 1);
  ASSERT_EQ(Tick(200, kInf), 1);
  ExpectTickRefused(100, kNaN);   // at a matching price
  ExpectTickRefused(150, kNaN);   // at a new price
  ExpectTickRefused(200, -kInf);  // +inf plus -inf is NaN
  ExpectRangeRefused(CSession(100, 100, 100, kNaN, 0.0, 0.0));
  ExpectRangeRefused(CSession(300, 310, 290, -kNaN, 0.0, 0.0));
  ExpectRangeRefused(CSession(200, 200, 200, -kInf, 0.0, 0.0));
  // The bins are still found: nothing was left half done.
  EXPECT_EQ(Tick(100, 1.0), 1);
  EXPECT_EQ(array_.Slot(0).m_dVolume, 6.0);
  EXPECT_EQ(array_.Slots(), 2);
}

TEST_P(Ingest, ExtremesOfThePriceRange) {
  EXPECT_EQ(Tick(kMax, 1.0), 1);
  EXPECT_EQ(Tick(kMin, 2.0), 1);
  EXPECT_EQ(Tick(0, 3.0), 1);
  EXPECT_EQ(Tick(kMax, 4.0), 1);
  EXPECT_EQ(Tick(kMin, 5.0), 1);
  EXPECT_EQ(Tick(kMin + 1, 1.0), 1);
  ASSERT_EQ(array_.Slots(), 4);
  EXPECT_EQ(array_.PriceIdx(), (Ints{1, 3, 2, 0}));
  EXPECT_EQ(array_.Slot(0).m_dVolume, 5.0);
  EXPECT_EQ(array_.Slot(1).m_dVolume, 7.0);
  EXPECT_EQ(array_.VolIdx(), (Ints{1, 0, 2, 3}));
  EXPECT_EQ(array_.fnGetSessionByPrice(0).m_lPrice, kMin);
  EXPECT_EQ(array_.fnGetSessionByPrice(3).m_lPrice, kMax);
}

INSTANTIATE_TEST_SUITE_P(Modes, Ingest, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& mode) {
                           return std::string(mode.param.name);
                         });

// ---- what differs between the modes ----------------------------------------------

TEST(IngestRange, TickInsideAStoredRangeLeavesTheRange) {
  vptest::Inspect a;
  ASSERT_SUCCEEDS(a, a.fnAddRange(CSession(100, 110, 100, 1.0, 0.0, 0.0)));
  EXPECT_SUCCEEDS(a, a.fnAddTick(105, 2.0, 0.0, 0.0));
  EXPECT_EQ(a.Slots(), 1);
  EXPECT_TRUE(vptest::SameBits(a.Slot(0), CSession(100, 110, 100, 3.0, 0.0, 0.0)));
}

TEST(IngestRange, TopBucketPricesAreDistinctInRangeMode) {
  vptest::Inspect a;
  ASSERT_SUCCEEDS(a, a.fnAddTick(kMax, 1.0, 0.0, 0.0));
  EXPECT_SUCCEEDS(a, a.fnAddTick(2147000000, 1.0, 0.0, 0.0));
  EXPECT_EQ(a.fnGetSize(), 2);
  EXPECT_EQ(a.PriceIdx(), (Ints{1, 0}));
}

TEST(IngestBucket, TicksInOneBucketMergeAndTheNextBucketStartsABin) {
  vptest::Inspect a;
  ASSERT_SUCCEEDS(a, a.fnAddTickVerT(10001, 1.0, 0.0, 0.0));
  EXPECT_SUCCEEDS(a, a.fnAddTickVerT(10004, 2.0, 0.0, 0.0));
  ASSERT_EQ(a.Slots(), 1);
  // The stored bin keeps its price and range: 10004 does not widen it.
  EXPECT_TRUE(vptest::SameBits(a.Slot(0), CSession(10001, 10001, 10001, 3.0, 0.0, 0.0)));
  EXPECT_SUCCEEDS(a, a.fnAddTickVerT(10005, 1.0, 0.0, 0.0));
  EXPECT_EQ(a.Slots(), 2);
  EXPECT_EQ(a.PriceIdx(), (Ints{0, 1}));
  // And the same at the top of the range: every price from 2147000000 up
  // shares one bucket.
  EXPECT_SUCCEEDS(a, a.fnAddTickVerT(kMax, 1.0, 0.0, 0.0));
  EXPECT_SUCCEEDS(a, a.fnAddTickVerT(2147000000, 1.0, 0.0, 0.0));
  EXPECT_SUCCEEDS(a, a.fnAddTickVerT(2146999999, 1.0, 0.0, 0.0));
  EXPECT_EQ(a.Slots(), 4);
  EXPECT_EQ(a.Slot(2).m_dVolume, 2.0);
  EXPECT_EQ(a.PriceIdx(), (Ints{0, 1, 3, 2}));
}

TEST(IngestBucket, RangeModeDoesNotMergeAcrossABucket) {
  vptest::Inspect a;
  ASSERT_SUCCEEDS(a, a.fnAddTick(10001, 1.0, 0.0, 0.0));
  EXPECT_SUCCEEDS(a, a.fnAddTick(10004, 2.0, 0.0, 0.0));
  EXPECT_EQ(a.fnGetSize(), 2);
}

TEST(IngestBucket, NewBinsBesideAWidenedBinKeepReferencePricesAscending) {
  // A bin priced 100 covering [90, 110]: bucket ticks at 105 and 107 create
  // bins (their buckets hold no m_lPrice) inside its range. They are placed
  // by reference price, so later ticks at the same prices find their bins.
  vptest::Inspect a;
  ASSERT_SUCCEEDS(a, a.fnAddRange(CSession(100, 110, 90, 10.0, 0.0, 0.0)));
  EXPECT_SUCCEEDS(a, a.fnAddTickVerT(105, 1.0, 0.0, 0.0));
  EXPECT_SUCCEEDS(a, a.fnAddTickVerT(107, 2.0, 0.0, 0.0));
  EXPECT_SUCCEEDS(a, a.fnAddTickVerT(95, 3.0, 0.0, 0.0));
  EXPECT_SUCCEEDS(a, a.fnAddTickVerT(97, 4.0, 0.0, 0.0));  // met at the midpoint probe
  EXPECT_EQ(a.PriceIdx(), (Ints{3, 4, 0, 1, 2}));          // 95, 97, 100, 105, 107
  for (std::int32_t p : {105, 107, 95, 97, 100}) {
    EXPECT_SUCCEEDS(a, a.fnAddTickVerT(p, 1.0, 0.0, 0.0));
  }
  EXPECT_EQ(a.Slots(), 5);
  EXPECT_EQ(a.Slot(1).m_dVolume, 2.0);
  EXPECT_EQ(a.Slot(4).m_dVolume, 5.0);
}

// ---- the protected steps ------------------------------------------------------------

vptest::Inspect PlusInfinityAndFive() {
  vptest::Inspect a;
  EXPECT_SUCCEEDS(a, a.fnAddTick(100, kInf, 0.0, 0.0));
  EXPECT_SUCCEEDS(a, a.fnAddTick(200, 5.0, 0.0, 0.0));
  return a;
}

TEST(IngestSteps, NaNIsRefusedByEachStep) {
  vptest::Inspect a = PlusInfinityAndFive();
  const vptest::Snapshot before = vptest::Capture(a);
  EXPECT_EQ(a.fnAddNewSessionIntoData(CSession(300, 300, 300, kNaN, 0.0, 0.0)), 0);
  EXPECT_INVARIANTS(a);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(a), before));
  // Position 0 of the price index is the +inf bin at 100.
  EXPECT_EQ(a.fnAddVolumeIntoData(0, CSession(0, 0, 0, -kInf, 1.0, 1.0)), 0);
  EXPECT_INVARIANTS(a);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(a), before));
  EXPECT_EQ(a.fnReplaceVolumeIntoData(0, CSession(0, 0, 0, -kInf, 1.0, 1.0)), 0);
  EXPECT_INVARIANTS(a);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(a), before));
  EXPECT_EQ(a.fnAddVolumeIntoData(1, CSession(0, 0, 0, kNaN, 1.0, 1.0)), 0);
  EXPECT_INVARIANTS(a);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(a), before));
  EXPECT_EQ(a.fnReplaceVolumeIntoData(1, CSession(0, 0, 0, kNaN, 1.0, 1.0)), 0);
  EXPECT_INVARIANTS(a);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(a), before));
}

TEST(IngestSteps, AddVolumeUsesOnlyTheQuantitiesOfItsArgument) {
  vptest::Inspect a = PlusInfinityAndFive();
  EXPECT_SUCCEEDS(a, a.fnAddVolumeIntoData(1, CSession(7, 9, 3, 2.0, 0.5, -0.5)));
  EXPECT_TRUE(vptest::SameBits(a.Slot(1), CSession(200, 200, 200, 7.0, 0.5, -0.5)));
  EXPECT_SUCCEEDS(a, a.fnReplaceVolumeIntoData(1, CSession(7, 9, 3, 1.0, 0.5, 0.5)));
  EXPECT_TRUE(vptest::SameBits(a.Slot(1), CSession(200, 200, 200, 8.0, 1.0, 0.0)));
}

TEST(IngestSteps, NewSessionIsStoredWholeAtItsPositions) {
  vptest::Inspect a = PlusInfinityAndFive();
  // Prices are not checked: a low above the high is stored as given.
  const CSession odd(150, 140, 160, 5.0, 1.0, 2.0);
  EXPECT_SUCCEEDS(a, a.fnAddNewSessionIntoData(odd));
  ASSERT_EQ(a.Slots(), 3);
  EXPECT_TRUE(vptest::SameBits(a.Slot(2), odd));
  EXPECT_EQ(a.Valid(), (Ints{1, 1, 1}));
  EXPECT_EQ(a.PriceIdx(), (Ints{0, 2, 1}));
  // Equal to the bin at position 1 (volume 5): the window puts it after.
  EXPECT_EQ(a.VolIdx(), (Ints{0, 1, 2}));
}

TEST(IngestSteps, NewBinsAfterAShrinkTakeFreshSlots) {
  vptest::Inspect a;
  for (std::int32_t p : {10, 20, 30}) {
    ASSERT_SUCCEEDS(a, a.fnAddTick(p, p / 10.0, 0.0, 0.0));
  }
  ASSERT_SUCCEEDS(a, a.fnShrink(2));
  ASSERT_EQ(a.Valid(), (Ints{1, 0, 1}));
  // 20 is inside the widened range of a survivor, so a tick there merges.
  ASSERT_SUCCEEDS(a, a.fnAddTick(20, 1.0, 0.0, 0.0));
  EXPECT_EQ(a.Slots(), 3);
  ASSERT_SUCCEEDS(a, a.fnAddTick(40, 1.0, 0.0, 0.0));
  EXPECT_EQ(a.Slots(), 4);
  EXPECT_EQ(a.Valid(), (Ints{1, 0, 1, 1}));
  EXPECT_EQ(a.PriceIdx(), (Ints{0, 2, 3}));
}

}  // namespace
