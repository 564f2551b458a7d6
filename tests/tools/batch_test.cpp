// The pieces of the batch path: exact decimals, the chunk cuts and the
// merge of chunk sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "batch_chunker.h"
#include "batch_decimal.h"
#include "batch_fast.h"
#include "batch_table.h"
#include "number_text.h"

namespace {

using vpcli::Decimal;
using vpcli::Int128;

// One row of the table below. The units, digits and negative fields count only where plain is
// true; in refused rows they are filler that no check reads.
struct DecimalCase {
  const char* text;
  bool plain;
  long long units;
  int digits;
  bool negative;
};

// A value is units / 10^digits in its shortest form. Zeros that end the decimals are dropped
// ("1.50" gives 15 and 1), zeros before the point stay ("100" gives 100 and 0), and leading zeros
// do not use up the 18 digits allowed. The sign stands both in units and in the flag, because for
// "-0" the units are 0 and only the flag can keep it.
TEST(BatchDecimal, ReadsPlainDecimalsOnly) {
  const DecimalCase cases[] = {
      {"1.50", true, 15, 1, false},
      {".5", true, 5, 1, false},
      {"3.", true, 3, 0, false},
      {"+7", true, 7, 0, false},
      {"-0", true, 0, 0, true},
      {"-0.000", true, 0, 0, true},
      {"00012.3400", true, 1234, 2, false},
      {"0.05", true, 5, 2, false},
      {"-2.125", true, -2125, 3, true},
      {"100", true, 100, 0, false},
      {"123456789012345678", true, 123456789012345678LL, 0, false},
      {"0.123456789012345678", true, 123456789012345678LL, 18, false},
      {"1.00000000000000000000000", true, 1, 0, false},  // trailing zeros do not count
      {"1234567890123456789", false, 0, 0, false},       // 19 significant digits
      {"0.0000000000000000001", false, 0, 0, false},     // 19 decimals
      {"1e5", false, 0, 0, false},
      {"1.5E-3", false, 0, 0, false},
      {"", false, 0, 0, false},
      {".", false, 0, 0, false},
      {"-", false, 0, 0, false},
      {"+-1", false, 0, 0, false},
      {"1.2.3", false, 0, 0, false},
      {" 1", false, 0, 0, false},
      {"inf", false, 0, 0, false},
      {"0x10", false, 0, 0, false},
  };
  for (const DecimalCase& c : cases) {
    Decimal d;
    EXPECT_EQ(vpcli::ParsePlainDecimal(c.text, d), c.plain) << c.text;
    // After a refusal nothing is asked of d, so callers must not read it then.
    if (!c.plain) continue;
    EXPECT_EQ(d.units, c.units) << c.text;
    EXPECT_EQ(d.digits, c.digits) << c.text;
    EXPECT_EQ(d.negative, c.negative) << c.text;
  }
}

// The correctly rounded double of units / 10^digits, by from_chars.
double Reference(Int128 units, int digits) {
  const std::string text = vpcli::DecimalText(units, digits);
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

// The exact integer sum must be turned into a double with a single rounding. All comparisons are
// for equality, not nearness, so an error in the last bit fails.
TEST(BatchDecimal, RoundsSumsOnce) {
  EXPECT_EQ(vpcli::DecimalText(-123400, 4), "-12.3400");
  EXPECT_EQ(vpcli::DecimalText(5, 3), "0.005");
  // Adding the doubles 0.1 and 0.2 would give 0.30000000000000004; three units at one decimal give
  // the double nearest to 0.3.
  EXPECT_EQ(vpcli::ToDouble(3, 1), 0.3);  // 0.1 + 0.2 summed exactly
  // Zero units carry no sign, so a negative zero has to be asked for by the third argument.
  EXPECT_TRUE(std::signbit(vpcli::ToDouble(0, 2, true)));
  EXPECT_FALSE(std::signbit(vpcli::ToDouble(0, 2, false)));
  std::mt19937_64 rng(20250101);
  for (int i = 0; i < 20000; ++i) {
    const int digits = static_cast<int>(rng() % 30);
    // A 64-bit draw moved up by at most 63 places stays below 2^127, so neither the shift nor the
    // negation after it can overflow a signed 128-bit value.
    Int128 units = static_cast<Int128>(rng()) << (rng() % 64);
    if (rng() % 2 != 0) units = -units;
    // Every third round swaps the wide value for one below 10^8, so that amounts of everyday size
    // are covered as well as huge ones.
    if (i % 3 == 0) units = static_cast<Int128>(rng() % 100000000);
    ASSERT_EQ(vpcli::ToDouble(units, digits), Reference(units, digits))
        << vpcli::DecimalText(units, digits);
  }
}

// A double is taken as the shortest decimal that reads back as the same double, not as its full
// binary expansion: 0.1 becomes 1 unit at one decimal, and 1.5e-10, which is 0.00000000015,
// becomes 15 units at 11 decimals.
TEST(BatchDecimal, DoublesEnterAsTheirShortestDecimal) {
  Decimal d;
  ASSERT_TRUE(vpcli::DoubleAsDecimal(0.1, d));
  EXPECT_EQ(d.units, 1);
  EXPECT_EQ(d.digits, 1);
  ASSERT_TRUE(vpcli::DoubleAsDecimal(1.5e-10, d));
  EXPECT_EQ(d.units, 15);
  EXPECT_EQ(d.digits, 11);
  // Refused rather than rounded: 1e-30 needs 30 decimals, and 1e300 is a whole number of 301
  // digits.
  EXPECT_FALSE(vpcli::DoubleAsDecimal(1e-30, d));
  EXPECT_FALSE(vpcli::DoubleAsDecimal(1e300, d));
}

// A text in a buffer with kFastPadding bytes after it, set to what a fast
// reader must not take for part of it.
struct Padded {
  // The size is taken from the text alone, so the padding can be read but is not part of the
  // input. The default is a digit, so a reader that runs over the end gets a wrong number instead
  // of stopping by luck.
  explicit Padded(const std::string& text, char pad = '7')
      : bytes(text + std::string(vpcli::kFastPadding, pad)), size(text.size()) {}
  // Points into bytes, so it is good only while this object lives.
  const char* data() const { return bytes.data(); }
  std::string bytes;
  std::size_t size;
};

// Random texts near the common shapes (digits, a point, signs, blanks, an
// exponent): whatever the fast readers take, the careful ones read alike.
TEST(BatchFast, NumbersReadAsTheCarefulReadersReadThem) {
  std::mt19937_64 rng(2026);
  // Zeros and points are repeated to make them likelier: 4 and 5 of the 22 characters. That brings
  // up many leading and trailing zeros and texts with two points.
  const std::string alphabet = "0123456789000.....-+ e";
  int fast_prices = 0, fast_quantities = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    // Lengths run from 0 to 19, so empty texts and texts too long for the fast readers come up
    // too.
    const std::size_t len = rng() % 20;
    for (std::size_t k = 0; k < len; ++k) text += alphabet[rng() % alphabet.size()];
    // The padding is one character repeated: a digit, a point or a comma, any of which could pass
    // for a continuation of the number.
    const Padded padded(text, "0123456789.,"[rng() % 12]);
    const int digits = static_cast<int>(rng() % 10);
    std::int32_t price = 0;
    // The check goes one way. A fast reader may decline a text that the careful one takes, since
    // the caller can fall back, but what it accepts must be right. Readers that declined
    // everything would pass this loop, which is why the accepted texts are counted and checked at
    // the end.
    if (vpcli::FastPrice(padded.data(), padded.size, digits, price)) {
      ++fast_prices;
      const vpcli::PriceParse careful = vpcli::ParsePrice(text, digits);
      ASSERT_EQ(careful.status, vpcli::PriceStatus::ok) << text << " at " << digits;
      ASSERT_EQ(careful.value, price) << text << " at " << digits;
    }
    Decimal fast;
    if (vpcli::FastQuantity(padded.data(), padded.size, fast)) {
      ++fast_quantities;
      Decimal careful;
      ASSERT_TRUE(vpcli::ParsePlainDecimal(text, careful)) << text;
      EXPECT_EQ(fast.units, careful.units) << text;
      EXPECT_EQ(fast.digits, careful.digits) << text;
      EXPECT_EQ(fast.negative, careful.negative) << text;
    }
  }
  // Both took a good share of them (the texts without a sign, a blank or
  // a second point).
  EXPECT_GT(fast_prices, 10000);
  EXPECT_GT(fast_quantities, 10000);
}

// The shapes of a trades file are read the fast way, and right.
TEST(BatchFast, CommonShapesTakeTheFastWay) {
  struct Case {
    const char* text;
    int digits;       // of the price scale
    long long price;  // -1: FastPrice declines
    long long units;  // -1: FastQuantity declines
    int quantity_digits;
  };
  // Price and quantity read the same text differently. "101.250" at scale 2 is price 10125, as the
  // third decimal is zero and can go, while "12.34567" at scale 2 is declined because digits would
  // be lost. The quantity finds its own scale: "0.00100" is 1 unit at 3 decimals, but price 100 at
  // scale 5.
  const Case cases[] = {
      {"30000.00", 2, 3000000, 30000, 0},
      {"12.34567", 2, -1, 1234567, 5},
      {"0.00100", 5, 100, 1, 3},
      {"101.250", 2, 10125, 10125, 2},
      {"7", 0, 7, 7, 0},
      {"3.", 1, 30, 3, 0},
      {".5", 1, 5, 5, 1},
      {"0.000", 3, 0, 0, 0},
      {"2147483647", 0, 2147483647, 2147483647, 0},
      {"2147483648", 0, -1, 2147483648LL, 0},   // past the largest price
      {"21474836.48", 2, -1, 2147483648LL, 2},  // the same at a scale
      {"1234567890123456", 0, -1, 1234567890123456LL, 0},
      {"12345678901234567", 0, -1, -1, 0},  // 17 bytes: the careful way
      {".", 0, -1, -1, 0},
      {"", 0, -1, -1, 0},
      {"-1.5", 1, -1, -1, 0},
      {"+1.5", 1, -1, -1, 0},
      {"1.5 ", 1, -1, -1, 0},
      {"1e5", 0, -1, -1, 0},
      {"1.2.3", 1, -1, -1, 0},
  };
  for (const Case& c : cases) {
    const Padded text(c.text, '9');
    std::int32_t price = 0;
    // The sign of the expected number doubles as the expected return value. This works because
    // signed texts are declined, so no accepted row is negative.
    EXPECT_EQ(vpcli::FastPrice(text.data(), text.size, c.digits, price), c.price >= 0) << c.text;
    if (c.price >= 0) {
      EXPECT_EQ(price, c.price) << c.text;
    }
    Decimal d;
    EXPECT_EQ(vpcli::FastQuantity(text.data(), text.size, d), c.units >= 0) << c.text;
    if (c.units >= 0) {
      EXPECT_EQ(d.units, c.units) << c.text;
      EXPECT_EQ(d.digits, c.quantity_digits) << c.text;
    }
  }
}

// Checks the scan against a plain loop over the text: the same positions, in rising order, with
// none left out or repeated.
TEST(BatchFast, StructuralBytesInOrder) {
  std::mt19937_64 rng(5);
  // The NUL is appended by itself with a count, since a string built from a bare literal would end
  // at it. The semicolon is there as a byte that must not be reported, because the separator
  // passed to the scan is a comma.
  const std::string alphabet = std::string("ab,,\n\n\";9", 9) + std::string(1, '\0');
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    const std::size_t len = rng() % 300;
    for (std::size_t k = 0; k < len; ++k) text += alphabet[rng() % alphabet.size()];
    // Three of the four paddings are bytes the scan looks for, so one that looked past the end
    // would report extra positions.
    const Padded padded(text, "\n,\"a"[rng() % 4]);
    for (const bool odd : {false, true}) {
      std::vector<std::size_t> expected, got;
      for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        // Quotes and NULs are reported only when odd is set; separators and line ends are reported
        // either way.
        if (c == ',' || c == '\n' || (odd && (c == '"' || c == '\0'))) expected.push_back(k);
      }
      vpcli::StructuralScan scan(padded.data(), padded.data() + padded.size, ',', odd);
      // Next gives a pointer into the text for each hit and null once there are no more.
      for (const char* at = scan.Next(); at != nullptr; at = scan.Next())
        got.push_back(static_cast<std::size_t>(at - padded.data()));
      ASSERT_EQ(got, expected) << "text of " << text.size() << " bytes, odd " << odd;
    }
  }
}

