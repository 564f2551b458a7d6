// The value area under every combination of its rules: the documentation's
// example as a table, a brute force over explicitly listed grid rows on
// random profiles with gaps (uniform rows and price buckets), gaps far too
// wide to walk row by row, and the argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/builders.h"
#include "support/internals.h"
#include "volprofile/analysis.h"
#include "volprofile/rows.h"

namespace {

using volprofile::expansion;
using volprofile::va_gaps;
using volprofile::va_tie;
using volprofile::value_area_rules;

// Left at their defaults, row_size and buckets name no row grid. Skipping gaps works without one,
// but va_gaps::zero needs exactly one of the two, so callers asking for it must pass a width or
// set buckets.
value_area_rules Rules(va_gaps gaps, expansion step, va_tie tie, std::int64_t row_size = 0,
                       bool buckets = false) {
  value_area_rules r;
  r.gaps = gaps;
  r.step = step;
  r.tie = tie;
  r.row_size = row_size;
  r.buckets = buckets;
  return r;
}

// docs/analysis.md: rows of 10 from 100 to 170 with nothing traded at 110,
// volumes 3, -, 6, 1, 1, 8, 1, 1; total 21, target 14.7, point of control
// 150.
CSessionArray DocExample() {
  CSessionArray p;
  // The untraded 110 gets no bin, so positions and grid rows part ways here: position 1 is the row
  // at 120, and 150 sits at position 4.
  const std::int32_t prices[] = {100, 120, 130, 140, 150, 160, 170};
  const double volumes[] = {3, 6, 1, 1, 8, 1, 1};
  for (int i = 0; i < 7; ++i) {
    CSession row = volprofile::row_bin(prices[i], 10);
    row.m_dVolume = volumes[i];
    // The non-fatal form is used because gtest's fatal assertions return void and cannot stand in
    // a function that returns a value.
    EXPECT_SUCCEEDS(p, p.fnAddRange(row));
  }
  return p;
}

// low and high count bins, while the prices bound the rows the area covers. They can disagree:
// with gaps zero and two rows a step, low is 1 (the bin at 120) while price_low is 110, the empty
// row taken along with it.
struct DocCase {
  va_gaps gaps;
  expansion step;
  va_tie tie;
  int low, high;  // positions
  std::int32_t price_low, price_high;
  double volume;
};

TEST(ValueAreaRules, DocumentationTableOfEveryCombination) {
  const CSessionArray p = DocExample();
  constexpr auto skip = va_gaps::skip, zero = va_gaps::zero;
  constexpr auto one = expansion::one_row, two = expansion::two_rows;
  constexpr auto up = va_tie::up, down = va_tie::down, next = va_tie::larger_next;
  // First entry traced: start with 8 at 150; ties go up through 160 and 170 for 10, then only the
  // lower side is left, and 140, 130 and 120 give 11, 12 and 18, which passes 14.7.
  const DocCase cases[] = {
      {skip, one, up, 1, 6, 120, 179, 18},   {skip, one, down, 1, 4, 120, 159, 16},
      {skip, one, next, 1, 5, 120, 169, 17}, {skip, two, up, 0, 6, 100, 179, 21},
      {skip, two, down, 0, 4, 100, 159, 19}, {skip, two, next, 0, 4, 100, 159, 19},
      {zero, one, up, 1, 6, 120, 179, 18},   {zero, one, down, 1, 4, 120, 159, 16},
      {zero, one, next, 1, 5, 120, 169, 17}, {zero, two, up, 1, 6, 110, 179, 18},
      {zero, two, down, 1, 4, 110, 159, 16}, {zero, two, next, 1, 4, 110, 159, 16},
  };
  for (const DocCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "gaps " << static_cast<int>(c.gaps) << " step " << static_cast<int>(c.step)
                 << " tie " << static_cast<int>(c.tie));
    const auto va = volprofile::value_area(p, 0.7, Rules(c.gaps, c.step, c.tie, 10));
    ASSERT_TRUE(va.has_value());
    EXPECT_EQ(va->poc, 4);
    EXPECT_EQ(va->low, c.low);
    EXPECT_EQ(va->high, c.high);
    EXPECT_EQ(va->price_low, c.price_low);
    EXPECT_EQ(va->price_high, c.price_high);
    EXPECT_EQ(va->volume, c.volume);
    EXPECT_EQ(va->total, 21);
  }
}

