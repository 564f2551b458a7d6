// The letter profile's core: labels, the row sets of --tpo-fill trades, the
// letter periods of a profile, the profile-level rules on small fixtures, and
// builders fed with stretches of the input and merged.
#include "tpo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "volprofile/rows.h"
#include "volprofile/session_array.h"

namespace vpcli {
namespace {

// Small sets of trades go through TpoBuilder, and the finished profiles are compared with values
// worked out by hand. Build adds each trade to the builder and to that day's volume profile, then
// passes Finish the volumes keyed by day start; Letters turns a profile back into readable rows.
// Where no hand-worked answer exists, a simpler model stands in: a std::set for RowSet, and one
// builder fed with everything for merged builders. The random generators have fixed seeds, so a
// failure repeats on the next run.
constexpr TimeNs kMin = kNsPerMinute;
constexpr TimeNs kDay0 = 1718064000 * kNsPerSecond;  // 2024-06-11T00:00:00Z

TEST(TpoLabel, LettersThenLettersWithTheirRound) {
  // The remainder of k by 52 picks the letter, capitals first, and the quotient is the number
  // after it, left out when it is 0. So 103 = 1 x 52 + 51 gives z1, and 520 = 10 x 52 + 0 gives
  // A10.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "A"},   {25, "Z"},   {26, "a"},   {51, "z"},   {52, "A1"},
      {53, "B1"}, {103, "z1"}, {104, "A2"}, {519, "z9"}, {520, "A10"}};
  for (const auto& [k, label] : cases) EXPECT_EQ(TpoLabel(k), label) << k;
  // Every run of labels in period order reads back as the same periods.
  std::string all;
  for (std::int64_t k = 0; k < 700; k += 3) AppendTpoLabel(all, k);
  // A label is a letter and the digits after it. (No <regex>: GCC 12 warns
  // inside it under the sanitizer build.)
  std::int64_t k = 0;
  // The header advances k by one label's worth, while the body moves i to the start of the next
  // label.
  for (std::size_t i = 0; i < all.size(); k += 3) {
    std::size_t j = i + 1;
    while (j < all.size() && all[j] >= '0' && all[j] <= '9') ++j;
    EXPECT_EQ(all.substr(i, j - i), TpoLabel(k));
    i = j;
  }
  // The last label written is for 699; reading it adds 3 once more, which leaves 702. A label lost
  // or split in two would change this total.
  EXPECT_EQ(k, 700 + 2);
}

TEST(TpoRowSet, BitmapAndSparseAgreeWithASet) {
  std::mt19937_64 rng(5);
  // A spread of 50 leaves only 100 possible rows for 3000 draws, so duplicates abound; the last
  // spread draws from a range six times kMaxSpan wide.
  for (const std::int64_t spread : {std::int64_t{50}, std::int64_t{5000}, RowSet::kMaxSpan * 3}) {
    SCOPED_TRACE(spread);
    RowSet a, b;
    std::set<std::int64_t> model;
    for (int i = 0; i < 3000; ++i) {
      // The remainder is taken unsigned and shifted afterwards, so rows run from -spread to spread
      // - 1: for 50, from -50 to 49. Alternate draws go to a and b, which therefore overlap when
      // merged.
      const std::int64_t row =
          static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(2 * spread)) - spread;
      (i % 2 == 0 ? a : b).Insert(row);
      model.insert(row);
    }
    a.Merge(b);
    // The model iterates in ascending order without duplicates, so Rows() must do the same.
    EXPECT_EQ(a.Rows(), std::vector<std::int64_t>(model.begin(), model.end()));
  }
  RowSet one;
  EXPECT_TRUE(one.empty());
  one.Insert(-65);
  one.Insert(-65);
  EXPECT_EQ(one.Rows(), std::vector<std::int64_t>{-65});
}

struct Trade {
  TimeNs t;
  std::int32_t price;
  double volume;
};

// The end of one day is the start of the next. A trade at exactly that instant belongs to the
// later day, because callers find d with FloorDiv.
Period Day(int d) { return Period{kDay0 + d * kNsPerDay, kDay0 + (d + 1) * kNsPerDay, d}; }

// The profiles of trades all in the day profiles of Day(), volumes from a
// profile of unit rows built beside them.
std::vector<TpoProfile> Build(const std::vector<Trade>& trades, TpoOptions o) {
  TpoBuilder b(o);
  std::map<TimeNs, CSessionArray> profiles;
  for (const Trade& tr : trades) {
    const Period p = Day(static_cast<int>(FloorDiv(tr.t - kDay0, kNsPerDay)));
    b.Add(p, tr.t, tr.price);
    // The first trade of a day creates its profile through operator[]; a result of 0 would mean
    // that the tick was not added.
    EXPECT_NE(profiles[p.start].fnAddTick(tr.price, tr.volume, 0, 0), 0);
  }
  std::map<TimeNs, const CSessionArray*> volumes;
  // These pointers refer into profiles, which must stay alive and keep its entries until Finish
  // returns.
  for (auto& [start, profile] : profiles) volumes[start] = &profile;
  return b.Finish(volumes);
}

