/*
 * Turns volumes, prices and input text into the short strings and bar lengths that output shows,
 * and picks which bins a listing holds. Bins are addressed by their position in price order:
 * ListedPositions hands out such positions even for a listing ordered by volume, and BinAt, IsPoc
 * and InValueArea take them. Short labels are built from decimal digits: ShortVolume rounds to
 * four digits and passes them with an exponent to ScaledText, which places the point through
 * ShiftDigits. Nothing is kept between calls, and a view's profile pointer must be set before its
 * bins are read.
 */
#include "render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "number_text.h"

namespace vpcli {
namespace {

// The digits of value, shifted by `shift` decimal places: "12" by 2 is
// "1200", by -3 "0.012"; trailing zeros after the point are dropped.
std::string ShiftDigits(const std::string& digits, int shift) {
  // Returns before the zero stripping below, since the zeros of a whole number count.
  if (shift >= 0) return digits + std::string(static_cast<std::size_t>(shift), '0');
  // Digits left of the point: "12" by -3 gives -1, so one zero goes between "0." and "12".
  const int int_len = static_cast<int>(digits.size()) + shift;
  std::string out = int_len <= 0
                        ? "0." + std::string(static_cast<std::size_t>(-int_len), '0') + digits
                        : digits.substr(0, static_cast<std::size_t>(int_len)) + "." +
                              digits.substr(static_cast<std::size_t>(int_len));
  while (out.back() == '0') out.pop_back();
  // "1000" by -3 is "1.000", then "1." after the loop, and "1" here.
  if (out.back() == '.') out.pop_back();
  return out;
}

}  // namespace

const CSession& BinAt(const ProfileView& v, int price_pos) {
  return v.profile->fnGetSessionByPrice(price_pos);
}

bool IsPoc(const ProfileView& v, int pos) { return v.poc && *v.poc == pos; }

// Both ends of the value area are inclusive; without one, no position is inside.
bool InValueArea(const ProfileView& v, int pos) {
  return v.value_area && pos >= v.value_area->low && pos <= v.value_area->high;
}

double MaxPositiveVolume(const CSessionArray& p) {
  double m = 0.0;
  for (int i = 0; i < p.fnGetSize(); ++i) {
    const double v = p.fnGetSessionByPrice(i).m_dVolume;
    if (std::isfinite(v)) m = std::max(m, v);
  }
  return m;
}

double BarShare(double volume, double max_volume) {
  if (volume == std::numeric_limits<double>::infinity()) return 1.0;
  // The negated comparisons also catch NaN, and a zero maximum never becomes a divisor.
  if (!(max_volume > 0.0) || !(volume > 0.0)) return 0.0;
  return std::min(1.0, volume / max_volume);
}

std::string FractionText(double f) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g%%", 100.0 * f);
  return buf;
}

std::string VwapText(const ProfileView& v) {
  if (!std::isfinite(v.vwap)) return "n/a";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", v.price_digits + 2,
                v.vwap / std::pow(10.0, v.price_digits));
  return buf;
}

std::size_t DisplayWidth(std::string_view s) {
  std::size_t w = 0;
  for (char c : s) {
    // UTF-8 continuation bytes have the form 10xxxxxx; counting the others counts one per code
    // point.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++w;
  }
  return w;
}

int DefaultPrecision(const ProfileView& v) {
  double largest = 0;
  const auto see = [&](double x) {
    if (std::isfinite(x)) largest = std::max(largest, std::fabs(x));
  };
  for (int i = 0; i < v.profile->fnGetSize(); ++i) {
    const CSession& b = BinAt(v, i);
    see(b.m_dVolume);
    see(b.m_dAccumA);
    see(b.m_dAccumB);
  }
  see(v.totals.volume);
  see(v.totals.accum_a);
  see(v.totals.accum_b);
  // 1234567 has log10 of about 6.09, so 7 digits. Values below 1 skip the logarithm, which is
  // minus infinity at 0.
  const int digits = largest < 1 ? 1 : static_cast<int>(std::floor(std::log10(largest))) + 1;
  return std::clamp(digits, 6, 10);
}

