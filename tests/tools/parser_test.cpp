// Exact decimal prices, number reading and writing, and the parser fuzz body
// replayed over the committed corpus and over seeded random inputs.
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "input_stream.h"
#include "number_text.h"
#include "options.h"
#include "parse_fuzz.h"
#include "tick_reader.h"

namespace {

using vpcli::PriceStatus;

// One row of the ParsePrice table. The value is the price as a whole number of units of 10 to the
// minus digits; it is compared only for rows whose status is ok, so the 0 in refused rows is
// filler.
struct PriceCase {
  const char* text;
  int digits;
  PriceStatus status;
  std::int32_t value;
};

// The text is scaled exactly and never rounded: "101.2" at 2 digits gives 10120, and "101.250"
// passes because its extra digit is a zero, while "101.255" is refused. The scaled value, not the
// typed one, must fit in 32 bits: "3" at 9 digits would be 3000000000, above 2147483647, so it is
// out of range.
TEST(ParsePrice, Table) {
  const PriceCase cases[] = {
      {"101.25", 2, PriceStatus::ok, 10125},
      {"101.2", 2, PriceStatus::ok, 10120},
      {"101", 2, PriceStatus::ok, 10100},
      {"101.250", 2, PriceStatus::ok, 10125},
      {"-0.05", 2, PriceStatus::ok, -5},
      {"-0", 2, PriceStatus::ok, 0},
      {"+7", 2, PriceStatus::ok, 700},
      {".5", 1, PriceStatus::ok, 5},
      {"3.", 0, PriceStatus::ok, 3},
      {"0000000000000000000012", 0, PriceStatus::ok, 12},
      {"2147483647", 0, PriceStatus::ok, INT32_MAX},
      {"-2147483648", 0, PriceStatus::ok, INT32_MIN},
      {"21474836.47", 2, PriceStatus::ok, INT32_MAX},
      {"-21474836.48", 2, PriceStatus::ok, INT32_MIN},
      {"2.147483647", 9, PriceStatus::ok, INT32_MAX},
      {"-2.147483648", 9, PriceStatus::ok, INT32_MIN},
      {"0.000000001", 9, PriceStatus::ok, 1},
      {"101.255", 2, PriceStatus::too_many_decimals, 0},
      {"0.0000000001", 9, PriceStatus::too_many_decimals, 0},
      {"1.5", 0, PriceStatus::too_many_decimals, 0},
      {"2147483648", 0, PriceStatus::out_of_range, 0},
      {"-2147483649", 0, PriceStatus::out_of_range, 0},
      {"21474836.48", 2, PriceStatus::out_of_range, 0},
      {"2.147483648", 9, PriceStatus::out_of_range, 0},
      {"3", 9, PriceStatus::out_of_range, 0},
      {"99999999999999999999999999", 0, PriceStatus::out_of_range, 0},
      {"", 2, PriceStatus::not_decimal, 0},
      {"-", 2, PriceStatus::not_decimal, 0},
      {".", 2, PriceStatus::not_decimal, 0},
      {"+-1", 0, PriceStatus::not_decimal, 0},
      {"1.2.3", 2, PriceStatus::not_decimal, 0},
      {"1e3", 0, PriceStatus::not_decimal, 0},
      {" 1", 0, PriceStatus::not_decimal, 0},
      {"1 ", 0, PriceStatus::not_decimal, 0},
      {"0x10", 0, PriceStatus::not_decimal, 0},
      {"1,5", 1, PriceStatus::not_decimal, 0},
  };
  for (const PriceCase& c : cases) {
    const vpcli::PriceParse p = vpcli::ParsePrice(c.text, c.digits);
    EXPECT_EQ(p.status, c.status) << '"' << c.text << "\" at " << c.digits << " digits";
    // Only the status is promised for a refused text, so p.value is left unchecked there.
    if (c.status == PriceStatus::ok) {
      EXPECT_EQ(p.value, c.value) << c.text;
    }
  }
}

// The output has exactly the asked number of decimals, padded with zeros on either side of the
// dot: 10120 at 2 gives "101.20" and -5 gives "-0.05". INT32_MIN is listed because its magnitude
// does not fit in an int32_t, so a plain negation inside the formatter would overflow.
TEST(FormatPrice, ExactDigitsAndRoundTrip) {
  EXPECT_EQ(vpcli::FormatPrice(10120, 2), "101.20");
  EXPECT_EQ(vpcli::FormatPrice(-5, 2), "-0.05");
  EXPECT_EQ(vpcli::FormatPrice(700, 2), "7.00");
  EXPECT_EQ(vpcli::FormatPrice(0, 3), "0.000");
  EXPECT_EQ(vpcli::FormatPrice(5, 0), "5");
  EXPECT_EQ(vpcli::FormatPrice(INT32_MIN, 0), "-2147483648");
  EXPECT_EQ(vpcli::FormatPrice(INT32_MIN, 9), "-2.147483648");
  EXPECT_EQ(vpcli::FormatPrice(INT32_MAX, 4), "214748.3647");

  // A fixed seed makes a failure repeat on the next run.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
  for (int i = 0; i < 20000; ++i) {
    // The first two rounds force the two ends of the range, which random draws would hardly ever
    // hit.
    const std::int32_t v = i < 2 ? (i == 0 ? INT32_MIN : INT32_MAX) : any(rng);
    // Cycles through 0 to 9 digits, so each digit count is tried with 2000 values.
    const int digits = i % 10;
    const std::string text = vpcli::FormatPrice(v, digits);
    const vpcli::PriceParse back = vpcli::ParsePrice(text, digits);
    ASSERT_EQ(back.status, PriceStatus::ok) << text;
    ASSERT_EQ(back.value, v) << text;
  }
}

// The status separates text that is no number at all from text that names a number no finite
// double can hold: "1.5x" is not_number, "nan" and "1e999" are not_finite. Underflow is no error;
// "1e-400" reads as zero.
TEST(ParseNumber, Table) {
  using vpcli::NumberStatus;
  // More zeros than a double's decimal exponent can span, about 308 up and 324 down. Placed around
  // a digit they separate length from magnitude: with zeros on both sides of the 1 the number is
  // 1e400 and overflows, while leading zeros before "1e-400" leave it an underflow.
  const std::string zeros400(400, '0');
  const struct {
    std::string text;
    NumberStatus status;
    double value;
  } cases[] = {
      {"1.5", NumberStatus::ok, 1.5},
      {"+2", NumberStatus::ok, 2.0},
      {"-3e2", NumberStatus::ok, -300.0},
      {"1e-400", NumberStatus::ok, 0.0},
      {"5e-324", NumberStatus::ok, 5e-324},
      {"+-2", NumberStatus::not_number, 0},
      {"1.5x", NumberStatus::not_number, 0},
      {"", NumberStatus::not_number, 0},
      {"+", NumberStatus::not_number, 0},
      {"0x1p3", NumberStatus::not_number, 0},
      {" 1", NumberStatus::not_number, 0},
      {"nan", NumberStatus::not_finite, 0},
      {"-inf", NumberStatus::not_finite, 0},
      {"infinity", NumberStatus::not_finite, 0},
      {"1e999", NumberStatus::not_finite, 0},
      // Beyond the double range, overflow and underflow go by the magnitude,
      // however the number is spelt.
      {"1" + std::string(500, '0'), NumberStatus::not_finite, 0},
      {"1" + std::string(500, '0') + "e-1", NumberStatus::not_finite, 0},
      {"0.00001e314", NumberStatus::not_finite, 0},
      {"1.7976931348623158080e308", NumberStatus::not_finite, 0},
      {"1e99999999999999999999999", NumberStatus::not_finite, 0},
      {"-" + zeros400 + "1" + zeros400, NumberStatus::not_finite, 0},
      {"0." + zeros400 + "1", NumberStatus::ok, 0.0},
      {"1e-99999999999999999999999", NumberStatus::ok, 0.0},
      {zeros400 + "1e-400", NumberStatus::ok, 0.0},
      {"100000e-330", NumberStatus::ok, 0.0},
      {"2.4703282292062327e-324", NumberStatus::ok, 0.0},
      {"2.4703282292062328e-324", NumberStatus::ok, 5e-324},
      {"0." + std::string(320, '0') + "1", NumberStatus::ok, 1e-321},
      {"1.7976931348623158079e308", NumberStatus::ok, 1.7976931348623157e308},
      {"0e99999", NumberStatus::ok, 0.0},
  };
  // The two rows at 2.47e-324 straddle half of the smallest subnormal: the one ending in 327
  // rounds to zero, the one ending in 328 rounds up to 5e-324. The rows at 1.797e308 do the same
  // at the top, where ending in 079 still rounds down to the largest double and 080 overflows.
  for (const auto& c : cases) {
    const vpcli::NumberParse p = vpcli::ParseNumber(c.text);
    EXPECT_EQ(p.status, c.status) << '"' << c.text << '"';
    if (c.status == NumberStatus::ok) {
      // Exact equality is meant, since a correctly rounded result has a single right value. It
      // treats -0.0 and 0.0 as equal, which is why the sign of zero is checked on its own after
      // the loop.
      EXPECT_EQ(p.value, c.value) << c.text;
    }
  }
  // An underflow keeps the sign of its text.
  EXPECT_TRUE(std::signbit(vpcli::ParseNumber("-1e-400").value));
  EXPECT_TRUE(std::signbit(vpcli::ParseNumber("-0." + zeros400 + "1").value));
  EXPECT_FALSE(std::signbit(vpcli::ParseNumber("+1e-400").value));
}

// Short decimals take a fast path of their own; it must give exactly what
// std::from_chars gives, sign of zero included.
TEST(ParseNumber, ShortDecimalsMatchFromChars) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200000; ++i) {
    std::string text = rng() % 4 == 0 ? "-" : "";
    // Up to 11 digits before the dot and 24 after give texts of up to 35 digits, well beyond the
    // 17 significant digits that identify a double, so short exact cases and ones that need
    // careful rounding both occur.
    const int int_digits = static_cast<int>(rng() % 12);
    const int frac_digits = static_cast<int>(rng() % 25);
    for (int d = 0; d < int_digits; ++d) text += static_cast<char>('0' + rng() % 10);
    // A text with no integer digits gets a dot and at least one decimal even when frac_digits is
    // 0, because "", "-" or "." would not be a number. With integer digits and no decimals the dot
    // is left out, so plain integers are covered too.
    if (frac_digits > 0 || int_digits == 0) {
      text += '.';
      for (int d = 0; d < std::max(frac_digits, 1); ++d)
        text += static_cast<char>('0' + (rng() % 3 == 0 ? 0 : rng() % 10));
    }
    double expected = 0.0;
    // std::from_chars is the reference. It does not accept a leading plus, so the generated texts
    // carry only an optional minus; the two checks that follow make sure it read the whole text
    // before its value is relied on.
    const auto r = std::from_chars(text.data(), text.data() + text.size(), expected);
    ASSERT_EQ(r.ec, std::errc()) << text;
    ASSERT_EQ(r.ptr, text.data() + text.size()) << text;
    const vpcli::NumberParse p = vpcli::ParseNumber(text);
    ASSERT_EQ(p.status, vpcli::NumberStatus::ok) << text;
    // Comparing the formatted texts instead of the doubles makes a wrong sign of zero show, as
    // "-0" and "0" differ while the values compare equal.
    ASSERT_EQ(vpcli::FormatDouble(p.value), vpcli::FormatDouble(expected)) << text;
  }
  // These zeros are written as zeros and are not the result of an underflow; the minus must
  // survive all the same.
  EXPECT_TRUE(std::signbit(vpcli::ParseNumber("-0").value));
  EXPECT_TRUE(std::signbit(vpcli::ParseNumber("-0.000").value));
  EXPECT_FALSE(std::signbit(vpcli::ParseNumber("+0").value));
}