TEST(BatchFast, SideCodesWithoutRegardToCase) {
  vpcli::FastSides sides;
  // Names and codes pair up by position. Find answers 0 for a text that is no name, so 0 cannot
  // serve as a code of its own.
  sides.Set({"true", "false", "b", "x@y"}, {2, 1, 1, 2});
  EXPECT_TRUE(sides.all_short());
  // The misses are near ones. The backquote differs from '@' only in the bit that tells small
  // letters from capitals, so folding case by that bit alone would confuse "x`y" with "x@y". The
  // byte 0xd2 is 'R' with the top bit set.
  const std::pair<const char*, int> cases[] = {
      {"true", 2}, {"TRUE", 2}, {"False", 1}, {"B", 1}, {"b", 1},     {"X@Y", 2},
      {"x`y", 0},  {"tru", 0},  {"truee", 0}, {"", 0},  {"true ", 0}, {"t\xd2ue", 0},
  };
  for (const auto& [text, side] : cases) {
    // Padding with 'e' makes "tru" look like "true" in memory, so a lookup that ignored the size
    // would find it.
    const Padded padded(text, 'e');
    EXPECT_EQ(sides.Find(padded.data(), padded.size), side) << text;
  }
  // One long name is enough to make all_short false, yet the short names beside it must still be
  // found.
  sides.Set({"buyer_maker", "s"}, {2, 1});
  EXPECT_FALSE(sides.all_short());  // a miss then says nothing
  const Padded s("S");
  EXPECT_EQ(sides.Find(s.data(), s.size), 1);
}