std::string FormatSignificant(double value, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", digits, value);
  return buf;
}

std::string ScaledText(long long n, int e) {
  if (n == 0) return "0";
  // Negating as unsigned keeps the most negative long long from overflowing.
  const std::string digits = std::to_string(n < 0 ? -static_cast<unsigned long long>(n)
                                                  : static_cast<unsigned long long>(n));
  const std::string sign = n < 0 ? "-" : "";
  const int mag = static_cast<int>(digits.size()) - 1 + e;  // value = d.ddd x 10^mag
  if (mag >= 3 && mag < 15) {
    const int group = mag / 3;
    // 1235 with e = 3 has mag 6 and group 2, so the shift is -3 and the text "1.235M". A mag below
    // 15 keeps group at 4 or less, within the four suffixes.
    return sign + ShiftDigits(digits, e - 3 * group) + "kMGT"[group - 1];
  }
  if (mag >= -3 && mag < 3) return sign + ShiftDigits(digits, e);
  return sign + ShiftDigits(digits, 1 - static_cast<int>(digits.size())) + "e" +
         std::to_string(mag);
}

std::string ShortVolume(double value) {
  if (!std::isfinite(value)) return FormatDouble(value);
  if (value == 0) return "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3e", value);  // -d.ddde+XX
  const std::string text = buf;
  const std::size_t epos = text.find('e');
  std::string mantissa;
  for (char c : text.substr(0, epos)) {
    if (c >= '0' && c <= '9') mantissa += c;
  }
  const long long n = std::stoll(mantissa) * (value < 0 ? -1 : 1);
  // The mantissa's four digits are read as an integer, 1000 times too large, hence the -3:
  // 1.235e+06 becomes 1235 and 3. Rounding has already carried into the exponent, so 9999.6 gives
  // 1.000e+04 and "10k".
  return ScaledText(n, std::stoi(text.substr(epos + 1)) - 3);
}

std::string XmlEscape(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        default:
          // Control characters other than tab are not allowed in XML 1.0.
          if (c >= 0x20 || c == '\t') {
            out += static_cast<char>(c);
          } else {
            out += kReplacement;
          }
      }
      ++i;
      continue;
    }
    std::size_t len = 0;
    // least is the smallest code point that needs this many bytes; a smaller result means an
    // overlong form, as C0 80 does for 0.
    std::uint32_t cp = 0, least = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1Fu, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0Fu, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07u, least = 0x10000;
    } else {
      out += kReplacement;  // a continuation byte without its lead, or 0xF8..0xFF
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k < len && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
         ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    }
    // Truncated, overlong, a surrogate, beyond U+10FFFF, or a noncharacter
    // XML does not allow: one replacement for the bytes read so far.
    if (k < len || cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE ||
        cp == 0xFFFF) {
      out += kReplacement;
    } else {
      out.append(s.substr(i, len));
    }
    // k is at least 1, so the loop advances. A byte that broke a sequence off is not consumed: E2
    // 82 41 gives one replacement, then "A".
    i += k;
  }
  return out;
}

std::vector<int> ListedPositions(const ProfileView& v) {
  const int n = v.profile->fnGetSize();
  long long count = n;
  if (v.top >= 0 && v.top < count) count = v.top;
  std::vector<int> out;
  out.reserve(static_cast<std::size_t>(count));
  if (!v.by_volume) {
    for (int i = 0; i < count; ++i) out.push_back(i);
    return out;
  }
  // Readers hand out references into storage, so a bin's address identifies
  // it across the two orders.
  std::unordered_map<const CSession*, int> price_pos;
  price_pos.reserve(static_cast<std::size_t>(n));
  // All n bins are entered, not just count, because the largest volumes can sit at any price.
  for (int i = 0; i < n; ++i) price_pos.emplace(&v.profile->fnGetSessionByPrice(i), i);
  for (int i = 0; i < count; ++i) out.push_back(price_pos.at(&v.profile->fnGetSessionByVolume(i)));
  return out;
}

}  // namespace vpcli
