// The footprint chart: one column per bar, left to right in time, on one
// price axis of rows (a row per row number, so buckets of unequal widths are
// drawn alike); each cell `sell x buy` where the numbers fit, its colour by
// the side that traded more and its strength by volume; imbalanced sides
// tinted, stacked zones a bar beside the rows, the point of control
// outlined; the bars' delta and the cumulative delta in a strip underneath.
//
// Sizes follow the number of bars and rows: columns shrink from 150 px to
// 3 px so that 1 to 500 bars make a chart of at most about 1700 px, and rows
// from 14 px to a fraction of a pixel. A text is drawn only where the space
// measured for it (at a generous mean advance of the font) is free, so no
// two texts overlap at any size.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "footprint_render.h"
#include "number_text.h"
#include "render.h"
#include "render_svg.h"

namespace vpcli {
namespace {

// The advance of a character as a share of the font size: more than the
// sans fonts' digits and lower case need, so measured boxes hold the text.
constexpr double kAdvance = 0.64;

std::string Num(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", x);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

double TextWidth(std::string_view text, double size) {
  return static_cast<double>(DisplayWidth(text)) * size * kAdvance;
}

void Rect(std::string& s, double x, double y, double w, double h, const std::string& style) {
  s += "<rect x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"" + Num(w) + "\" height=\"" +
       Num(h) + "\" " + style + "/>\n";
}

void Line(std::string& s, double x1, double y1, double x2, double y2, const std::string& style) {
  s += "<line x1=\"" + Num(x1) + "\" y1=\"" + Num(y1) + "\" x2=\"" + Num(x2) + "\" y2=\"" +
       Num(y2) + "\" " + style + "/>\n";
}

// A text of font size `size` with its anchor (start, middle, end) at x and
// its baseline at y.
void Text(std::string& s, double x, double y, double size, const char* anchor,
          std::string_view content, const std::string& style = "") {
  s += "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" font-size=\"" + Num(size) +
       "\" text-anchor=\"" + anchor + "\"" + (style.empty() ? "" : " " + style) + ">" +
       XmlEscape(content) + "</text>\n";
}

// A cell's number: whole numbers as they are up to five digits, others short.
std::string CellNumber(double v) {
  if (v == std::floor(v) && std::fabs(v) < 1e5) return FormatDouble(v + 0.0);
  return ShortVolume(v);
}

std::string Colour(int r, int g, int b, double opacity) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "fill=\"#%02x%02x%02x\" fill-opacity=\"%.3f\"", r, g, b,
                std::clamp(opacity, 0.0, 1.0));
  return buf;
}

// Hours and minutes of the local clock.
std::string ClockText(TimeNs t, const Zone& zone) {
  const std::int64_t minutes = zone.ToLocal(t).time_of_day / kNsPerMinute;
  char hm[16];
  std::snprintf(hm, sizeof hm, "%02d:%02d", static_cast<int>(minutes / 60),
                static_cast<int>(minutes % 60));
  return hm;
}

// The largest |x| over the values; 0 when none is finite.
template <class F>
double MaxAbs(const std::vector<FootprintBar>& bars, F value) {
  double m = 0;
  for (const FootprintBar& b : bars) {
    const double v = std::fabs(value(b));
    if (std::isfinite(v)) m = std::max(m, v);
  }
  return m;
}

}  // namespace