// The chunks of a text read in pieces of random sizes.
struct Cut {
  // Where the chunk's first byte stands in the whole text.
  std::uint64_t offset;
  std::string bytes;
  // Set when the chunk ends inside a line that is longer than the cutter accepts.
  bool cut_in_line;
};

// Runs a cutter over the text to its end and gathers the chunks. The seed changes only the sizes
// of the reads, so two seeds with the same chunk and max_line must give the same cuts.
std::vector<Cut> CutText(const std::string& text, std::size_t chunk, std::size_t max_line,
                         std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::size_t at = 0;
  vpcli::ChunkCutter cutter(chunk, max_line, [&](char* buf, std::size_t n) {
    // Each read gives 1 to 97 bytes, but never more than asked for or left. While text remains the
    // draw is at least 1, so a return of 0 marks the end of the input.
    const std::size_t take =
        std::min({n, text.size() - at, 1 + static_cast<std::size_t>(rng() % 97)});
    std::memcpy(buf, text.data() + at, take);
    at += take;
    return take;
  });
  std::vector<Cut> cuts;
  // The same buffer is passed to each Next call, so a chunk's bytes are copied into a string of
  // their own before the next call.
  vpcli::ByteBuffer buf;
  std::uint64_t offset = 0;
  bool cut = false;
  while (cutter.Next(buf, offset, cut)) cuts.push_back({offset, std::string(buf.view()), cut});
  return cuts;
}