// The text is the shortest one that reads back to the same double: 0.1 stays "0.1", while 0.1 +
// 0.2 is a different double from 0.3 and needs 17 digits to say so.
TEST(FormatDouble, ShortestRoundTrip) {
  EXPECT_EQ(vpcli::FormatDouble(0.1), "0.1");
  EXPECT_EQ(vpcli::FormatDouble(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(vpcli::FormatDouble(1e21), "1e+21");
  EXPECT_EQ(vpcli::FormatDouble(-0.0), "-0");
  EXPECT_EQ(vpcli::FormatDouble(12345), "12345");
  std::mt19937_64 rng(99);
  for (int i = 0; i < 20000; ++i) {
    // The shift leaves 53 random bits, just what a double's significand holds, so the cast is
    // exact. ldexp then scales by 2 to the power -100 up to 99, which also brings out texts with
    // exponents of both signs for ParseNumber to read back.
    const double d =
        std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 200) - 100);
    const vpcli::NumberParse back = vpcli::ParseNumber(vpcli::FormatDouble(d));
    ASSERT_EQ(back.status, vpcli::NumberStatus::ok);
    ASSERT_EQ(back.value, d);
  }
}

// A control byte, a high byte, the quote and the backslash each become \xNN. Escaping the last two
// keeps the closing quote and the escapes themselves unambiguous. Of 50 characters the first 40
// are kept, followed by "..." inside the quotes.
TEST(QuoteValue, EscapesAndShortens) {
  EXPECT_EQ(vpcli::QuoteValue("1.5x"), "'1.5x'");
  EXPECT_EQ(vpcli::QuoteValue(std::string("a\x01'\\\xff", 5)), "'a\\x01\\x27\\x5c\\xff'");
  EXPECT_EQ(vpcli::QuoteValue(std::string(50, '9')), "'" + std::string(40, '9') + "...'");
}

