#include "render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "number_text.h"
#include "volprofile/rows.h"

namespace vpcli {
namespace {

const CSession& BinAt(const ProfileView& v, int price_pos) { return v.profile->fnGetSessionByPrice(price_pos); }

bool InValueArea(const ProfileView& v, int pos) {
  return v.value_area && pos >= v.value_area->low && pos <= v.value_area->high;
}

// The largest finite positive volume, to scale the bars by; 0 when there is
// none. Sums of finite volumes can overflow to infinity, and such a bin gets
// a full bar without flattening all the others.
double MaxPositiveVolume(const CSessionArray& p) {
  double m = 0.0;
  for (int i = 0; i < p.fnGetSize(); ++i) {
    const double v = p.fnGetSessionByPrice(i).m_dVolume;
    if (std::isfinite(v)) m = std::max(m, v);
  }
  return m;
}

// The length of a volume's bar as a share of the longest, from 0 to 1.
double BarShare(double volume, double max_volume) {
  if (volume == std::numeric_limits<double>::infinity()) return 1.0;
  if (!(max_volume > 0.0) || !(volume > 0.0)) return 0.0;
  return std::min(1.0, volume / max_volume);
}

// A JSON number, or null for what JSON cannot hold (NaN, infinities).
void AppendJsonDouble(std::string& out, double d) {
  if (std::isfinite(d)) {
    AppendDouble(out, d);
  } else {
    out += "null";
  }
}

// The value-area fraction as a percentage: 0.7 is "70%".
std::string FractionText(double f) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g%%", 100.0 * f);
  return buf;
}

std::string Percent(double part, double whole) {
  if (!(whole != 0.0) || !std::isfinite(100.0 * (part / whole))) return "n/a";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f%%", 100.0 * (part / whole));
  return buf;
}

// The traded volume-weighted average price in the input's price unit, for
// people to read: two digits more than the prices carry.
std::string VwapText(const ProfileView& v) {
  if (!std::isfinite(v.vwap)) return "n/a";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", v.price_digits + 2, v.vwap / std::pow(10.0, v.price_digits));
  return buf;
}

// The digits of value, shifted by `shift` decimal places: "12" by 2 is
// "1200", by -3 "0.012"; trailing zeros after the point are dropped.
std::string ShiftDigits(const std::string& digits, int shift) {
  if (shift >= 0) return digits + std::string(static_cast<std::size_t>(shift), '0');
  const int int_len = static_cast<int>(digits.size()) + shift;
  std::string out = int_len <= 0 ? "0." + std::string(static_cast<std::size_t>(-int_len), '0') + digits
                                 : digits.substr(0, static_cast<std::size_t>(int_len)) + "." +
                                       digits.substr(static_cast<std::size_t>(int_len));
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out;
}

// Number of display columns of a UTF-8 string (every code point counts one).
std::size_t DisplayWidth(std::string_view s) {
  std::size_t w = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++w;
  }
  return w;
}

}  // namespace

void TradedVwap::Add(std::int32_t price, double volume) noexcept {
  if (exact_) {
    if (volume == std::trunc(volume) && std::fabs(volume) < 0x1p63) {
      const auto lots = static_cast<std::int64_t>(volume);
      pv_ += Int128{price} * lots;
      v_ += lots;
      // Each tick adds less than 2^94; stop well before the sums could overflow.
      constexpr Int128 kLimit = Int128{1} << 120;
      if (pv_ > kLimit || pv_ < -kLimit || v_ > kLimit || v_ < -kLimit) LeaveExact();
      return;
    }
    LeaveExact();
  }
  // Neumaier's compensated sums.
  const auto add = [](long double& sum, long double& comp, long double x) {
    const long double t = sum + x;
    comp += std::fabs(sum) >= std::fabs(x) ? (sum - t) + x : (x - t) + sum;
    sum = t;
  };
  add(fpv_, cpv_, static_cast<long double>(price) * static_cast<long double>(volume));
  add(fv_, cv_, static_cast<long double>(volume));
}

void TradedVwap::LeaveExact() noexcept {
  fpv_ = static_cast<long double>(pv_);
  fv_ = static_cast<long double>(v_);
  exact_ = false;
}

