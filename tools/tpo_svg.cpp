// The letter profile chart: each profile a grid of letters in a monospace
// font (a row's letters in period order, the initial balance's in blue),
// side by side on one price axis of rows; at the left of each grid the
// initial balance as a bar and the value area as a second one, the point of
// control outlined, single prints on a yellow ground; each profile's label
// underneath and a legend below.
//
// Rows are 14 px while the plot stays within 900 px, thinner beyond; from
// 9 px down the letters give way to a bar per row as long as its letter
// count, rows thinner than a pixel folded into bands of one. Each profile's
// column is as wide as its longest row of letters or its label, so no two
// texts overlap at any number of profiles; the chart grows to the right
// with them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "number_text.h"
#include "render.h"
#include "render_svg.h"
#include "tpo_render.h"

namespace vpcli {
namespace {

// DejaVu Sans Mono: every glyph 1233/2048 em wide, 1901 + 483 high.
constexpr double kMonoAdvance = 1233.0 / 2048;
constexpr double kMonoHeight = (1901.0 + 483.0) / 2048;
constexpr double kText = 12;  // labels, DejaVu Sans

std::string Num(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", x);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

void Rect(std::string& s, double x, double y, double w, double h, const std::string& style) {
  s += "<rect x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"" + Num(w) + "\" height=\"" +
       Num(h) + "\" " + style + "/>\n";
}

void Text(std::string& s, double x, double y, const std::string& style, std::string_view content) {
  s += "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\"" + (style.empty() ? "" : " " + style) +
       ">" + XmlEscape(content) + "</text>\n";
}

// The letters of a row, as many characters as TpoLetters writes, and how
// many of them belong to the initial balance (they come first).
std::size_t IbChars(const TpoProfile& p, const TpoRow& r, int ib) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(r.tpo); ++i) {
    const std::int32_t k = p.marks[r.first_mark + i];
    if (k >= ib) break;
    chars += TpoLabel(k).size();
  }
  return chars;
}

}  // namespace