// The price 101.25 is split inside its digits over two Feed calls, so the reader has to keep the
// unfinished line between calls.
TEST(TickReader, LineCutAcrossChunks) {
  vpcli::ReaderConfig config;
  config.price_digits = 2;
  vpcli::TickReader reader(config, "f");
  std::vector<vpcli::Tick> ticks;
  reader.Feed("price,volume\n101.", ticks);
  reader.Feed("25,3", ticks);
  // Without its newline, "101.25,3" may still grow, for example into a volume of 30, so no tick
  // may come out yet.
  EXPECT_TRUE(ticks.empty());
  reader.Feed("\n-0.05,", ticks);
  ASSERT_EQ(ticks.size(), 1u);
  reader.Feed("4", ticks);
  // The last line has no newline, so only Finish can tell that it is complete and turn it into a
  // tick. Leaving out this call would lose the tick.
  reader.Finish(ticks);
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(ticks[0].price, 10125);
  EXPECT_EQ(ticks[0].volume, 3.0);
  EXPECT_EQ(ticks[0].line, 2u);
  EXPECT_EQ(ticks[1].price, -5);
  EXPECT_EQ(ticks[1].volume, 4.0);
  EXPECT_EQ(ticks[1].line, 3u);
}

// Counts the decimals a price really needs, leaving out trailing zeros: "101.250" needs 2 and
// "0.000" none. Text that is not a plain decimal gives -1. The count is not capped at the 9 digits
// a scale can have, as the row with 13 shows.
TEST(PriceDecimals, Table) {
  const std::pair<const char*, int> cases[] = {
      {"7", 0},           {"-7.", 0},
      {"+.5", 1},         {"101.250", 2},
      {"101.2501", 4},    {"0.000", 0},
      {"1.000000001", 9}, {"1e3", -1},
      {"", -1},           {".", -1},
      {"1.2.3", -1},      {"12a", -1},
      {"-", -1},          {"0.0000000000012", 13},
  };
  for (const auto& [text, decimals] : cases)
    EXPECT_EQ(vpcli::PriceDecimals(text), decimals) << text;
}

