// Equal-volume ordering: inside each run of equal volumes the volume index is
// put into descending price order (equal prices by ascending slot); nothing
// else moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "support/builders.h"
#include "support/internals.h"
#include "support/invariants.h"

namespace {

using Ints = std::vector<std::int32_t>;

using vptest::FromTicks;

Ints PricesAlongVolumeIndex(const vptest::Inspect& a) {
  Ints out;
  for (std::int32_t s : a.VolIdx()) out.push_back(a.Slot(s).m_lPrice);
  return out;
}

// Sorts, checks that only the volume index changed, and returns its prices.
Ints SortAndRead(vptest::Inspect& a) {
  const vptest::Snapshot before = vptest::Capture(a);
  EXPECT_SUCCEEDS(a, a.fnSortByVolumeEx());
  vptest::Snapshot after = vptest::Capture(a);
  after.vol_idx = before.vol_idx;
  EXPECT_TRUE(vptest::SameState(after, before)) << "something besides the volume index moved";
  return PricesAlongVolumeIndex(a);
}

TEST(SortByVolume, EmptyAndSingleBin) {
  vptest::Inspect empty;
  EXPECT_EQ(SortAndRead(empty), Ints{});
  vptest::Inspect one = FromTicks({{5, 1.0}});
  EXPECT_EQ(SortAndRead(one), (Ints{5}));
}

TEST(SortByVolume, DistinctVolumesChangeNothing) {
  vptest::Inspect a = FromTicks({{10, 1.0}, {20, 4.0}, {30, 2.0}, {40, 3.0}});
  const Ints before = PricesAlongVolumeIndex(a);
  EXPECT_EQ(SortAndRead(a), before);
}

TEST(SortByVolume, RunInTheMiddle) {
  // Volumes 9, 5, 5, 5, 1 with prices 10, 20, 40, 30, 50 along the index: the
  // three 5s are inserted as 30, 40, 20, each landing at position 1.
  vptest::Inspect a = FromTicks({{10, 9.0}, {50, 1.0}, {30, 5.0}, {40, 5.0}, {20, 5.0}});
  ASSERT_EQ(PricesAlongVolumeIndex(a), (Ints{10, 20, 40, 30, 50}));
  EXPECT_EQ(SortAndRead(a), (Ints{10, 40, 30, 20, 50}));
}

TEST(SortByVolume, TwoRunsTheSecondEndingTheIndex) {
  // Volumes 7, 7, 3, 3, 3 with prices 1, 2, 5, 9, 7.
  vptest::Inspect a = FromTicks({{2, 7.0}, {1, 7.0}, {9, 3.0}, {7, 3.0}, {5, 3.0}});
  ASSERT_EQ(PricesAlongVolumeIndex(a), (Ints{1, 2, 5, 9, 7}));
  EXPECT_EQ(SortAndRead(a), (Ints{2, 1, 9, 7, 5}));
}

TEST(SortByVolume, AdjacentDoublesAreNotEqual) {
  const double above_five = std::nextafter(5.0, 6.0);
  vptest::Inspect a = FromTicks({{1, above_five}, {2, 5.0}});
  ASSERT_EQ(PricesAlongVolumeIndex(a), (Ints{1, 2}));
  EXPECT_EQ(SortAndRead(a), (Ints{1, 2}));
}

TEST(SortByVolume, NegativeZeroEqualsZero) {
  // -0.0 == 0.0 as doubles, so the two bins form one run.
  vptest::Inspect a = FromTicks({{1, 0.0}, {2, -0.0}});
  ASSERT_EQ(PricesAlongVolumeIndex(a), (Ints{2, 1}));
  EXPECT_EQ(SortAndRead(a), (Ints{2, 1}));
  vptest::Inspect b = FromTicks({{2, 0.0}, {1, -0.0}});
  ASSERT_EQ(PricesAlongVolumeIndex(b), (Ints{1, 2}));
  EXPECT_EQ(SortAndRead(b), (Ints{2, 1}));
}

TEST(SortByVolume, EqualPricesEndInAscendingSlotOrder) {
  // Bins of one price can only come from direct creation; give five bins of
  // equal volume two prices, in a scrambled index order.
  vptest::Inspect a;
  for (std::int32_t p : {100, 200, 100, 200, 100}) {
    ASSERT_SUCCEEDS(a, a.fnAddNewSessionIntoData(CSession(p, p, p, 1.0, 0.0, 0.0)));
  }
  ASSERT_NE(a.VolIdx(), (Ints{1, 3, 0, 2, 4}));
  EXPECT_EQ(SortAndRead(a), (Ints{200, 200, 100, 100, 100}));
  EXPECT_EQ(a.VolIdx(), (Ints{1, 3, 0, 2, 4}));
}

// Runs of n bins of one volume, inserted in a scrambled price order (a
// stride through 0..n-1 coprime to n), framed by a larger and a smaller
// volume so the run lies in the middle.
class LongRun : public ::testing::TestWithParam<int> {};

TEST_P(LongRun, SortsWhole) {
  const int n = GetParam();
  vptest::Inspect a;
  ASSERT_SUCCEEDS(a, a.fnAddTick(-1000, 100.0, 0.0, 0.0));
  ASSERT_SUCCEEDS(a, a.fnAddTick(-2000, 0.5, 0.0, 0.0));
  for (int i = 0; i < n; ++i) {
    const std::int32_t price = static_cast<std::int32_t>((static_cast<long long>(i) * 7919) % n);
    ASSERT_SUCCEEDS(a, a.fnAddTick(price * 2, 3.0, 0.0, 0.0));
  }
  const Ints prices = SortAndRead(a);
  ASSERT_EQ(prices.size(), static_cast<std::size_t>(n + 2));
  EXPECT_EQ(prices.front(), -1000);
  EXPECT_EQ(prices.back(), -2000);
  for (int k = 0; k < n; ++k)
    ASSERT_EQ(prices[static_cast<std::size_t>(k + 1)], 2 * (n - 1 - k)) << "position " << k + 1;
  // Sorting again gives the same order.
  EXPECT_EQ(SortAndRead(a), prices);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongRun, ::testing::Values(2, 3, 320, 321, 1000));

TEST(SortByVolume, TwiceIsOnce) {
  vptest::Inspect a =
      FromTicks({{1, 2.0}, {2, 2.0}, {3, 1.0}, {4, 2.0}, {5, 1.0}, {6, 3.0}, {7, 1.0}, {8, 3.0}});
  const Ints once = SortAndRead(a);
  EXPECT_EQ(once, (Ints{8, 6, 4, 2, 1, 7, 5, 3}));
  EXPECT_EQ(SortAndRead(a), once);
}

// ---- the two workers -------------------------------------------------------------

struct RunRow {
  int start;
  int end_in;
  int result;
  int end_out;
};

class SameVolumeRange : public ::testing::TestWithParam<RunRow> {};

TEST_P(SameVolumeRange, FindsWhereTheRunEnds) {
  // Volumes 9, 5, 5, 5, 1.
  vptest::Inspect a = FromTicks({{10, 9.0}, {50, 1.0}, {30, 5.0}, {40, 5.0}, {20, 5.0}});
  int end = GetParam().end_in;
  EXPECT_EQ(a.fnFindSameVolumeIdxRange(GetParam().start, end), GetParam().result);
  EXPECT_EQ(end, GetParam().end_out);
}

INSTANTIATE_TEST_SUITE_P(Rows, SameVolumeRange,
                         ::testing::Values(RunRow{1, 4, 1, 3},  // run stops before 1
                                           RunRow{2, 4, 1, 3},  // from inside the run
                                           RunRow{1, 2, 1, 2},  // run reaches the limit
                                           RunRow{1, 3, 1, 3},  // run ends at the limit
                                           RunRow{0, 4, 0, 0},  // a run of one
                                           RunRow{4, 4, 0, 4},  // the last position
                                           RunRow{3, 1, 0, 3},  // start past the limit
                                           RunRow{3, 4, 0, 3}));

TEST(SortVolIdxByPrice, SortsOnlyTheGivenPositions) {
  // Seven bins of volume 2 inserted at prices 10 to 70.
  vptest::Inspect a =
      FromTicks({{10, 2.0}, {20, 2.0}, {30, 2.0}, {40, 2.0}, {50, 2.0}, {60, 2.0}, {70, 2.0}});
  const Ints before = PricesAlongVolumeIndex(a);
  EXPECT_SUCCEEDS(a, a.fnSortVolIdxbyPrice(2, 4));
  const Ints after = PricesAlongVolumeIndex(a);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[5], before[5]);
  EXPECT_EQ(after[6], before[6]);
  EXPECT_GT(after[2], after[3]);
  EXPECT_GT(after[3], after[4]);
  EXPECT_TRUE(std::is_permutation(after.begin() + 2, after.begin() + 5, before.begin() + 2));
}