std::string RenderTpoSvg(const TpoView& v) {
  const std::vector<TpoProfile>& profiles = *v.profiles;
  const RowRule& rule = *v.rows;
  const Zone& zone = *v.zone;
  const int digits = v.price_digits;
  const std::string muted = "fill=\"#444444\"";

  // The rows of the grid from the lowest marked row to the highest.
  std::int64_t lo = 0, hi = 0;
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    lo = i == 0 ? profiles[i].rows.front().row : std::min(lo, profiles[i].rows.front().row);
    hi = i == 0 ? profiles[i].rows.back().row : std::max(hi, profiles[i].rows.back().row);
  }
  const double rows = profiles.empty() ? 1.0 : static_cast<double>(hi - lo + 1);
  const double pitch = std::min(14.0, 900.0 / rows);
  const bool letters = pitch >= 9;
  const double font = letters ? std::min(12.0, pitch / kMonoHeight) : 0;
  const double cw = letters ? font * kMonoAdvance : 3;  // a letter's width, or a bar's per letter
  const double plot_h = pitch * rows;

  // Price labels every 1, 2 or 5 times a power of ten rows, far enough
  // apart for the text.
  const auto least = static_cast<std::int64_t>(std::ceil(15.0 / pitch));
  std::int64_t every = 1;
  for (std::int64_t mag = 1; every < least; mag *= 10) {
    for (const std::int64_t m : {1, 2, 5}) {
      every = m * mag;
      if (every >= least) break;
    }
  }
  double label_w = 0;
  for (std::int64_t q = lo; q <= hi && !profiles.empty(); ++q) {
    if (q % every != 0) continue;
    label_w =
        std::max(label_w, ChartTextWidth(FormatPrice(rule.Bounds(q).first, digits), kText, false));
  }
  const double left = std::max(60.0, label_w + 14);

  // Each profile's column: the two bars, the widest row of letters, its label.
  struct Column {
    double x = 0, width = 0;
    std::string date, time, poc;
  };
  std::vector<Column> cols(profiles.size());
  double x = left + 8;
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    const TpoProfile& p = profiles[i];
    double widest = 0;
    for (const TpoRow& r : p.rows) {
      const double chars =
          letters ? static_cast<double>(TpoLetters(p, r).size()) : static_cast<double>(r.tpo);
      widest = std::max(widest, chars * cw);
    }
    Column& c = cols[i];
    const std::string label = PeriodLabel(p.period, v.split, zone);
    const std::size_t space = label.find(' ');
    c.date = label.substr(0, space);
    if (space != std::string::npos) c.time = label.substr(space + 1);
    c.poc = "POC " + FormatPrice(p.rows[p.poc].low, digits);
    const double label_width =
        std::max({ChartTextWidth(c.date, kText, false), ChartTextWidth(c.time, kText, false),
                  ChartTextWidth(c.poc, 10, false)});
    c.x = x;
    c.width = std::max(13 + widest + 2, label_width);
    x += c.width + 16;
  }

  // The legend's entries, each a swatch and its words.
  struct Entry {
    const char* style;
    const char* words;
  };
  const Entry entries[] = {
      {"fill=\"#1f5fa8\"", "initial balance"},
      {"fill=\"#9ccfa4\"", "value area"},
      {"fill=\"none\" stroke=\"#e08a00\" stroke-width=\"1.5\"", "TPO point of control"},
      {"fill=\"#ffe680\"", "single prints"},
  };
  double legend_w = 0;
  for (const Entry& e : entries) legend_w += 14 + ChartTextWidth(e.words, kText, false) + 18;
  const double width = std::max({x + 8, left + legend_w + 16, 520.0});

  std::string head;
  std::vector<std::string> pieces = {
      std::to_string(profiles.size()) + (profiles.size() == 1 ? " profile" : " profiles"),
      "letters of " + FormatLength(v.period),
      "initial balance " + std::to_string(v.ib) + (v.ib == 1 ? " period" : " periods"),
      "value area " + FractionText(v.value_area)};
  const double header_bottom =
      ChartHeader(head, 16, width - 16,
                  v.title.empty() ? "Letter profile" : "Letter profile: " + v.title, pieces, ", ");
  const double top = header_bottom + 16;
  const double axis_y = top + plot_h;
  const double label_lines = v.split.kind == SplitRule::Kind::steps ? 2 : 1;
  const double height = axis_y + 18 + 15 * label_lines + 13 + 30;

  std::string s =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(width) + "\" height=\"" +
      Num(height) + "\" viewBox=\"0 0 " + Num(width) + " " + Num(height) +
      "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"12\">\n";
  Rect(s, 0, 0, width, height, "fill=\"#ffffff\"");
  s += head;

  // Row q spans y_top(q) .. y_top(q) + pitch; prices rise upwards.
  const auto y_top = [&](std::int64_t q) { return top + static_cast<double>(hi - q) * pitch; };
  for (std::int64_t q = lo; q <= hi && !profiles.empty(); ++q) {
    if (q % every != 0) continue;
    Text(s, left - 6, y_top(q) + pitch / 2 + 4, "text-anchor=\"end\" " + muted,
         FormatPrice(rule.Bounds(q).first, digits));
    Rect(s, left - 3, y_top(q) + pitch / 2 - 0.5, 3, 1, "fill=\"#888888\"");
  }
  Rect(s, left, top, 1, plot_h, "fill=\"#888888\"");

  const std::string mono = "font-family=\"DejaVu Sans Mono, monospace\" font-size=\"" + Num(font) +
                           "\" fill=\"#333333\"";
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    const TpoProfile& p = profiles[i];
    const Column& c = cols[i];
    const double grid = c.x + 13;
    if (p.has_ib) {
      const std::int64_t ib_lo = rule.IndexOf(p.ib_low), ib_hi = rule.IndexOf(p.ib_high);
      Rect(s, c.x, y_top(ib_hi), 4, y_top(ib_lo) + pitch - y_top(ib_hi), "fill=\"#1f5fa8\"");
    }
    const std::int64_t va_lo = rule.IndexOf(p.va_price_low), va_hi = rule.IndexOf(p.va_price_high);
    Rect(s, c.x + 6, y_top(va_hi), 4, y_top(va_lo) + pitch - y_top(va_hi), "fill=\"#9ccfa4\"");
    if (!letters) {
      // Bars, rows folded into bands of at least a pixel: each band as long
      // as its longest row, in the value area's colour when one of its rows
      // is, yellow when all its rows are single prints.
      const auto band_rows =
          std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(1.0 / pitch)));
      for (std::size_t k = 0; k < p.rows.size();) {
        const std::int64_t band = FloorDiv(p.rows[k].row - lo, band_rows);
        std::int64_t longest = 0;
        bool in_va = false, poc = false;
        for (; k < p.rows.size() && FloorDiv(p.rows[k].row - lo, band_rows) == band; ++k) {
          longest = std::max(longest, p.rows[k].tpo);
          in_va = in_va || (k >= p.va_low && k <= p.va_high);
          poc = poc || k == p.poc;
        }
        const std::int64_t first = lo + band * band_rows;
        const double y = y_top(std::min(hi, first + band_rows - 1));
        const double h = y_top(first) + pitch - y;
        const double w = static_cast<double>(longest) * cw;
        if (longest == 1) Rect(s, grid - 1, y, w + 2, h, "fill=\"#ffe680\"");
        Rect(s, grid, y + h * 0.1, w, std::max(h * 0.8, 0.3),
             in_va ? "fill=\"#5b8fc7\"" : "fill=\"#a9bdd3\"");
        if (poc)
          Rect(s, grid - 1.5, y, w + 3, h, "fill=\"none\" stroke=\"#e08a00\" stroke-width=\"1.5\"");
      }
    }
    for (std::size_t k = 0; k < p.rows.size() && letters; ++k) {
      const TpoRow& r = p.rows[k];
      const double y = y_top(r.row);
      const std::string text = TpoLetters(p, r);
      const double w = static_cast<double>(text.size()) * cw;
      if (r.tpo == 1) Rect(s, grid - 1, y, w + 2, pitch, "fill=\"#ffe680\"");
      if (k == p.poc)
        Rect(s, grid - 1.5, y + 0.5, w + 3, pitch - 1,
             "fill=\"none\" stroke=\"#e08a00\" stroke-width=\"1.5\"");
      const std::size_t ib_chars = IbChars(p, r, v.ib);
      std::string body;
      if (ib_chars > 0)
        body += "<tspan fill=\"#1f5fa8\">" + XmlEscape(text.substr(0, ib_chars)) + "</tspan>";
      body += XmlEscape(text.substr(ib_chars));
      s += "<text x=\"" + Num(grid) + "\" y=\"" + Num(y + pitch / 2 + font * 0.36) + "\" " + mono +
           ">" + body + "</text>\n";
    }
    const double cx = c.x + c.width / 2;
    Text(s, cx, axis_y + 18, "text-anchor=\"middle\" " + muted, c.date);
    if (!c.time.empty()) Text(s, cx, axis_y + 33, "text-anchor=\"middle\" " + muted, c.time);
    Text(s, cx, axis_y + 18 + 15 * (c.time.empty() ? 1 : 2) - 2,
         "text-anchor=\"middle\" fill=\"#b86e00\" font-size=\"10\"", c.poc);
  }
  Rect(s, left, axis_y, x - left, 1, "fill=\"#888888\"");

  // The legend, left to right under the labels.
  double lx = left;
  const double ly = height - 14;
  s += "<g class=\"legend\">\n";
  for (const Entry& e : entries) {
    Rect(s, lx, ly - 9, 10, 10, e.style);
    Text(s, lx + 14, ly, "", e.words);
    lx += 14 + ChartTextWidth(e.words, kText, false) + 18;
  }
  s += "</g>\n</svg>\n";
  return s;
}

}  // namespace vpcli