TEST(BatchChunker, CutsWhereLinesBeginWhateverTheReads) {
  // Quoted fields with separators, CRLF line ends, an empty line and a
  // last line without a line end.
  std::string text;
  std::mt19937_64 rng(7);
  for (int i = 0; i < 400; ++i) {
    // The quoted field holds a separator but no line end, so each '\n' in this text does end a
    // line; the line check below relies on that.
    text += std::to_string(rng() % 1000) + ",\"a, " + std::string(rng() % 20, 'x') + "\"," +
            std::to_string(i) + (i % 3 == 0 ? "\r\n" : "\n");
    if (i % 50 == 0) text += "\n";
  }
  text += "9,9";
  // The sizes run from 1 byte, far less than a line, to 100000, more than the whole text.
  for (std::size_t chunk : {1u, 7u, 64u, 1000u, 100000u}) {
    const std::vector<Cut> a = CutText(text, chunk, 1 << 20, 1);
    const std::vector<Cut> b = CutText(text, chunk, 1 << 20, 2);
    ASSERT_EQ(a.size(), b.size()) << chunk;
    std::string joined;
    for (std::size_t k = 0; k < a.size(); ++k) {
      EXPECT_EQ(a[k].offset, b[k].offset);
      EXPECT_EQ(a[k].bytes, b[k].bytes);
      EXPECT_FALSE(a[k].cut_in_line);
      // The bytes joined so far must reach exactly to this chunk's offset: no gap and no overlap.
      EXPECT_EQ(a[k].offset, joined.size());
      // Each chunk holds the lines that begin in its range of the text.
      const std::uint64_t range = a[k].offset / chunk;
      // Steps from line start to line start. With chunks of 7, a line that begins at byte 10
      // belongs to range 1 (bytes 7 to 13), however far it runs past it.
      for (std::size_t at = 0; at < a[k].bytes.size(); at = a[k].bytes.find('\n', at) + 1) {
        EXPECT_EQ((a[k].offset + at) / chunk, range) << chunk;
        // Needed to end the loop at a last line without a line end: npos + 1 wraps to 0 and would
        // start the chunk over.
        if (a[k].bytes.find('\n', at) == std::string::npos) break;
      }
      // Only the last chunk may end without a line end.
      if (k + 1 < a.size()) {
        EXPECT_EQ(a[k].bytes.back(), '\n');
      }
      joined += a[k].bytes;
    }
    EXPECT_EQ(joined, text) << chunk;
  }
}

