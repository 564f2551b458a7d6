/*
 * Turns a profile view into aligned plain text. Cells are first formatted into rows of strings,
 * then measured for column widths, then written out line by line with a bar after each bin, so no
 * width is fixed in advance. Totals, point of control and value area follow the rows. The version
 * for several periods puts a heading before each table and offers the text gathered so far to a
 * callback after it.
 */
#include "render_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "number_text.h"

namespace vpcli {
namespace {

std::string Percent(double part, double whole) {
  const double share = 100.0 * (part / whole);
  // A zero whole, or an infinite or NaN share, gives n/a instead of a number.
  if (!(whole != 0.0) || !std::isfinite(share)) return "n/a";
  // A share that rounds to zero reads 0.0% whatever its sign (0 of a
  // negative volume is -0).
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f%%", std::fabs(share) < 0.05 ? 0.0 : share);
  return buf;
}

}  // namespace

std::string RenderTable(const ProfileView& v) {
  constexpr int kBarWidth = 40;
  static const char* const kEighths[] = {"", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};
  const std::vector<int> listed = ListedPositions(v);
  const double max_volume = MaxPositiveVolume(*v.profile);
  // A precision of zero or less means none was chosen, so one is derived from the view.
  const int digits = v.precision > 0 ? v.precision : DefaultPrecision(v);
  const auto num = [digits](double x) { return FormatSignificant(x, digits); };

  std::vector<std::vector<std::string>> rows;
  rows.push_back({"price", "low", "high", "volume", v.side_split ? "buy" : "a",
                  v.side_split ? "sell" : "b", ""});
  for (int pos : listed) {
    const CSession& s = BinAt(v, pos);
    rows.push_back({FormatPrice(s.m_lPrice, v.price_digits), FormatPrice(s.m_lLow, v.price_digits),
                    FormatPrice(s.m_lHigh, v.price_digits), num(s.m_dVolume), num(s.m_dAccumA),
                    num(s.m_dAccumB), IsPoc(v, pos) ? "POC" : (InValueArea(v, pos) ? "VA" : "")});
  }
  // Widths count display columns and include the header row, so the padding subtractions below
  // cannot go under zero.
  std::vector<std::size_t> width(rows[0].size(), 0);
  for (const auto& r : rows) {
    for (std::size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], DisplayWidth(r[c]));
  }

  std::string out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::string line;
    // The last column, the POC or VA marker, is left out here: it is left-aligned, the others
    // right-aligned.
    for (std::size_t c = 0; c + 1 < rows[r].size(); ++c) {
      line.append(width[c] + 2 - DisplayWidth(rows[r][c]), ' ');
      line += rows[r][c];
    }
    line += "  ";
    line += rows[r].back();
    if (r > 0) {
      line.append(width.back() - DisplayWidth(rows[r].back()) + 1, ' ');
      // Row 0 is the header, so row r shows listed[r - 1].
      const double vol = BinAt(v, listed[r - 1]).m_dVolume;
      const double share = BarShare(vol, max_volume);
      // The bar is measured in eighths of a character: a share of 0.33 gives 105.6, rounded to
      // 106, drawn as 13 full blocks and a two-eighths one.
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
  if (n == 0) out = "  no trades\n";  // rather than a header over no rows
  out += '\n';
  if (static_cast<long long>(listed.size()) < n) {
    out += "  showing " + std::to_string(listed.size()) + " of " + std::to_string(n) + " bins\n";
  }
  out += "  bins " + std::to_string(t.bins) + "   volume " + num(t.volume) + "   " +
         (v.side_split ? "buy " : "a ") + num(t.accum_a) + "   " + (v.side_split ? "sell " : "b ") +
         num(t.accum_b) + "   delta " + num(t.delta) + "   vwap " + VwapText(v) + "\n";
  if (v.poc) {
    out += "  point of control " + FormatPrice(BinAt(v, *v.poc).m_lPrice, v.price_digits) +
           " (volume " + num(BinAt(v, *v.poc).m_dVolume) + ")";
  }
  if (v.value_area) {
    // Both ends belong to the area, hence the + 1 below: positions 3 to 7 are 5 bins.
    const auto& va = *v.value_area;
    out += "   value area " + FractionText(v.value_area_fraction) + ": " +
           FormatPrice(va.price_low, v.price_digits) + " to " +
           FormatPrice(va.price_high, v.price_digits) + ", " +
           Counted(static_cast<unsigned long long>(va.high - va.low + 1), "bin") + ", volume " +
           num(va.volume) + " (" + Percent(va.volume, va.total) + ")";
  }
  if (v.poc || v.value_area) out += '\n';
  return out;
}

std::string RenderPeriodsTable(const std::vector<PeriodProfile>& periods, const Zone& zone,
                               const TextPiece& piece) {
  if (periods.empty()) return "no ticks in any period\n";
  std::string out;
  for (std::size_t i = 0; i < periods.size(); ++i) {
    const PeriodProfile& p = periods[i];
    if (i > 0) out += '\n';
    out += "period " + FormatTime(p.period.start, zone) + " to " + FormatTime(p.period.end, zone) +
           "\n";
    out += RenderTable(p.view);
    // The callback may take the text out of the buffer, so the blank line between periods depends
    // on i, not on out being empty.
    if (piece) piece(out);
  }
  return out;
}

}  // namespace vpcli
