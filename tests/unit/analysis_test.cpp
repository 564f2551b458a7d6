// Profile analysis: hand-worked profiles as tables, argument checks, and
// agreement with a plain brute-force computation on random profiles.
#include "volprofile/analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/builders.h"
#include "support/invariants.h"
#include "volprofile/session_array.h"

namespace {

using volprofile::expansion;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kHalfUlp = std::ldexp(1.0, -53);  // half an ulp of 1.0
const double kUlp = std::ldexp(1.0, -52);      // one ulp of 1.0

// Equal as values, with NaN equal to NaN (the analysis may legitimately
// produce NaN sums).
bool SameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// One tick per volume at the given prices (ascending or not), checked after
// every insertion.
CSessionArray ProfileAt(const std::vector<std::int32_t>& prices,
                        const std::vector<double>& volumes) {
  std::vector<vptest::Tick> ticks;
  for (std::size_t i = 0; i < volumes.size(); ++i) ticks.push_back({prices[i], volumes[i]});
  return vptest::FromTicks<CSessionArray>(ticks);
}

// Volumes at prices 100, 110, 120, ... so price position i has price 100 + 10 i.
CSessionArray Profile(const std::vector<double>& volumes) {
  return vptest::AtSteps<CSessionArray>(volumes, 100, 10);
}

template <class Fn>
void ExpectInvalidArgument(Fn fn, const std::string& word) {
  try {
    fn();
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(word), std::string::npos) << e.what();
  }
}

// ---- point of control ---------------------------------------------------------

struct PocCase {
  const char* name;
  std::vector<std::int32_t> prices;  // empty: 100, 110, ...
  std::vector<double> volumes;
  std::optional<int> poc;
};

class PointOfControl : public ::testing::TestWithParam<PocCase> {};

TEST_P(PointOfControl, Table) {
  const PocCase& c = GetParam();
  const CSessionArray profile =
      c.prices.empty() ? Profile(c.volumes) : ProfileAt(c.prices, c.volumes);
  EXPECT_EQ(volprofile::point_of_control(profile), c.poc);
}