// Gives one string per row: its low edge, a space, then its letters, such as "14 AB".
std::vector<std::string> Letters(const TpoProfile& p) {
  std::vector<std::string> out;
  for (const TpoRow& r : p.rows) {
    std::string s = std::to_string(r.low) + " ";
    // Rows share one marks array: a row's letters are the tpo entries from first_mark on, each a
    // period number.
    for (std::size_t i = 0; i < static_cast<std::size_t>(r.tpo); ++i)
      AppendTpoLabel(s, p.marks[r.first_mark + i]);
    out.push_back(s);
  }
  return out;
}

TEST(TpoProfile, PeriodsFromTheProfileStartAndTheLastCutShort) {
  TpoOptions o;
  o.period = 7 * 60 * kMin;  // 7 h: the fourth period of a day is 3 h long
  const std::vector<TpoProfile> ps = Build(
      {{kDay0 + 1, 10, 1}, {kDay0 + 21 * 60 * kMin, 12, 1}, {kDay0 + kNsPerDay - 1, 11, 1}}, o);
  ASSERT_EQ(ps.size(), 1u);
  // Only periods with trades are listed, so the second entry has index 3, not 1: 21 h / 7 h = 3,
  // letter D.
  ASSERT_EQ(ps[0].periods.size(), 2u);
  EXPECT_EQ(ps[0].periods[0].start, kDay0);
  EXPECT_EQ(ps[0].periods[1].index, 3);
  EXPECT_EQ(ps[0].periods[1].start, kDay0 + 21 * 60 * kMin);
  EXPECT_EQ(ps[0].periods[1].end, kDay0 + kNsPerDay);
  EXPECT_EQ(Letters(ps[0]), (std::vector<std::string>{"10 A", "11 D", "12 D"}));
}

TEST(TpoProfile, QuietPeriodsKeepTheirLettersAndTheInitialBalanceMayBeEmpty) {
  TpoOptions o;  // 30 min, ib 2
  const std::vector<TpoProfile> ps = Build(
      {{kDay0 + 95 * kMin, 20, 1}, {kDay0 + 130 * kMin, 24, 1}, {kDay0 + 31 * kMin, 22, 1}}, o);
  // 00:31 is B; 01:35 D; 02:10 E. The initial balance (A, B) is B alone.
  EXPECT_EQ(Letters(ps[0]), (std::vector<std::string>{"20 D", "22 B", "24 E"}));
  EXPECT_TRUE(ps[0].has_ib);
  EXPECT_EQ(ps[0].ib_low, 22);
  EXPECT_EQ(ps[0].ib_high, 22);
  // Extensions are price distances from the initial balance: 22 - 20 = 2 down and 24 - 22 = 2 up.
  EXPECT_EQ(ps[0].ext_down, 2);
  EXPECT_EQ(ps[0].ext_down_by, 3);  // D
  EXPECT_EQ(ps[0].ext_up, 2);
  EXPECT_EQ(ps[0].ext_up_by, 4);  // E
  EXPECT_EQ(ps[0].open, 22);      // the first in time, not in input order

  // With one period the balance is A alone, and the only trade falls in D. Without a balance there
  // is nothing to extend.
  o.ib = 1;
  const std::vector<TpoProfile> late = Build({{kDay0 + 95 * kMin, 20, 1}}, o);
  EXPECT_FALSE(late[0].has_ib);
  EXPECT_FALSE(late[0].ext_up_by);
}

TEST(TpoProfile, OnePeriodIsSinglePrintsThroughoutAndExcessAtBothEnds) {
  TpoOptions o;
  o.excess = 3;
  const std::vector<TpoProfile> three =
      Build({{kDay0, 10, 1}, {kDay0 + kMin, 12, 2}, {kDay0 + 2 * kMin, 11, 3}}, o);
  const TpoProfile& p = three[0];
  ASSERT_EQ(p.single_prints.size(), 1u);
  EXPECT_EQ(p.single_prints[0].rows, 3);
  // Each excess is given by its inner edge. The run from the top reaches down to 10 and the run
  // from the bottom up to 12, since all three rows hold just A.
  EXPECT_EQ(p.excess_high, 10);
  EXPECT_EQ(p.excess_low, 12);
  EXPECT_FALSE(p.poor_high || p.poor_low);
  EXPECT_EQ(p.ib_low, 10);
  EXPECT_EQ(p.ib_high, 12);
  EXPECT_EQ(p.ext_up + p.ext_down, 0);
  // One row short of --excess: single prints, no excess.
  const std::vector<TpoProfile> two = Build({{kDay0, 10, 1}, {kDay0 + kMin, 11, 2}}, o);
  // This tests whether the optionals hold a value, not what the value is.
  EXPECT_FALSE(two[0].excess_high || two[0].excess_low);
  EXPECT_EQ(two[0].single_prints.size(), 1u);
}