// --price-scale auto: the decimals found from the start of an input, by the
// reader's own reading of its lines.
TEST(ScanPriceDigits, FromTheLinesThatMakeTicks) {
  // min_digits is a floor for the result, so "7,1" with a floor of 3 gives 3; the ceiling is 9,
  // which is what a price with 12 decimals gets. seen tells whether a line made a tick at all,
  // which a result of 0 alone cannot say.
  struct Case {
    const char* text;
    bool complete;
    int min_digits;
    int digits;
    bool seen;
  };
  // In the row headed "volume,price" the columns are swapped, so the price is 7 and the result 0;
  // the four decimals of 1.2345 belong to the volume and must not count.
  const Case cases[] = {
      {"price,volume\n1.5,1\n1.25,2\n", true, 0, 2, true},
      // The last line counts only in a whole input: it may be cut short.
      {"price,volume\n1.5,1\n1.25,2", false, 0, 1, true},
      {"price,volume\n1.5,1\n1.25,2", true, 0, 2, true},
      // A header, comments and lines that make no tick say nothing.
      {"# 1.2345\nprice,volume\n", true, 0, 0, false},
      {"price,volume\n1.2345,x\n7.5,1\n", true, 0, 1, true},
      {"volume,price\n1.2345,7\n", true, 0, 0, true},
      {"7,1\n", true, 3, 3, true},
      {"1.000000000001,1\n", true, 0, 9, true},
  };
  for (const Case& c : cases) {
    vpcli::ReaderConfig config;
    config.price_digits = vpcli::kAutoPriceDigits;
    config.min_price_digits = c.min_digits;
    bool seen = false;
    EXPECT_EQ(vpcli::ScanPriceDigits(config, c.text, "f", c.complete, &seen), c.digits) << c.text;
    EXPECT_EQ(seen, c.seen) << c.text;
  }
  // --columns and the header rules apply as in reading.
  vpcli::ReaderConfig named;
  // With the columns named, the input needs no header: the second field, 7.25, is the price and
  // gives 2 digits, not the 1 that the first field would give.
  named.column_names = {"id", "price", "qty"};
  EXPECT_EQ(vpcli::ScanPriceDigits(named, "1.5,7.25,1\n", "f", true), 2);
  // Without --columns, this header must end in an InputError instead of a guess at which field is
  // the price.
  vpcli::ReaderConfig unnamed;
  EXPECT_THROW(vpcli::ScanPriceDigits(unnamed, "id,last,vol\n1,7.25,1\n", "f", true),
               vpcli::InputError);
}

