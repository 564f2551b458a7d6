// The profile as text (table, CSV, JSON) and as an SVG chart.
#ifndef VOLPROFILE_TOOLS_RENDER_H
#define VOLPROFILE_TOOLS_RENDER_H

#include <optional>
#include <string>
#include <vector>

#include "volprofile/analysis.h"
#include "volprofile/session_array.h"

namespace vpcli {

struct ProfileView {
  const CSessionArray* profile = nullptr;
  int price_digits = 0;
  bool by_volume = false;
  long long top = -1;        // -1: every bin
  bool side_split = false;   // the two quantities are buy and sell volume
  double value_area_fraction = 0.70;
  std::optional<int> poc;
  std::optional<volprofile::value_area_result> value_area;
  volprofile::profile_totals totals{};
  std::string title;  // input names, for the chart
};

// Price positions of the bins to list, in the chosen order, cut to --top.
std::vector<int> ListedPositions(const ProfileView& view);

std::string RenderCsv(const ProfileView& view);
std::string RenderJson(const ProfileView& view);
std::string RenderTable(const ProfileView& view);
// A chart of every bin, whatever the order and --top.
std::string RenderSvg(const ProfileView& view);

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_RENDER_H