TEST(TpoProfile, TradesFillLeavesGapsThatEndRunsAndTheValueAreaStepsOver) {
  TpoOptions o;
  o.fill = TpoFill::trades;
  o.excess = 1;
  // A trades 10 and 14; B 14 and 15; C 10.
  const std::vector<TpoProfile> ps = Build({{kDay0, 10, 1},
                                            {kDay0 + kMin, 14, 1},
                                            {kDay0 + 30 * kMin, 14, 1},
                                            {kDay0 + 31 * kMin, 15, 1},
                                            {kDay0 + 60 * kMin, 10, 1}},
                                           o);
  const TpoProfile& p = ps[0];
  EXPECT_EQ(Letters(p), (std::vector<std::string>{"10 AC", "14 AB", "15 B"}));
  // Only row 15 has a single letter. Row 10 has two, which makes the low poor.
  EXPECT_EQ(p.single_prints.size(), 1u);
  EXPECT_TRUE(p.poor_low);
  EXPECT_EQ(p.excess_high, 15);
  // The POC ties 10 and 14; the middle is 12.5: 14 is nearer.
  EXPECT_EQ(p.rows[p.poc].low, 14);
  // 0.7 x 5 = 3.5: from 14 (2), above 15 (1) against below 10 (2): below.
  EXPECT_EQ(p.rows[p.va_low].low, 10);
  EXPECT_EQ(p.rows[p.va_high].high, 14);
  // A and B already span 10 to 15, so C at 10 extends nothing.
  EXPECT_EQ(p.ext_up, 0);
  EXPECT_EQ(p.ext_up_by, std::nullopt);
}

TEST(TpoProfile, OpenAgainstThePreviousValueArea) {
  TpoOptions o;
  const std::vector<TpoProfile> ps = Build({{kDay0, 10, 1},
                                            {kDay0 + kMin, 12, 1},
                                            {kDay0 + kNsPerDay, 13, 1},
                                            {kDay0 + 2 * kNsPerDay, 12, 1},
                                            {kDay0 + 3 * kNsPerDay, 12, 1},
                                            {kDay0 + 4 * kNsPerDay + kMin, 9, 1},
                                            {kDay0 + 4 * kNsPerDay + kMin, 40, 1}},
                                           o);
  ASSERT_EQ(ps.size(), 5u);
  EXPECT_EQ(ps[0].open_relation, OpenRelation::none);
  EXPECT_EQ(ps[1].open_relation, OpenRelation::above);   // 13 over 10..12
  EXPECT_EQ(ps[2].open_relation, OpenRelation::below);   // 12 under 13..13
  EXPECT_EQ(ps[3].open_relation, OpenRelation::inside);  // 12 at the edge
  EXPECT_EQ(ps[4].open, 9);                              // equal times: the first in the input
  // The previous value area is 12..12. Taking 40 as the open would have given above.
  EXPECT_EQ(ps[4].open_relation, OpenRelation::below);
}

TEST(TpoProfile, VolumesAreThoseOfTheRunsProfileRows) {
  TpoOptions o;
  o.rows = RowRule::Uniform(5);
  TpoBuilder b(o);
  const Period day = Day(0);
  CSessionArray profile;
  for (const auto& [t, p, v] :
       std::vector<Trade>{{kDay0, 3, 0.1}, {kDay0 + 1, 12, 0.3}, {kDay0 + 40 * kMin, 4, 0.2}}) {
    b.Add(day, t, p);
    ASSERT_NE(profile.fnAddTick(p, v, 0, 0), 0);
  }
  // Prices 3 and 4 fall into row 0..4 and 12 into 10..14. Period A ranges from 3 to 12, so it also
  // marks 5..9, where nothing traded.
  const CSessionArray rows = volprofile::regroup(profile, 5);
  const std::vector<TpoProfile> ps = b.Finish({{day.start, &rows}});
  ASSERT_EQ(ps[0].rows.size(), 3u);  // 0..4, 5..9 passed through, 10..14
  // The comparison is exact, so the expected value repeats the additions: 0.1 + 0.2 is not the
  // same double as 0.3.
  EXPECT_EQ(ps[0].rows[0].volume, 0.1 + 0.2);
  EXPECT_EQ(ps[0].rows[1].volume, 0);
  EXPECT_EQ(ps[0].rows[1].tpo, 1);
  EXPECT_EQ(ps[0].rows[2].volume, 0.3);
  EXPECT_EQ(ps[0].volume, (0.0 + (0.1 + 0.2)) + 0.0 + 0.3);
  // A bin outside every row is a fault of the caller.
  CSessionArray stray;
  ASSERT_NE(stray.fnAddTick(100, 1, 0, 0), 0);
  EXPECT_THROW(b.Finish({{day.start, &stray}}), std::logic_error);
}