// The reader holds the start of an input until it knows the scale, so ticks
// and messages do not depend on how the text is cut into chunks.
TEST(TickReader, AutoScaleInAnyChunks) {
  // Four lines in five have two decimals and the rest have none, so the scale found is 2 digits.
  // Line i = 1 reads "101.25,1", which is the 10125 expected of ticks[1].
  std::string text = "price,volume\n";
  for (int i = 0; i < 150000; ++i)
    text += std::to_string(100 + i % 9) + (i % 5 ? ".25,1\n" : ",2\n");
  text += "1.5,1\n";  // past the first MiB
  // Guards the premise of the test: were the text to fit in the scanned start, the last line would
  // no longer be read after the scale was settled.
  ASSERT_GT(text.size(), vpcli::TickReader::kScaleScanBytes);
  // A 7-byte chunk can be shorter than a line, so lines are cut at changing places; the last size
  // feeds everything in one call.
  for (const std::size_t chunk : {std::size_t{7}, std::size_t{4096}, text.size()}) {
    vpcli::ReaderConfig config;
    config.price_digits = vpcli::kAutoPriceDigits;
    vpcli::TickReader reader(config, "f");
    std::vector<vpcli::Tick> ticks;
    for (std::size_t at = 0; at < text.size(); at += chunk)
      reader.Feed(std::string_view(text).substr(at, chunk), ticks);
    reader.Finish(ticks);
    EXPECT_EQ(reader.price_digits(), 2) << chunk;
    ASSERT_EQ(ticks.size(), 150001u);
    EXPECT_EQ(ticks[1].price, 10125);
    // 1.5 comes after the scanned part but is still stored at the scale found there, as 150.
    EXPECT_EQ(ticks.back().price, 150);
  }
  // A price past the first MiB with more decimals than those found.
  std::string wide = "price,volume\n";
  while (wide.size() <= vpcli::TickReader::kScaleScanBytes) wide += "100.5,1\n";
  // The scan sees only "100.5" and settles on one decimal, a scale of 10; this price needs two.
  wide += "100.25,1\n";
  vpcli::ReaderConfig config;
  config.price_digits = vpcli::kAutoPriceDigits;
  vpcli::TickReader reader(config, "f");
  std::vector<vpcli::Tick> ticks;
  // Both calls are inside the try, as either may be the one that refuses the price. Reaching
  // ADD_FAILURE means that neither did.
  try {
    reader.Feed(wide, ticks);
    reader.Finish(ticks);
    ADD_FAILURE() << "a price with more decimals than those found was read";
  } catch (const vpcli::InputError& e) {
    // The message has to name both the scale in use, 10, and the one that would fit the price,
    // 100. Only this part is searched for, so the text around it may change.
    EXPECT_NE(
        std::string(e.what()).find("has more decimals than --price-scale 10 allows (the scale "
                                   "found from the start of f); give --price-scale 100"),
        std::string::npos)
        << e.what();
  }
}

// Reads the text in chunks of the given size; returns the InputError message// Reads the text in
// chunks of the given size; returns the InputError message (empty when none) and the ticks read.
std::string ReadInChunks(const std::string& text, std::size_t chunk,
                         std::vector<vpcli::Tick>& ticks) {
  vpcli::ReaderConfig config;
  vpcli::TickReader reader(config, "f");
  // The ticks are cleared first, so they hold this run's only. After an error they keep whatever
  // was read before the refused line was reported.
  ticks.clear();
  try {
    for (std::size_t at = 0; at < text.size(); at += chunk)
      reader.Feed(std::string_view(text).substr(at, chunk), ticks);
    // Finish belongs inside the try: a last line without a newline may be refused only here.
    reader.Finish(ticks);
  } catch (const vpcli::InputError& e) {
    return e.what();
  }
  return {};
}

