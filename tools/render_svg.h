// The charts: one profile's bars on a price axis, and the profiles of
// several periods (--split) side by side.
#ifndef VOLPROFILE_TOOLS_RENDER_SVG_H
#define VOLPROFILE_TOOLS_RENDER_SVG_H

#include <string>
#include <string_view>
#include <vector>

#include "anchors.h"
#include "levels.h"
#include "periods.h"
#include "render.h"
#include "time_parse.h"

namespace vpcli {

// A chart of every bin, whatever the order and --top.
std::string RenderSvg(const ProfileView& view);

// The period as a label under its column: its date, and for periods shorter
// than a day the local time it starts.
std::string PeriodLabel(const Period& period, SplitRule split, const Zone& zone);
// What the chart of periods draws over the columns: levels as rays from the
// end of their period's column to the right edge, or to the column of the
// period that touched them; each period's VWAP and bands across its column.
struct PeriodsOverlay {
  const std::vector<Level>* levels = nullptr;
  const std::vector<std::vector<AnchorValue>>* series = nullptr;  // per period, its first series
  std::vector<double> bands;
  std::string anchor;  // AnchorWords of --anchor: the series drawn are anchored so
};

// The periods side by side on one price axis, each a column of bars (bar
// length by volume, on one scale for all) with its value area shaded and its
// point of control marked, its label underneath.
std::string RenderPeriodsSvg(const std::vector<PeriodProfile>& periods, SplitRule split,
                             const Zone& zone, const std::string& title,
                             const PeriodsOverlay& overlay = {});

// Pieces the other charts share: the width in px of a text at font size
// `size` in the charts' first font (DejaVu Sans, regular or bold; wider for
// a character it lacks), its longest start no wider than max_w (an ellipsis
// ending a cut one), and a chart's header between x = left and x = right (a
// bold title of at most two lines, then the pieces joined by sep in lines
// that fit), returning the lowest y its text reaches.
double ChartTextWidth(std::string_view text, double size, bool bold);
std::string ChartCutToWidth(const std::string& text, double max_w, double size, bool bold);
double ChartHeader(std::string& svg, double left, double right, const std::string& title,
                   const std::vector<std::string>& pieces, const std::string& sep);

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_RENDER_SVG_H