TEST(BatchChunker, EndsAtTheLastByteAndInsideLongLines) {
  // A text whose last line ends exactly at a chunk's last byte.
  const std::string even = "1,2\n3,4\n";
  // The first line fills bytes 0 to 3, so the second begins right at the next range; neither an
  // empty chunk nor a joined one may come out.
  const std::vector<Cut> cuts = CutText(even, 4, 100, 3);
  ASSERT_EQ(cuts.size(), 2u);
  EXPECT_EQ(cuts[0].bytes, "1,2\n");
  EXPECT_EQ(cuts[1].bytes, "3,4\n");
  EXPECT_TRUE(CutText("", 4, 100, 3).empty());
  // A line longer than the longest taken ends the chunks inside it.
  const std::string text = "1,2\n" + std::string(300, '7') + "\n5,6\n";
  // The long line begins at byte 4, inside the first range of 8, and its 300 digits pass the limit
  // of 100.
  const std::vector<Cut> longer = CutText(text, 8, 100, 4);
  ASSERT_FALSE(longer.empty());
  EXPECT_TRUE(longer.back().cut_in_line);
  EXPECT_GT(longer.back().bytes.size(), 100u);
  // Nothing is delivered after the cut chunk, so the line that follows is not reached.
  EXPECT_EQ(longer.back().bytes.find("5,6"), std::string::npos);
}

