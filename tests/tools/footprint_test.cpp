// The footprint's core: rows, the tick test, the imbalance and zone rules,
// bar records, and builders fed with stretches of the input and merged.
#include "footprint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

#include "volprofile/session_array.h"

namespace vpcli {
namespace {

constexpr TimeNs kMin = kNsPerMinute;

// The library's bucket rule, by the route the command's bucket mode takes.
class BucketBounds : public CSessionArray {
 public:
  std::pair<std::int32_t, std::int32_t> Of(std::int32_t p) {
    CSessionArray one;
    one.fnAddTickVerT(p, 1, 0, 0);
    const std::int32_t s = fnFindSpreadVerT(p);
    const std::int64_t low = std::int64_t{p} / s * s;
    return {static_cast<std::int32_t>(low),
            static_cast<std::int32_t>(std::min<std::int64_t>(low + s - 1, INT32_MAX))};
  }
};

TEST(FootprintRows, BucketsFollowTheLibraryAndNeighbour) {
  const RowRule rule = RowRule::Buckets();
  BucketBounds lib;
  const std::int32_t prices[] = {-7,       0,         9999,      10000,     10004,      10005,
                                 49999,    50000,     99999,     100000,    123456,     499999,
                                 500000,   999999,    1000000,   5000000,   9999999,    10000000,
                                 50000000, 100000000, 500000000, 999999999, 1000000000, INT32_MAX};
  for (const std::int32_t p : prices) {
    SCOPED_TRACE(p);
    const std::int64_t i = rule.IndexOf(p);
    EXPECT_EQ(rule.Bounds(i), lib.Of(p));
    // The next row starts right after this one; the previous one ends right before.
    if (rule.Bounds(i).second < INT32_MAX) {
      EXPECT_EQ(rule.Bounds(i + 1).first, rule.Bounds(i).second + 1);
    }
    EXPECT_EQ(rule.Bounds(i - 1).second, rule.Bounds(i).first - 1);
  }
}

TEST(FootprintRows, UniformRowsRoundDownAndCut) {
  const RowRule rule = RowRule::Uniform(10);
  EXPECT_EQ(rule.IndexOf(-1), -1);
  EXPECT_EQ(rule.Bounds(-1), std::make_pair(-10, -1));
  EXPECT_EQ(rule.Bounds(rule.IndexOf(25)), std::make_pair(20, 29));
  EXPECT_EQ(rule.Bounds(rule.IndexOf(INT32_MIN)).first, INT32_MIN);
  EXPECT_EQ(rule.Bounds(rule.IndexOf(INT32_MAX)).second, INT32_MAX);
  EXPECT_THROW(RowRule::Uniform(0), std::invalid_argument);
}

TEST(FootprintTickTest, UpBuysDownSellsEqualKeepsTheSide) {
  TickTest t;
  const std::vector<std::pair<std::int32_t, TradeSide>> steps = {
      {100, TradeSide::none}, {100, TradeSide::none}, {101, TradeSide::buy}, {101, TradeSide::buy},
      {99, TradeSide::sell},  {99, TradeSide::sell},  {100, TradeSide::buy}};
  for (const auto& [price, side] : steps) EXPECT_EQ(t.Classify(price), side) << price;
  EXPECT_EQ(t.buys(), 3u);
  EXPECT_EQ(t.sells(), 2u);
  EXPECT_EQ(t.unclassified(), 2u);
}

struct Trade {
  TimeNs time;
  std::int32_t price;
  double volume;
  TradeSide side;
  Decimal exact{0, -1, false};  // none: the double sums
};

// One-minute bars from 0, one period.
Footprint Build(const std::vector<Trade>& trades, FootprintOptions o = {}) {
  FootprintBuilder b(std::move(o));
  for (const Trade& t : trades) {
    const TimeNs start = FloorDiv(t.time, kMin) * kMin;
    b.Add(Period{start, start + kMin, 0}, 0,
          FootprintTrade{t.time, t.price, t.volume, t.side, t.exact});
  }
  return b.Finish();
}

constexpr TradeSide B = TradeSide::buy, S = TradeSide::sell;

std::vector<std::uint8_t> Flags(const Footprint& f) {
  std::vector<std::uint8_t> out;
  for (const FootprintCell& c : f.cells) out.push_back(c.imbalance);
  return out;
}

// Rows 100..102 of one bar; each case gives buy and sell volume per row and
// the flags of the middle row, whose diagonals are the other two.
struct ImbalanceCase {
  const char* name;
  double ratio, min;
  std::vector<std::pair<double, double>> rows;  // (buy, sell) at 100, 101, 102
  std::uint8_t flags;                           // of row 101
};

TEST(FootprintImbalance, DiagonalsRatioAndMinimum) {
  const std::vector<ImbalanceCase> cases = {
      // buy[101] = 9 against sell[100] = 3: exactly the ratio counts.
      {"ratio met exactly", 3, 0, {{1, 3}, {9, 1}, {1, 1}}, kBuyImbalance},
      {"just under the ratio", 3, 0, {{1, 3}, {8.999, 1}, {1, 1}}, 0},
      // sell[101] = 6 against buy[102] = 2.
      {"sell diagonal met exactly", 3, 0, {{5, 1}, {1, 6}, {2, 1}}, kSellImbalance},
      {"minimum met exactly", 1.5, 6, {{6, 4}, {6, 4}, {6, 4}}, kBuyImbalance},
      {"minimum missed", 1.5, 6.5, {{6, 4}, {6, 4}, {6, 4}}, 0},
      {"both sides of one cell", 2, 0, {{1, 2}, {4, 4}, {2, 1}}, kBuyImbalance | kSellImbalance},
      // A zero on the other side is an infinite ratio: the own side decides.
      {"zero on the other side", 3, 0, {{3, 0}, {5, 1}, {9, 9}}, kBuyImbalance},
      {"zero on the other side, own side under the minimum", 3, 6, {{3, 0}, {5, 1}, {9, 9}}, 0},
      {"zero on both sides of the diagonal", 3, 0, {{7, 0}, {0, 2}, {1, 1}}, 0},
  };
  for (const ImbalanceCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Trade> trades;
    for (std::int32_t i = 0; i < 3; ++i) {
      const auto [buy, sell] = c.rows[static_cast<std::size_t>(i)];
      if (buy != 0) trades.push_back({0, 100 + i, buy, B});
      if (sell != 0) trades.push_back({0, 100 + i, sell, S});
    }
    FootprintOptions o;
    o.imbalance_ratio = c.ratio;
    o.imbalance_min = c.min;
    const Footprint f = Build(trades, o);
    ASSERT_EQ(f.cells.size(), 3u);
    EXPECT_EQ(f.cells[1].imbalance, c.flags);
  }
}

TEST(FootprintImbalance, ARowWhereNothingTradedCountsAsZero) {
  // Rows 100 and 102 traded, 101 did not: 102's buying is against 101's
  // selling, which is zero, not against 100's.
  const Footprint f = Build({{0, 100, 50, S}, {0, 102, 1, B}, {0, 102, 1, S}});
  ASSERT_EQ(f.cells.size(), 2u);
  EXPECT_EQ(Flags(f), (std::vector<std::uint8_t>{kSellImbalance, kBuyImbalance | kSellImbalance}));
}

TEST(FootprintStacked, ZonesOfExactlyNRowsAndNotNMinusOne) {
  // Buy imbalances on rows 100..102 (each buy against no selling below),
  // a gap, then 104..105: with N = 3 one zone; with N = 2 two.
  std::vector<Trade> trades;
  for (std::int32_t p : {100, 101, 102, 104, 105}) trades.push_back({0, p, 1, B});
  FootprintOptions o;
  Footprint f = Build(trades, o);
  ASSERT_EQ(f.zones.size(), 1u);
  EXPECT_EQ(f.zones[0].side, TradeSide::buy);
  EXPECT_EQ(f.zones[0].low, 100);
  EXPECT_EQ(f.zones[0].high, 102);
  EXPECT_EQ(f.zones[0].rows, 3);
  o.stacked = 2;
  f = Build(trades, o);
  ASSERT_EQ(f.zones.size(), 2u);
  EXPECT_EQ(f.zones[1].low, 104);
  EXPECT_EQ(f.zones[1].rows, 2);
  EXPECT_EQ(f.bars[0].first_zone, 0u);
  EXPECT_EQ(f.bars[0].zones, 2u);

  // A run longer than N is one zone; the sides are zoned apart, listed by price.
  trades = {{0, 200, 1, S}, {0, 201, 1, S}, {0, 202, 1, S}, {0, 203, 1, S},
            {0, 204, 1, S}, {0, 150, 1, B}, {0, 151, 1, B}, {0, 152, 1, B}};
  f = Build(trades);
  ASSERT_EQ(f.zones.size(), 2u);
  EXPECT_EQ(f.zones[0].side, TradeSide::buy);
  EXPECT_EQ(f.zones[1].side, TradeSide::sell);
  EXPECT_EQ(f.zones[1].rows, 5);
  EXPECT_EQ(f.zones[1].high, 204);
}

TEST(FootprintBars, OneTradeAndTiesInTime) {
  Footprint f = Build({{5, 100, 2, S}});
  ASSERT_EQ(f.bars.size(), 1u);
  const FootprintBar& one = f.bars[0];
  EXPECT_EQ(one.open, 100);
  EXPECT_EQ(one.close, 100);
  EXPECT_EQ(one.delta, -2);
  EXPECT_EQ(one.delta_min, -2);
  EXPECT_EQ(one.delta_max, -2);
  EXPECT_EQ(one.cvd, -2);
  EXPECT_EQ(one.poc, 100);
  EXPECT_EQ(one.rows, 1);
  EXPECT_EQ(one.trades, 1u);

  // Open and close by time, ties in input order; the running delta in input order.
  f = Build({{7, 101, 1, B}, {3, 102, 1, B}, {3, 103, 4, S}, {9, 104, 1, B}, {9, 105, 1, S}});
  const FootprintBar& b = f.bars[0];
  EXPECT_EQ(b.open, 102);
  EXPECT_EQ(b.close, 105);
  EXPECT_EQ(b.high, 105);
  EXPECT_EQ(b.low, 101);
  EXPECT_EQ(b.delta_min, -2);  // 1, 2, -2, -1, -2
  EXPECT_EQ(b.delta_max, 2);
  EXPECT_EQ(b.delta, -2);
}

TEST(FootprintBars, RowsFarApartKeepEveryCell) {
  // The rows first sit close together, then a trade far away spreads the
  // bar's rows wide, then the first rows trade again.
  const Footprint f = Build({{0, 100, 1, B},
                             {0, 101, 2, S},
                             {0, 90000, 4, B},
                             {0, 100, 8, S},
                             {0, -90000, 16, S},
                             {0, 101, 32, B}});
  ASSERT_EQ(f.cells.size(), 4u);
  const std::vector<std::tuple<std::int32_t, double, double, std::uint64_t>> want = {
      {-90000, 0, 16, 1}, {100, 1, 8, 2}, {101, 32, 2, 2}, {90000, 4, 0, 1}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    const FootprintCell& c = f.cells[i];
    EXPECT_EQ(std::make_tuple(c.price, c.buy, c.sell, c.buy_trades + c.sell_trades), want[i]) << i;
  }
  EXPECT_EQ(f.bars[0].rows, 4);
}

// A trade whose volume is the decimal units / 10^digits, given exactly.
FootprintTrade Exact(TimeNs time, std::int32_t price, std::int64_t units, int digits,
                     TradeSide side) {
  return FootprintTrade{time, price, ToDouble(units, digits), side, Decimal{units, digits, false}};
}

TEST(FootprintSums, ExactDecimalsRoundOnceAndFallBackToDoubles) {
  // 0.1 + 0.2 + 0.005 in doubles is 0.30500000000000005; exactly, 0.305. The
  // third volume has more decimals than the others: the sums are rescaled.
  FootprintBuilder b({});
  const Period bar{0, kMin, 0};
  b.Add(bar, 0, Exact(0, 100, 1, 1, B));
  b.Add(bar, 0, Exact(1, 100, 2, 1, B));
  b.Add(bar, 0, Exact(2, 100, 5, 3, S));
  b.Add(bar, 0, Exact(3, 101, 7, 1, S));
  ASSERT_TRUE(b.exact());
  EXPECT_EQ(b.exact_digits(), 3);
  Footprint f = b.Finish();
  ASSERT_EQ(f.cells.size(), 2u);
  EXPECT_EQ(f.cells[0].volume, 0.305);
  EXPECT_NE(f.cells[0].volume, 0.1 + 0.2 + 0.005);
  EXPECT_EQ(f.cells[0].buy, 0.3);
  EXPECT_EQ(f.cells[0].delta, 0.295);
  EXPECT_EQ(f.bars[0].delta, -0.405);      // 0.3 - 0.705
  EXPECT_EQ(f.bars[0].delta_min, -0.405);  // 0.1, 0.3, 0.295, -0.405
  EXPECT_EQ(f.bars[0].delta_max, 0.3);
  EXPECT_EQ(f.bars[0].cvd, -0.405);

  // A volume that is not a plain decimal: the whole footprint in doubles.
  b.Add(bar, 0, FootprintTrade{4, 101, 1e-30, B});
  EXPECT_FALSE(b.exact());
  f = b.Finish();
  EXPECT_EQ(f.cells[0].volume, 0.1 + 0.2 + 0.005);
}

TEST(FootprintBars, CumulativeDeltaRunsOverThePeriod) {
  FootprintBuilder b({});
  // Bars at 0, 1 and 2 minutes; the third starts a new period.
  b.Add({0, kMin, 0}, 0, {0, 10, 5, B});
  b.Add({kMin, 2 * kMin, 0}, 0, {kMin, 10, 2, S});
  b.Add({2 * kMin, 3 * kMin, 0}, 2 * kMin, {2 * kMin, 10, 1, S});
  const Footprint f = b.Finish();
  ASSERT_EQ(f.bars.size(), 3u);
  EXPECT_EQ(f.bars[0].cvd, 5);
  EXPECT_EQ(f.bars[1].cvd, 3);
  EXPECT_EQ(f.bars[2].cvd, -1);
}

void ExpectSame(const Footprint& a, const Footprint& b) {
  ASSERT_EQ(a.bars.size(), b.bars.size());
  ASSERT_EQ(a.cells.size(), b.cells.size());
  ASSERT_EQ(a.zones.size(), b.zones.size());
  for (std::size_t i = 0; i < a.bars.size(); ++i) {
    const FootprintBar &x = a.bars[i], &y = b.bars[i];
    EXPECT_EQ(x.start, y.start);
    EXPECT_EQ(x.open, y.open) << i;
    EXPECT_EQ(x.close, y.close) << i;
    EXPECT_EQ(x.high, y.high);
    EXPECT_EQ(x.low, y.low);
    EXPECT_EQ(x.volume, y.volume);
    EXPECT_EQ(x.delta, y.delta);
    EXPECT_EQ(x.delta_min, y.delta_min) << i;
    EXPECT_EQ(x.delta_max, y.delta_max) << i;
    EXPECT_EQ(x.cvd, y.cvd);
    EXPECT_EQ(x.trades, y.trades);
    EXPECT_EQ(x.poc, y.poc);
  }
  for (std::size_t i = 0; i < a.cells.size(); ++i) {
    EXPECT_EQ(a.cells[i].price, b.cells[i].price);
    EXPECT_EQ(a.cells[i].buy, b.cells[i].buy);
    EXPECT_EQ(a.cells[i].sell, b.cells[i].sell);
    EXPECT_EQ(a.cells[i].buy_trades, b.cells[i].buy_trades);
    EXPECT_EQ(a.cells[i].imbalance, b.cells[i].imbalance);
  }
  for (std::size_t i = 0; i < a.zones.size(); ++i) {
    EXPECT_EQ(a.zones[i].low, b.zones[i].low);
    EXPECT_EQ(a.zones[i].rows, b.zones[i].rows);
  }
}

TEST(FootprintBuilderMerge, StretchesMergedInInputOrderEqualOneBuilder) {
  // Whole-number volumes, so every sum is exact whatever the grouping; times
  // with many ties and out of order, so open and close depend on the order.
  const std::uint32_t seed = std::random_device{}();
  SCOPED_TRACE(seed);
  std::mt19937 rng(seed);
  std::vector<Trade> trades(3000);
  for (Trade& t : trades) {
    t.time = static_cast<TimeNs>(rng() % 400) * kNsPerSecond;
    // Now and then far from the others, so that some bars' rows spread wide.
    t.price = 1000 + static_cast<std::int32_t>(rng() % 30) + (rng() % 40 == 0 ? 100000 : 0);
    t.volume = static_cast<double>(1 + rng() % 50);
    t.side = rng() % 2 == 0 ? B : S;
  }
  FootprintOptions o;
  o.rows = RowRule::Uniform(3);
  Footprint whole = Build(trades, o);
  for (int round = 0; round < 40; ++round) {
    if (round == 20) {
      // Then volumes of 0 to 4 exact decimals: sums rescaled as the decimals
      // grow, in the stretches and across them.
      for (Trade& t : trades) {
        t.exact = Decimal{static_cast<std::int64_t>(1 + rng() % 5000), static_cast<int>(rng() % 5),
                          false};
        t.volume = ToDouble(t.exact.units, t.exact.digits);
      }
      whole = Build(trades, o);
    }
    // Cut the input at random places; build each stretch apart; merge in order.
    std::vector<std::size_t> cuts = {0, trades.size()};
    for (int k = 0; k < 1 + round % 7; ++k) cuts.push_back(rng() % trades.size());
    std::sort(cuts.begin(), cuts.end());
    FootprintBuilder merged(o);
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
      FootprintBuilder part(o);
      for (std::size_t i = cuts[k]; i < cuts[k + 1]; ++i) {
        const Trade& t = trades[i];
        const TimeNs start = FloorDiv(t.time, kMin) * kMin;
        part.Add(Period{start, start + kMin, 0}, 0,
                 FootprintTrade{t.time, t.price, t.volume, t.side, t.exact});
      }
      merged.Merge(std::move(part));
    }
    EXPECT_EQ(merged.trades(), trades.size());
    ExpectSame(merged.Finish(), whole);
  }
}

TEST(FootprintClock, BarsAlignOnTheLocalClockAcrossAClockChange) {
  // New York, 2024-03-10: the clock skips 02:00-03:00. One-hour bars step
  // from local midnight in elapsed time, so after the change they start at
  // 03:00 local, not 04:00; the day is 23 hours, the last bar ends at midnight.
  const Zone ny = Zone::Locate("America/New_York");
  BarClock clock(ny, 60 * kMin, SplitRule{SplitRule::Kind::day, 0}, std::nullopt, std::nullopt,
                 std::nullopt);
  const TimeNs midnight = ParseTime("2024-03-10T00:00:00-05:00", TimeUnit::automatic, ny).value;
  Period bar;
  TimeNs period = 0;
  ASSERT_TRUE(clock.Place(midnight + 150 * kMin, bar, period));  // 03:30 EDT
  EXPECT_EQ(FormatTime(bar.start, ny), "2024-03-10T03:00:00-04:00");
  EXPECT_EQ(FormatTime(bar.end, ny), "2024-03-10T04:00:00-04:00");
  EXPECT_EQ(period, midnight);
  ASSERT_TRUE(clock.Place(midnight + 23 * 60 * kMin - 1, bar, period));
  EXPECT_EQ(FormatTime(bar.end, ny), "2024-03-11T00:00:00-04:00");
  ASSERT_TRUE(clock.Place(midnight + 23 * 60 * kMin, bar, period));
  EXPECT_EQ(FormatTime(period, ny), "2024-03-11T00:00:00-04:00");
}

}  // namespace
}  // namespace vpcli
