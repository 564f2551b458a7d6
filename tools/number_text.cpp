#include "number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

namespace vpcli {

PriceParse ParsePrice(std::string_view text, int digits) noexcept {
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  // |value| fits in 2^31 for a valid price; anything past this bound is
  // out of range, so the accumulator never overflows.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 31;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  int int_digits = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i, ++int_digits) {
    if (!overflow) {
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[i] - '0');
      if (magnitude > kLimit) overflow = true;
    }
  }
  int frac_digits = 0;
  bool excess = false;  // a nonzero digit beyond the scale
  std::uint64_t fraction = 0;
  if (i < n && text[i] == '.') {
    ++i;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i, ++frac_digits) {
      if (frac_digits < digits) {
        fraction = fraction * 10 + static_cast<std::uint64_t>(text[i] - '0');
      } else if (text[i] != '0') {
        excess = true;
      }
    }
  }
  if (i != n || int_digits + frac_digits == 0) return {PriceStatus::not_decimal, 0};
  if (excess) return {PriceStatus::too_many_decimals, 0};
  if (overflow) return {PriceStatus::out_of_range, 0};
  for (int d = frac_digits; d < digits; ++d) fraction *= 10;
  std::uint64_t scale = 1;
  for (int d = 0; d < digits; ++d) scale *= 10;
  // magnitude <= 2^31 and scale <= 10^9: the product stays below 2^62.
  const std::uint64_t units = magnitude * scale + fraction;
  if (negative ? units > kLimit : units >= kLimit) return {PriceStatus::out_of_range, 0};
  const auto signed_units = static_cast<std::int64_t>(units);
  return {PriceStatus::ok, static_cast<std::int32_t>(negative ? -signed_units : signed_units)};
}

int PriceDecimals(std::string_view text) noexcept {
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
  std::size_t digits = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) ++digits;
  int needed = 0;
  if (i < n && text[i] == '.') {
    int place = 0;
    for (++i; i < n && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
      ++place;
      if (text[i] != '0') needed = place;
    }
  }
  return i == n && digits > 0 ? needed : -1;
}

void AppendPrice(std::string& out, std::int32_t value, int digits) {
  std::int64_t v = value;
  if (v < 0) {
    out += '-';
    v = -v;
  }
  std::int64_t scale = 1;
  for (int d = 0; d < digits; ++d) scale *= 10;
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, v / scale);
  out.append(buf, r.ptr);
  if (digits > 0) {
    out += '.';
    std::int64_t frac = v % scale;
    char fbuf[16];
    for (int d = digits - 1; d >= 0; --d) {
      fbuf[d] = static_cast<char>('0' + frac % 10);
      frac /= 10;
    }
    out.append(fbuf, static_cast<std::size_t>(digits));
  }
}

std::string FormatPrice(std::int32_t value, int digits) {
  std::string s;
  AppendPrice(s, value, digits);
  return s;
}

namespace {

// Decimals of at most 15 significant digits and at most 22 fraction digits:
// the digits as an integer and 10^k are then both exact doubles, and one
// IEEE division rounds m / 10^k correctly, which is what from_chars returns.
bool FastDecimal(std::string_view text, double& value) noexcept {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::uint64_t m = 0;
  int digits = 0;
  int frac = 0;
  bool any = false;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    any = true;
    m = m * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (m != 0 && ++digits > 15) return false;
  }
  if (i < n && text[i] == '.') {
    for (++i; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
      any = true;
      m = m * 10 + static_cast<std::uint64_t>(text[i] - '0');
      if ((m != 0 && ++digits > 15) || ++frac > 22) return false;
    }
  }
  if (i != n || !any) return false;
  const double v = static_cast<double>(m) / kPow10[frac];
  value = negative ? -v : v;
  return true;
}

// For a decimal the from_chars grammar accepted (digits, an optional point
// and fraction, an optional exponent; no sign), the exponent E with
// 10^(E-1) <= |value| < 10^E, saturated far beyond the double range; 0 for a
// value without a nonzero digit.
long long DecimalExponent(const char* p, const char* last) noexcept {
  constexpr long long kFar = 1LL << 40;
  if (p != last && *p == '-') ++p;
  long long position = 0;  // digits before the point, counted from the first nonzero one
  bool seen = false;       // a nonzero digit has been seen
  long long leading = 0;   // zeros after the point before the first nonzero digit
  for (; p != last && *p >= '0' && *p <= '9'; ++p) {
    seen = seen || *p != '0';
    if (seen && position < kFar) ++position;
  }
  if (p != last && *p == '.') {
    for (++p; p != last && *p >= '0' && *p <= '9'; ++p) {
      if (!seen && *p == '0' && leading < kFar) ++leading;
      seen = seen || *p != '0';
    }
  }
  if (!seen) return 0;
  long long exponent = 0;
  if (p != last && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (p != last && (*p == '-' || *p == '+')) negative = *p++ == '-';
    for (; p != last && *p >= '0' && *p <= '9'; ++p) {
      if (exponent < kFar) exponent = exponent * 10 + (*p - '0');
    }
    if (negative) exponent = -exponent;
  }
  return (position > 0 ? position : -leading) + exponent;
}

}  // namespace

NumberParse ParseNumber(std::string_view text) noexcept {
  if (double fast = 0.0; FastDecimal(text, fast)) return {NumberStatus::ok, fast};
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') {
    ++first;
    // "+-1" must not slip through as -1.
    if (first != last && *first == '-') return {NumberStatus::not_number, 0.0};
  }
  double value = 0.0;
  auto r = std::from_chars(first, last, value, std::chars_format::general);
  if (first == last || r.ptr != last) return {NumberStatus::not_number, 0.0};
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports a value that rounds to infinity and one that rounds
    // to zero alike (it returns subnormals as they are). The magnitude tells
    // them apart, whatever the spelling: "1" and 500 zeros, or 10^500 written
    // as "1000e497", overflow; "0.", 400 zeros and "1", or "1e-400",
    // underflow and read as zero of the text's sign.
    if (DecimalExponent(first, last) > 0) return {NumberStatus::not_finite, 0.0};
    return {NumberStatus::ok, *first == '-' ? -0.0 : 0.0};
  }
  if (r.ec != std::errc()) return {NumberStatus::not_number, 0.0};
  if (!std::isfinite(value)) return {NumberStatus::not_finite, 0.0};
  return {NumberStatus::ok, value};
}

void AppendDouble(std::string& out, double value) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

std::string FormatDouble(double value) {
  std::string s;
  AppendDouble(s, value);
  return s;
}

bool LooksNumeric(std::string_view text) noexcept {
  if (ParsePrice(text, 0).status != PriceStatus::not_decimal) return true;
  return ParseNumber(text).status != NumberStatus::not_number;
}

std::string Counted(unsigned long long n, std::string_view noun) {
  std::string out = std::to_string(n) + " ";
  out += noun;
  if (n != 1) out += 's';
  return out;
}

std::string QuoteValue(std::string_view text) {
  constexpr std::size_t kMax = 40;
  std::string out = "'";
  std::size_t shown = 0;
  for (char c : text) {
    if (shown == kMax) {
      out += "...";
      break;
    }
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f && c != '\\' && c != '\'') {
      out += c;
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned>(u));
      out += esc;
    }
    ++shown;
  }
  out += '\'';
  return out;
}

}  // namespace vpcli
