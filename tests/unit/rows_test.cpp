// Rows of equal width: row starts (hand-worked and against a second formula),
// the width rule against a brute-force search, and regroup against rows
// summed independently from the ticks.
#include "volprofile/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/builders.h"
#include "support/failing_alloc.h"
#include "support/invariants.h"
#include "volprofile/session_array.h"

namespace {

// The 32-bit limits are held as 64-bit values so that kMin32 - 1, kMax32 + 1 and start + w - 1 can
// be computed without overflow.
constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Row start by a different route than the library's: truncating division on
// the magnitude, rounded away from zero for negative prices.
std::int64_t StartByMagnitude(std::int64_t p, std::int64_t w) {
  // For a negative price, adding w - 1 before the division rounds the magnitude up: -11 with width
  // 10 gives (11 + 9) / 10 = 2, so -20, while -10 gives 19 / 10 = 1, so -10. The width must be
  // positive, and p must be above kMin64, whose negation does not fit in 64 bits.
  return p >= 0 ? (p / w) * w : -(((-p) + w - 1) / w) * w;
}

// Number of aligned rows of width w that the prices low..high touch, by
// walking from row to row.
std::int64_t RowsTouched(std::int64_t low, std::int64_t high, std::int64_t w) {
  // The walk begins at the row holding low and stops at the first start above high. For -1..10
  // with width 10 the starts are -10, 0 and 10, which makes three rows.
  std::int64_t n = 0;
  for (std::int64_t s = StartByMagnitude(low, w); s <= high; s += w) ++n;
  return n;
}

// ---- row_start ------------------------------------------------------------------

struct StartCase {
  std::int64_t price;
  std::int64_t size;
  std::int64_t start;
};

class RowStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(RowStart, Table) {
  const StartCase& c = GetParam();
  EXPECT_EQ(volprofile::row_start(c.price, c.size), c.start) << c.price << " / " << c.size;
}

// Prices just below zero tell flooring from truncation: -1 with width 10 belongs to -10, not 0. A
// start may lie below the 32-bit range, as for kMin32 with width 10, so the result needs 64 bits.
// kMin64 appears only with widths that divide it, because its start must be representable.
INSTANTIATE_TEST_SUITE_P(
    EqualRows, RowStart,
    ::testing::Values(StartCase{7, 5, 5}, StartCase{5, 5, 5}, StartCase{4, 5, 0},
                      StartCase{0, 3, 0}, StartCase{-1, 10, -10}, StartCase{-10, 10, -10},
                      StartCase{-11, 10, -20}, StartCase{-7, 1, -7}, StartCase{123457, 1, 123457},
                      StartCase{kMin32, 1, kMin32}, StartCase{kMin32, 10, -2147483650},
                      StartCase{kMin32, kMax32, -4294967294},
                      StartCase{kMin32, 4294967296, -4294967296}, StartCase{kMax32, 10, 2147483640},
                      StartCase{kMax32, 4294967296, 0}, StartCase{kMax32, 1, kMax32},
                      StartCase{kMin64, 1, kMin64}, StartCase{kMin64, 4, kMin64}));

TEST(EqualRows, RowStartAgreesWithMagnitudeRoute) {
  for (std::int64_t w = 1; w <= 37; ++w) {
    for (std::int64_t p = -1000; p <= 1000; ++p) {
      ASSERT_EQ(volprofile::row_start(p, w), StartByMagnitude(p, w)) << p << " / " << w;
    }
  }
  // A fixed seed makes a failure repeatable.
  std::mt19937_64 rng(20261224);
  std::uniform_int_distribution<std::int64_t> price(kMin32, kMax32);
  // Widths go up to 2^33, twice the number of 32-bit prices, so some rows are wider than the whole
  // price range.
  std::uniform_int_distribution<std::int64_t> size(1, std::int64_t{1} << 33);
  for (int i = 0; i < 100000; ++i) {
    const std::int64_t p = price(rng);
    // A uniform draw up to 2^33 hardly ever gives a small width, so odd iterations fold it into
    // 1..1000.
    const std::int64_t w = (i % 2 == 0) ? size(rng) : size(rng) % 1000 + 1;
    ASSERT_EQ(volprofile::row_start(p, w), StartByMagnitude(p, w)) << p << " / " << w;
  }
}

TEST(EqualRows, BadRowSizesAndOverflowAreRefused) {
  EXPECT_THROW(volprofile::row_start(5, 0), std::invalid_argument);
  EXPECT_THROW(volprofile::row_start(5, -3), std::invalid_argument);
  EXPECT_THROW(volprofile::row_bin(5, 0), std::invalid_argument);
  // INT64_MIN is 8 above a multiple of 10: its row starts outside 64 bits.
  EXPECT_THROW(volprofile::row_start(kMin64, 10), std::overflow_error);
}

// ---- row_bin ----------------------------------------------------------------------

TEST(EqualRows, RowBinIsTheRowCutToThe32BitRange) {
  struct Case {
    std::int32_t price;
    std::int64_t size;
    std::int32_t low, high;
  };
  // The expected edges are those of the full row, then cut. kMin32 with width 10 has the row
  // -2147483650..-2147483641, of which only the low edge is cut. With width 2^32 the price -5 has
  // the row -4294967296..-1 and the price 5 has 0..4294967295, so each is cut on its outer side.
  const Case cases[] = {
      {-1, 10, -10, -1},
      {10, 10, 10, 19},
      {42, 1, 42, 42},
      {static_cast<std::int32_t>(kMin32), 10, static_cast<std::int32_t>(kMin32), -2147483641},
      {static_cast<std::int32_t>(kMax32), 10, 2147483640, static_cast<std::int32_t>(kMax32)},
      {-5, 4294967296, static_cast<std::int32_t>(kMin32), -1},
      {5, 4294967296, 0, static_cast<std::int32_t>(kMax32)},
  };
  for (const Case& c : cases) {
    const CSession b = volprofile::row_bin(c.price, c.size);
    EXPECT_EQ(b.m_lLow, c.low) << c.price << " / " << c.size;
    // The bin's reference price is the cut low edge, not the price passed in: asking for -1 with
    // width 10 gives -10.
    EXPECT_EQ(b.m_lPrice, c.low) << c.price << " / " << c.size;
    EXPECT_EQ(b.m_lHigh, c.high) << c.price << " / " << c.size;
    EXPECT_EQ(b.m_dVolume, 0.0);
    EXPECT_EQ(b.m_dAccumA, 0.0);
    EXPECT_EQ(b.m_dAccumB, 0.0);
  }
}

// ---- row_size_for -----------------------------------------------------------------

TEST(EqualRows, WidthRuleIsTheSmallestWidthByBruteForce) {
  for (std::int64_t low = -30; low <= 30; ++low) {
    for (std::int64_t high = low; high <= low + 40; ++high) {
      for (std::int64_t n = 1; n <= 6; ++n) {
        // Zero stands for "no width found" and also keeps the search loop running until the first,
        // hence smallest, width that fits.
        std::int64_t expect = 0;
        // Trying widths up to 200 is enough. The prices here stay within -30..70, so from width 71
        // on, all negative prices share one row and all others share another, and wider rows
        // change nothing.
        for (std::int64_t w = 1; w <= 200 && expect == 0; ++w) {
          if (RowsTouched(low, high, w) <= n) expect = w;
        }
        // This happens only for one row and a range with prices on both sides of zero. Zero is a
        // row start at every width, so no single row can hold both sides.
        if (expect == 0) {
          EXPECT_THROW(volprofile::row_size_for(low, high, n), std::invalid_argument)
              << "[" << low << ", " << high << "] in " << n;
        } else {
          EXPECT_EQ(volprofile::row_size_for(low, high, n), expect)
              << "[" << low << ", " << high << "] in " << n;
        }
      }
    }
  }
}

TEST(EqualRows, WidthRuleOnWideRanges) {
  // At width w, fewer than ceil(span / n) cannot cover the span, so a brute
  // force from there finds the smallest width.
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::int64_t> price(kMin32, kMax32);
  // At least two rows are asked for, because with one row and a range crossing zero the search
  // below would find no width to stop at.
  std::uniform_int_distribution<std::int64_t> rows(2, 2000);
  for (int i = 0; i < 300; ++i) {
    std::int64_t low = price(rng);
    std::int64_t high = price(rng);
    if (low > high) std::swap(low, high);
    const std::int64_t n = rows(rng);
    const std::int64_t span = high - low + 1;
    // The division is rounded up. For the range 5..6 in one row the search would start at 2 and
    // pass 3, since both widths put a row start at 6, and stop at 4, whose row 4..7 holds both
    // prices.
    std::int64_t expect = (span + n - 1) / n;
    while (RowsTouched(low, high, expect) > n) ++expect;
    ASSERT_EQ(volprofile::row_size_for(low, high, n), expect)
        << "[" << low << ", " << high << "] in " << n;
  }
  // Zero splits the 32-bit range into two halves of 2^31 prices each, so 2^31 is the smallest
  // width for both halves together and for either one alone.
  EXPECT_EQ(volprofile::row_size_for(kMin32, kMax32, 2), std::int64_t{1} << 31);
  EXPECT_EQ(volprofile::row_size_for(0, kMax32, 1), std::int64_t{1} << 31);
  EXPECT_EQ(volprofile::row_size_for(kMin32, -1, 1), std::int64_t{1} << 31);
  EXPECT_EQ(volprofile::row_size_for(kMin32, kMin32, 1), 1);
  EXPECT_THROW(volprofile::row_size_for(kMin32, kMax32, 1), std::invalid_argument);
}

TEST(EqualRows, WidthRuleRefusesBadArguments) {
  EXPECT_THROW(volprofile::row_size_for(0, 10, 0), std::invalid_argument);
  EXPECT_THROW(volprofile::row_size_for(10, 0, 3), std::invalid_argument);
  EXPECT_THROW(volprofile::row_size_for(kMin32 - 1, 0, 3), std::invalid_argument);
  EXPECT_THROW(volprofile::row_size_for(0, kMax32 + 1, 3), std::invalid_argument);
}

// ---- regroup ----------------------------------------------------------------------

using vptest::Tick;

// Whole-number volumes, so every sum is exact whatever its order.
std::vector<Tick> RandomTicks(std::mt19937_64& rng, int n, std::int32_t low, std::int32_t high) {
  std::uniform_int_distribution<std::int32_t> price(low, high);
  std::uniform_int_distribution<int> lots(0, 50);
  std::vector<Tick> ticks;
  for (int i = 0; i < n; ++i) {
    // Braced initializers are evaluated left to right, so the draws keep a fixed order and a seed
    // always gives the same ticks.
    ticks.push_back({price(rng), static_cast<double>(lots(rng)), static_cast<double>(lots(rng)),
                     static_cast<double>(lots(rng))});
  }
  return ticks;
}

CSessionArray Build(const std::vector<Tick>& ticks) {
  return vptest::FromTicks<CSessionArray>(ticks);
}

struct Row {
  double volume = 0, a = 0, b = 0;
};

// The map iterates by ascending row start, which lets its entries be matched with price positions
// 0, 1, 2 and so on. The size is asserted first, so a missing bin ends the check before a position
// past the end is read.
void ExpectRows(const CSessionArray& got, const std::map<std::int64_t, Row>& want, std::int64_t w) {
  ASSERT_EQ(got.fnGetSize(), static_cast<int>(want.size())) << "row size " << w;
  int pos = 0;
  for (const auto& [start, row] : want) {
    const CSession& b = got.fnGetSessionByPrice(pos++);
    EXPECT_EQ(b.m_lPrice, std::max(start, kMin32)) << "row size " << w;
    EXPECT_EQ(b.m_lLow, std::max(start, kMin32)) << "row size " << w;
    EXPECT_EQ(b.m_lHigh, std::min(start + w - 1, kMax32)) << "row size " << w;
    // Exact comparison of sums is meant: callers use volumes whose sums do not depend on the order
    // of addition.
    EXPECT_EQ(b.m_dVolume, row.volume) << "row " << start << " size " << w;
    EXPECT_EQ(b.m_dAccumA, row.a) << "row " << start << " size " << w;
    EXPECT_EQ(b.m_dAccumB, row.b) << "row " << start << " size " << w;
  }
}

std::map<std::int64_t, Row> RowsOf(const std::vector<Tick>& ticks, std::int64_t w) {
  std::map<std::int64_t, Row> rows;
  for (const Tick& t : ticks) {
    // The lookup creates the row with zero sums on first use, so a tick of zero volume still
    // counts as a row that must exist.
    Row& r = rows[StartByMagnitude(t.price, w)];
    r.volume += t.volume;
    r.a += t.a;
    r.b += t.b;
  }
  return rows;
}

TEST(EqualRows, RegroupSumsEachRowAcrossZeroWhateverTheTickOrder) {
  std::mt19937_64 rng(99);
  std::vector<Tick> ticks = RandomTicks(rng, 3000, -260, 240);
  const CSessionArray full = Build(ticks);
  std::shuffle(ticks.begin(), ticks.end(), rng);
  // Both profiles hold the same ticks but created their bins in a different order, so a result
  // that depended on slot order rather than price order would differ between them.
  const CSessionArray shuffled = Build(ticks);
  for (const std::int64_t w : {1, 2, 7, 10, 25, 100, 1000}) {
    const std::map<std::int64_t, Row> want = RowsOf(ticks, w);
    for (const CSessionArray* source : {&full, &shuffled}) {
      const CSessionArray rows = volprofile::regroup(*source, w);
      EXPECT_INVARIANTS(rows);
      ExpectRows(rows, want, w);
    }
  }
  // The source is only read: it still holds one bin per traded price.
  ExpectRows(full, RowsOf(ticks, 1), 1);
}

TEST(EqualRows, RegroupAtThe32BitExtremes) {
  // The pairs near each end share a row at width 10 (volumes 1 + 2 and 16 + 32). At width kMax32
  // both extreme prices start or end a row and stand alone, giving 1, 6, 24 and 32. From width
  // 2^32 on, two rows remain, with 7 below zero and 56 from zero up.
  const std::vector<Tick> ticks = {{static_cast<std::int32_t>(kMin32), 1, 0, 0},
                                   {static_cast<std::int32_t>(kMin32 + 3), 2, 0, 0},
                                   {-1, 4, 0, 0},
                                   {0, 8, 0, 0},
                                   {static_cast<std::int32_t>(kMax32 - 2), 16, 0, 0},
                                   {static_cast<std::int32_t>(kMax32), 32, 0, 0}};
  const CSessionArray full = Build(ticks);
  for (const std::int64_t w : {std::int64_t{1}, std::int64_t{10}, std::int64_t{1000}, kMax32,
                               std::int64_t{1} << 32, std::int64_t{1} << 40}) {
    const CSessionArray rows = volprofile::regroup(full, w);
    EXPECT_INVARIANTS(rows);
    ExpectRows(rows, RowsOf(ticks, w), w);
  }
}

TEST(EqualRows, RegroupPutsAWideBinInTheRowOfItsReferencePrice) {
  // The first range covers 5..35, which touches four rows of width 10, but its reference price is
  // 12. Its whole volume of 3 must land in row 10..19, with nothing shared out to the others.
  const CSessionArray p = vptest::FromRanges<CSessionArray>(
      {CSession(12, 35, 5, 3.0, 1.0, 2.0), CSession(40, 40, 40, 5.0, 0.0, 0.0)});
  const CSessionArray rows = volprofile::regroup(p, 10);
  EXPECT_INVARIANTS(rows);
  ASSERT_EQ(rows.fnGetSize(), 2);
  EXPECT_EQ(rows.fnGetSessionByPrice(0).m_lLow, 10);
  EXPECT_EQ(rows.fnGetSessionByPrice(0).m_lHigh, 19);
  EXPECT_EQ(rows.fnGetSessionByPrice(0).m_dVolume, 3.0);
  EXPECT_EQ(rows.fnGetSessionByPrice(1).m_lLow, 40);
}

TEST(EqualRows, RegroupRefusesBadRowSizesAndNaNRows) {
  // Adding +inf and -inf gives NaN, so these two prices can be summed in separate rows but not in
  // one.
  const CSessionArray p = Build({{10, kInf}, {11, -kInf}});
  EXPECT_THROW(volprofile::regroup(p, 0), std::invalid_argument);
  // The exception is caught by hand because its message must also name the start of the failing
  // row.
  try {
    (void)volprofile::regroup(p, 10);
    ADD_FAILURE() << "no exception";
  } catch (const std::domain_error& e) {
    EXPECT_NE(std::string(e.what()).find("starting at 10"), std::string::npos) << e.what();
  }
  // In rows of one tick the two volumes stay apart.
  const CSessionArray apart = volprofile::regroup(p, 1);
  EXPECT_INVARIANTS(apart);
  EXPECT_EQ(apart.fnGetSize(), 2);
}

// The three ways regroup fails are told apart by type: a row summing to NaN,
// a profile whose prices fall (a range given with its price outside it),
// and memory; a profile whose prices fall but whose rows would not meet
// twice is refused as well, since its rows cannot be summed in price order.
TEST(EqualRows, RegroupTellsANaNRowADisorderedProfileAndMemoryApart) {
  // Ranges whose price lies outside them place later bins where prices
  // fall, so that the row [0, 9] comes twice, +inf then -inf.
  vptest::Inspect disordered;
  for (const CSession& bin : {CSession(2, 31, 17, -1e308, 0, 0), CSession(25, 18, 2, -1e308, 0, 0),
                              CSession(11, 1, 13, 1.0, 0, 0)})
    ASSERT_EQ(disordered.fnAddRange(bin), 1);
  // Two volumes of 1e308 with the same sign add up beyond the largest double and become infinite,
  // which is how finite inputs lead to infinite bins here.
  ASSERT_EQ(disordered.fnAddTickVerT(6, 1e308, 0, 0), 1);
  ASSERT_EQ(disordered.fnAddTick(2, 1e308, 0, 0), 1);
  ASSERT_INVARIANTS_AS_PLACED(disordered);
  ASSERT_EQ(disordered.fnGetSessionByPrice(3).m_dVolume, -kInf);
  // Any exception type other than prices_out_of_order leaves this lambda and fails the test.
  const auto refused = [&](const std::function<void()>& call) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const volprofile::prices_out_of_order& e) {
      EXPECT_NE(std::string(e.what()).find("fall along the price index (11 at position 2, then 2)"),
                std::string::npos)
          << e.what();
    }
  };
  refused([&] { (void)volprofile::regroup(disordered, 10); });    // [0, 9] met twice
  refused([&] { (void)volprofile::regroup(disordered, 1000); });  // one row
  refused([&] { (void)volprofile::regroup_rows(disordered, 2); });
  // The refused calls must leave the source profile intact.
  EXPECT_INVARIANTS_AS_PLACED(disordered);
  // A profile of ticks holding the same bins in order regroups, and a row
  // whose volumes sum to NaN is named as such.
  const CSessionArray ordered = Build({{4, 1.0}, {6, 3.0}, {15, -kInf}, {17, kInf}, {18, 1.0}});
  // Prices 15 and 17 share the row 10..19, where -inf meets +inf.
  EXPECT_THROW((void)volprofile::regroup(ordered, 10), std::domain_error);
  // Twenty rows for the 15 prices 4..18 give width 1, so the infinities stay apart and each of the
  // five prices keeps its own row.
  EXPECT_EQ(volprofile::regroup_rows(ordered, 20).fnGetSize(), 5);
  // Running out of memory is std::bad_alloc and nothing else, at every
  // allocation the regroup makes.
  const CSessionArray wide = Build({{1, 1.0}, {12, 2.0}, {25, 3.0}, {37, 4.0}});
  const long made = vptest::ForEachAllocationFailure(
      [] {},
      [&] {
        try {
          (void)volprofile::regroup(wide, 10);
        } catch (const std::bad_alloc&) {
          // A std::bad_alloc counts as correct only if the injected failure caused it.
          EXPECT_TRUE(vptest::AllocationFailureFired());
        } catch (...) {
          ADD_FAILURE() << "an exception other than std::bad_alloc";
        }
      },
      [](long) {});
  // Without at least one allocation made to fail, the checks above would have passed without
  // testing anything.
  EXPECT_GT(made, 0);
}