// Positions that are not one run of equal volumes are sorted as asked (the
// operation does not check), which breaks the volume order. The container
// must then answer every search as the plain probing search does, exactly as
// a copy of it (which recomputes its search state) answers.
TEST(SortVolIdxByPrice, AcrossRunsAnswersLikeItsCopy) {
  // Volumes 9, 5, 1 in slots 0, 1, 2 at prices 1, 2, 3: sorting positions 0..2
  // by descending price reverses the volume index.
  vptest::Inspect a = FromTicks({{1, 9.0}, {2, 5.0}, {3, 1.0}});
  ASSERT_EQ(a.fnSortVolIdxbyPrice(0, 2), 1);
  ASSERT_EQ(a.VolIdx(), (Ints{2, 1, 0}));
  EXPECT_EQ(vptest::CheckInvariants(a), "volume order broken at volume position 1");
  vptest::Inspect copy(a);
  struct Query {
    double volume;
    int slot, result, pos;  // the plain search's answer
  };
  // The plain search probes position 1 (volume 5) and then scans the window
  // 0..1 for volume 9 and 1..2 for volume 1, missing both slots.
  for (const Query& q : {Query{9.0, 0, 0, -1}, Query{5.0, 1, 1, 1}, Query{1.0, 2, 0, -1}}) {
    for (vptest::Inspect* c : {&a, &copy}) {
      int pos = 7;
      EXPECT_EQ(c->fnFindVolumeIdx(q.volume, pos, q.slot), q.result) << "slot " << q.slot;
      EXPECT_EQ(pos, q.pos) << "slot " << q.slot;
    }
  }
  // Re-ranking starts from that search, so a tick into the bin at price 3 is
  // refused by both and changes nothing.
  const vptest::Snapshot before = vptest::Capture(a);
  EXPECT_EQ(a.fnAddTick(3, 1.0, 0.0, 0.0), 0);
  EXPECT_EQ(copy.fnAddTick(3, 1.0, 0.0, 0.0), 0);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(a), before));
  EXPECT_TRUE(vptest::SameState(vptest::Capture(a), vptest::Capture(copy)));
  EXPECT_EQ(vptest::CheckInvariants(a), "volume order broken at volume position 1");
  EXPECT_EQ(vptest::CheckInvariants(copy), "volume order broken at volume position 1");
}

}  // namespace