// Random ticks summed in chunks of random sizes, the chunks merged in order:
// the same bins and exact sums, whatever the cuts.
TEST(BatchTable, MergedSumsDoNotDependOnTheCuts) {
  std::mt19937_64 rng(11);
  struct T {
    std::int32_t price;
    Decimal d;
  };
  std::vector<T> ticks;
  for (int i = 0; i < 3000; ++i) {
    Decimal d;
    d.digits = static_cast<int>(rng() % 6);
    d.units = static_cast<std::int64_t>(rng() % 1000000) - 1000;
    // The flag has to agree with the sign of units, as it does in a parsed decimal.
    d.negative = d.units < 0;
    ticks.push_back({static_cast<std::int32_t>(rng() % 50), d});
  }
  // Sums all ticks in chunks whose sizes come from the seed, and returns each bin's volume as text
  // by price. The order of calls is Start, then for each tick Group, Bin and the adds, then Finish
  // and Merge.
  const auto run = [&](std::uint64_t seed) {
    std::mt19937_64 cuts(seed);
    vpcli::MergedSums merged;
    vpcli::ChunkAccumulator acc;
    static constexpr int kZero[vpcli::kColumns] = {0, 0, 0};
    std::size_t i = 0;
    while (i < ticks.size()) {
      // Each chunk starts at zero decimals and moves to a finer scale as its ticks need it, so
      // chunks can finish at different scales and Merge has to bring them together.
      acc.Start(kZero);
      const std::size_t n = 1 + static_cast<std::size_t>(cuts() % 400);
      for (std::size_t k = 0; k < n && i < ticks.size(); ++k, ++i) {
        // Group gives the index that Bin needs, and Bin sets pos, the place that Add writes to.
        const std::uint32_t g = acc.Group(vpcli::Period{}, 0);
        std::uint32_t pos = 0;
        acc.Bin(g, ticks[i].price, ticks[i].price, 0, i, pos);
        acc.Add(pos, 0, ticks[i].d);
        acc.AddPriceVolume(g, ticks[i].price, ticks[i].d);
      }
      vpcli::ChunkSums sums = acc.Finish();
      merged.Merge(sums);
    }
    std::map<std::int64_t, std::string> out;
    for (const vpcli::BinSums& b : merged.table().bins())
      out[vpcli::KeyBin(b.key)] = vpcli::DecimalText(b.sum[0], merged.digits(0));
    // Prices here run from 0 to 49, so key -1 is free for the group's price x volume. Prices are
    // whole numbers, so that sum has the same decimals as the volume.
    out[-1] = vpcli::DecimalText(merged.groups().at(0).pv.exact, merged.digits(0));
    return out;
  };
  const auto once = run(1);
  // The 50 prices and the entry at -1.
  EXPECT_EQ(once.size(), 51u);
  // The sums against a plain sum at five decimals.
  std::map<std::int64_t, Int128> expected;
  Int128 pv = 0;
  for (const T& t : ticks) {
    // No tick has more than five decimals, so the exponent is never negative: 15 units at one
    // decimal become 150000 units at five.
    const Int128 units = Int128{t.d.units} * vpcli::Pow10(5 - t.d.digits);
    expected[t.price] += units;
    pv += Int128{t.price} * units;
  }
  // Comparing texts checks the scale too, since a sum kept at four decimals would print one digit
  // fewer.
  for (const auto& [price, sum] : expected) EXPECT_EQ(once.at(price), vpcli::DecimalText(sum, 5));
  EXPECT_EQ(once.at(-1), vpcli::DecimalText(pv, 5));
  EXPECT_EQ(run(2), once);
  EXPECT_EQ(run(3), once);
}

