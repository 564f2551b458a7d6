// Price lookups: by range (the bin whose [low, high] holds a price, and the
// insertion position of a new price) and by bucket (spread table, buckets).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/expect.h"
#include "support/internals.h"
#include "support/invariants.h"

namespace {

// Test names from the rows' own name field.
template <class Row>
std::string RowName(const ::testing::TestParamInfo<Row>& row) {
  return row.param.name;
}

using Ints = std::vector<std::int32_t>;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

struct Range {
  std::int32_t price, high, low;
};

// Bins created in the given order with fnAddNewSessionIntoData, each with its
// own volume so the volume index plays no part.
vptest::Inspect Build(const std::vector<Range>& bins) {
  vptest::Inspect a;
  double volume = 1.0;
  for (const Range& r : bins) {
    EXPECT_SUCCEEDS(a,
                    a.fnAddNewSessionIntoData(CSession(r.price, r.high, r.low, volume, 0.0, 0.0)));
    volume += 1.0;
  }
  return a;
}

// ---- range mode: the bin that holds a price ----------------------------------

struct FindRow {
  const char* name;
  std::vector<Range> bins;  // in ascending price order
  std::int32_t price;
  int result;
  int position;
};

class FindPriceIdx : public ::testing::TestWithParam<FindRow> {};

TEST_P(FindPriceIdx, FindsTheHoldingBin) {
  const FindRow& row = GetParam();
  vptest::Inspect a = Build(row.bins);
  Ints in_order;
  for (int s = 0; s < static_cast<int>(row.bins.size()); ++s) in_order.push_back(s);
  ASSERT_EQ(a.PriceIdx(), in_order) << "fixture bins must be given in price order";

  int pos = 12345;
  EXPECT_EQ(a.fnFindPriceIdx(row.price, pos), row.result);
  EXPECT_EQ(pos, row.position);

  int avail = 12345;
  EXPECT_EQ(a.fnIsPriceRangeAvailInArray(row.price, avail), row.result);
  // On an empty index the out-parameter is not written.
  EXPECT_EQ(avail, row.bins.empty() ? 12345 : row.position);
}

const std::vector<Range> kOneHundred = {{100, 100, 100}};
const std::vector<Range> kTens = {{10, 10, 10}, {20, 20, 20}, {30, 30, 30}};
const std::vector<Range> kAdjacent = {{10, 19, 10}, {20, 29, 20}};
// Seven bins, so the loop probes more than once.
const std::vector<Range> kSeven = {{10, 14, 10}, {20, 24, 20}, {30, 34, 30}, {40, 44, 40},
                                   {50, 54, 50}, {60, 64, 60}, {70, 74, 70}};
const std::vector<Range> kExtremes = {{kMin, kMin, kMin}, {0, 0, 0}, {kMax, kMax, kMax}};

INSTANTIATE_TEST_SUITE_P(
    Cases, FindPriceIdx,
    ::testing::Values(
        FindRow{"Empty", {}, 100, 0, -1}, FindRow{"OneBinHit", kOneHundred, 100, 1, 0},
        FindRow{"OneBinBelow", kOneHundred, 99, 0, -1},
        FindRow{"OneBinAbove", kOneHundred, 101, 0, -1}, FindRow{"ThreeMidProbe", kTens, 20, 1, 1},
        FindRow{"ThreeFirst", kTens, 10, 1, 0}, FindRow{"ThreeLast", kTens, 30, 1, 2},
        FindRow{"ThreeGap", kTens, 25, 0, -1}, FindRow{"UpperBoundIncluded", kAdjacent, 19, 1, 0},
        FindRow{"LowerBoundIncluded", kAdjacent, 20, 1, 1},
        FindRow{"AboveAll", kAdjacent, 30, 0, -1}, FindRow{"BelowAll", kAdjacent, 9, 0, -1},
        FindRow{"SevenFirst", kSeven, 12, 1, 0}, FindRow{"SevenSecond", kSeven, 24, 1, 1},
        FindRow{"SevenMiddle", kSeven, 43, 1, 3}, FindRow{"SevenSixth", kSeven, 60, 1, 5},
        FindRow{"SevenLast", kSeven, 74, 1, 6}, FindRow{"SevenGap", kSeven, 55, 0, -1},
        FindRow{"LowestPrice", kExtremes, kMin, 1, 0},
        FindRow{"HighestPrice", kExtremes, kMax, 1, 2},
        FindRow{"AboveLowest", kExtremes, kMin + 1, 0, -1},
        FindRow{"BelowHighest", kExtremes, kMax - 1, 0, -1}),
    RowName<FindRow>);

TEST(FindPriceIdx, OverlappingBinsInTheFinalWindowGiveTheLower) {
  // [10, 25] priced 10 and [20, 30] priced 22: both hold 22 and 24.
  vptest::Inspect a = Build({{10, 25, 10}, {22, 30, 20}});
  ASSERT_EQ(a.PriceIdx(), (Ints{0, 1}));
  int pos = -5;
  EXPECT_EQ(a.fnFindPriceIdx(22, pos), 1);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(a.fnFindPriceIdx(27, pos), 1);
  EXPECT_EQ(pos, 1);
}

// ---- range mode: the insertion position of a new price --------------------------

struct PosRow {
  const char* name;
  std::vector<Range> bins;
  std::int32_t price;
  int position;
};

class FindPricePos : public ::testing::TestWithParam<PosRow> {};

TEST_P(FindPricePos, GivesTheInsertionPosition) {
  const PosRow& row = GetParam();
  vptest::Inspect a = Build(row.bins);
  Ints in_order;
  for (int s = 0; s < static_cast<int>(row.bins.size()); ++s) in_order.push_back(s);
  ASSERT_EQ(a.PriceIdx(), in_order) << "fixture bins must be given in price order";
  int pos = 12345;
  EXPECT_EQ(a.fnFindPricePos(row.price, pos), 1);
  EXPECT_EQ(pos, row.position);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindPricePos,
    ::testing::Values(
        PosRow{"Empty", {}, 100, 0}, PosRow{"OneBinBelow", kOneHundred, 99, 0},
        PosRow{"OneBinAbove", kOneHundred, 101, 1},
        // The one bin holds the price; its m_lPrice 100 is not above 100.
        PosRow{"OneBinHolds", kOneHundred, 100, 1}, PosRow{"BelowAll", kTens, 5, 0},
        PosRow{"FirstGap", kTens, 15, 1}, PosRow{"SecondGap", kTens, 25, 2},
        PosRow{"AboveAll", kTens, 35, 3}, PosRow{"SevenGaps1", kSeven, 17, 1},
        PosRow{"SevenGaps3", kSeven, 35, 3}, PosRow{"SevenGaps4", kSeven, 45, 4},
        PosRow{"SevenGaps6", kSeven, 65, 6}, PosRow{"SevenAbove", kSeven, 75, 7},
        PosRow{"BetweenExtremesLow", kExtremes, kMin + 1, 1},
        PosRow{"BetweenExtremesHigh", kExtremes, kMax - 1, 2},
        // A holder found in the final window: placed by reference price.
        // [10, 20] holds 15; with m_lPrice 12 the new bin goes after it.
        PosRow{"HolderAtLoPricedBelow", {{12, 20, 10}, {30, 30, 30}, {40, 40, 40}}, 15, 1},
        // ... and with m_lPrice 18, before it.
        PosRow{"HolderAtLoPricedAbove", {{18, 20, 10}, {30, 30, 30}, {40, 40, 40}}, 15, 0},
        // [30, 40] holds 35; m_lPrice 32 puts the new bin after it, 38 before.
        PosRow{"HolderAtHiPricedBelow", {{10, 10, 10}, {20, 20, 20}, {32, 40, 30}}, 35, 3},
        PosRow{"HolderAtHiPricedAbove", {{10, 10, 10}, {20, 20, 20}, {38, 40, 30}}, 35, 2},
        // A holder met as the midpoint probe: also by reference price.
        PosRow{"HolderAtMidPricedAbove", {{10, 10, 10}, {25, 30, 20}, {40, 40, 40}}, 22, 1},
        PosRow{"HolderAtMidPricedBelow", {{10, 10, 10}, {25, 30, 20}, {40, 40, 40}}, 27, 2},
        // Two bins, the second holds the price and is priced below it.
        PosRow{"TwoBinsHolderSecond", {{10, 10, 10}, {20, 30, 20}}, 25, 2},
        // The holder's m_lPrice equals the price: the new bin goes after it.
        PosRow{"HolderPricedEqual", {{10, 10, 10}, {25, 30, 20}, {40, 40, 40}}, 25, 2}),
    RowName<PosRow>);

// ---- bucket mode: spreads ------------------------------------------------------

struct SpreadRow {
  std::int32_t price;
  std::int32_t spread;
};

class Spread : public ::testing::TestWithParam<SpreadRow> {};

TEST_P(Spread, FollowsTheTable) {
  vptest::Inspect a;
  EXPECT_EQ(a.fnFindSpreadVerT(GetParam().price), GetParam().spread) << GetParam().price;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Spread,
    ::testing::Values(SpreadRow{9999, 1}, SpreadRow{10000, 5}, SpreadRow{49999, 5},
                      SpreadRow{50000, 10}, SpreadRow{99999, 10}, SpreadRow{100000, 50},
                      SpreadRow{0, 1}, SpreadRow{-1, 1}, SpreadRow{kMin, 1},
                      SpreadRow{kMax, 500000}, SpreadRow{499999, 50}, SpreadRow{500000, 100},
                      SpreadRow{999999, 100}, SpreadRow{1000000, 500}, SpreadRow{4999999, 500},
                      SpreadRow{5000000, 1000}, SpreadRow{9999999, 1000}, SpreadRow{10000000, 5000},
                      SpreadRow{49999999, 5000}, SpreadRow{50000000, 10000},
                      SpreadRow{99999999, 10000}, SpreadRow{100000000, 50000},
                      SpreadRow{499999999, 50000}, SpreadRow{500000000, 100000},
                      SpreadRow{999999999, 100000}, SpreadRow{1000000000, 500000}));

// ---- bucket mode: matching -------------------------------------------------------

struct BucketRow {
  std::int32_t price;      // the incoming price
  std::int32_t bin_price;  // m_lPrice of the one stored bin
  bool match;
};

class Bucket : public ::testing::TestWithParam<BucketRow> {};

TEST_P(Bucket, MatchesTheBinWhosePriceLiesInTheBucket) {
  const BucketRow& row = GetParam();
  // The bin alone, and the bin between two far neighbours so that the
  // binary search's loop runs and probes it at the midpoint.
  vptest::Inspect alone = Build({{row.bin_price, row.bin_price, row.bin_price}});
  int pos = 12345;
  EXPECT_EQ(alone.fnFindPriceIdxVerT(row.price, pos), row.match ? 1 : 0);
  EXPECT_EQ(pos, row.match ? 0 : -1);
  pos = 12345;
  EXPECT_EQ(alone.fnIsPriceRangeAvailInArrayVerT(row.price, pos), row.match ? 1 : 0);
  EXPECT_EQ(pos, row.match ? 0 : -1);

  if (row.bin_price > kMin && row.bin_price < kMax) {
    vptest::Inspect three = Build(
        {{kMin, kMin, kMin}, {row.bin_price, row.bin_price, row.bin_price}, {kMax, kMax, kMax}});
    ASSERT_EQ(three.PriceIdx(), (Ints{0, 1, 2}));
    pos = 12345;
    const bool top_bucket = row.price >= 2147000000;  // kMax shares it
    const int result = three.fnFindPriceIdxVerT(row.price, pos);
    if (row.match) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(pos, 1);
    } else if (!top_bucket) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(pos, -1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, Bucket,
    ::testing::Values(
        // 10003: bucket [10000, 10005).
        BucketRow{10003, 10000, true}, BucketRow{10003, 10001, true}, BucketRow{10003, 10002, true},
        BucketRow{10003, 10003, true}, BucketRow{10003, 10004, true}, BucketRow{10003, 9999, false},
        BucketRow{10003, 10005, false},
        // 123456: spread 50, bucket [123450, 123500).
        BucketRow{123456, 123450, true}, BucketRow{123456, 123499, true},
        BucketRow{123456, 123449, false}, BucketRow{123456, 123500, false},
        // 9999: the bucket is the price alone.
        BucketRow{9999, 9999, true}, BucketRow{9999, 10000, false}, BucketRow{9999, 9998, false},
        BucketRow{-7, -7, true}, BucketRow{-7, -6, false}, BucketRow{-7, -8, false},
        // 50003: [50000, 50010); 49999: [49995, 50000).
        BucketRow{50003, 50007, true}, BucketRow{49999, 50000, false},
        BucketRow{49999, 49995, true},
        // The top bucket [2147000000, 2147500000) reaches past the largest price.
        BucketRow{kMax, 2147000000, true}, BucketRow{2147000000, kMax, true},
        BucketRow{kMax, 2146999999, false}, BucketRow{kMax, kMax, true},
        BucketRow{kMin, kMin, true}, BucketRow{kMin + 1, kMin, false}));

TEST(Bucket, EmptyIndex) {
  vptest::Inspect a;
  int pos = 12345;
  EXPECT_EQ(a.fnFindPriceIdxVerT(100, pos), 0);
  EXPECT_EQ(pos, -1);
  pos = 12345;
  EXPECT_EQ(a.fnIsPriceRangeAvailInArrayVerT(100, pos), 0);
  EXPECT_EQ(pos, 12345);
}

TEST(Bucket, RangeHoldingThePriceDoesNotMatchOutsideTheBucket) {
  // [90, 110] priced 100 holds 105 in range mode but 105's bucket is {105}.
  vptest::Inspect a = Build({{100, 110, 90}});
  int pos = -5;
  EXPECT_EQ(a.fnFindPriceIdxVerT(105, pos), 0);
  EXPECT_EQ(pos, -1);
  EXPECT_EQ(a.fnFindPriceIdx(105, pos), 1);
  EXPECT_EQ(pos, 0);
}

TEST(Bucket, FindsEachBinAmongMany) {
  // One bin per bucket across several bands; every bin is found from any
  // price of its bucket and nothing from a bucket without a bin.
  const std::vector<std::int32_t> prices = {-50,   7,      9999,   10002,   10005,     49995,
                                            50000, 123456, 999999, 1000000, 2147483000};
  std::vector<Range> bins;
  for (std::int32_t p : prices) bins.push_back({p, p, p});
  vptest::Inspect a = Build(bins);
  const struct {
    std::int32_t price;
    int position;
  } cases[] = {{-50, 0},     {7, 1},       {9999, 2},        {10000, 3},  {10004, 3},
               {10009, 4},   {49999, 5},   {50009, 6},       {123499, 7}, {999950, 8},
               {1000499, 9}, {kMax, 10},   {2147000000, 10}, {-49, -1},   {10010, -1},
               {50010, -1},  {123500, -1}, {1000500, -1},    {8, -1},     {2146999999, -1}};
  for (const auto& c : cases) {
    int pos = 12345;
    EXPECT_EQ(a.fnFindPriceIdxVerT(c.price, pos), c.position >= 0 ? 1 : 0) << c.price;
    EXPECT_EQ(pos, c.position) << c.price;
  }
}

}  // namespace