// The limit on a line and the refusal of NUL bytes give the same answer
// however the text is cut into chunks, a line of exactly the limit included.
TEST(TickReader, LongLinesAndNulBytes) {
  constexpr std::size_t kMax = vpcli::TickReader::kMaxLine;
  const std::string limit = "f:2: line longer than " + std::to_string(kMax) + " bytes";
  // Exactly kMax bytes long: 3 of data and the rest spaces, which the reader accepts after the
  // volume, so the line still makes a tick.
  std::string at_limit = "1,2" + std::string(kMax - 3, ' ');
  // When a line is both too long and has a NUL, whichever comes first in it decides: a NUL as byte
  // kMax is reported as a NUL although more bytes follow, while one just after kMax bytes is
  // reported as a long line. The NULs are built with std::string(1, '\0') because a literal would
  // end at them.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"1,1\n" + at_limit + "\n3,3\n", ""},
      {"1,1\n" + at_limit, ""},
      {"1,1\n" + at_limit + " \n3,3\n", limit},
      {"1,1\n" + std::string(3 * kMax, 'x'), limit},
      {"1,1\n1," + std::string(1, '\0') + "\n",
       "f:2: NUL byte at byte 3 of the line; is this a text file?"},
      {"1,1\n" + at_limit + std::string(1, '\0') + "\n", limit},
      {"1,1\n" + std::string(kMax - 1, ' ') + std::string(1, '\0') + "xx\n",
       "f:2: NUL byte at byte " + std::to_string(kMax) + " of the line; is this a text file?"},
      {"1,1\n# a comment" + std::string(1, '\0') + "\n",
       "f:2: NUL byte at byte 12 of the line; is this a text file?"},
  };
  for (const auto& c : cases) {
    // The long line starts at byte 4, so a chunk of kMax ends 4 bytes before the line reaches the
    // limit and kMax - 1 ends 5 before it. The small sizes spread the line over many calls, and
    // the first gives the whole text at once.
    for (const std::size_t chunk :
         {c.text.size(), kMax, kMax - 1, std::size_t{4093}, std::size_t{3}}) {
      std::vector<vpcli::Tick> ticks;
      EXPECT_EQ(ReadInChunks(c.text, chunk, ticks), c.error)
          << "chunks of " << chunk << ", text of " << c.text.size();
      if (c.error.empty()) {
        // The accepted texts hold "1,1" and the line at the limit, which makes 2 ticks, or 3 when
        // "3,3" follows.
        EXPECT_EQ(ticks.size(), c.text.find("3,3") == std::string::npos ? 2u : 3u);
      }
    }
  }
}

