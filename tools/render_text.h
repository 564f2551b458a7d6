// The profile as a table for people to read, with its totals, point of
// control and value area underneath; bars show each bin's volume.
#ifndef VOLPROFILE_TOOLS_RENDER_TEXT_H
#define VOLPROFILE_TOOLS_RENDER_TEXT_H

#include <string>
#include <vector>

#include "render.h"
#include "time_parse.h"

namespace vpcli {

std::string RenderTable(const ProfileView& view);
// One section per period: "period START to END", then the period's table;
// the text that piece did not take.
std::string RenderPeriodsTable(const std::vector<PeriodProfile>& periods, const Zone& zone,
                               const TextPiece& piece = {});

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_RENDER_TEXT_H
