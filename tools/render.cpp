#include "render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "number_text.h"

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
  if (!(whole != 0.0) || !std::isfinite(part / whole)) return "n/a";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f%%", 100.0 * part / whole);
  return buf;
}

// The volume-weighted average price in the input's price unit, for people
// to read: two digits more than the prices carry.
std::string VwapText(const ProfileView& v) {
  if (!std::isfinite(v.totals.vwap)) return "n/a";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", v.price_digits + 2, v.totals.vwap / std::pow(10.0, v.price_digits));
  return buf;
}

std::string XmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Control bytes are not allowed in XML 1.0 text.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
        else out += '?';
    }
  }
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
  AppendJsonDouble(out, t.vwap / std::pow(10.0, v.price_digits));
  out += "}\n}\n";
  return out;
}

std::string RenderTable(const ProfileView& v) {
  constexpr int kBarWidth = 40;
  static const char* const kEighths[] = {"", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};
  const std::vector<int> listed = ListedPositions(v);
  const double max_volume = MaxPositiveVolume(*v.profile);

  std::vector<std::vector<std::string>> rows;
  rows.push_back({"price", "low", "high", "volume", v.side_split ? "buy" : "a", v.side_split ? "sell" : "b", ""});
  for (int pos : listed) {
    const CSession& s = BinAt(v, pos);
    rows.push_back({FormatPrice(s.m_lPrice, v.price_digits), FormatPrice(s.m_lLow, v.price_digits),
                    FormatPrice(s.m_lHigh, v.price_digits), FormatDouble(s.m_dVolume),
                    FormatDouble(s.m_dAccumA), FormatDouble(s.m_dAccumB),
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
  out += "  bins " + std::to_string(t.bins) + "   volume " + FormatDouble(t.volume) + "   " +
         (v.side_split ? "buy " : "a ") + FormatDouble(t.accum_a) + "   " + (v.side_split ? "sell " : "b ") +
         FormatDouble(t.accum_b) + "   delta " + FormatDouble(t.delta) + "   vwap " + VwapText(v) + "\n";
  if (v.poc) {
    out += "  point of control " + FormatPrice(BinAt(v, *v.poc).m_lPrice, v.price_digits) + " (volume " +
           FormatDouble(BinAt(v, *v.poc).m_dVolume) + ")";
  }
  if (v.value_area) {
    const auto& va = *v.value_area;
    out += "   value area " + FractionText(v.value_area_fraction) + ": " +
           FormatPrice(va.price_low, v.price_digits) + " to " + FormatPrice(va.price_high, v.price_digits) +
           ", " + std::to_string(va.high - va.low + 1) + " bins, volume " + FormatDouble(va.volume) + " (" +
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

// A round step for about five axis ticks up to max.
double AxisStep(double max) {
  const double raw = max / 5.0;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  const double norm = raw / mag;
  return (norm < 1.5 ? 1.0 : norm < 3.5 ? 2.0 : norm < 7.5 ? 5.0 : 10.0) * mag;
}

std::string AxisLabel(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", x);
  return buf;
}

}  // namespace

std::string RenderSvg(const ProfileView& v) {
  const CSessionArray& p = *v.profile;
  const int n = p.fnGetSize();
  const double left = 100, right_margin = 150, top = 64, bottom_margin = 56, plot_w = 640;
  // Rows of 18 px up to a plot of 800 px; beyond that the rows get thinner.
  const double row_h = n * 18.0 <= 800.0 ? 18.0 : 800.0 / n;
  const double plot_h = std::max(1, n) * row_h;
  const double width = left + plot_w + right_margin;
  const double height = top + plot_h + bottom_margin;
  const double max_volume = MaxPositiveVolume(p);
  const std::string muted = "fill=\"#444444\"";

  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(width) + "\" height=\"" +
                  Num(height) + "\" viewBox=\"0 0 " + Num(width) + " " + Num(height) +
                  "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"12\">\n";
  Rect(s, 0, 0, width, height, "fill=\"#ffffff\"");
  Text(s, left, 24, "font-size=\"16\" font-weight=\"bold\"", "Volume profile: " + v.title);
  std::string subtitle = std::to_string(n) + " bins, volume " + FormatDouble(v.totals.volume);
  if (v.side_split) subtitle += ", delta " + FormatDouble(v.totals.delta);
  if (v.poc) subtitle += ", point of control " + FormatPrice(BinAt(v, *v.poc).m_lPrice, v.price_digits);
  if (v.value_area) {
    subtitle += ", value area (" + FractionText(v.value_area_fraction) + ") " +
                FormatPrice(v.value_area->price_low, v.price_digits) + " to " +
                FormatPrice(v.value_area->price_high, v.price_digits);
  }
  Text(s, left, 44, muted, subtitle);

  if (n == 0) {
    Text(s, left + 8, top + 12, "fill=\"#888888\"", "empty profile");
    s += "</svg>\n";
    return s;
  }

  // Price position pos is drawn at row n - 1 - pos from the top: prices rise upwards.
  auto row_y = [&](int pos) { return top + (n - 1 - pos) * row_h; };
  const double gap = row_h >= 4 ? std::min(2.0, row_h * 0.15) : 0.0;
  const double axis_y = top + plot_h;

  if (v.value_area) {
    const double y0 = row_y(v.value_area->high), y1 = row_y(v.value_area->low) + row_h;
    Rect(s, left, y0, plot_w, y1 - y0, "fill=\"#eef3fa\"");
  }
  if (max_volume > 0) {
    const double step = AxisStep(max_volume);
    for (int k = 0; k * step <= max_volume * (1 + 1e-9); ++k) {
      const double x = left + k * step / max_volume * plot_w;
      Line(s, x, top, x, axis_y, "stroke=\"#dddddd\"");
      Text(s, x, axis_y + 16, "text-anchor=\"middle\" " + muted, AxisLabel(k * step));
    }
  }
  Line(s, left, axis_y, left + plot_w, axis_y, "stroke=\"#888888\"");
  Line(s, left, top, left, axis_y, "stroke=\"#888888\"");
  Text(s, left + plot_w / 2, axis_y + 36, "text-anchor=\"middle\" " + muted, "volume");

  auto bar_w = [&](double vol) { return BarShare(vol, max_volume) * plot_w; };
  const int label_every = std::max(1, static_cast<int>(std::ceil(14.0 / row_h)));
  for (int pos = 0; pos < n; ++pos) {
    const CSession& b = BinAt(v, pos);
    const double y = row_y(pos) + gap / 2;
    const double h = row_h - gap;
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
    // Every label_every-th price, and the point of control's, which pushes
    // aside a regular label that would overlap it.
    const bool near_poc = v.poc && !is_poc && std::abs(pos - *v.poc) * row_h < 13.0;
    if (((n - 1 - pos) % label_every == 0 && !near_poc) || is_poc) {
      Text(s, left - 6, row_y(pos) + row_h / 2 + 4,
           is_poc ? "text-anchor=\"end\" fill=\"#b86e00\" font-weight=\"bold\"" : "text-anchor=\"end\" fill=\"#333333\"",
           FormatPrice(b.m_lPrice, v.price_digits));
    }
  }

  // Point of control and value-area edges, labelled on the right.
  auto marker = [&](double y, const char* color, const std::string& label, bool dashed) {
    Line(s, left, y, left + plot_w + 6, y,
         std::string("stroke=\"") + color + "\" stroke-width=\"1.2\"" + (dashed ? " stroke-dasharray=\"5 3\"" : ""));
    Text(s, left + plot_w + 10, y + 4, std::string("fill=\"") + color + "\"", label);
  };
  if (v.value_area) {
    marker(row_y(v.value_area->high), "#3d78b8", "VAH " + FormatPrice(v.value_area->price_high, v.price_digits),
           true);
    marker(row_y(v.value_area->low) + row_h, "#3d78b8",
           "VAL " + FormatPrice(v.value_area->price_low, v.price_digits), true);
  }
  if (v.poc) {
    marker(row_y(*v.poc) + row_h / 2, "#b86e00", "POC " + FormatPrice(BinAt(v, *v.poc).m_lPrice, v.price_digits),
           false);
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