TEST(EqualRows, RegroupRowsSpansTheProfileInAtMostNRows) {
  std::mt19937_64 rng(5);
  const std::vector<Tick> ticks = RandomTicks(rng, 500, -137, 255);
  const CSessionArray full = Build(ticks);
  const std::int32_t low = full.fnGetSessionByPrice(0).m_lPrice;
  const std::int32_t high = full.fnGetSessionByPrice(full.fnGetSize() - 1).m_lPrice;
  for (const std::int64_t n : {1, 2, 3, 7, 24, 1000}) {
    if (n == 1) {
      EXPECT_THROW(volprofile::regroup_rows(full, n), std::invalid_argument);  // crosses zero
      continue;
    }
    const CSessionArray rows = volprofile::regroup_rows(full, n);
    EXPECT_INVARIANTS(rows);
    const std::int64_t w = volprofile::row_size_for(low, high, n);
    // Fewer rows than asked for are normal: widths are whole numbers, and a row without ticks gets
    // no bin.
    EXPECT_LE(rows.fnGetSize(), n);
    ExpectRows(rows, RowsOf(ticks, w), w);
  }
  // An empty profile has no price range to derive a width from, yet a row count of zero is still
  // refused for it.
  EXPECT_EQ(volprofile::regroup_rows(CSessionArray(), 5).fnGetSize(), 0);
  EXPECT_THROW(volprofile::regroup_rows(CSessionArray(), 0), std::invalid_argument);
}

}  // namespace

