// The chart's and the table's number and text helpers, by tables: short
// forms of axis ticks, rounding, the traded VWAP's exact sums, and the XML
// escape that turns any bytes into well-formed text.
#include "render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

TEST(RenderText, ScaledTextShortForms) {
  struct Case {
    long long n;
    int e;
    const char* text;
  };
  const Case cases[] = {
      {0, 5, "0"},      {999, 0, "999"},   {10, 2, "1k"},       {350, 3, "350k"},
      {12, 5, "1.2M"},  {-12, 5, "-1.2M"}, {5, 9, "5G"},        {25, 11, "2.5T"},
      {1, 15, "1e15"},  {1, 308, "1e308"}, {25, -1, "2.5"},     {5, -2, "0.05"},
      {1, -3, "0.001"}, {1, -4, "1e-4"},   {2, -324, "2e-324"}, {15, -325, "1.5e-324"},
  };
  for (const Case& c : cases) EXPECT_EQ(vpcli::ScaledText(c.n, c.e), c.text) << c.n << "e" << c.e;
}

TEST(RenderText, ShortVolumeAndSignificantDigits) {
  EXPECT_EQ(vpcli::ShortVolume(1355868), "1.356M");
  EXPECT_EQ(vpcli::ShortVolume(-4718), "-4.718k");
  EXPECT_EQ(vpcli::ShortVolume(0.05), "0.05");
  EXPECT_EQ(vpcli::ShortVolume(20.676199999999998), "20.68");
  EXPECT_EQ(vpcli::ShortVolume(5e-324), "4.941e-324");
  EXPECT_EQ(vpcli::ShortVolume(1.7976931348623157e308), "1.798e308");
  EXPECT_EQ(vpcli::ShortVolume(0), "0");
  EXPECT_EQ(vpcli::FormatSignificant(20.676199999999998, 6), "20.6762");
  EXPECT_EQ(vpcli::FormatSignificant(20.676199999999998, 3), "20.7");
  EXPECT_EQ(vpcli::FormatSignificant(1234567891, 10), "1234567891");
}

TEST(RenderText, TradedVwapSumsWithoutLoss) {
  // In doubles 2^53 + 1 + 1 is 2^53, and the VWAP would read exactly 3.
  vpcli::TradedVwap exact;
  exact.Add(3, 9007199254740992.0);
  exact.Add(1, 1);
  exact.Add(1, 1);
  EXPECT_EQ(exact.Value(), 2.9999999999999996);
  // Fractional volumes leave the integer sums without losing what they held.
  vpcli::TradedVwap mixed;
  mixed.Add(-100, 3);
  mixed.Add(101, 0.5);
  mixed.Add(103, 1.5);
  EXPECT_DOUBLE_EQ(mixed.Value(), (-300 + 50.5 + 154.5) / 5.0);
  vpcli::TradedVwap zero;
  EXPECT_TRUE(std::isnan(zero.Value()));
  zero.Add(10, 2);
  zero.Add(20, -2);
  EXPECT_TRUE(std::isnan(zero.Value()));
}

TEST(RenderText, XmlEscapeGivesWellFormedText) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a&b<c>\"d'", "a&amp;b&lt;c&gt;&quot;d'"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"bad\xFFname", "bad" + r + "name"},
      {"\x80\xBF", r + r},      // continuation bytes without a lead
      {"\xC0\xAF", r},          // overlong '/'
      {"\xE0\x80\xAF", r},      // overlong, three bytes
      {"\xED\xA0\x80", r},      // a surrogate
      {"\xF4\x90\x80\x80", r},  // beyond U+10FFFF
      {"\xEF\xBF\xBE", r},      // U+FFFE, not allowed in XML
      {"\xE2\x82", r},          // cut off at the end
      {"\xE2\x82x", r + "x"},   // cut off by an ASCII byte
      {std::string("a\x01\x1F\tb\n", 6), "a" + r + r + "\tb" + r},
  };
  for (const Case& c : cases) EXPECT_EQ(vpcli::XmlEscape(c.in), c.out) << c.in;
}

}  // namespace