TEST(TpoProfile, TooManyLettersStopsBeforeMemoryRunsOut) {
  TpoBuilder b(TpoOptions{});
  b.Add(Day(0), kDay0, 0);
  // Both trades are in period A, so the default fill would need a letter on each of 2^30 + 1 rows.
  // Add accepts them; the limit is applied in Finish.
  b.Add(Day(0), kDay0 + 1, 1 << 30);
  EXPECT_THROW(b.Finish({}), TpoTooLarge);
  TpoOptions no_period;
  no_period.period = 0;
  // The braces matter: with parentheses the statement would declare a new variable named no_period
  // instead of constructing a builder from the options.
  EXPECT_THROW(TpoBuilder{no_period}, std::invalid_argument);
  TpoOptions no_ib;
  no_ib.ib = 0;
  EXPECT_THROW(TpoBuilder{no_ib}, std::invalid_argument);
}

// Volumes are not compared, as the caller finishes its builders without any. The poc and value
// area fields are row indexes, which mean the same in both profiles only because Letters has to
// match too.
bool SameProfiles(const std::vector<TpoProfile>& a, const std::vector<TpoProfile>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const TpoProfile& x = a[i];
    const TpoProfile& y = b[i];
    if (Letters(x) != Letters(y) || x.open != y.open || x.open_relation != y.open_relation ||
        x.poc != y.poc || x.va_low != y.va_low || x.va_high != y.va_high || x.ib_low != y.ib_low ||
        x.ib_high != y.ib_high || x.ext_up_by != y.ext_up_by || x.ext_down_by != y.ext_down_by ||
        x.excess_high != y.excess_high || x.excess_low != y.excess_low ||
        x.single_prints.size() != y.single_prints.size() || x.periods.size() != y.periods.size())
      return false;
  }
  return true;
}

TEST(TpoBuilderMerge, StretchesMergedInInputOrderEqualOneBuilder) {
  std::mt19937_64 rng(11);
  for (const TpoFill fill : {TpoFill::range, TpoFill::trades}) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(round);
      std::vector<Trade> trades;
      std::int32_t price = 1000;
      for (int i = 0; i < 400; ++i) {
        price += static_cast<std::int32_t>(rng() % 7) - 3;
        // Times out of order, and some equal, so that ties of the open count.
        const TimeNs t = kDay0 + static_cast<TimeNs>(rng() % 3) * kNsPerDay +
                         static_cast<TimeNs>(rng() % 200) * 7 * kMin;
        // The minutes reach at most 199 x 7 = 1393, short of 1440, so the first draw alone decides
        // the day.
        trades.push_back({t, price, 1});
      }
      TpoOptions o;
      o.fill = fill;
      o.rows = RowRule::Uniform(1 + static_cast<std::int64_t>(rng() % 4));
      const auto feed = [&](TpoBuilder& b, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
          const Period p = Day(static_cast<int>(FloorDiv(trades[i].t - kDay0, kNsPerDay)));
          b.Add(p, trades[i].t, trades[i].price);
        }
      };
      TpoBuilder whole(o);
      feed(whole, 0, trades.size());
      // cut1 is at most 399, so the second divisor is at least 1. The first two stretches may be
      // empty, but the last holds at least one trade.
      const std::size_t cut1 = rng() % trades.size(), cut2 = cut1 + rng() % (trades.size() - cut1);
      TpoBuilder a(o), b(o), c(o);
      feed(a, 0, cut1);
      feed(b, cut1, cut2);
      feed(c, cut2, trades.size());
      // Each builder takes in the stretch that follows its own. Merging the other way round would
      // change which of several trades at equal times counts as the open.
      b.Merge(std::move(c));
      a.Merge(std::move(b));
      EXPECT_EQ(a.trades(), whole.trades());
      EXPECT_TRUE(SameProfiles(a.Finish({}), whole.Finish({})));
    }
  }
}

}  // namespace
}  // namespace vpcli
