/*
 * Turns a list of profiles, one per period, into a text table, a CSV, a JSON document or an SVG
 * chart, and writes developing rows as CSV lines. Table, CSV and JSON pass each period through the
 * single-profile renderer and join the results; CSV and JSON also cut that text at its newlines
 * and so depend on its line layout. The chart reads the bins itself: first all periods for a
 * shared price range and volume scale, then column by column to draw. Its helpers append elements
 * to one string, so the order of calls is the order of painting. The views point to their
 * profiles, which must outlive the call.
 */
#include "render_periods.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "number_text.h"

namespace vpcli {
namespace {

// Writes two decimals, then strips zeros and a bare point: 12.50 gives "12.5" and 100.00 gives
// "100". The point stops the stripping before it reaches the zeros of 100. A tiny negative such as
// -0.001 ends as "-0" and is written as "0".
std::string Num(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", x);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

// SVG does not allow a negative width or height, so both are raised to 0 here and callers may pass
// differences unchecked.
void Rect(std::string& s, double x, double y, double w, double h, const std::string& style) {
  s += "<rect x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"" + Num(std::max(0.0, w)) + "\" height=\"" +
       Num(std::max(0.0, h)) + "\" " + style + "/>\n";
}

void Line(std::string& s, double x1, double y1, double x2, double y2, const std::string& style) {
  s += "<line x1=\"" + Num(x1) + "\" y1=\"" + Num(y1) + "\" x2=\"" + Num(x2) + "\" y2=\"" + Num(y2) + "\" " +
       style + "/>\n";
}

// Only content is escaped; style goes in as raw attributes, so outside text such as a title
// belongs in content.
void Text(std::string& s, double x, double y, const std::string& style, std::string_view content) {
  s += "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" " + style + ">" + XmlEscape(content) + "</text>\n";
}

// The largest finite positive volume over every period, for one bar scale.
double MaxVolume(const std::vector<PeriodProfile>& periods) {
  // Starting from 0 leaves negative volumes out, and infinite or NaN ones are skipped; the result
  // is 0 when no bin has a positive finite volume.
  double m = 0.0;
  for (const PeriodProfile& p : periods) {
    const CSessionArray& a = *p.view.profile;
    for (int i = 0; i < a.fnGetSize(); ++i) {
      const double v = a.fnGetSessionByPrice(i).m_dVolume;
      if (std::isfinite(v)) m = std::max(m, v);
    }
  }
  return m;
}

// The bar length as a fraction from 0 to 1: 50 of 200 gives 0.25. An infinite volume, which
// MaxVolume skips, fills the bar, and the negated comparisons send NaN to 0 along with zero and
// negative volumes.
double Share(double volume, double max_volume) {
  if (volume == std::numeric_limits<double>::infinity()) return 1.0;
  if (!(max_volume > 0.0) || !(volume > 0.0)) return 0.0;
  return std::min(1.0, volume / max_volume);
}

// A round step in price units (1, 2 or 5 times a power of ten, at least one
// unit) for at most a dozen labels over span units.
std::int64_t PriceStep(std::int64_t span) {
  // For a span of 500, span / 8 is 62, so mag stops at 10; steps 10 and 20 would give 50 and 25
  // intervals, and 50 gives 10, so 50 is returned.
  std::int64_t mag = 1;
  while (mag * 10 <= span / 8) mag *= 10;
  for (std::int64_t m : {1, 2, 5, 10}) {
    if (span / (m * mag) <= 12) return m * mag;
  }
  // Not reached in practice: mag stops once span is below 80 * mag, so m = 10 passes the test
  // above.
  return 10 * mag;
}

}  // namespace

std::string PeriodLabel(const Period& period, SplitRule split, const Zone& zone) {
  // Other kinds of split are labelled by the date alone. The space put between date and time below
  // is where RenderPeriodsSvg breaks the label into two lines.
  if (split.kind != SplitRule::Kind::steps) return FormatDay(period.day);
  const TimeNs local = zone.ToLocal(period.start);
  // Minutes since local midnight; 570 becomes "09:30".
  const std::int64_t minutes = FloorMod(local, kNsPerDay) / kNsPerMinute;
  char hm[16];
  std::snprintf(hm, sizeof hm, "%02d:%02d", static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
  return FormatDay(FloorDiv(local, kNsPerDay)) + " " + hm;
}

std::string RenderPeriodsTable(const std::vector<PeriodProfile>& periods, const Zone& zone) {
  if (periods.empty()) return "no ticks in any period\n";
  std::string out;
  for (std::size_t i = 0; i < periods.size(); ++i) {
    const PeriodProfile& p = periods[i];
    if (i > 0) out += '\n';
    out += "period " + FormatTime(p.period.start, zone) + " to " + FormatTime(p.period.end, zone) + "\n";
    out += RenderTable(p.view);
  }
  return out;
}

std::string RenderPeriodsCsv(const std::vector<PeriodProfile>& periods, const Zone& zone) {
  std::string out = "period,";
  bool header_done = false;
  for (const PeriodProfile& p : periods) {
    const std::string csv = RenderCsv(p.view);
    const std::string start = FormatTime(p.period.start, zone) + ",";
    // The first line of each CSV is its column header. It is taken from the first period, behind
    // the "period," already in out, and skipped for the others.
    std::size_t pos = csv.find('\n') + 1;
    if (!header_done) out.append(csv, 0, pos);
    header_done = true;
    // Each line must end in a newline: without one, find gives npos, nl + 1 wraps to 0 and the
    // loop starts over.
    while (pos < csv.size()) {
      const std::size_t nl = csv.find('\n', pos);
      out += start;
      out.append(csv, pos, nl + 1 - pos);
      pos = nl + 1;
    }
  }
  if (!header_done) {
    // With no periods, an empty profile is rendered so that the column names still come from
    // RenderCsv.
    CSessionArray empty;
    ProfileView v;
    v.profile = &empty;
    const std::string csv = RenderCsv(v);
    out += csv;
  }
  return out;
}

std::string RenderPeriodsJson(const std::vector<PeriodProfile>& periods, const Zone& zone) {
  std::string out = "{\"profiles\": [";
  for (std::size_t i = 0; i < periods.size(); ++i) {
    const PeriodProfile& p = periods[i];
    const std::string json = RenderJson(p.view);
    out += i ? ",\n" : "\n";
    // The period's object, indented one level, with its times first.
    out += "  {\n    \"period_start\": \"" + FormatTime(p.period.start, zone) + "\",\n    \"period_end\": \"" +
           FormatTime(p.period.end, zone) + "\",\n";
    // Skips the line with the opening brace, which was already written above together with the two
    // times.
    std::size_t pos = json.find('\n') + 1;
    while (pos < json.size()) {
      const std::size_t nl = json.find('\n', pos);
      const std::string_view line(json.data() + pos, nl - pos);
      // Only a brace in the first column closes the whole object; indented closing braces of
      // nested objects differ from "}" and are kept.
      if (line != "}") {
        out += "  ";
        out += line;
        out += '\n';
      }
      pos = nl + 1;
    }
    out += "  }";
  }
  out += periods.empty() ? "]}\n" : "\n]}\n";
  return out;
}

std::string RenderPeriodsSvg(const std::vector<PeriodProfile>& periods, SplitRule split, const Zone& zone,
                             const std::string& title) {
  const auto n = static_cast<double>(std::max<std::size_t>(1, periods.size()));
  // Columns share 1200 px within limits: 4 periods get 150 px each, 20 get 60, and 50 get 36,
  // which widens the chart to 1914 px. Counting at least one period avoids a division by zero.
  const double col_w = std::clamp(1200.0 / n, 36.0, 150.0);
  const double left = 90, top = 72, plot_h = 640, bottom = 64, right = 24;
  const double width = std::max(640.0, left + n * col_w + right);
  const double height = top + plot_h + bottom;
  const std::string muted = "fill=\"#444444\"";
  // The first period decides the bar style and the price decimals for the whole chart, so all
  // views should be built with the same settings.
  const bool side_split = !periods.empty() && periods.front().view.side_split;
  const int digits = periods.empty() ? 0 : periods.front().view.price_digits;

  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(width) + "\" height=\"" +
                  Num(height) + "\" viewBox=\"0 0 " + Num(width) + " " + Num(height) +
                  "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"12\">\n";
  Rect(s, 0, 0, width, height, "fill=\"#ffffff\"");
  const char* by = split.kind == SplitRule::Kind::day ? "day" : split.kind == SplitRule::Kind::week ? "week" : "period";
  Text(s, left, 24, "font-size=\"16\" font-weight=\"bold\"", std::string("Volume profiles by ") + by + ": " + title);

  // The limits start crossed over, so lo > hi still holds after the loop if no period has a bin.
  std::int64_t lo = std::numeric_limits<std::int64_t>::max(), hi = std::numeric_limits<std::int64_t>::min();
  double volume = 0.0;
  for (const PeriodProfile& p : periods) {
    const CSessionArray& a = *p.view.profile;
    for (int i = 0; i < a.fnGetSize(); ++i) {
      lo = std::min<std::int64_t>(lo, a.fnGetSessionByPrice(i).m_lLow);
      hi = std::max<std::int64_t>(hi, a.fnGetSessionByPrice(i).m_lHigh);
    }
    volume += p.view.totals.volume;
  }
  std::string subtitle = std::to_string(periods.size()) + " " + by + (periods.size() == 1 ? "" : "s") +
                         " (" + zone.name() + "), volume " + FormatDouble(volume) +
                         "; shaded: value area; orange: point of control";
  Text(s, left, 44, muted, subtitle);
  if (side_split) {
    const double lx = width - right - 100, ly = 44;
    Rect(s, lx, ly - 9, 10, 10, "fill=\"#2e9d5b\"");
    Text(s, lx + 14, ly, "", "buy");
    Rect(s, lx + 50, ly - 9, 10, 10, "fill=\"#d0453b\"");
    Text(s, lx + 64, ly, "", "sell");
  }
  if (lo > hi) {
    Text(s, left + 8, top + 12, "fill=\"#888888\"", "no ticks");
    s += "</svg>\n";
    return s;
  }

  // A bin covers the prices from its low to one unit past its high, so that
  // bins of one price have a height too; prices rise upwards.
  const std::int64_t span = hi + 1 - lo;
  // Gives the lower edge of a price unit; the upper edge is y_of(price + 1). With lo = 100 and hi
  // = 109, y_of(100) is 712, the axis, and y_of(110) is 72, the top.
  auto y_of = [&](std::int64_t price) { return top + static_cast<double>(hi + 1 - price) / static_cast<double>(span) * plot_h; };
  const double axis_y = top + plot_h;
  const double plot_right = left + n * col_w;

  const std::int64_t step = PriceStep(span);
  // Starts at the first multiple of step not below lo: for lo = 103 and step 5, 107 less its
  // remainder 2 is 105.
  for (std::int64_t p = (lo + step - 1 - FloorMod(lo + step - 1, step)); p <= hi; p += step) {
    // Half a unit up from the lower edge, so the line runs through the middle of the price it
    // names.
    const double y = y_of(p) - 0.5 * plot_h / static_cast<double>(span);
    Line(s, left, y, plot_right, y, "stroke=\"#ececec\"");
    Text(s, left - 6, y + 4, "text-anchor=\"end\" " + muted, FormatPrice(static_cast<std::int32_t>(p), digits));
  }

  const double max_volume = MaxVolume(periods);
  for (std::size_t c = 0; c < periods.size(); ++c) {
    const PeriodProfile& p = periods[c];
    const ProfileView& v = p.view;
    const CSessionArray& a = *v.profile;
    const double x0 = left + static_cast<double>(c) * col_w;
    const double bar_x = x0 + 3, bar_max = col_w - 9;
    if (c > 0) Line(s, x0, top, x0, axis_y, "stroke=\"#d8d8d8\"");
    if (v.value_area) {
      const double y0 = y_of(static_cast<std::int64_t>(v.value_area->price_high) + 1);
      Rect(s, x0 + 1, y0, col_w - 2, y_of(v.value_area->price_low) - y0, "fill=\"#e3ecf7\"");
    }
    for (int i = 0; i < a.fnGetSize(); ++i) {
      const CSession& b = a.fnGetSessionByPrice(i);
      double y = y_of(static_cast<std::int64_t>(b.m_lHigh) + 1);
      double h = y_of(b.m_lLow) - y;
      // Leaves a gap between bars without eating up thin ones: a height of 5 becomes 4, one of 64
      // becomes 62, and below 4 px nothing is taken off.
      if (h >= 4) {
        y += std::min(1.0, h * 0.1);
        h -= std::min(2.0, h * 0.2);
      }
      const bool is_poc = v.poc && *v.poc == i;
      const bool in_va = v.value_area && i >= v.value_area->low && i <= v.value_area->high;
      if (side_split) {
        const double wa = Share(b.m_dAccumA, max_volume) * bar_max;
        // Sell volume gets at most the room that buy volume leaves, so the two together stay
        // inside the column.
        const double wb = std::min(Share(b.m_dAccumB, max_volume) * bar_max, bar_max - wa);
        const std::string opacity = in_va ? "" : " fill-opacity=\"0.45\"";
        Rect(s, bar_x, y, wa, h, "fill=\"#2e9d5b\"" + opacity);
        Rect(s, bar_x + wa, y, wb, h, "fill=\"#d0453b\"" + opacity);
      } else {
        const char* fill = is_poc ? "#e08a00" : in_va ? "#3d78b8" : "#a9bdd3";
        Rect(s, bar_x, y, Share(b.m_dVolume, max_volume) * bar_max, h, std::string("fill=\"") + fill + "\"");
      }
    }
    // Drawn after the bars so that it lies on top; with split sides it is the only mark of the
    // point of control inside the column.
    if (v.poc) {
      const CSession& b = a.fnGetSessionByPrice(*v.poc);
      const double y = (y_of(static_cast<std::int64_t>(b.m_lHigh) + 1) + y_of(b.m_lLow)) / 2;
      Line(s, x0 + 1, y, x0 + col_w - 1, y, "stroke=\"#e08a00\" stroke-width=\"2\"");
    }
    const std::string label = PeriodLabel(p.period, split, zone);
    const std::size_t space = label.find(' ');
    const double cx = x0 + col_w / 2;
    Text(s, cx, axis_y + 18, "text-anchor=\"middle\" " + muted, label.substr(0, space));
    if (space != std::string::npos) Text(s, cx, axis_y + 32, "text-anchor=\"middle\" " + muted, label.substr(space + 1));
    if (v.poc) {
      Text(s, cx, axis_y + (space != std::string::npos ? 46 : 32), "text-anchor=\"middle\" fill=\"#b86e00\" font-size=\"10\"",
           FormatPrice(a.fnGetSessionByPrice(*v.poc).m_lPrice, digits));
    }
  }
  Line(s, left, axis_y, plot_right, axis_y, "stroke=\"#888888\"");
  Line(s, left, top, left, axis_y, "stroke=\"#888888\"");
  s += "</svg>\n";
  return s;
}

void AppendDevelopingCsv(std::string& out, const Period& period, const std::vector<DevelopingRow>& rows,
                         int price_digits, const Zone& zone) {
  const std::string start = FormatTime(period.start, zone);
  for (const DevelopingRow& r : rows) {
    out += start;
    out += ',';
    out += FormatTime(r.time, zone);
    out += ',';
    // The value area also decides whether the point of control is written, so a row has either all
    // four values or none.
    if (r.value_area) {
      AppendPrice(out, r.poc_price, price_digits);
      out += ',';
      AppendPrice(out, r.value_area->price_low, price_digits);
      out += ',';
      AppendPrice(out, r.value_area->price_high, price_digits);
      out += ',';
      AppendDouble(out, r.value_area->total);
    } else {
      // Three commas after the one behind the time make four empty fields, which keeps the row at
      // six columns.
      out += ",,,";
    }
    out += '\n';
  }
}

}  // namespace vpcli