// Thousands of groups (a period and a step) met in random order, within
// chunks and across them: each group is made once, numbered in the order it
// was first met, and its bins and sums are those of its own ticks.
TEST(BatchTable, GroupsFoundByPeriodAndStep) {
  std::mt19937_64 rng(5);
  struct T {
    vpcli::Period period;
    std::int64_t step;
    std::int32_t price;
    Decimal d;
  };
  std::vector<T> ticks;
  for (int i = 0; i < 20000; ++i) {
    vpcli::Period p;
    // 3000 starts, 60 apart, times 3 steps allow up to 9000 groups, so the 20000 ticks return to
    // many of them.
    p.start = static_cast<vpcli::TimeNs>(rng() % 3000) * 60;
    p.end = p.start + 60;
    ticks.push_back({p, static_cast<std::int64_t>(rng() % 3), static_cast<std::int32_t>(rng() % 4),
                     Decimal{static_cast<std::int64_t>(rng() % 1000), 0, false}});
  }
  using GroupKey = std::pair<vpcli::TimeNs, std::int64_t>;
  std::map<GroupKey, std::size_t> first_met;
  std::map<GroupKey, Int128> pv;
  std::map<std::pair<GroupKey, std::int32_t>, Int128> volume;
  for (const T& t : ticks) {
    const GroupKey g{t.period.start, t.step};
    // The size is read before the insertion, so a new group gets the number of groups met before
    // it; try_emplace leaves a group already known as it was.
    first_met.try_emplace(g, first_met.size());
    pv[g] += Int128{t.price} * t.d.units;
    volume[{g, t.price}] += t.d.units;
  }
  vpcli::MergedSums merged;
  vpcli::ChunkAccumulator acc;
  static constexpr int kZero[vpcli::kColumns] = {0, 0, 0};
  for (std::size_t i = 0; i < ticks.size();) {
    acc.Start(kZero);
    // Chunks hold up to 5000 ticks, so groups recur both inside a chunk and in later ones, where
    // they must keep their first number.
    const std::size_t n = 1 + static_cast<std::size_t>(rng() % 5000);
    for (std::size_t k = 0; k < n && i < ticks.size(); ++k, ++i) {
      const T& t = ticks[i];
      const std::uint32_t g = acc.Group(t.period, t.step);
      std::uint32_t pos = 0;
      acc.Bin(g, t.price, t.price, 0, i, pos);
      acc.Add(pos, 0, t.d);
      acc.AddPriceVolume(g, t.price, t.d);
    }
    vpcli::ChunkSums sums = acc.Finish();
    merged.Merge(sums);
  }
  merged.EndMerging();
  const std::vector<vpcli::GroupSums> groups = merged.TakeGroups();
  ASSERT_EQ(groups.size(), first_met.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const GroupKey key{groups[g].period.start, groups[g].step};
    ASSERT_EQ(first_met.count(key), 1u);
    // A group's place in the merged list is its number, which the bin keys below use to find it.
    EXPECT_EQ(first_met.at(key), g);
    EXPECT_EQ(groups[g].period.end, key.first + 60);
    EXPECT_TRUE(groups[g].pv.exact == pv.at(key));
  }
  ASSERT_EQ(merged.table().size(), volume.size());
  for (const vpcli::BinSums& b : merged.table().bins()) {
    // The key holds the group's number and the bin; through the group it leads back to the period
    // and step. A bin that no tick made would make volume.at throw.
    const vpcli::GroupSums& g = groups.at(vpcli::KeyGroup(b.key));
    const auto price = static_cast<std::int32_t>(vpcli::KeyBin(b.key));
    EXPECT_TRUE(b.sum[0] == volume.at({{g.period.start, g.step}, price}));
  }
}

// A trade with a side added at once sums as its volume, side and price x
// volume added one by one do.
TEST(BatchTable, TradesAtOnceSumAsTheirParts) {
  std::mt19937_64 rng(3);
  vpcli::ChunkAccumulator one, parts;
  static constexpr int kZero[vpcli::kColumns] = {0, 0, 0};
  one.Start(kZero);
  parts.Start(kZero);
  for (int i = 0; i < 5000; ++i) {
    // Prices from -20 to 19, so keys of negative bins are covered too.
    const auto price = static_cast<std::int32_t>(rng() % 40) - 20;
    Decimal d;
    d.digits = static_cast<int>(rng() % 7);
    d.units = static_cast<std::int64_t>(rng() % 100000);
    d.negative = rng() % 5 == 0;
    if (d.negative) d.units = -d.units;
    // Sides are 1 and 2 and serve directly as column numbers, next to the volume in column 0.
    const int side = 1 + static_cast<int>(rng() % 2);
    std::uint32_t a = 0, b = 0;
    one.Bin(one.Group(vpcli::Period{}, 0), price, price, 0, 0, a);
    one.AddTrade(a, 0, price, d, side);
    parts.Bin(parts.Group(vpcli::Period{}, 0), price, price, 0, 0, b);
    parts.Add(b, 0, d);
    // All trades share one period and step, so the only group is number 0.
    parts.AddPriceVolume(0, price, d);
    parts.Add(b, side, d);
    // 3 - side is the column of the other side: 1 gives 2 and 2 gives 1. AddTrade has to leave
    // that column in the same state as this call does.
    parts.SeeZero(b, 3 - side);
  }
  const vpcli::ChunkSums x = one.Finish();
  const vpcli::ChunkSums y = parts.Finish();
  ASSERT_EQ(x.bins.size(), y.bins.size());
  for (int c = 0; c < vpcli::kColumns; ++c) EXPECT_EQ(x.digits[c], y.digits[c]);
  for (std::size_t i = 0; i < x.bins.size(); ++i) {
    EXPECT_EQ(x.bins[i].key, y.bins[i].key);
    EXPECT_EQ(x.bins[i].nonzero, y.bins[i].nonzero);
    for (int c = 0; c < vpcli::kColumns; ++c) EXPECT_TRUE(x.bins[i].sum[c] == y.bins[i].sum[c]);
  }
  EXPECT_TRUE(x.groups.at(0).pv.exact == y.groups.at(0).pv.exact);
}