TEST(ValueAreaRules, DefaultsAreTheThreeArgumentRules) {
  const CSessionArray p = DocExample();
  // The example tells the tie rules apart: with one row a step they end at positions 6, 4 and 5,
  // so a default tie that differs from the shorter overload's shows up as a different high.
  for (const expansion step : {expansion::one_row, expansion::two_rows}) {
    value_area_rules r;
    r.step = step;
    const auto a = volprofile::value_area(p, 0.7, step);
    const auto b = volprofile::value_area(p, 0.7, r);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->low, b->low);
    EXPECT_EQ(a->high, b->high);
    EXPECT_EQ(a->price_low, b->price_low);
    EXPECT_EQ(a->price_high, b->price_high);
    EXPECT_EQ(a->volume, b->volume);
  }
}

// ---- brute force over listed rows ---------------------------------------------

struct Row {
  int pos;  // the bin's position, or -1 for an empty row
  double volume;
  // Both ends are inclusive, and 64-bit because a bucket can end above the largest 32-bit price.
  std::int64_t start, end;
};

// The bucket holding p, by the library's own spread rule.
std::pair<std::int64_t, std::int64_t> Bucket(std::int32_t p) {
  vptest::Inspect rule;
  const std::int64_t s = rule.fnFindSpreadVerT(p);
  // Division truncates toward zero, so this finds the bucket's low end for prices from 0 up, which
  // is what the random profiles use for buckets. With a spread of 10, 9907 gives 9900 to 9909.
  const std::int64_t low = p / s * s;
  return {low, low + s - 1};
}

std::pair<std::int64_t, std::int64_t> RowOf(std::int64_t p, const value_area_rules& r) {
  if (r.buckets) return Bucket(static_cast<std::int32_t>(p));
  const std::int64_t start = volprofile::row_start(p, r.row_size);
  return {start, start + r.row_size - 1};
}

// Every row in price order: the bins, and with gaps zero each grid row that
// lies wholly between two bins' rows, found by stepping from row to row.
std::vector<Row> ListRows(const CSessionArray& p, const value_area_rules& r) {
  std::vector<Row> rows;
  for (int i = 0; i < p.fnGetSize(); ++i) {
    const CSession& b = p.fnGetSessionByPrice(i);
    if (i > 0 && r.gaps == va_gaps::zero) {
      const CSession& a = p.fnGetSessionByPrice(i - 1);
      // Taking the lower of low and price here, and the higher of high and price below, keeps each
      // row a bin touches out of the gap. Between the bins at 100 and 120 with width 10, at is 110
      // and stop is 120, so one empty row is listed.
      const std::int64_t stop = RowOf(std::min(b.m_lLow, b.m_lPrice), r).first;
      std::int64_t at = RowOf(std::max(a.m_lHigh, a.m_lPrice), r).second + 1;
      while (at < stop) {
        const auto row = RowOf(at, r);
        rows.push_back(Row{-1, 0.0, row.first, row.second});
        // Stepping from the row's own end, not by a fixed width, keeps the walk right where bucket
        // widths change.
        at = row.second + 1;
      }
    }
    rows.push_back(Row{i, b.m_dVolume, b.m_lLow, b.m_lHigh});
  }
  return rows;
}

struct Result {
  int low, high;
  std::int64_t price_low, price_high;
  double volume, total;
};

