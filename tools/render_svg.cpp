#include "render_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "number_text.h"
#include "volprofile/rows.h"

namespace vpcli {
namespace {

// Coordinates with two decimals: enough for the eye, short in the file.
std::string Num(double x) {
  // After the trailing zeros a bare point goes too: 7.00 becomes "7" and 7.10 becomes "7.1". The
  // point protects zeros in front of it, so 640.00 becomes "640". A value that rounds to zero from
  // below would leave "-0" and is written as "0".
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", x);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

// Sizes are written as given. SVG does not allow negative ones, so a caller whose difference may
// fall below zero has to clamp it first, as RenderPeriodsSvg does.
void Rect(std::string& s, double x, double y, double w, double h, const std::string& style) {
  s += "<rect x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"" + Num(w) + "\" height=\"" +
       Num(h) + "\" " + style + "/>\n";
}

void Line(std::string& s, double x1, double y1, double x2, double y2, const std::string& style) {
  s += "<line x1=\"" + Num(x1) + "\" y1=\"" + Num(y1) + "\" x2=\"" + Num(x2) + "\" y2=\"" +
       Num(y2) + "\" " + style + "/>\n";
}

// y is the baseline of the text, not its top. The content is escaped, but style is inserted as raw
// attributes and must be well formed.
void Text(std::string& s, double x, double y, const std::string& style, std::string_view content) {
  s += "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" " + style + ">" + XmlEscape(content) +
       "</text>\n";
}

// The opening tag and a white background.
std::string SvgStart(double width, double height) {
  std::string s =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(width) + "\" height=\"" +
      Num(height) + "\" viewBox=\"0 0 " + Num(width) + " " + Num(height) +
      "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"12\">\n";
  // Comes first so that it lies behind everything else.
  Rect(s, 0, 0, width, height, "fill=\"#ffffff\"");
  return s;
}

// The ticks of the volume axis: about five round steps m x 10^e (m = 1, 2, 5
// or 10) up to max, worked out on the logarithm so that no step and no tick
// value is formed as a double; subnormal and near-largest volumes get an
// axis like any other. ratio = max / 10^e, from about 5 to 50.
struct VolumeTicks {
  // The power of ten; a tick stands for k * m * 10^e.
  int e;
  long long m;
  // The largest volume in units of 10^e, which puts tick k at k * m / ratio of the axis length.
  double ratio;
};

// max must be above zero, as its logarithm is taken. For 1234, a fifth is 246.8, so e = 2 and norm
// = 2.468, which rounds to m = 2; ratio is 12.34. The ticks are then 0, 200 and so on up to 1200.
VolumeTicks VolumeAxis(double max) {
  const double lg = std::log10(max);
  const double raw = lg - std::log10(5.0);
  const int e = static_cast<int>(std::floor(raw));
  const double norm = std::pow(10.0, raw - e);
  // The limits lie between the round steps, so norm goes to a nearby one: 1.4 gives 1, 3 gives 2,
  // 6 gives 5 and 8 gives 10.
  const long long m = norm < 1.5 ? 1 : norm < 3.5 ? 2 : norm < 7.5 ? 5 : 10;
  return {e, m, std::pow(10.0, lg - e)};
}

// Advance widths of DejaVu Sans, regular and bold, for the printable ASCII
// characters, in 1/2048 em: the first family the charts name, and wider
// than the others, so text measured by them fits whichever is used.
constexpr std::uint16_t kAdvance[2][95] = {
    {651,  821,  942,  1716, 1303, 1946, 1597, 563,  799,  799,  1024, 1716, 651,  739,  651,  690,
     1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 690,  690,  1716, 1716, 1716, 1087,
     2048, 1401, 1405, 1430, 1577, 1294, 1178, 1587, 1540, 604,  604,  1343, 1141, 1767, 1532, 1612,
     1235, 1612, 1423, 1300, 1251, 1499, 1401, 2025, 1403, 1251, 1403, 799,  690,  799,  1716, 1024,
     1024, 1255, 1300, 1126, 1300, 1260, 721,  1300, 1298, 569,  569,  1186, 569,  1995, 1298, 1253,
     1300, 1300, 842,  1067, 803,  1298, 1212, 1675, 1212, 1212, 1075, 1303, 690,  1303, 1716},
    {713,  934,  1067, 1716, 1425, 2052, 1786, 627,  936,  936,  1071, 1716, 778,  850,  778,  748,
     1425, 1425, 1425, 1425, 1425, 1425, 1425, 1425, 1425, 1425, 819,  819,  1716, 1716, 1716, 1188,
     2048, 1585, 1561, 1503, 1700, 1399, 1399, 1681, 1714, 762,  762,  1587, 1305, 2038, 1714, 1741,
     1501, 1741, 1577, 1475, 1397, 1663, 1585, 2259, 1579, 1483, 1485, 936,  748,  936,  1716, 1024,
     1024, 1382, 1466, 1214, 1466, 1389, 891,  1466, 1458, 702,  702,  1362, 702,  2134, 1458, 1407,
     1466, 1466, 1010, 1219, 979,  1458, 1335, 1892, 1321, 1335, 1192, 1458, 748,  1458, 1716}};
// Any other character (and each byte of a malformed sequence, which the
// chart shows as U+FFFD): wider than nearly every glyph of those fonts.
constexpr double kOtherAdvance = 2400;

// The byte length of the character at s[i] as the width is measured: a
// well-formed UTF-8 sequence, else one byte.
std::size_t CharLength(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  const std::size_t len = c < 0x80         ? 1
                          : (c >> 5) == 6  ? 2
                          : (c >> 4) == 14 ? 3
                          : (c >> 3) == 30 ? 4
                                           : 1;
  if (i + len > s.size()) return 1;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

double CharAdvance(std::string_view s, std::size_t i, bool bold) {
  const auto c = static_cast<unsigned char>(s[i]);
  return c >= 0x20 && c < 0x7f ? kAdvance[bold ? 1 : 0][c - 0x20] : kOtherAdvance;
}

// The width of text at font size `size`, in px.
double TextWidth(std::string_view text, double size, bool bold) {
  double units = 0;
  for (std::size_t i = 0; i < text.size(); i += CharLength(text, i))
    units += CharAdvance(text, i, bold);
  return units * size / 2048;
}

// The longest start of text no wider than max_w, ending in an ellipsis when
// cut.
std::string CutToWidth(const std::string& text, double max_w, double size, bool bold) {
  if (TextWidth(text, size, bold) <= max_w) return text;
  const double room = max_w - 2048 * size / 2048;  // the ellipsis is an em wide
  double used = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    const double w = CharAdvance(text, end, bold) * size / 2048;
    if (used + w > room) break;
    used += w;
    end += CharLength(text, end);
  }
  return text.substr(0, end) + "\u2026";
}

// The words of text in lines no wider than max_w, at most max_lines of them:
// a word too long for a line is cut, and text left over cuts the last line.
std::vector<std::string> WrapWords(const std::string& text, double max_w, double size, bool bold,
                                   std::size_t max_lines) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t space = std::min(text.find(' ', at), text.size());
    if (space > at) words.push_back(text.substr(at, space - at));
    at = space + 1;
  }
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t w = 0; w < words.size(); ++w) {
    const std::string joined = line.empty() ? words[w] : line + " " + words[w];
    if (line.empty() || TextWidth(joined, size, bold) <= max_w) {
      line = joined;
      continue;
    }
    if (lines.size() + 1 == max_lines) {
      // The last line holds what is left, cut to fit.
      for (std::size_t k = w; k < words.size(); ++k) line += " " + words[k];
      break;
    }
    lines.push_back(CutToWidth(line, max_w, size, bold));
    line = words[w];
  }
  if (!line.empty() || lines.empty()) lines.push_back(CutToWidth(line, max_w, size, bold));
  return lines;
}