double TradedVwap::Value() const noexcept {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  if (exact_) {
    if (v_ == 0) return kNaN;
    // Whole part and remainder apart, so the quotient is rounded once.
    const Int128 q = pv_ / v_, r = pv_ % v_;
    return static_cast<double>(static_cast<long double>(q) + static_cast<long double>(r) / static_cast<long double>(v_));
  }
  const long double w = fv_ + cv_;
  const long double x = (fpv_ + cpv_) / w;
  return w == 0 || !std::isfinite(x) ? kNaN : static_cast<double>(x);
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
  const std::string digits = std::to_string(n < 0 ? -static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n));
  const std::string sign = n < 0 ? "-" : "";
  const int mag = static_cast<int>(digits.size()) - 1 + e;  // value = d.ddd x 10^mag
  if (mag >= 3 && mag < 15) {
    const int group = mag / 3;
    return sign + ShiftDigits(digits, e - 3 * group) + "kMGT"[group - 1];
  }
  if (mag >= -3 && mag < 3) return sign + ShiftDigits(digits, e);
  return sign + ShiftDigits(digits, 1 - static_cast<int>(digits.size())) + "e" + std::to_string(mag);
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
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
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
    for (; k < len && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    }
    // Truncated, overlong, a surrogate, beyond U+10FFFF, or a noncharacter
    // XML does not allow: one replacement for the bytes read so far.
    if (k < len || cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) {
      out += kReplacement;
    } else {
      out.append(s.substr(i, len));
    }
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
  for (int i = 0; i < n; ++i) price_pos.emplace(&v.profile->fnGetSessionByPrice(i), i);
  for (int i = 0; i < count; ++i) out.push_back(price_pos.at(&v.profile->fnGetSessionByVolume(i)));
  return out;
}

std::string RenderCsv(const ProfileView& v) {
  std::string out = "price,high,low,volume,a,b\n";
  for (int pos : ListedPositions(v)) {
    const CSession& s = BinAt(v, pos);
    AppendPrice(out, s.m_lPrice, v.price_digits);
    out += ',';
    AppendPrice(out, s.m_lHigh, v.price_digits);
    out += ',';
    AppendPrice(out, s.m_lLow, v.price_digits);
    out += ',';
    AppendDouble(out, s.m_dVolume);
    out += ',';
    AppendDouble(out, s.m_dAccumA);
    out += ',';
    AppendDouble(out, s.m_dAccumB);
    out += '\n';
  }
  return out;
}

std::string RenderJson(const ProfileView& v) {
  std::string out = "{\n  \"price_scale\": 1";
  out.append(static_cast<std::size_t>(v.price_digits), '0');
  out += ",\n  \"order\": \"";
  out += v.by_volume ? "volume" : "price";
  out += "\",\n  \"bins\": [";
  bool first = true;
  for (int pos : ListedPositions(v)) {
    const CSession& s = BinAt(v, pos);
    out += first ? "\n" : ",\n";
    first = false;
    out += "    {\"price\": ";
    AppendPrice(out, s.m_lPrice, v.price_digits);
    out += ", \"high\": ";
    AppendPrice(out, s.m_lHigh, v.price_digits);
    out += ", \"low\": ";
    AppendPrice(out, s.m_lLow, v.price_digits);
    out += ", \"volume\": ";
    AppendJsonDouble(out, s.m_dVolume);
    out += ", \"a\": ";
    AppendJsonDouble(out, s.m_dAccumA);
    out += ", \"b\": ";
    AppendJsonDouble(out, s.m_dAccumB);
    out += ", \"poc\": ";
    out += v.poc && *v.poc == pos ? "true" : "false";
    out += ", \"value_area\": ";
    out += InValueArea(v, pos) ? "true" : "false";
    out += '}';
  }
  out += first ? "],\n" : "\n  ],\n";
  out += "  \"point_of_control\": ";
  if (v.poc) {
    out += "{\"position\": " + std::to_string(*v.poc) + ", \"price\": ";
    AppendPrice(out, BinAt(v, *v.poc).m_lPrice, v.price_digits);
    out += "}";
  } else {
    out += "null";
  }
  out += ",\n  \"value_area\": ";
  if (v.value_area) {
    const auto& va = *v.value_area;
    out += "{\"fraction\": ";
    AppendDouble(out, v.value_area_fraction);
    out += ", \"low\": " + std::to_string(va.low) + ", \"high\": " + std::to_string(va.high);
    out += ", \"price_low\": ";
    AppendPrice(out, va.price_low, v.price_digits);
    out += ", \"price_high\": ";
    AppendPrice(out, va.price_high, v.price_digits);
    out += ", \"volume\": ";
    AppendJsonDouble(out, va.volume);
    out += ", \"total\": ";
    AppendJsonDouble(out, va.total);
    out += "}";
  } else {
    out += "null";
  }
  const auto& t = v.totals;
  out += ",\n  \"totals\": {\"bins\": " + std::to_string(t.bins) + ", \"volume\": ";
  AppendJsonDouble(out, t.volume);
  out += ", \"a\": ";
  AppendJsonDouble(out, t.accum_a);
  out += ", \"b\": ";
  AppendJsonDouble(out, t.accum_b);
  out += ", \"delta\": ";
  AppendJsonDouble(out, t.delta);
  out += ", \"vwap\": ";
  AppendJsonDouble(out, v.vwap / std::pow(10.0, v.price_digits));
  out += "}\n}\n";
  return out;
}