// The growth one listed row at a time, as docs/analysis.md words it.
Result BruteValueArea(const CSessionArray& p, double fraction, const value_area_rules& r) {
  const std::vector<Row> rows = ListRows(p, r);
  // The optional is read unchecked, so the profile must hold at least one bin. The scan below then
  // ends, since every bin is listed with its position.
  const int poc = *volprofile::point_of_control(p);
  int lo = 0;
  while (rows[static_cast<std::size_t>(lo)].pos != poc) ++lo;
  int hi = lo;
  const auto n = static_cast<int>(rows.size());
  double total = 0.0;
  for (int i = 0; i < p.fnGetSize(); ++i) total += p.fnGetSessionByPrice(i).m_dVolume;
  double run = rows[static_cast<std::size_t>(lo)].volume;
  const int k = r.step == expansion::two_rows ? 2 : 1;
  // The sum of the rows from..to (inclusive, clipped), nearer row first.
  const auto sum_up = [&](int from, int count) {
    double s = 0.0;
    // When from is already past the last row the loop does not run and the sum is 0, so looking
    // beyond an end counts as no volume.
    for (int i = from; i < std::min(n, from + count); ++i)
      s += rows[static_cast<std::size_t>(i)].volume;
    return s;
  };
  const auto sum_down = [&](int from, int count) {
    double s = 0.0;
    for (int i = from; i > std::max(-1, from - count); --i)
      s += rows[static_cast<std::size_t>(i)].volume;
    return s;
  };
  // The check on the ends is needed because volumes can be negative. A single bin of -2 with
  // fraction 0.3 has the target -0.6, which the run never reaches; without the check the loop
  // would spin forever.
  while (!(run >= fraction * total) && (lo > 0 || hi < n - 1)) {
    bool up;
    if (lo == 0) {
      up = true;
    } else if (hi == n - 1) {
      up = false;
    } else {
      const double u = sum_up(hi + 1, k), d = sum_down(lo - 1, k);
      // Only equality separates these two branches: not d > u sends a tie up, while u > d sends it
      // down.
      if (r.tie == va_tie::up) {
        up = !(d > u);
      } else if (r.tie == va_tie::down) {
        up = u > d;
      } else if (u > d || d > u) {
        up = u > d;
      } else {
        // A tie is settled by the k rows beyond the ones compared, and a second tie goes up. In
        // the documented example, after 160 is taken, 170 and 140 tie at 1; beyond them lie 0
        // above and 1 below, so the area grows down.
        up = !(sum_down(lo - 1 - k, k) > sum_up(hi + 1 + k, k));
      }
    }
    // A step takes its k rows without testing the target in between, and one cut short by an end
    // does not spill to the other side. With gaps skipped, two rows and ties up, 12 grows by 6 and
    // 3 to 21, though 18 would already do.
    for (int j = 0; j < k; ++j) {
      if (up && hi < n - 1) {
        // The index moves in the condition, before the volume is read, so an empty row uses up one
        // of the k moves and adds nothing.
        run += rows[static_cast<std::size_t>(++hi)].pos >= 0
                   ? rows[static_cast<std::size_t>(hi)].volume
                   : 0.0;
      } else if (!up && lo > 0) {
        run += rows[static_cast<std::size_t>(--lo)].pos >= 0
                   ? rows[static_cast<std::size_t>(lo)].volume
                   : 0.0;
      }
    }
  }
  Result out{};
  // Prices must be read before the trimming below, as an area may end on an empty row that belongs
  // to its price range but has no position. The trimming stops at the point of control's row at
  // the latest.
  out.price_low = rows[static_cast<std::size_t>(lo)].start;
  out.price_high = rows[static_cast<std::size_t>(hi)].end;
  while (rows[static_cast<std::size_t>(lo)].pos < 0) ++lo;
  while (rows[static_cast<std::size_t>(hi)].pos < 0) --hi;
  out.low = rows[static_cast<std::size_t>(lo)].pos;
  out.high = rows[static_cast<std::size_t>(hi)].pos;
  out.volume = run;
  out.total = total;
  return out;
}

TEST(ValueAreaRules, AgreeWithListedRowsOnRandomProfiles) {
  for (std::uint32_t seed = 1; seed <= 600; ++seed) {
    // The seed alone fixes the generator, so the seed in the trace is enough to rebuild a failing
    // profile.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const auto pick = [&](int lo, int hi) {
      return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    // Rows of a random width, or buckets near the changes of their width.
    const bool buckets = seed % 4 == 0;
    // Width is 0 with buckets because the rules refuse two grids at once.
    const std::int64_t width = buckets ? 0 : pick(1, 12);
    const std::int32_t base = buckets ? (pick(0, 1) == 0 ? 9900 : 49700) : pick(-400, 400);
    CSessionArray p;
    std::int64_t at = base;
    const int bins = pick(1, 14);
    for (int i = 0; i < bins; ++i) {
      const int gap = pick(0, 3) == 0 ? pick(1, 40) : 0;
      const auto row = buckets ? Bucket(static_cast<std::int32_t>(at))
                               : std::pair<std::int64_t, std::int64_t>{
                                     volprofile::row_start(at, width),
                                     volprofile::row_start(at, width) + width - 1};
      // Small whole volumes make ties and zeros common, let some be negative, and add up exactly
      // in a double, so the results can be compared with EXPECT_EQ.
      CSession bin(static_cast<std::int32_t>(row.first), static_cast<std::int32_t>(row.second),
                   static_cast<std::int32_t>(row.first), pick(0, 3) == 0 ? pick(-2, 6) : pick(0, 9),
                   0, 0);
      ASSERT_SUCCEEDS(p, p.fnAddRange(bin));
      at = row.second + 1;
      // Each pass moves past one whole row of the same grid, so a gap is a whole number of empty
      // rows even where bucket widths change.
      for (int g = 0; g < gap; ++g)
        at = (buckets ? Bucket(static_cast<std::int32_t>(at)).second
                      : volprofile::row_start(at, width) + width - 1) +
             1;
    }
    for (const va_gaps gaps : {va_gaps::skip, va_gaps::zero}) {
      for (const expansion step : {expansion::one_row, expansion::two_rows}) {
        for (const va_tie tie : {va_tie::up, va_tie::down, va_tie::larger_next}) {
          const value_area_rules r = Rules(gaps, step, tie, width, buckets);
          for (const double fraction : {0.7, 1.0, 0.3}) {
            SCOPED_TRACE(::testing::Message()
                         << "gaps " << static_cast<int>(gaps) << " step " << static_cast<int>(step)
                         << " tie " << static_cast<int>(tie) << " fraction " << fraction);
            const auto got = volprofile::value_area(p, fraction, r);
            const Result want = BruteValueArea(p, fraction, r);
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(got->low, want.low);
            EXPECT_EQ(got->high, want.high);
            EXPECT_EQ(got->price_low, want.price_low);
            EXPECT_EQ(got->price_high, want.price_high);
            EXPECT_EQ(got->volume, want.volume);
            EXPECT_EQ(got->total, want.total);
          }
        }
      }
    }
  }
}