namespace {

// The worked example of docs/analysis.md.
TEST(EqualRows, DocumentedExample) {
  const CSessionArray p = Build({{-12, 1}, {-3, 2}, {0, 4}, {7, 8}, {15, 16}});
  EXPECT_EQ(volprofile::row_size_for(5, 6, 1), 4);
  const CSessionArray tens = volprofile::regroup(p, 10);
  EXPECT_INVARIANTS(tens);
  // The range -12..15 has 28 prices, so the width is at least 10. Widths 10 and 11 still touch
  // four rows, and 12 is the first to touch three, starting at -12, 0 and 12.
  const CSessionArray three = volprofile::regroup_rows(p, 3);
  EXPECT_INVARIANTS(three);
  const auto bins = [](const CSessionArray& a) {
    std::vector<std::vector<double>> out;
    for (int i = 0; i < a.fnGetSize(); ++i) {
      const CSession& b = a.fnGetSessionByPrice(i);
      // Every 32-bit price is exact as a double, so edges and volume can be compared together in
      // one vector.
      out.push_back({double(b.m_lLow), double(b.m_lHigh), b.m_dVolume});
    }
    return out;
  };
  EXPECT_EQ(bins(tens), (std::vector<std::vector<double>>{
                            {-20, -11, 1}, {-10, -1, 2}, {0, 9, 12}, {10, 19, 16}}));
  EXPECT_EQ(bins(three),
            (std::vector<std::vector<double>>{{-12, -1, 3}, {0, 11, 12}, {12, 23, 16}}));
}

}  // namespace

namespace {

// The bounds the header states, over a grid of ranges and row counts.
TEST(EqualRows, WidthRuleStaysWithinItsStatedBounds) {
  for (std::int64_t low = -60; low <= 60; low += 7) {
    for (std::int64_t high = low; high <= low + 200; high += 13) {
      // Counting from two rows keeps the divisor n - 1 above zero and guarantees that a width
      // exists for ranges crossing zero.
      for (std::int64_t n = 2; n <= 9; ++n) {
        const std::int64_t w = volprofile::row_size_for(low, high, n);
        EXPECT_GE(w, (high - low + 1 + n - 1) / n);
        // If n - 1 widths cover high - low, the range touches at most n rows wherever it starts,
        // so the smallest width cannot exceed that quotient rounded up. For -60..-47 in two rows
        // the bounds are 7 and 13, and the width is 9. The floor of 1 serves a single price, where
        // the quotient is 0.
        EXPECT_LE(w, std::max<std::int64_t>(1, (high - low + n - 2) / (n - 1)));
      }
    }
  }
}

}  // namespace
