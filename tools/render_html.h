// The interactive page (--html, and the page --serve sends): one HTML file
// with its script, styles and data inline, that loads nothing from elsewhere.
// The data is the profile's rows (or each period's) with their analysis, as
// JSON; a served page replaces it with each update it receives.
#ifndef VOLPROFILE_TOOLS_RENDER_HTML_H
#define VOLPROFILE_TOOLS_RENDER_HTML_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "footprint_render.h"
#include "periods.h"
#include "render.h"
#include "render_svg.h"
#include "time_parse.h"
#include "tpo_render.h"

namespace vpcli {

struct HtmlInfo {
  std::string title;          // after "Volume profile"; may be empty
  std::int64_t row_size = 1;  // the rows' width in price units, the base of the page's coarser rows
  bool split = false;         // periods side by side, each labelled
  SplitRule split_rule;
  const Zone* zone = nullptr;  // for the periods' labels; needed with split
  bool live = false;           // the page follows the server's update stream
  // With --split: each period's VWAP bands (--vwap-bands) and the levels of
  // --levels, as --svg draws them; null: none.
  const PeriodsOverlay* overlay = nullptr;
  // The volume of all periods together, where the batch path summed it
  // exactly; none: the periods' volumes added up.
  std::optional<double> volume;
};

// The page's data: {"digits", "title", "subtitle", "row_size", "side",
// "live", "periods": [...]}, each period its label and rows in ascending
// price order (price as differences from the row before, the range as
// offsets from the price, volumes and quantities) with its point of control,
// value area and VWAP (and its bands, "bands": [{"name", "price"}], where
// the overlay has them), and the overlay's levels as "levels": [{"kind",
// "price", "low", "high", "period", "touched_in"}]. Characters that could end the script element
// are escaped, so the text can go inside the page as it is.
std::string HtmlData(const std::vector<PeriodProfile>& periods, const HtmlInfo& info);
// HtmlData for one profile (a run without --split).
std::string HtmlData(const ProfileView& view, const HtmlInfo& info);

// The page's data of a footprint: "kind": "footprint", one column per bar
// (labelled by its start, with its cells as the rows: buy and sell volume,
// "bt" and "st" their trades, "imb" the imbalance flags, the bar's point of
// control; no value area or VWAP) and the run's stacked zones per bar.
std::string HtmlFootprintData(const FootprintView& view, const HtmlInfo& info);

// The page's data of letter profiles: "kind": "tpo", one column per
// profile, its rows with "v" their letter counts, "vol" their traded volume,
// "marks" the letter periods that marked each (their labels in "letters",
// by period), the letter count's point of control and value area, and the
// initial balance ("ib": [low, high], or null).
std::string HtmlTpoData(const TpoView& view, const HtmlInfo& info);

// The whole page around data from HtmlData.
std::string RenderHtml(std::string_view data);

// The rows' width of a profile for HtmlInfo::row_size: --row-size when
// given, else the width of its widest bin (1 for single prices).
std::int64_t HtmlRowSize(const ProfileView& view, std::int64_t row_size_option);

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_RENDER_HTML_H