// Compressed forms of a text, made here with the libraries themselves.
std::string Gzip(const std::string& text) {
  z_stream z{};
  // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer in place of its
  // own.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The bound depends on the settings, so it is asked for after deflateInit2. With that much room,
  // one deflate call with Z_FINISH can end the stream, as the check for Z_STREAM_END expects.
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  // next_in may be a pointer to non-const, hence the cast; deflate only reads from it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// With the checksum the zstd command writes by default, so that a changed
// byte anywhere is found.
std::string Zstd(const std::string& text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  ZSTD_CCtx* c = ZSTD_createCCtx();
  // The library leaves the checksum off unless asked. Without it, a changed byte could decode into
  // different text with no error.
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  const std::size_t n = ZSTD_compress2(c, out.data(), out.size(), text.data(), text.size());
  ZSTD_freeCCtx(c);
  // The return value is either a size or an error code, and ZSTD_isError tells them apart.
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

// Reads bytes through an InputStream over a temporary file, `step` bytes
// at a time; the InputError message, if any, goes to `error`.
std::string ReadStream(const std::string& bytes, std::size_t step, vpcli::InputFormat& format,
                       std::string& error) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  // The stream is read through the file descriptor, which does not see bytes still in the stdio
  // buffer. The rewind is needed too, as the descriptor would otherwise stand at the end of the
  // file and read as empty.
  std::fflush(f);
  std::rewind(f);
  std::string text;
  error.clear();
  try {
    vpcli::InputStream in(fileno(f), "f");
    // Taken before the first Read, so the caller learns the format even when a later read fails.
    format = in.format();
    std::vector<char> buf(step);
    // Read may return fewer bytes than asked for, so only n are appended; 0 ends the loop.
    for (std::size_t n; (n = in.Read(buf.data(), step)) > 0;) text.append(buf.data(), n);
  } catch (const vpcli::InputError& e) {
    error = e.what();
  }
  // By now the InputStream has left its scope, on both the normal and the error path, so nothing
  // reads from the descriptor as it closes.
  std::fclose(f);
  return text;
}

// Text of a few MiB that compresses well, so that one compressed chunk
// decodes into far more than one read's worth of text.
std::string SomeText() {
  std::string text;
  std::mt19937 rng(3);
  for (int i = 0; i < 120000; ++i)
    text += std::to_string(10000 + rng() % 50) + "," + std::to_string(rng() % 9) + "\n";
  return text;
}

TEST(InputStream, FormatsByMagicBytesAndReadsInAnyStep) {
  const std::string text = SomeText();
  const std::string gz = Gzip(text);
  const std::string zst = Zstd(text);
  // The frames written as literals give their length, 11 and 8, because they contain NUL bytes
  // that would otherwise end the string. The last two rows are one byte short of the gzip and zstd
  // magic numbers, so they must come back unchanged as text.
  const struct {
    std::string bytes;
    vpcli::InputFormat format;
    std::string text;
  } cases[] = {
      {text, vpcli::InputFormat::text, text},
      {gz, vpcli::InputFormat::gzip, text},
      {zst, vpcli::InputFormat::zstd, text},
      // Members and frames one after the other read as one text.
      {gz + Gzip("1,2\n"), vpcli::InputFormat::gzip, text + "1,2\n"},
      {zst + Zstd("1,2\n"), vpcli::InputFormat::zstd, text + "1,2\n"},
      // A skippable frame first (pzstd writes one), and one between frames.
      {std::string("\x52\x2a\x4d\x18\x03\0\0\0abc", 11) + zst, vpcli::InputFormat::zstd, text},
      {zst + std::string("\x5f\x2a\x4d\x18\0\0\0\0", 8) + Zstd("1,2\n"), vpcli::InputFormat::zstd,
       text + "1,2\n"},
      {"", vpcli::InputFormat::text, ""},
      {"\x1f", vpcli::InputFormat::text, "\x1f"},
      {"\x28\xb5\x2f", vpcli::InputFormat::text, "\x28\xb5\x2f"},
  };
  for (const auto& c : cases) {
    for (const std::size_t step : {std::size_t{1} << 20, std::size_t{4093}, std::size_t{7}}) {
      // Large plain text is left out at 7 bytes a step; short texts and the compressed streams
      // still run at that size.
      if (step == 7 && c.bytes.size() > 100000 && c.format == vpcli::InputFormat::text) continue;
      vpcli::InputFormat format{};
      std::string error;
      const std::string got = ReadStream(c.bytes, step, format, error);
      EXPECT_EQ(error, "") << vpcli::FormatName(c.format) << " step " << step;
      EXPECT_EQ(format, c.format);
      // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not the whole
      // texts.
      EXPECT_TRUE(got == c.text) << vpcli::FormatName(c.format) << " step " << step << ": "
                                 << got.size() << " of " << c.text.size() << " bytes";
    }
  }
}

// A cut-off stream never passes for a shorter text: every proper prefix of a
// compressed stream is refused, and so is a flipped byte in the data.
TEST(InputStream, EveryPrefixOfACompressedStreamIsRefused) {
  const std::string text = "price,volume\n1,2\n3,4\n" + std::string(300, '#') + "\n";
  for (const std::string& stream : {Gzip(text), Zstd(text)}) {
    // The first byte is enough to tell the two streams apart, as gzip starts with 0x1f and zstd
    // with 0x28.
    const bool gzip = stream[0] == '\x1f';
    const std::string truncated = std::string("f: truncated ") + (gzip ? "gzip" : "zstd") +
                                  " stream (the input ends inside it)";
    // Shorter than its magic bytes, a prefix is text.
    for (std::size_t n = gzip ? 2 : 4; n < stream.size(); ++n) {
      vpcli::InputFormat format{};
      std::string error;
      ReadStream(stream.substr(0, n), 4096, format, error);
      // A cut may be noticed either as a missing end or as damaged data, so both messages count as
      // a refusal. An empty error, meaning the prefix was read as a whole text, fails. rfind with
      // position 0 tests how the message starts.
      const bool refused =
          error == truncated ||
          error.rfind(std::string("f: corrupt ") + (gzip ? "gzip" : "zstd"), 0) == 0;
      EXPECT_TRUE(refused) << (gzip ? "gzip" : "zstd") << " cut at " << n << " of " << stream.size()
                           << ": " << error;
    }
    std::string flipped = stream;
    // XOR with a nonzero value changes the byte whatever it was. The length is untouched, so this
    // time only a "corrupt" message will do.
    flipped[stream.size() / 2] = static_cast<char>(flipped[stream.size() / 2] ^ 0x5a);
    vpcli::InputFormat format{};
    std::string error;
    ReadStream(flipped, 4096, format, error);
    EXPECT_EQ(error.rfind(std::string("f: corrupt ") + (gzip ? "gzip" : "zstd") + " stream (", 0),
              0u)
        << error;
  }
}

// Lets the tests pass a std::string to the fuzz body; an empty result means that all its checks
// held.
std::string FuzzBytes(const std::string& bytes) {
  return vptest::FuzzTradesFile(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(ParserFuzz, ReplaysCorpus) {
  // The macro has to come from the build and expand to the path of the corpus directory.
  const std::filesystem::path dir = VOLPROFILE_FUZZ_CORPUS;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes(static_cast<std::size_t>(std::filesystem::file_size(entry.path())), '\0');
    // A read that comes up short sets the stream's fail bit, which the next assertion catches, so
    // a partly read file is never replayed.
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(in) << entry.path();
    EXPECT_EQ(FuzzBytes(bytes), "") << entry.path();
    ++files;
  }
  // An empty directory would otherwise pass without a single check.
  EXPECT_GT(files, 0);
}

// Random files built from the pieces trades files are made of, and from the
// bytes that break parsers: signs, dots, exponents, huge digit runs, NaN and
// infinity, quotes, CR, BOM, NUL and high bytes.
TEST(ParserFuzz, RandomMalformedLines) {
  // The comma and the newline are listed twice, which doubles their share and gives more inputs
  // with several fields and lines.
  const std::string pieces[] = {"0",
                                "7",
                                "101.25",
                                "-0.05",
                                ".",
                                "-",
                                "+",
                                "e",
                                "E-5",
                                "nan",
                                "inf",
                                "buy",
                                "SELL",
                                "s",
                                "x",
                                ",",
                                ",",
                                " ",
                                "\t",
                                "\n",
                                "\n",
                                "\r\n",
                                "#",
                                "\"",
                                "price",
                                "1.5x",
                                "99999999999999999999",
                                "\xef\xbb\xbf",
                                std::string("\0", 1),
                                "\xff",
                                "0.000000001",
                                "2147483648",
                                "1e400",
                                "1e308",
                                "-1e308",
                                ";",
                                "|",
                                "\"\"",
                                "qty",
                                "px",
                                "is_buyer_maker",
                                "true",
                                "A",
                                "1e-400",
                                "0.0000000000000000000000000000001e-300"};
  // Unlike the other tests, this one draws new inputs on each run, so the seed is part of the
  // failure message. To repeat a failure, put that seed here and run from iteration 0, as the
  // generator's state carries over from one iteration to the next.
  const std::uint32_t seed = std::random_device{}();
  std::mt19937 rng(seed);
  for (int iter = 0; iter < 20000; ++iter) {
    std::string bytes;
    // These two bytes choose the reader's options and the chunk size, so they are drawn at random
    // and not from the pieces. When n is 0 they stand alone and the trades file itself is empty.
    bytes += static_cast<char>(rng());
    bytes += static_cast<char>(rng());
    const int n = static_cast<int>(rng() % 60);
    for (int k = 0; k < n; ++k) {
      // About one step in sixteen adds a raw byte, which reaches values that no piece contains.
      if (rng() % 16 == 0) {
        bytes += static_cast<char>(rng());
      } else {
        bytes += pieces[rng() % std::size(pieces)];
      }
    }
    const std::string problem = FuzzBytes(bytes);
    ASSERT_EQ(problem, "") << "seed " << seed << " iteration " << iter;
  }
}

}  // namespace

TEST(ServeAddress, HostAndPortForms) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"8080", true, "127.0.0.1", 8080},
      {"0", true, "127.0.0.1", 0},
      {"0.0.0.0:80", true, "0.0.0.0", 80},
      {"[::1]:8080", true, "::1", 8080},
      {"localhost:65535", true, "localhost", 65535},
      {"65536", false, "", 0},
      {"-1", false, "", 0},
      {"::1:80", false, "", 0},
      {":80", false, "", 0},
      {"[]:80", false, "", 0},
      {"host:", false, "", 0},
      {"", false, "", 0},
      {"80x", false, "", 0},
  };
  for (const Case& c : cases) {
    const std::optional<vpcli::ServeAddress> a = vpcli::ParseServeAddress(c.text);
    ASSERT_EQ(a.has_value(), c.ok) << c.text;
    // A refused address has no host or port to compare, and reading them from an empty optional
    // would be undefined.
    if (!a) continue;
    EXPECT_EQ(a->host, c.host) << c.text;
    EXPECT_EQ(a->port, c.port) << c.text;
  }
}