// A price x volume beyond 128 bits goes to the long double part of the sum
// (it wrapped around before).
TEST(BatchTable, PriceTimesVolumeBeyond128Bits) {
  vpcli::ChunkAccumulator acc;
  static constexpr int kZero[vpcli::kColumns] = {0, 0, 0};
  acc.Start(kZero);
  const std::uint32_t g = acc.Group(vpcli::Period{}, 0);
  std::uint32_t pos = 0;
  const std::int32_t price = 2147483647;
  acc.Bin(g, price, price, 0, 0, pos);
  acc.AddPriceVolume(g, price, Decimal{1, 18, false});  // the sum now counts in 10^-18
  // 10^17 is 10^35 units: times the price, more than 2^127.
  acc.AddPriceVolume(g, price, Decimal{100000000000000000LL, 0, false});
  const vpcli::ChunkSums sums = acc.Finish();
  const vpcli::WideSum& pv = sums.groups.at(0).pv;
  EXPECT_TRUE(pv.inexact);
  // The first addend, the price times 10^-18, is left out: it is about 10^-35 of the total, far
  // below the tolerance.
  const long double expected = 2147483647.0L * 1e17L;
  // The ratio is compared because the value itself is about 2 x 10^26, where an absolute tolerance
  // of 1e-15 would mean nothing.
  EXPECT_NEAR(static_cast<double>(pv.Value(sums.digits[0]) / expected), 1.0, 1e-15);
}

TEST(BatchTable, SumsBeyond128BitsGoToCompensatedSums) {
  vpcli::MergedSums merged;
  vpcli::ChunkAccumulator acc;
  static constexpr int kZero[vpcli::kColumns] = {0, 0, 0};
  // 10^17 at 18 decimals is units of 10^35: a few of them pass 2^127.
  for (int chunk = 0; chunk < 3; ++chunk) {
    acc.Start(kZero);
    const std::uint32_t g = acc.Group(vpcli::Period{}, 0);
    std::uint32_t pos = 0;
    acc.Bin(g, 1, 1, 0, 0, pos);
    Decimal big{100000000000000000LL, 0, false};
    // A thousand of these make 10^38 units at 18 decimals, still under 2^127 (about 1.7 x 10^38).
    // One chunk's sum therefore fits, and it is the merge of the second, at 2 x 10^38, that goes
    // past.
    for (int i = 0; i < 1000; ++i) acc.Add(pos, 0, big);
    acc.Add(pos, 0, Decimal{1, 18, false});  // forces 18 decimals
    vpcli::ChunkSums sums = acc.Finish();
    merged.Merge(sums);
  }
  EXPECT_TRUE(merged.inexact(0));
  const vpcli::BinSums& b = merged.table().bins().at(0);
  // 3 chunks of 1000 times 10^17 make 3 x 10^20; the three additions of 10^-18 are too small to
  // show in a double.
  EXPECT_DOUBLE_EQ(merged.Value(b, 0), 3e20);
}

}  // namespace