std::string RenderTable(const ProfileView& v) {
  constexpr int kBarWidth = 40;
  static const char* const kEighths[] = {"", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};
  const std::vector<int> listed = ListedPositions(v);
  const double max_volume = MaxPositiveVolume(*v.profile);
  const int digits = v.precision > 0 ? v.precision : DefaultPrecision(v);
  const auto num = [digits](double x) { return FormatSignificant(x, digits); };

  std::vector<std::vector<std::string>> rows;
  rows.push_back({"price", "low", "high", "volume", v.side_split ? "buy" : "a", v.side_split ? "sell" : "b", ""});
  for (int pos : listed) {
    const CSession& s = BinAt(v, pos);
    rows.push_back({FormatPrice(s.m_lPrice, v.price_digits), FormatPrice(s.m_lLow, v.price_digits),
                    FormatPrice(s.m_lHigh, v.price_digits), num(s.m_dVolume), num(s.m_dAccumA),
                    num(s.m_dAccumB),
                    v.poc && *v.poc == pos ? "POC" : (InValueArea(v, pos) ? "VA" : "")});
  }
  std::vector<std::size_t> width(rows[0].size(), 0);
  for (const auto& r : rows) {
    for (std::size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], DisplayWidth(r[c]));
  }

  std::string out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::string line;
    for (std::size_t c = 0; c + 1 < rows[r].size(); ++c) {
      line.append(width[c] + 2 - DisplayWidth(rows[r][c]), ' ');
      line += rows[r][c];
    }
    line += "  ";
    line += rows[r].back();
    if (r > 0) {
      line.append(width.back() - DisplayWidth(rows[r].back()) + 1, ' ');
      const double vol = BinAt(v, listed[r - 1]).m_dVolume;
      const double share = BarShare(vol, max_volume);
      const auto eighths = static_cast<int>(std::lround(share * kBarWidth * 8));
      for (int i = 0; i < eighths / 8; ++i) line += "█";
      line += kEighths[eighths % 8];
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
    out += '\n';
  }

  const auto& t = v.totals;
  const int n = v.profile->fnGetSize();
  out += '\n';
  if (static_cast<long long>(listed.size()) < n) {
    out += "  showing " + std::to_string(listed.size()) + " of " + std::to_string(n) + " bins\n";
  }
  out += "  bins " + std::to_string(t.bins) + "   volume " + num(t.volume) + "   " + (v.side_split ? "buy " : "a ") +
         num(t.accum_a) + "   " + (v.side_split ? "sell " : "b ") + num(t.accum_b) + "   delta " + num(t.delta) +
         "   vwap " + VwapText(v) + "\n";
  if (v.poc) {
    out += "  point of control " + FormatPrice(BinAt(v, *v.poc).m_lPrice, v.price_digits) + " (volume " +
           num(BinAt(v, *v.poc).m_dVolume) + ")";
  }
  if (v.value_area) {
    const auto& va = *v.value_area;
    out += "   value area " + FractionText(v.value_area_fraction) + ": " +
           FormatPrice(va.price_low, v.price_digits) + " to " + FormatPrice(va.price_high, v.price_digits) +
           ", " + std::to_string(va.high - va.low + 1) + " bins, volume " + num(va.volume) + " (" +
           Percent(va.volume, va.total) + ")";
  }
  if (v.poc || v.value_area) out += '\n';
  return out;
}