std::string RenderFootprintSvg(const FootprintView& view) {
  const Footprint& fp = *view.footprint;
  const Zone& zone = *view.zone;
  const int digits = view.price_digits;
  const std::size_t n = fp.bars.size();

  // Rows: by row number, from the lowest row that traded to the highest.
  // The cells keep their bounds; the row numbers follow from the order of
  // bounds within the footprint, so map each distinct low to its place.
  std::vector<std::int32_t> lows;
  lows.reserve(fp.cells.size());
  for (const FootprintCell& c : fp.cells) lows.push_back(c.low);
  std::sort(lows.begin(), lows.end());
  lows.erase(std::unique(lows.begin(), lows.end()), lows.end());
  // Rows that did not trade anywhere still take their place on the axis
  // when the rows are of one width; between buckets they are left out.
  std::int64_t width = 0;
  bool uniform = true;
  for (const FootprintCell& c : fp.cells) {
    const std::int64_t w = std::int64_t{c.high} - c.low + 1;
    if (width == 0) width = w;
    uniform = uniform && (w == width || c.high == std::numeric_limits<std::int32_t>::max() ||
                          c.low == std::numeric_limits<std::int32_t>::min());
  }
  const auto slot_of = [&](std::int32_t low) -> double {
    if (uniform && !lows.empty())
      return static_cast<double>((std::int64_t{low} - lows.front()) / width);
    return static_cast<double>(std::lower_bound(lows.begin(), lows.end(), low) - lows.begin());
  };
  const double slots = lows.empty() ? 1 : slot_of(lows.back()) + 1;

  // Cell sizes: numbers need a column of ~120 px and a row of 13 px.
  const double col_w =
      std::clamp(1400.0 / static_cast<double>(std::max<std::size_t>(n, 1)), 3.0, 150.0);
  const double gap = col_w >= 8 ? std::floor(col_w * 0.12) : 0;
  const double cell_w = col_w - gap;
  // Past 100 rows the plot stays 900 px high however many rows it spans.
  const double row_h = slots * 14 <= 1400 ? 14 : 900.0 / slots;
  const double left = 80, right = 80;
  const double plot_w = col_w * static_cast<double>(std::max<std::size_t>(n, 1));
  const double width_px = std::max(left + plot_w + right, 640.0);
  const double cell_font = 10;
  const bool numbers = row_h >= cell_font + 3;

  // Title (wrapped into two lines), subtitle (wrapped as it needs) and the
  // legend below them, measured with the font's advance widths; the plot
  // starts under them.
  std::string head;
  double volume = 0, delta = 0;
  for (const FootprintBar& b : fp.bars) {
    volume += b.volume;
    delta += b.delta;
  }
  std::vector<std::string> pieces;
  pieces.push_back(std::to_string(n) + (n == 1 ? " bar" : " bars"));
  if (n > 0)
    pieces.back() += " from " + FormatTime(fp.bars.front().start, zone) + " to " +
                     FormatTime(fp.bars.back().end, zone);
  pieces.push_back("volume " + ShortVolume(volume));
  pieces.push_back("delta " + ShortVolume(delta));
  pieces.push_back(std::to_string(fp.zones.size()) +
                   (fp.zones.size() == 1 ? " stacked zone" : " stacked zones"));
  double head_y =
      ChartHeader(head, 10, width_px - 10,
                  "Footprint" + (view.title.empty() ? "" : ": " + view.title), pieces, ", ") +
      16;
  {
    double x = 10;
    const auto item = [&](const std::string& style, const char* label) {
      const double w = 14 + ChartTextWidth(label, 11, false);
      if (x > 10 && x + w > width_px - 10) {
        x = 10;
        head_y += 16;
      }
      Rect(head, x, head_y - 9, 10, 10, style);
      Text(head, x + 14, head_y, 11, "start", label);
      x += w + 14;
    };
    item("fill=\"#2e9d5b\"", "buy > sell");
    item("fill=\"#d0453b\"", "sell > buy");
    item("fill=\"#1f9e46\" fill-opacity=\"0.55\"", "buy imbalance");
    item("fill=\"#c8321f\" fill-opacity=\"0.55\"", "sell imbalance");
    item("fill=\"none\" stroke=\"#f28e2b\" stroke-width=\"2\"", "POC");
  }
  const double top = head_y + 16;
  const double plot_h = row_h * slots;
  const double time_h = 36, strip_h = 120, strip_top = top + plot_h + time_h + 10;
  const double height_px = strip_top + strip_h + 44;

  std::string s =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(width_px) + "\" height=\"" +
      Num(height_px) + "\" viewBox=\"0 0 " + Num(width_px) + " " + Num(height_px) +
      "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"12\">\n";
  Rect(s, 0, 0, width_px, height_px, "fill=\"#ffffff\"");
  s += head;

  // Price axis: a label every k rows, k from 1, 2, 5 x 10^j, at least 16 px apart.
  const auto row_y = [&](double slot) { return top + plot_h - (slot + 1) * row_h; };
  Rect(s, left, top, plot_w, plot_h, "fill=\"#fafafa\" stroke=\"#dddddd\"");
  if (!lows.empty()) {
    double step = 1;
    for (double mag = 1;; mag *= 10) {
      bool found = false;
      for (double m : {1.0, 2.0, 5.0}) {
        if (m * mag * row_h >= 16) {
          step = m * mag;
          found = true;
          break;
        }
      }
      if (found) break;
    }
    const auto label = [&](double slot, std::int32_t price) {
      const double y = row_y(slot) + row_h / 2 + 4;
      Text(s, left - 6, y, 11, "end", FormatPrice(price, digits));
      Line(s, left - 3, y - 4, left, y - 4, "stroke=\"#999999\"");
    };
    if (uniform) {
      const std::int64_t first = std::int64_t{lows.front()} / width;
      const auto st = static_cast<std::int64_t>(step);
      const std::int64_t first_label = (st - FloorMod(first, st)) % st;
      // A plot shorter than the step between round labels gets its lowest row's.
      if (first_label >= static_cast<std::int64_t>(slots)) label(0, lows.front());
      for (std::int64_t slot = first_label; slot < static_cast<std::int64_t>(slots); slot += st) {
        const std::int64_t low = std::int64_t{lows.front()} + slot * width;
        label(static_cast<double>(slot), static_cast<std::int32_t>(low));
      }
    } else {
      for (std::size_t i = 0; i < lows.size(); i += static_cast<std::size_t>(step))
        label(static_cast<double>(i), lows[i]);
    }
  }

  double max_cell = 0;
  for (const FootprintCell& c : fp.cells)
    if (std::isfinite(c.volume)) max_cell = std::max(max_cell, c.volume);

  // The cells, then the marks over them.
  for (std::size_t b = 0; b < n; ++b) {
    const FootprintBar& bar = fp.bars[b];
    const double x = left + col_w * static_cast<double>(b) + gap / 2;
    for (std::size_t i = 0; i < bar.cells; ++i) {
      const FootprintCell& c = fp.cells[bar.first_cell + i];
      const double y = row_y(slot_of(c.low));
      const double share =
          max_cell > 0 && std::isfinite(c.volume) ? std::max(c.volume, 0.0) / max_cell : 1;
      // With numbers drawn the fill stays light enough to read them.
      const double strength = numbers ? 0.08 + 0.32 * share : 0.15 + 0.85 * share;
      const bool buys = c.buy >= c.sell;
      Rect(s, x, y, cell_w, row_h,
           buys ? Colour(46, 157, 91, strength) : Colour(208, 69, 59, strength));
      if ((c.imbalance & kSellImbalance) != 0)
        Rect(s, x, y, cell_w / 2, row_h, Colour(200, 50, 31, 0.55));
      if ((c.imbalance & kBuyImbalance) != 0)
        Rect(s, x + cell_w / 2, y, cell_w / 2, row_h, Colour(31, 158, 70, 0.55));
      if (numbers) {
        const std::string text = CellNumber(c.sell) + " x " + CellNumber(c.buy);
        if (TextWidth(text, cell_font) <= cell_w - 4)
          Text(s, x + cell_w / 2, y + row_h / 2 + cell_font * 0.35, cell_font, "middle", text);
      }
      if (c.price == bar.poc)
        Rect(s, x + 0.5, y + 0.5, std::max(cell_w - 1, 0.5), std::max(row_h - 1, 0.5),
             "fill=\"none\" stroke=\"#f28e2b\" stroke-width=\"" +
                 Num(std::min(2.0, std::max(row_h / 3, 0.5))) + "\"");
    }
    // Stacked zones: a bar at the edge of the column on the side's half.
    for (std::size_t i = 0; i < bar.zones; ++i) {
      const StackedZone& z = fp.zones[bar.first_zone + i];
      // The zone's top row is a row that traded: the last low at or below its high.
      const std::int32_t top_low = *(std::upper_bound(lows.begin(), lows.end(), z.high) - 1);
      const double y_hi = row_y(slot_of(top_low));
      const double y_lo = row_y(slot_of(z.low)) + row_h;
      const double bar_w = std::max(1.0, std::min(5.0, gap / 2));
      const double xz = z.side == TradeSide::buy ? x + cell_w : x - bar_w;
      Rect(s, xz, y_hi, bar_w, y_lo - y_hi,
           z.side == TradeSide::buy ? "fill=\"#0b6b2d\"" : "fill=\"#8c1d12\"");
    }
  }

  // Time labels under the plot: the clock of a bar every k bars, and the date
  // where it changes.
  {
    const double label_w = TextWidth("00:00", 11) + 10;
    const auto every = static_cast<std::size_t>(std::ceil(label_w / col_w));
    const double date_w = TextWidth("2024-06-11", 11) + 10;
    double last_date_end = -1e9;
    std::string last_date;
    for (std::size_t b = 0; b < n; b += std::max<std::size_t>(every, 1)) {
      const double xc = left + col_w * (static_cast<double>(b) + 0.5);
      Line(s, xc, top + plot_h, xc, top + plot_h + 4, "stroke=\"#999999\"");
      Text(s, xc, top + plot_h + 16, 11, "middle", ClockText(fp.bars[b].start, zone));
      const std::string date = FormatDate(fp.bars[b].start, zone);
      if (date != last_date && xc - date_w / 2 >= last_date_end) {
        Text(s, xc, top + plot_h + 30, 11, "middle", date, "fill=\"#666666\"");
        last_date_end = xc + date_w / 2;
        last_date = date;
      }
    }
  }

  // The strip: each bar's delta from a zero line, and the cumulative delta
  // as a line on its own scale (labelled on the right).
  {
    const double mid = strip_top + strip_h / 2;
    Rect(s, left, strip_top, plot_w, strip_h, "fill=\"#fafafa\" stroke=\"#dddddd\"");
    Line(s, left, mid, left + plot_w, mid, "stroke=\"#bbbbbb\"");
    const double dmax = MaxAbs(fp.bars, [](const FootprintBar& b) { return b.delta; });
    const double cmax = MaxAbs(fp.bars, [](const FootprintBar& b) { return b.cvd; });
    const double half = strip_h / 2 - 4;
    Text(s, left - 6, strip_top + 10, 11, "end", ShortVolume(dmax));
    Text(s, left - 6, mid + 4, 11, "end", "0");
    Text(s, left - 6, strip_top + strip_h - 2, 11, "end", ShortVolume(-dmax));
    Text(s, left + plot_w + 6, strip_top + 10, 11, "start", ShortVolume(cmax), "fill=\"#1f4e9c\"");
    Text(s, left + plot_w + 6, strip_top + strip_h - 2, 11, "start", ShortVolume(-cmax),
         "fill=\"#1f4e9c\"");
    // Two lines: side by side they would meet over a narrow chart.
    Text(s, left, strip_top + strip_h + 16, 11, "start", "delta per bar (bars, left scale)");
    Text(s, left, strip_top + strip_h + 30, 11, "start", "cumulative delta (line, right scale)",
         "fill=\"#1f4e9c\"");
    std::string points;
    TimeNs period = 0;
    for (std::size_t b = 0; b < n; ++b) {
      const FootprintBar& bar = fp.bars[b];
      const double x = left + col_w * static_cast<double>(b) + gap / 2;
      if (dmax > 0 && std::isfinite(bar.delta) && bar.delta != 0) {
        const double h = std::fabs(bar.delta) / dmax * half;
        Rect(s, x, bar.delta > 0 ? mid - h : mid, std::max(cell_w, 1.0), std::max(h, 0.5),
             bar.delta > 0 ? "fill=\"#2e9d5b\"" : "fill=\"#d0453b\"");
      }
      // The line breaks where a --split period starts again from zero.
      if (b > 0 && bar.period_start != period && !points.empty()) {
        s += "<polyline points=\"" + points +
             "\" fill=\"none\" stroke=\"#1f4e9c\" stroke-width=\"1.5\"/>\n";
        points.clear();
      }
      period = bar.period_start;
      if (std::isfinite(bar.cvd)) {
        const double y = cmax > 0 ? mid - bar.cvd / cmax * half : mid;
        points += Num(left + col_w * (static_cast<double>(b) + 0.5)) + "," + Num(y) + " ";
      }
    }
    if (!points.empty())
      s += "<polyline points=\"" + points +
           "\" fill=\"none\" stroke=\"#1f4e9c\" stroke-width=\"1.5\"/>\n";
  }
  s += "</svg>\n";
  return s;
}

}  // namespace vpcli