// The pieces joined by sep into lines no wider than max_w (12 px text), a
// line that continues ending in sep's mark; a piece too wide is cut.
std::vector<std::string> WrapPieces(const std::vector<std::string>& pieces, const std::string& sep,
                                    double max_w) {
  const std::string mark = sep.substr(0, sep.find(' '));
  std::vector<std::string> lines;
  std::string line;
  for (const std::string& p : pieces) {
    const std::string piece = CutToWidth(p, max_w - TextWidth(mark, 12, false), 12, false);
    if (!line.empty() && TextWidth(line + sep + piece, 12, false) > max_w) {
      lines.push_back(line + mark);
      line.clear();
    }
    line += (line.empty() ? "" : sep) + piece;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

constexpr double kTitleSize = 16, kTextSize = 12;
constexpr double kLegendWidth = 10 + 4 + 23 + 16 + 10 + 4 + 22;  // squares, gaps, "buy", "sell"

// The colours of buy and sell volume, from (x, y), the baseline of the words.
void BuySellLegend(std::string& s, double x, double y) {
  s += "<g class=\"legend\">\n";
  Rect(s, x, y - 9, 10, 10, "fill=\"#2e9d5b\"");
  Text(s, x + 14, y, "", "buy");
  Rect(s, x + 53, y - 9, 10, 10, "fill=\"#d0453b\"");
  Text(s, x + 67, y, "", "sell");
  s += "</g>\n";
}

// The chart's title (bold, at most two lines), its subtitle lines and, with
// legend, the buy/sell legend at the right end of the title's first line,
// all between x = left and x = right, none over another whatever their
// length; returns the lowest y the text reaches.
double DrawHeader(std::string& s, double left, double right, const std::string& title,
                  const std::vector<std::string>& pieces, const std::string& sep, bool legend) {
  const double title_w = right - left - (legend ? kLegendWidth + 20 : 0);
  const std::vector<std::string> title_lines = WrapWords(title, title_w, kTitleSize, true, 2);
  double y = 24;
  for (std::size_t i = 0; i < title_lines.size(); ++i, y += 20)
    Text(s, left, y, "font-size=\"16\" font-weight=\"bold\"", title_lines[i]);
  if (legend) BuySellLegend(s, right - kLegendWidth, 24);
  for (const std::string& line : WrapPieces(pieces, sep, right - left)) {
    Text(s, left, y, "fill=\"#444444\"", line);
    y += 16;
  }
  return y - 16 + 4;  // the last baseline and the descent below it
}

// A round step in price units (1, 2 or 5 times a power of ten, at least one
// unit) for at most a dozen labels over span units.
std::int64_t PriceStep(std::int64_t span) {
  // mag becomes the largest power of ten whose tenfold step was still within an eighth of the
  // span. A span of 1000 gives 125 and so mag = 100, and the first candidate already fits with 10
  // intervals.
  std::int64_t mag = 1;
  while (mag * 10 <= span / 8) mag *= 10;
  for (std::int64_t m : {1, 2, 5, 10}) {
    if (span / (m * mag) <= 12) return m * mag;
  }
  // The loop has returned by m = 10, since span is below 80 * mag when the search for mag ends.
  return 10 * mag;
}

}  // namespace

std::string PeriodLabel(const Period& period, SplitRule split, const Zone& zone) {
  if (split.kind != SplitRule::Kind::steps) return FormatDay(period.day);
  const LocalTime local = zone.ToLocal(period.start);
  const std::int64_t minutes = local.time_of_day / kNsPerMinute;
  char hm[16];
  std::snprintf(hm, sizeof hm, "%02d:%02d", static_cast<int>(minutes / 60),
                static_cast<int>(minutes % 60));
  return FormatDay(local.day) + " " + hm;
}

std::string RenderSvg(const ProfileView& v) {
  const CSessionArray& p = *v.profile;
  const int n = p.fnGetSize();
  const double right_margin = 150, bottom_margin = 56, plot_w = 640;
  // Room on the left for the widest price label.
  double label_w = 0;
  for (int pos = 0; pos < n; ++pos) {
    const CSession& b = BinAt(v, pos);
    for (const std::int32_t q : {b.m_lLow, b.m_lHigh})
      label_w = std::max(label_w, TextWidth(FormatPrice(q, v.price_digits), kTextSize, false));
  }
  const double left = std::max(100.0, label_w + 16);
  const double width = left + plot_w + right_margin;
  const std::string muted = "fill=\"#444444\"";
  // The figures rounded as the table rounds them.
  const int digits = v.precision > 0 ? v.precision : DefaultPrecision(v);

  std::vector<std::string> pieces = {std::to_string(n) + (n == 1 ? " bin" : " bins"),
                                     "volume " + FormatSignificant(v.totals.volume, digits)};
  if (v.side_split) pieces.push_back("delta " + FormatSignificant(v.totals.delta, digits));
  if (std::isfinite(v.vwap)) pieces.push_back("VWAP " + VwapText(v));
  if (!v.anchored_vwap.empty()) pieces.push_back("VWAP " + v.anchored_vwap);
  if (v.poc)
    pieces.push_back("point of control " + FormatPrice(BinAt(v, *v.poc).m_lPrice, v.price_digits));
  if (v.value_area) {
    pieces.push_back("value area (" + FractionText(v.value_area_fraction) + ") " +
                     FormatPrice(v.value_area->price_low, v.price_digits) + " to " +
                     FormatPrice(v.value_area->price_high, v.price_digits));
  }
  std::string s;
  const double header_bottom = DrawHeader(
      s, left, width - 16, v.title.empty() ? "Volume profile" : "Volume profile: " + v.title,
      pieces, ", ", v.side_split);
  // Below the header with room for the price axis's name above the plot.
  const double top = header_bottom + 28;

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

  s = SvgStart(width, height) + s;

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
  for (std::int64_t mag = 1; static_cast<double>(step) * scale < 16.0 && mag <= 1000000000000LL;
       mag *= 10) {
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
    markers.push_back(
        {(y_top(std::max(b.m_lLow, b.m_lHigh)) + y_top(std::min(b.m_lLow, b.m_lHigh)) + scale) / 2,
         "#b86e00", "POC " + FormatPrice(b.m_lPrice, v.price_digits), false});
  }
  std::stable_sort(markers.begin(), markers.end(),
                   [](const Marker& a, const Marker& b) { return a.y < b.y; });
  // Each label's baseline: at its line, pushed down clear of the one above.
  std::vector<double> label_y;
  double last_label = -1e9;
  for (const Marker& m : markers) {
    last_label = std::max(m.y + 4, last_label + 15);
    label_y.push_back(last_label);
  }
  // Whether a text of the volume axis, centred at x on its baseline, would
  // run into one of those labels (the labels of a short plot reach below it).
  const auto under_label = [&](double x, const std::string& text) {
    const double half = TextWidth(text, kTextSize, false) / 2;
    for (std::size_t i = 0; i < markers.size(); ++i) {
      const double lx = left + plot_w + 10;
      if (x + half > lx && x - half < lx + TextWidth(markers[i].label, kTextSize, false) &&
          std::fabs(label_y[i] - (axis_y + 16)) < 15)
        return true;
    }
    return false;
  };
  if (max_volume > 0) {
    const VolumeTicks t = VolumeAxis(max_volume);
    for (long long k = 0; k <= 100 && static_cast<double>(k * t.m) <= t.ratio * (1 + 1e-9); ++k) {
      const double x = left + static_cast<double>(k * t.m) / t.ratio * plot_w;
      Line(s, x, top, x, axis_y, "stroke=\"#dddddd\"");
      const std::string tick = ScaledText(k * t.m, t.e);
      if (!under_label(x, tick)) Text(s, x, axis_y + 16, "text-anchor=\"middle\" " + muted, tick);
    }
  }
  Line(s, left, axis_y, left + plot_w, axis_y, "stroke=\"#888888\"");
  Line(s, left, top, left, axis_y, "stroke=\"#888888\"");
  Text(s, left + plot_w / 2, axis_y + 36, "text-anchor=\"middle\" " + muted, "volume");
  // Higher than any price label's top can reach.
  Text(s, left - 7, top - 12, "text-anchor=\"end\" " + muted, "price");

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
    const bool is_poc = IsPoc(v, pos);
    const bool in_va = InValueArea(v, pos);
    if (v.side_split) {
      // Buy then sell volume side by side; bins outside the value area fade.
      const double wa = bar_w(b.m_dAccumA), wb = std::min(bar_w(b.m_dAccumB), plot_w - wa);
      const std::string opacity = in_va ? "" : " fill-opacity=\"0.45\"";
      Rect(s, left, y, wa, h, "fill=\"#2e9d5b\"" + opacity);
      Rect(s, left + wa, y, wb, h, "fill=\"#d0453b\"" + opacity);
      if (is_poc)
        Rect(s, left, y, wa + wb, h, "fill=\"none\" stroke=\"#e08a00\" stroke-width=\"2.5\"");
    } else {
      const char* fill = is_poc ? "#e08a00" : in_va ? "#3d78b8" : "#a9bdd3";
      Rect(s, left, y, bar_w(b.m_dVolume), h, std::string("fill=\"") + fill + "\"");
    }
  }

  for (std::size_t i = 0; i < markers.size(); ++i) {
    const Marker& m = markers[i];
    Line(s, left, m.y, left + plot_w + 6, m.y,
         std::string("stroke=\"") + m.color + "\" stroke-width=\"1.2\"" +
             (m.dashed ? " stroke-dasharray=\"5 3\"" : ""));
    Text(s, left + plot_w + 10, label_y[i], std::string("fill=\"") + m.color + "\"", m.label);
  }
  s += "</svg>\n";
  return s;
}

