// Letter profiles as the command writes them: the rows as CSV, the profile
// records (--summary) as CSV and a table, both nested as JSON, the classic
// letter profile as text, and the chart (tpo_svg.cpp).
#ifndef VOLPROFILE_TOOLS_TPO_RENDER_H
#define VOLPROFILE_TOOLS_TPO_RENDER_H

#include <string>
#include <vector>

#include "periods.h"
#include "time_parse.h"
#include "tpo.h"

namespace vpcli {

struct TpoView {
  const std::vector<TpoProfile>* profiles = nullptr;
  int price_digits = 0;
  const Zone* zone = nullptr;
  const RowRule* rows = nullptr;  // the rows' grid
  SplitRule split;                // the profiles' periods, for the chart's labels
  TimeNs period = 0;              // the letter period
  double value_area = 0.70;       // the value area's share of the letters
  int ib = 2;                     // initial balance periods
  int precision = 0;  // significant digits of the table's volumes; 0: shortest exact form
  std::string title;  // the chart's title after "Letter profile"; may be empty
};

// "108..110:3 102..102:1" style text of a profile's single prints, ascending.
std::string SinglePrintsText(const TpoProfile& p, int price_digits);

// period,price,low,high,letters,tpo,volume: one line per marked row, profiles
// in time order and rows by ascending price.
std::string RenderTpoCsv(const TpoView& view);
// --summary: one line per profile (period, then the profile's fields).
std::string RenderTpoSummaryCsv(const TpoView& view);
std::string RenderTpoSummaryTable(const TpoView& view);
// {"price_scale": K, "profiles": [{period_start, period_end, the profile's
// fields, "single_prints": [...], "letter_periods": [...], "rows": [...]}]};
// without letter_periods and rows for --summary.
std::string RenderTpoJson(const TpoView& view, bool rows = true);
// Each profile as the classic letter profile: highest price first, the
// initial balance, value area and point of control marked, volume beside;
// its figures underneath.
std::string RenderTpoTable(const TpoView& view);
// The chart: each profile a grid of letters, side by side on one price axis.
std::string RenderTpoSvg(const TpoView& view);

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_TPO_RENDER_H