namespace {

// Coordinates with two decimals: enough for the eye, short in the file.
std::string Num(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", x);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

void Rect(std::string& s, double x, double y, double w, double h, const std::string& style) {
  s += "<rect x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"" + Num(w) + "\" height=\"" + Num(h) + "\" " +
       style + "/>\n";
}

void Line(std::string& s, double x1, double y1, double x2, double y2, const std::string& style) {
  s += "<line x1=\"" + Num(x1) + "\" y1=\"" + Num(y1) + "\" x2=\"" + Num(x2) + "\" y2=\"" + Num(y2) + "\" " +
       style + "/>\n";
}

void Text(std::string& s, double x, double y, const std::string& style, std::string_view content) {
  s += "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" " + style + ">" + XmlEscape(content) + "</text>\n";
}

// The ticks of the volume axis: about five round steps m x 10^e (m = 1, 2, 5
// or 10) up to max, worked out on the logarithm so that no step and no tick
// value is formed as a double; subnormal and near-largest volumes get an
// axis like any other. ratio = max / 10^e, from about 5 to 50.
struct VolumeTicks {
  int e;
  long long m;
  double ratio;
};

VolumeTicks VolumeAxis(double max) {
  const double lg = std::log10(max);
  const double raw = lg - std::log10(5.0);
  const int e = static_cast<int>(std::floor(raw));
  const double norm = std::pow(10.0, raw - e);
  const long long m = norm < 1.5 ? 1 : norm < 3.5 ? 2 : norm < 7.5 ? 5 : 10;
  return {e, m, std::pow(10.0, lg - e)};
}

// At most max_chars code points, ending in an ellipsis when cut.
std::string CutText(const std::string& text, std::size_t max_chars) {
  if (DisplayWidth(text) <= max_chars || max_chars < 2) return text;
  std::string out;
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && count++ == max_chars - 1) break;
    out += c;
  }
  return out + "\u2026";
}