namespace {

struct ColumnGeometry {
  double left, col_w, top, bottom, right;
};

// The levels as rays and each period's VWAP with its bands, over the columns.
template <class YOf>
void DrawOverlay(std::string& s, const PeriodsOverlay& o, std::size_t columns,
                 const ColumnGeometry& g, const YOf& y_of, int digits) {
  const auto inside = [&](double y) { return y >= g.top && y <= g.bottom; };
  // The rays first, so that the VWAP lines stay on top of them. A naked
  // level's price is written beside its end unless another label is there.
  std::vector<double> labels;
  for (const Level& l : o.levels != nullptr ? *o.levels : std::vector<Level>()) {
    const double y = (y_of(static_cast<std::int64_t>(l.high) + 1) + y_of(l.low)) / 2;
    if (!inside(y)) continue;
    const double x0 = g.left + static_cast<double>(l.period + 1) * g.col_w;
    // Naked rays run on past the last column, so that the last period's show too.
    const double x1 =
        l.touched_in ? g.left + (static_cast<double>(*l.touched_in) + 0.5) * g.col_w : g.right + 16;
    const bool poc = l.kind == Level::Kind::poc;
    const std::string colour = poc ? "#e08a00" : "#3d78b8";
    Line(s, x0, y, x1, y,
         "stroke=\"" + colour + "\" stroke-width=\"" + (poc ? "1.5" : "1") + "\"" +
             (l.touched_in ? " stroke-opacity=\"0.45\"" : ""));
    if (l.touched_in) {
      s += "<circle cx=\"" + Num(x1) + "\" cy=\"" + Num(y) + "\" r=\"2.5\" fill=\"" + colour +
           "\" fill-opacity=\"0.6\"/>\n";
    } else if (std::none_of(labels.begin(), labels.end(),
                            [&](double taken) { return std::fabs(taken - y) < 11; })) {
      labels.push_back(y);
      Text(s, g.right + 19, y + 4, "fill=\"" + colour + "\" font-size=\"10\"",
           FormatPrice(l.price, digits));
    }
  }
  if (o.series == nullptr) return;
  for (std::size_t c = 0; c < columns && c < o.series->size(); ++c) {
    if ((*o.series)[c].empty()) continue;
    const AnchorValue& v = (*o.series)[c].front();
    if (!std::isfinite(v.vwap)) continue;
    const double x0 = g.left + static_cast<double>(c) * g.col_w + 1, x1 = x0 + g.col_w - 2;
    // A price p is drawn at the middle of its unit, as a bin of one price is.
    const auto y_at = [&](double p) {
      return (y_of(static_cast<std::int64_t>(std::floor(p))) +
              y_of(static_cast<std::int64_t>(std::floor(p)) + 1)) /
                 2 -
             (p - std::floor(p)) * (y_of(0) - y_of(1));
    };
    const double y = y_at(v.vwap);
    if (inside(y)) Line(s, x0, y, x1, y, "stroke=\"#7b3fa0\" stroke-width=\"1.5\"");
    if (!std::isfinite(v.sd)) continue;
    for (const double k : o.bands) {
      for (const double band : {BandUpper(v, k), BandLower(v, k)}) {
        const double yb = y_at(band);
        if (inside(yb))
          Line(s, x0, yb, x1, yb,
               "stroke=\"#7b3fa0\" stroke-dasharray=\"3 2\" stroke-opacity=\"0.8\"");
      }
    }
  }
}

}  // namespace