// Gaps of billions of rows: each run of empty steps is one move (walked
// row by row, this would not finish).
TEST(ValueAreaRules, CrossesHugeGapsInOneMove) {
  CSessionArray p;
  ASSERT_SUCCEEDS(p, p.fnAddTick(std::numeric_limits<std::int32_t>::min(), 1, 0, 0));
  ASSERT_SUCCEEDS(p, p.fnAddTick(0, 5, 0, 0));
  ASSERT_SUCCEEDS(p, p.fnAddTick(std::numeric_limits<std::int32_t>::max(), 2, 0, 0));
  for (const va_tie tie : {va_tie::up, va_tie::down, va_tie::larger_next}) {
    for (const expansion step : {expansion::one_row, expansion::two_rows}) {
      // The total is 8 and the start is the 5 at price 0, so a fraction of 1.0 forces the area
      // across both gaps to the 1 and the 2.
      const auto va = volprofile::value_area(p, 1.0, Rules(va_gaps::zero, step, tie, 1));
      ASSERT_TRUE(va.has_value());
      EXPECT_EQ(va->low, 0);
      EXPECT_EQ(va->high, 2);
      EXPECT_EQ(va->volume, 8);
    }
  }
  // Buckets: the top bucket reaches past the largest 32-bit price.
  const auto va = volprofile::value_area(
      p, 0.8, Rules(va_gaps::zero, expansion::two_rows, va_tie::up, 0, true));
  // The target is 6.4. Empty rows tie at 0 on both sides and ties go up, so the area reaches the
  // top bin, stops at 5 + 2 = 7 and leaves position 0 out.
  ASSERT_TRUE(va.has_value());
  EXPECT_EQ(va->low, 1);
  EXPECT_EQ(va->high, 2);
  // The reported price is held to the 32-bit maximum, not the bucket's own end.
  EXPECT_EQ(va->price_high, std::numeric_limits<std::int32_t>::max());
}

TEST(ValueAreaRules, ArgumentsAreChecked) {
  const CSessionArray p = DocExample();
  const auto fails = [&](double fraction, const value_area_rules& r, const char* word) {
    try {
      (void)volprofile::value_area(p, fraction, r);
      ADD_FAILURE() << "no exception for " << word;
    } catch (const std::invalid_argument& e) {
      // Matching a word of the message shows that the intended check threw, since the different
      // argument errors share one exception type.
      EXPECT_NE(std::string(e.what()).find(word), std::string::npos) << e.what();
    }
  };
  // With gaps zero, naming no grid and naming both are each refused; a negative width is refused
  // even when gaps are skipped.
  fails(0.7, Rules(va_gaps::zero, expansion::two_rows, va_tie::up), "row grid");
  fails(0.7, Rules(va_gaps::zero, expansion::two_rows, va_tie::up, 10, true), "row grid");
  fails(0.7, Rules(va_gaps::skip, expansion::two_rows, va_tie::up, -1), "row_size");
  // The fraction is checked first, also on an empty profile.
  fails(0.0, Rules(va_gaps::zero, expansion::two_rows, va_tie::up), "fraction");
  // With valid arguments an empty profile is no error: the result is simply absent.
  EXPECT_EQ(volprofile::value_area(CSessionArray(), 0.7,
                                   Rules(va_gaps::zero, expansion::one_row, va_tie::up, 5)),
            std::nullopt);
}

}  // namespace