INSTANTIATE_TEST_SUITE_P(
    Analysis, PointOfControl,
    ::testing::Values(
        PocCase{"empty", {}, {}, std::nullopt}, PocCase{"one_bin", {}, {7}, 0},
        PocCase{"two_bins", {}, {3, 5}, 1},
        // 100 and 110 are equally far from the middle 105: the lower wins.
        PocCase{"two_equal_bins_lower_price", {}, {5, 5}, 0},
        PocCase{"ends_tie_lower_price", {}, {5, 1, 5}, 0},
        // Middle 120: 130 (distance 10) beats 100 (distance 20).
        PocCase{"nearest_middle", {}, {5, 1, 1, 5, 1}, 3},
        PocCase{"larger_beats_nearer", {}, {9, 1, 8}, 0},
        // Middle of prices, not of positions: middle 17, so price 10
        // (distance 7) beats price 31 (distance 14) although position 4 is
        // nearer the middle position 3.5.
        PocCase{"middle_by_price", {0, 10, 20, 30, 31, 32, 33, 34}, {1, 5, 1, 1, 5, 1, 1, 1}, 1},
        // Distances of 2^32 - 1 and 2^32 - 3: needs 64-bit arithmetic.
        PocCase{"extreme_prices", {INT32_MIN, INT32_MAX - 1, INT32_MAX}, {5, 5, 1}, 1},
        PocCase{"negative_volumes", {}, {-3, -1, -2}, 1},
        PocCase{"infinite_volume", {}, {1e308, kInf, 1}, 1},
        PocCase{"minus_infinity_tie", {}, {-kInf, -kInf}, 0},
        // -0.0 == 0.0, so the middle rule decides.
        PocCase{"signed_zeros_tie", {}, {-0.0, 0.0, -1}, 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- value area -----------------------------------------------------------------

struct VaCase {
  const char* name;
  std::vector<double> volumes;
  double fraction;
  expansion rule;
  int poc, low, high;
  double volume, total;
};

class ValueArea : public ::testing::TestWithParam<VaCase> {};

TEST_P(ValueArea, Table) {
  const VaCase& c = GetParam();
  const CSessionArray profile = Profile(c.volumes);
  const auto va = volprofile::value_area(profile, c.fraction, c.rule);
  ASSERT_TRUE(va.has_value());
  EXPECT_EQ(va->poc, c.poc);
  EXPECT_EQ(va->low, c.low);
  EXPECT_EQ(va->high, c.high);
  EXPECT_EQ(va->price_low, 100 + 10 * c.low);
  EXPECT_EQ(va->price_high, 100 + 10 * c.high);
  EXPECT_PRED2(SameValue, va->volume, c.volume);
  EXPECT_PRED2(SameValue, va->total, c.total);
}

constexpr expansion k2 = expansion::two_rows;
constexpr expansion k1 = expansion::one_row;

INSTANTIATE_TEST_SUITE_P(
    Analysis, ValueArea,
    ::testing::Values(
        VaCase{"one_bin", {4}, 0.7, k2, 0, 0, 0, 4, 4},
        VaCase{"two_bins_grow", {3, 5}, 0.7, k2, 1, 0, 1, 8, 8},
        VaCase{"two_bins_poc_enough", {3, 5}, 0.5, k2, 1, 1, 1, 5, 8},
        // Target 21.7: up 5+1 = down 5+1 -> up (15); up 5 < down 6 -> down
        // (21); up 5 = down 5 -> up (26).
        VaCase{"issue_example_two_rows", {5, 1, 5, 9, 5, 1, 5}, 0.7, k2, 3, 1, 6, 26, 31},
        // up 5 = down 5 -> up; 1 < 5 -> down; 1 = 1 -> up; 5 > 1 -> up (25).
        VaCase{"issue_example_one_row", {5, 1, 5, 9, 5, 1, 5}, 0.7, k1, 3, 2, 6, 25, 31},
        VaCase{"equal_sides_upper_wins", {1, 3, 9, 3, 1}, 0.7, k1, 2, 2, 3, 12, 17},
        VaCase{"larger_lower_side_wins", {1, 4, 9, 3, 1}, 0.7, k1, 2, 1, 2, 13, 18},
        VaCase{"equal_pairs_upper_wins", {1, 2, 9, 2, 1}, 0.7, k2, 2, 2, 4, 12, 15},
        // Two-row steps with one row left below: the single row competes
        // with the pair above as it is.
        VaCase{"single_row_beats_pair", {6, 9, 2, 2, 1}, 0.7, k2, 1, 0, 1, 15, 20},
        VaCase{"pair_beats_single_row", {3, 9, 2, 2, 1}, 0.7, k2, 1, 1, 3, 13, 17},
        VaCase{"single_row_equals_pair_upper_wins", {4, 9, 2, 2}, 0.7, k2, 1, 1, 3, 13, 17},
        // The run reaches an end and then grows on the other side only.
        VaCase{"reaches_lower_end", {9, 1, 1, 1, 1}, 0.7, k2, 0, 0, 2, 11, 13},
        VaCase{"reaches_upper_end", {1, 1, 1, 1, 5, 9}, 0.7, k2, 5, 3, 5, 15, 18},
        VaCase{"upper_end_then_lower", {1, 1, 5, 4}, 0.9, k2, 2, 0, 3, 11, 11},
        VaCase{"fraction_one_takes_all", {2, 0, 3, 0, 1}, 1.0, k2, 2, 0, 4, 6, 6},
        // Zero rows beyond the target are not taken even at fraction 1.
        VaCase{"fraction_one_stops_at_total", {0, 5, 0}, 1.0, k2, 1, 1, 1, 5, 5},
        VaCase{"tiny_fraction", {1, 2, 1}, 5e-324, k2, 1, 1, 1, 2, 4},
        // Stop rule is run >= target: a run exactly at the target stops.
        VaCase{"run_equal_to_target_stops", {1, 2, 1}, 0.5, k1, 1, 1, 1, 2, 4},
        VaCase{"run_reaches_target_exactly", {1, 2, 1}, 0.75, k1, 1, 1, 2, 3, 4},
        // The target 9 is passed within the pair (8 + 1), but a step takes
        // both rows.
        VaCase{"pair_taken_whole", {1, 1, 8, 1, 1}, 0.75, k2, 2, 2, 4, 10, 12},
        // Accumulation order: the run adds the nearer row first,
        // (1 + 2^-53) + 2^-52 = 1 + 2^-52, while the total adds in ascending
        // price order, (2^-52 + 2^-53) + 1 = 1 + 2^-51.
        VaCase{"run_adds_nearer_row_first_below",
               {kUlp, kHalfUlp, 1.0},
               1.0,
               k2,
               2,
               0,
               2,
               1 + kUlp,
               1 + 2 * kUlp},
        // Above: the run is (1 + 2^-53) + 2^-52 = 1 + 2^-52 (farther row first
        // would give 1 + 2^-51); the total in ascending order is the same sum,
        // where descending order would give 1 + 2^-51.
        VaCase{"total_in_ascending_order",
               {1.0, kHalfUlp, kUlp},
               1.0,
               k2,
               0,
               0,
               2,
               1 + kUlp,
               1 + kUlp},
        // Negative volumes: a negative total makes a negative target that the
        // point of control already meets; a negative row lowers the run.
        VaCase{"negative_total", {-5, 3, -5}, 0.7, k2, 1, 1, 1, 3, -7},
        VaCase{"negative_row_taken", {5, -1, 9, 1, 0}, 1.0, k2, 2, 0, 4, 14, 14},
        VaCase{"negative_row_one_row", {5, -1, 9, 1, 0}, 1.0, k1, 2, 0, 4, 14, 14},
        // Infinite volumes: an infinite target is met by an infinite run; a
        // NaN total (+inf and -inf) is never met, so the run takes all.
        VaCase{"infinite_poc", {1, kInf, 1}, 0.7, k2, 1, 1, 1, kInf, kInf},
        VaCase{"minus_infinity_total", {-kInf, 5, 3}, 0.7, k2, 1, 1, 1, 5, -kInf},
        VaCase{"nan_total_takes_all", {1, kInf, -kInf}, 0.7, k2, 1, 0, 2, kNaN, kNaN}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ValueAreaPrices, ComeFromTheEndBinsRanges) {
  CSessionArray profile;
  ASSERT_SUCCEEDS(profile, profile.fnAddRange(CSession(100, 104, 95, 1, 0, 0)));
  ASSERT_SUCCEEDS(profile, profile.fnAddRange(CSession(110, 114, 105, 9, 0, 0)));
  ASSERT_SUCCEEDS(profile, profile.fnAddRange(CSession(120, 124, 115, 3, 0, 0)));
  ASSERT_SUCCEEDS(profile, profile.fnAddRange(CSession(130, 134, 125, 1, 0, 0)));
  const auto va = volprofile::value_area(profile, 0.8, expansion::one_row);
  ASSERT_TRUE(va.has_value());
  EXPECT_EQ(va->low, 1);
  EXPECT_EQ(va->high, 2);
  EXPECT_EQ(va->price_low, 105);   // m_lLow of the bin at low
  EXPECT_EQ(va->price_high, 124);  // m_lHigh of the bin at high
}

TEST(ValueAreaArguments, EmptyProfileAndBadFractions) {
  const CSessionArray empty;
  const CSessionArray profile = Profile({1, 2, 3});
  EXPECT_EQ(volprofile::value_area(empty), std::nullopt);
  EXPECT_EQ(volprofile::value_area(empty, 1.0, expansion::one_row), std::nullopt);
  for (const double fraction :
       {0.0, -0.0, -0.5, std::nextafter(1.0, 2.0), 2.0, kNaN, kInf, -kInf}) {
    SCOPED_TRACE(fraction);
    ExpectInvalidArgument([&] { (void)volprofile::value_area(empty, fraction); }, "fraction");
    ExpectInvalidArgument(
        [&] { (void)volprofile::value_area(profile, fraction, expansion::one_row); }, "fraction");
  }
}

// ---- volume nodes -----------------------------------------------------------------

struct NodesCase {
  const char* name;
  std::vector<double> volumes;
  int radius;
  std::vector<int> high, low;
};

class VolumeNodes : public ::testing::TestWithParam<NodesCase> {};

TEST_P(VolumeNodes, Table) {
  const NodesCase& c = GetParam();
  const auto nodes = volprofile::volume_nodes(Profile(c.volumes), c.radius);
  EXPECT_EQ(nodes.high, c.high);
  EXPECT_EQ(nodes.low, c.low);
}

INSTANTIATE_TEST_SUITE_P(
    Analysis, VolumeNodes,
    ::testing::Values(NodesCase{"empty", {}, 1, {}, {}},
                      NodesCase{"one_bin_is_neither", {7}, 1, {}, {}},
                      NodesCase{"one_bin_wide_radius", {7}, INT_MAX, {}, {}},
                      NodesCase{"two_bins", {3, 5}, 1, {1}, {0}},
                      NodesCase{"two_equal_bins", {5, 5}, 1, {}, {}},
                      NodesCase{"issue_example", {5, 1, 5, 9, 5, 1, 5}, 1, {0, 3, 6}, {1, 5}},
                      NodesCase{"issue_example_radius_2", {5, 1, 5, 9, 5, 1, 5}, 2, {3}, {1, 5}},
                      // Every bin is in every window: the strict global extremes; the two
                      // equal smallest volumes are no node.
                      NodesCase{"radius_covers_all", {5, 1, 5, 9, 5, 1, 5}, INT_MAX, {3}, {}},
                      NodesCase{"plateau_is_no_node", {1, 4, 4, 1}, 1, {}, {0, 3}},
                      // The window reaches exactly radius positions: the 9 at distance 3 is
                      // outside position 0's radius-2 window.
                      NodesCase{"window_edge", {6, 1, 2, 9}, 2, {0, 3}, {1}},
                      NodesCase{"infinite_volumes", {-kInf, 0, kInf, -1}, 1, {2}, {0, 3}},
                      NodesCase{"negative_volumes", {-1, -3, -2}, 1, {0, 2}, {1}},
                      NodesCase{"signed_zeros_equal", {0.0, -0.0}, 1, {}, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(VolumeNodesArguments, RadiusBelowOneThrowsFirst) {
  const CSessionArray empty;
  const CSessionArray profile = Profile({1, 2, 3});
  for (const int radius : {0, -1, INT_MIN}) {
    SCOPED_TRACE(radius);
    ExpectInvalidArgument([&] { (void)volprofile::volume_nodes(empty, radius); }, "radius");
    ExpectInvalidArgument([&] { (void)volprofile::volume_nodes(profile, radius); }, "radius");
  }
}

// ---- totals -------------------------------------------------------------------------

TEST(Totals, SumsDeltaAndVwap) {
  CSessionArray profile;
  // price, volume, buy, sell; the third tick merges into the first bin.
  ASSERT_SUCCEEDS(profile, profile.fnAddTick(150, 7.0, 4.0, 3.0));
  ASSERT_SUCCEEDS(profile, profile.fnAddTick(100, 5.0, 5.0, 0.0));
  ASSERT_SUCCEEDS(profile, profile.fnAddTick(125, 2.0, 0.0, 2.0));
  ASSERT_SUCCEEDS(profile, profile.fnAddTick(100, 3.0, 1.0, 2.0));
  const auto t = volprofile::totals(profile);
  EXPECT_EQ(t.bins, 3);
  EXPECT_EQ(t.volume, 17.0);
  EXPECT_EQ(t.accum_a, 10.0);
  EXPECT_EQ(t.accum_b, 7.0);
  EXPECT_EQ(t.delta, 3.0);
  EXPECT_EQ(t.vwap, 2100.0 / 17.0);  // (100 x 8 + 125 x 2 + 150 x 7) / 17
}

TEST(Totals, EmptyAndZeroTotalGiveNaNVwap) {
  const auto empty = volprofile::totals(CSessionArray());
  EXPECT_EQ(empty.bins, 0);
  EXPECT_EQ(empty.volume, 0.0);
  EXPECT_EQ(empty.delta, 0.0);
  EXPECT_TRUE(std::isnan(empty.vwap));
  // 100 x 1 + 200 x -1 = -100 over a total of 0: NaN, not -inf.
  const auto zero = volprofile::totals(ProfileAt({100, 200}, {1, -1}));
  EXPECT_EQ(zero.volume, 0.0);
  EXPECT_TRUE(std::isnan(zero.vwap));
}

TEST(Totals, SumsInAscendingPriceOrder) {
  CSessionArray profile;
  // Added highest price first, so slot order is the reverse of price order.
  // Ascending: (1 + 2^-53) + 2^-53 = 1; descending would give 1 + 2^-52.
  ASSERT_SUCCEEDS(profile, profile.fnAddTick(300, kHalfUlp, kHalfUlp, 0.0));
  ASSERT_SUCCEEDS(profile, profile.fnAddTick(200, kHalfUlp, kHalfUlp, 0.0));
  ASSERT_SUCCEEDS(profile, profile.fnAddTick(100, 1.0, 1.0, 0.0));
  const auto t = volprofile::totals(profile);
  EXPECT_EQ(t.volume, 1.0);
  EXPECT_EQ(t.accum_a, 1.0);
}

TEST(Totals, InfiniteVolumes) {
  const auto plus = volprofile::totals(Profile({1, kInf}));
  EXPECT_EQ(plus.volume, kInf);
  EXPECT_TRUE(std::isnan(plus.vwap));  // inf / inf
  const auto both = volprofile::totals(Profile({-kInf, kInf}));
  EXPECT_TRUE(std::isnan(both.volume));
  EXPECT_TRUE(std::isnan(both.vwap));
}

// ---- agreement with a brute-force computation ----------------------------------------

struct Bin {
  std::int32_t price, low, high;
  double volume;
};

std::optional<int> BrutePoc(const std::vector<Bin>& bins) {
  if (bins.empty()) return std::nullopt;
  double largest = bins[0].volume;
  for (const Bin& b : bins) largest = std::max(largest, b.volume);
  const std::int64_t mid2 = std::int64_t{bins.front().price} + bins.back().price;
  int best = -1;
  std::int64_t best_dist = 0;
  for (int i = 0; i < static_cast<int>(bins.size()); ++i) {
    const Bin& b = bins[static_cast<std::size_t>(i)];
    if (b.volume != largest) continue;
    const std::int64_t dist = std::abs(2 * std::int64_t{b.price} - mid2);
    if (best < 0 || dist < best_dist) {
      best = i;
      best_dist = dist;
    }
  }
  return best;
}

// The rows above the point of control wait in a queue in ascending order, the
// rows below in descending order; each step pops up to `take` rows of one
// queue.
std::optional<volprofile::value_area_result> BruteValueArea(const std::vector<Bin>& bins,
                                                            double fraction, expansion rule) {
  const auto poc = BrutePoc(bins);
  if (!poc) return std::nullopt;
  double total = 0.0;
  for (const Bin& b : bins) total += b.volume;
  std::vector<int> above, below;
  for (int i = *poc + 1; i < static_cast<int>(bins.size()); ++i) above.push_back(i);
  for (int i = *poc - 1; i >= 0; --i) below.push_back(i);
  const std::size_t take = rule == expansion::two_rows ? 2 : 1;
  const auto vol = [&](int i) { return bins[static_cast<std::size_t>(i)].volume; };
  std::size_t up_next = 0, down_next = 0;
  double run = vol(*poc);
  while (true) {
    if (run >= fraction * total) break;
    const std::size_t up_n = std::min(take, above.size() - up_next);
    const std::size_t down_n = std::min(take, below.size() - down_next);
    if (up_n == 0 && down_n == 0) break;
    double up_sum = 0.0, down_sum = 0.0;
    for (std::size_t k = 0; k < up_n; ++k) up_sum += vol(above[up_next + k]);
    for (std::size_t k = 0; k < down_n; ++k) down_sum += vol(below[down_next + k]);
    bool go_up;
    if (up_n == 0) {
      go_up = false;
    } else if (down_n == 0) {
      go_up = true;
    } else if (down_sum > up_sum) {
      go_up = false;
    } else {
      go_up = true;  // up larger, equal, or unordered (NaN)
    }
    for (std::size_t k = 0; k < (go_up ? up_n : down_n); ++k) {
      run += go_up ? vol(above[up_next++]) : vol(below[down_next++]);
    }
  }
  const int low = down_next == 0 ? *poc : below[down_next - 1];
  const int high = up_next == 0 ? *poc : above[up_next - 1];
  return volprofile::value_area_result{*poc,
                                       low,
                                       high,
                                       bins[static_cast<std::size_t>(low)].low,
                                       bins[static_cast<std::size_t>(high)].high,
                                       run,
                                       total};
}

volprofile::volume_nodes_result BruteNodes(const std::vector<Bin>& bins, int radius) {
  volprofile::volume_nodes_result out;
  const auto n = static_cast<std::int64_t>(bins.size());
  for (std::int64_t i = 0; i < n; ++i) {
    bool any = false, above_all = true, below_all = true;
    for (std::int64_t j = std::max<std::int64_t>(0, i - radius); j <= std::min(n - 1, i + radius);
         ++j) {
      if (j == i) continue;
      any = true;
      const double vi = bins[static_cast<std::size_t>(i)].volume;
      const double vj = bins[static_cast<std::size_t>(j)].volume;
      if (!(vi > vj)) above_all = false;
      if (!(vi < vj)) below_all = false;
    }
    if (any && above_all) out.high.push_back(static_cast<int>(i));
    if (any && below_all) out.low.push_back(static_cast<int>(i));
  }
  return out;
}

TEST(AnalysisRandom, AgreesWithBruteForce) {
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const auto pick = [&](int lo, int hi) {
      return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    const int n = pick(0, 40);
    const int style = pick(0, 3);
    const auto next_volume = [&]() -> double {
      switch (style) {
        case 0:
          return pick(0, 4);  // many ties
        case 1:
          return pick(-3, 5);
        case 2:
          return std::uniform_real_distribution<double>(0.0, 1000.0)(rng);
        default: {  // rare infinities of both signs among ties
          const int r = pick(0, 20);
          return r == 0 ? kInf : r == 1 ? -kInf : pick(0, 3);
        }
      }
    };
    // Bins with ranges around distinct ascending prices, added in random
    // order so that slot order differs from price order.
    std::vector<Bin> bins;
    std::int32_t price = pick(-1000, 1000);
    for (int i = 0; i < n; ++i) {
      price += pick(3, 30);  // ranges price-1..price+1 never overlap
      bins.push_back(Bin{price, price - 1, price + 1, next_volume()});
    }
    std::vector<std::size_t> order(bins.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    CSessionArray profile;
    for (const std::size_t i : order) {
      const Bin& b = bins[i];
      ASSERT_SUCCEEDS(profile,
                      profile.fnAddRange(CSession(b.price, b.high, b.low, b.volume, 0, 0)));
    }
    ASSERT_EQ(profile.fnGetSize(), n);

    EXPECT_EQ(volprofile::point_of_control(profile), BrutePoc(bins));

    const double fractions[] = {0.7, 1.0, 0.5,
                                std::uniform_real_distribution<double>(0.01, 1.0)(rng)};
    for (const double fraction : fractions) {
      for (const expansion rule : {expansion::one_row, expansion::two_rows}) {
        SCOPED_TRACE("fraction " + std::to_string(fraction) +
                     (rule == expansion::one_row ? " one" : " two"));
        const auto got = volprofile::value_area(profile, fraction, rule);
        const auto want = BruteValueArea(bins, fraction, rule);
        ASSERT_EQ(got.has_value(), want.has_value());
        if (!got) continue;
        EXPECT_EQ(got->poc, want->poc);
        EXPECT_EQ(got->low, want->low);
        EXPECT_EQ(got->high, want->high);
        EXPECT_EQ(got->price_low, want->price_low);
        EXPECT_EQ(got->price_high, want->price_high);
        EXPECT_PRED2(SameValue, got->volume, want->volume);
        EXPECT_PRED2(SameValue, got->total, want->total);
        // Both functions sum the profile in the same order.
        EXPECT_PRED2(SameValue, got->total, volprofile::totals(profile).volume);
      }
    }

    for (const int radius : {1, 2, 3, pick(4, 45), INT_MAX}) {
      SCOPED_TRACE("radius " + std::to_string(radius));
      const auto got = volprofile::volume_nodes(profile, radius);
      const auto want = BruteNodes(bins, radius);
      EXPECT_EQ(got.high, want.high);
      EXPECT_EQ(got.low, want.low);
    }
  }
}

}  // namespace