std::string RenderPeriodsSvg(const std::vector<PeriodProfile>& periods, SplitRule split,
                             const Zone& zone, const std::string& title,
                             const PeriodsOverlay& overlay) {
  const auto n = static_cast<double>(std::max<std::size_t>(1, periods.size()));
  // Columns of at most 150 px, narrower as they get more, but together at
  // least 480 px wide, so that one or two periods fill the chart.
  const double col_w = std::max(std::clamp(1200.0 / n, 36.0, 150.0), 480.0 / n);
  // Naked levels end at the right edge with their price beside it.
  const double plot_h = 640, bottom = 64, right = overlay.levels != nullptr ? 80 : 24;
  const std::string muted = "fill=\"#444444\"";
  const bool side_split = !periods.empty() && periods.front().view.side_split;
  const int digits = periods.empty() ? 0 : periods.front().view.price_digits;

  std::int64_t lo = std::numeric_limits<std::int64_t>::max(),
               hi = std::numeric_limits<std::int64_t>::min();
  double volume = 0.0;
  // The figures rounded as the table rounds them: the digits of the largest
  // whole part among the periods' figures and the sum of their volumes.
  int figures = 0;
  for (const PeriodProfile& p : periods) {
    const CSessionArray& a = *p.view.profile;
    for (int i = 0; i < a.fnGetSize(); ++i) {
      lo = std::min<std::int64_t>(lo, a.fnGetSessionByPrice(i).m_lLow);
      hi = std::max<std::int64_t>(hi, a.fnGetSessionByPrice(i).m_lHigh);
    }
    volume += p.view.totals.volume;
    figures = std::max(figures, p.view.precision > 0 ? p.view.precision : DefaultPrecision(p.view));
  }
  if (!periods.empty() && periods.front().view.precision == 0 && std::isfinite(volume) &&
      std::fabs(volume) >= 1) {
    figures =
        std::clamp(static_cast<int>(std::floor(std::log10(std::fabs(volume)))) + 1, figures, 10);
  }
  // Room on the left for the widest price label.
  const double left =
      lo > hi
          ? 90.0
          : std::max(
                {90.0,
                 TextWidth(FormatPrice(static_cast<std::int32_t>(lo), digits), kTextSize, false) +
                     14,
                 TextWidth(FormatPrice(static_cast<std::int32_t>(hi), digits), kTextSize, false) +
                     14});
  const double width = left + n * col_w + right;

  const char* by = split.kind == SplitRule::Kind::day    ? "day"
                   : split.kind == SplitRule::Kind::week ? "week"
                                                         : "period";
  std::string s;
  std::vector<std::string> legend = {std::to_string(periods.size()) + " " + by +
                                         (periods.size() == 1 ? "" : "s") + " (" + zone.name() +
                                         "), volume " + FormatSignificant(volume, figures),
                                     "shaded: value area", "orange: point of control"};
  if (overlay.series != nullptr) {
    legend.emplace_back("purple: VWAP" + (overlay.anchor.empty() ? "" : " " + overlay.anchor) +
                        (overlay.bands.empty() ? "" : ", dashed: its bands"));
  }
  if (overlay.levels != nullptr)
    legend.emplace_back("lines to the right: levels, faint where a later trade touched them");
  const double header_bottom =
      DrawHeader(s, left, width - right, std::string("Volume profiles by ") + by + ": " + title,
                 legend, "; ", side_split);
  const double top = header_bottom + 22;
  const double height = top + plot_h + bottom;
  s = SvgStart(width, height) + s;
  if (lo > hi) {
    Text(s, left + 8, top + 12, "fill=\"#888888\"", "no ticks");
    s += "</svg>\n";
    return s;
  }

  // A bin covers the prices from its low to one unit past its high, so that
  // bins of one price have a height too; prices rise upwards.
  const std::int64_t span = hi + 1 - lo;
  auto y_of = [&](std::int64_t price) {
    return top + static_cast<double>(hi + 1 - price) / static_cast<double>(span) * plot_h;
  };
  const double axis_y = top + plot_h;
  const double plot_right = left + n * col_w;

  const std::int64_t step = PriceStep(span);
  for (std::int64_t p = (lo + step - 1 - FloorMod(lo + step - 1, step)); p <= hi; p += step) {
    const double y = y_of(p) - 0.5 * plot_h / static_cast<double>(span);
    Line(s, left, y, plot_right, y, "stroke=\"#ececec\"");
    Text(s, left - 6, y + 4, "text-anchor=\"end\" " + muted,
         FormatPrice(static_cast<std::int32_t>(p), digits));
  }

  double max_volume = 0.0;  // one bar scale for every period
  for (const PeriodProfile& p : periods)
    max_volume = std::max(max_volume, MaxPositiveVolume(*p.view.profile));
  // The labels under the columns (date, start time, point of control): of
  // every k-th column when they are wider than a column.
  double label_w = 0;
  for (const PeriodProfile& p : periods) {
    const std::string label = PeriodLabel(p.period, split, zone);
    const std::size_t space = label.find(' ');
    label_w = std::max(label_w, TextWidth(label.substr(0, space), kTextSize, false));
    if (space != std::string::npos)
      label_w = std::max(label_w, TextWidth(label.substr(space + 1), kTextSize, false));
    if (p.view.poc) {
      label_w = std::max(
          label_w,
          TextWidth(FormatPrice(p.view.profile->fnGetSessionByPrice(*p.view.poc).m_lPrice, digits),
                    10, false));
    }
  }
  const auto every = static_cast<std::size_t>(std::max(1.0, std::ceil((label_w + 8) / col_w)));
  for (std::size_t c = 0; c < periods.size(); ++c) {
    const PeriodProfile& p = periods[c];
    const ProfileView& v = p.view;
    const CSessionArray& a = *v.profile;
    const double x0 = left + static_cast<double>(c) * col_w;
    const double bar_x = x0 + 3, bar_max = col_w - 9;
    if (c > 0) Line(s, x0, top, x0, axis_y, "stroke=\"#d8d8d8\"");
    if (v.value_area) {
      const double y0 = y_of(static_cast<std::int64_t>(v.value_area->price_high) + 1);
      Rect(s, x0 + 1, y0, col_w - 2, std::max(0.0, y_of(v.value_area->price_low) - y0),
           "fill=\"#e3ecf7\"");
    }
    for (int i = 0; i < a.fnGetSize(); ++i) {
      const CSession& b = a.fnGetSessionByPrice(i);
      double y = y_of(static_cast<std::int64_t>(b.m_lHigh) + 1);
      // A bin whose low lies above its high gets no height.
      double h = std::max(0.0, y_of(b.m_lLow) - y);
      if (h >= 4) {
        y += std::min(1.0, h * 0.1);
        h -= std::min(2.0, h * 0.2);
      }
      const bool is_poc = IsPoc(v, i);
      const bool in_va = InValueArea(v, i);
      if (side_split) {
        const double wa = BarShare(b.m_dAccumA, max_volume) * bar_max;
        const double wb = std::min(BarShare(b.m_dAccumB, max_volume) * bar_max, bar_max - wa);
        const std::string opacity = in_va ? "" : " fill-opacity=\"0.45\"";
        Rect(s, bar_x, y, wa, h, "fill=\"#2e9d5b\"" + opacity);
        Rect(s, bar_x + wa, y, wb, h, "fill=\"#d0453b\"" + opacity);
      } else {
        const char* fill = is_poc ? "#e08a00" : in_va ? "#3d78b8" : "#a9bdd3";
        Rect(s, bar_x, y, BarShare(b.m_dVolume, max_volume) * bar_max, h,
             std::string("fill=\"") + fill + "\"");
      }
    }
    if (v.poc) {
      const CSession& b = a.fnGetSessionByPrice(*v.poc);
      const double y = (y_of(static_cast<std::int64_t>(b.m_lHigh) + 1) + y_of(b.m_lLow)) / 2;
      Line(s, x0 + 1, y, x0 + col_w - 1, y, "stroke=\"#e08a00\" stroke-width=\"2\"");
    }
    if (c % every != 0) continue;
    const std::string label = PeriodLabel(p.period, split, zone);
    const std::size_t space = label.find(' ');
    const double cx = x0 + col_w / 2;
    Text(s, cx, axis_y + 20, "text-anchor=\"middle\" " + muted, label.substr(0, space));
    if (space != std::string::npos)
      Text(s, cx, axis_y + 34, "text-anchor=\"middle\" " + muted, label.substr(space + 1));
    if (v.poc) {
      Text(s, cx, axis_y + (space != std::string::npos ? 48 : 34),
           "text-anchor=\"middle\" fill=\"#b86e00\" font-size=\"10\"",
           FormatPrice(a.fnGetSessionByPrice(*v.poc).m_lPrice, digits));
    }
  }
  DrawOverlay(s, overlay, periods.size(), ColumnGeometry{left, col_w, top, axis_y, plot_right},
              y_of, digits);
  Line(s, left, axis_y, plot_right, axis_y, "stroke=\"#888888\"");
  Line(s, left, top, left, axis_y, "stroke=\"#888888\"");
  s += "</svg>\n";
  return s;
}

double ChartTextWidth(std::string_view text, double size, bool bold) {
  return TextWidth(text, size, bold);
}

std::string ChartCutToWidth(const std::string& text, double max_w, double size, bool bold) {
  return CutToWidth(text, max_w, size, bold);
}

double ChartHeader(std::string& svg, double left, double right, const std::string& title,
                   const std::vector<std::string>& pieces, const std::string& sep) {
  return DrawHeader(svg, left, right, title, pieces, sep, false);
}

}  // namespace vpcli