// The pieces joined by ", " into lines of at most max_chars.
std::vector<std::string> WrapPieces(const std::vector<std::string>& pieces, std::size_t max_chars) {
  std::vector<std::string> lines;
  std::string line;
  for (const std::string& p : pieces) {
    const std::string piece = CutText(p, max_chars - 1);
    if (!line.empty() && DisplayWidth(line) + 3 + DisplayWidth(piece) > max_chars) {
      lines.push_back(line + ",");
      line.clear();
    }
    line += (line.empty() ? "" : ", ") + piece;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

std::string RenderSvg(const ProfileView& v) {
  const CSessionArray& p = *v.profile;
  const int n = p.fnGetSize();
  const double left = 100, right_margin = 150, bottom_margin = 56, plot_w = 640;
  const double width = left + plot_w + right_margin;
  // Generous mean advances of the sans font at 12 and 16 px (bold), so that
  // the lines fit whatever the renderer's font.
  const auto fit12 = static_cast<std::size_t>((width - left - 10) / 7.0);
  const auto fit16 = static_cast<std::size_t>((width - left - 10) / 10.0);
  const std::string muted = "fill=\"#444444\"";

  std::vector<std::string> pieces = {std::to_string(n) + (n == 1 ? " bin" : " bins"),
                                     "volume " + ShortVolume(v.totals.volume)};
  if (v.side_split) pieces.push_back("delta " + ShortVolume(v.totals.delta));
  if (std::isfinite(v.vwap)) pieces.push_back("VWAP " + VwapText(v));
  if (v.poc) pieces.push_back("point of control " + FormatPrice(BinAt(v, *v.poc).m_lPrice, v.price_digits));
  if (v.value_area) {
    pieces.push_back("value area (" + FractionText(v.value_area_fraction) + ") " +
                     FormatPrice(v.value_area->price_low, v.price_digits) + " to " +
                     FormatPrice(v.value_area->price_high, v.price_digits));
  }
  const std::vector<std::string> subtitle = WrapPieces(pieces, fit12);
  const double top = 64 + 16.0 * static_cast<double>(subtitle.size() - 1);

  // The price axis runs from the lowest low to the highest high; a bin's bar
  // covers its price extent, high - low + 1 units of 1/K.
  std::int64_t lo = 0, hi = 0;
  for (int pos = 0; pos < n; ++pos) {
    const CSession& b = BinAt(v, pos);
    const std::int64_t bl = std::min(b.m_lLow, b.m_lHigh), bh = std::max(b.m_lLow, b.m_lHigh);
    lo = pos == 0 ? bl : std::min(lo, bl);
    hi = pos == 0 ? bh : std::max(hi, bh);
  }
  const std::int64_t units = hi - lo + 1;
  // 18 px per unit up to a plot of 800 px; beyond that the units get thinner.
  const double plot_h = n == 0 ? 18.0 : std::min(800.0, 18.0 * static_cast<double>(units));
  const double scale = plot_h / static_cast<double>(units);
  const double height = top + plot_h + bottom_margin;
  const double max_volume = MaxPositiveVolume(p);

  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(width) + "\" height=\"" +
                  Num(height) + "\" viewBox=\"0 0 " + Num(width) + " " + Num(height) +
                  "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"12\">\n";
  Rect(s, 0, 0, width, height, "fill=\"#ffffff\"");
  Text(s, left, 24, "font-size=\"16\" font-weight=\"bold\"",
       CutText(v.title.empty() ? "Volume profile" : "Volume profile: " + v.title, fit16));
  for (std::size_t i = 0; i < subtitle.size(); ++i) Text(s, left, 44 + 16.0 * static_cast<double>(i), muted, subtitle[i]);

  if (n == 0) {
    Text(s, left + 8, top + 12, "fill=\"#888888\"", "empty profile");
    s += "</svg>\n";
    return s;
  }

  // Price unit q spans y_top(q) .. y_top(q) + scale; prices rise upwards.
  const auto y_top = [&](std::int64_t q) { return top + static_cast<double>(hi - q) * scale; };
  const double axis_y = top + plot_h;

  if (v.value_area) {
    const double y0 = y_top(BinAt(v, v.value_area->high).m_lHigh);
    const double y1 = y_top(BinAt(v, v.value_area->low).m_lLow) + scale;
    Rect(s, left, y0, plot_w, y1 - y0, "fill=\"#eef3fa\"");
  }
  // Price labels at round steps (1, 2 or 5 x 10^k units) at least 16 px apart.
  std::int64_t step = 1;
  for (std::int64_t mag = 1; static_cast<double>(step) * scale < 16.0 && mag <= 1000000000000LL; mag *= 10) {
    for (const std::int64_t m : {1, 2, 5}) {
      step = m * mag;
      if (static_cast<double>(step) * scale >= 16.0) break;
    }
  }
  for (std::int64_t q = volprofile::row_start(lo + step - 1, step); q <= hi; q += step) {
    const double y = y_top(q) + scale / 2;
    Line(s, left, y, left + plot_w, y, "stroke=\"#f0f0f0\"");
    Line(s, left - 4, y, left, y, "stroke=\"#888888\"");
    Text(s, left - 7, y + 4, "text-anchor=\"end\" fill=\"#333333\"",
         FormatPrice(static_cast<std::int32_t>(q), v.price_digits));
  }
  if (max_volume > 0) {
    const VolumeTicks t = VolumeAxis(max_volume);
    for (long long k = 0; k <= 100 && static_cast<double>(k * t.m) <= t.ratio * (1 + 1e-9); ++k) {
      const double x = left + static_cast<double>(k * t.m) / t.ratio * plot_w;
      Line(s, x, top, x, axis_y, "stroke=\"#dddddd\"");
      Text(s, x, axis_y + 16, "text-anchor=\"middle\" " + muted, ScaledText(k * t.m, t.e));
    }
  }
  Line(s, left, axis_y, left + plot_w, axis_y, "stroke=\"#888888\"");
  Line(s, left, top, left, axis_y, "stroke=\"#888888\"");
  Text(s, left + plot_w / 2, axis_y + 36, "text-anchor=\"middle\" " + muted, "volume");
  Text(s, left - 7, top - 8, "text-anchor=\"end\" " + muted, "price");

  auto bar_w = [&](double vol) { return BarShare(vol, max_volume) * plot_w; };
  for (int pos = 0; pos < n; ++pos) {
    const CSession& b = BinAt(v, pos);
    const double y0 = y_top(std::max(b.m_lLow, b.m_lHigh));
    const double y1 = y_top(std::min(b.m_lLow, b.m_lHigh)) + scale;
    // A thin gap between bars that are tall enough; a bar is never thinner than 1 px.
    const double gap = y1 - y0 >= 4 ? std::min(2.0, (y1 - y0) * 0.15) : 0.0;
    double y = y0 + gap / 2, h = y1 - y0 - gap;
    if (h < 1.0) {
      y = (y0 + y1) / 2 - 0.5;
      h = 1.0;
    }
    const bool is_poc = v.poc && *v.poc == pos;
    const bool in_va = InValueArea(v, pos);
    if (v.side_split) {
      // Buy then sell volume side by side; bins outside the value area fade.
      const double wa = bar_w(b.m_dAccumA), wb = std::min(bar_w(b.m_dAccumB), plot_w - wa);
      const std::string opacity = in_va ? "" : " fill-opacity=\"0.45\"";
      Rect(s, left, y, wa, h, "fill=\"#2e9d5b\"" + opacity);
      Rect(s, left + wa, y, wb, h, "fill=\"#d0453b\"" + opacity);
      if (is_poc) Rect(s, left, y, wa + wb, h, "fill=\"none\" stroke=\"#e08a00\" stroke-width=\"2.5\"");
    } else {
      const char* fill = is_poc ? "#e08a00" : in_va ? "#3d78b8" : "#a9bdd3";
      Rect(s, left, y, bar_w(b.m_dVolume), h, std::string("fill=\"") + fill + "\"");
    }
  }

  // Point of control and value-area edges, labelled on the right; labels
  // that would overlap are pushed down.
  struct Marker {
    double y;
    const char* color;
    std::string label;
    bool dashed;
  };
  std::vector<Marker> markers;
  if (v.value_area) {
    markers.push_back({y_top(BinAt(v, v.value_area->high).m_lHigh), "#3d78b8",
                       "VAH " + FormatPrice(v.value_area->price_high, v.price_digits), true});
    markers.push_back({y_top(BinAt(v, v.value_area->low).m_lLow) + scale, "#3d78b8",
                       "VAL " + FormatPrice(v.value_area->price_low, v.price_digits), true});
  }
  if (v.poc) {
    const CSession& b = BinAt(v, *v.poc);
    markers.push_back({(y_top(std::max(b.m_lLow, b.m_lHigh)) + y_top(std::min(b.m_lLow, b.m_lHigh)) + scale) / 2,
                       "#b86e00", "POC " + FormatPrice(b.m_lPrice, v.price_digits), false});
  }
  std::stable_sort(markers.begin(), markers.end(), [](const Marker& a, const Marker& b) { return a.y < b.y; });
  double last_label = -1e9;
  for (const Marker& m : markers) {
    Line(s, left, m.y, left + plot_w + 6, m.y,
         std::string("stroke=\"") + m.color + "\" stroke-width=\"1.2\"" + (m.dashed ? " stroke-dasharray=\"5 3\"" : ""));
    last_label = std::max(m.y + 4, last_label + 13);
    Text(s, left + plot_w + 10, last_label, std::string("fill=\"") + m.color + "\"", m.label);
  }
  if (v.side_split) {
    const double lx = left + plot_w + right_margin - 110, ly = 24;
    Rect(s, lx, ly - 9, 10, 10, "fill=\"#2e9d5b\"");
    Text(s, lx + 14, ly, "", "buy");
    Rect(s, lx + 50, ly - 9, 10, 10, "fill=\"#d0453b\"");
    Text(s, lx + 64, ly, "", "sell");
  }
  s += "</svg>\n";
  return s;
}

}  // namespace vpcli
