// --levels as CSV (period,kind,price,low,high,touched_at,touched_in), as
// JSON ({"price_scale": K, "levels": [...]}, the same members) and as a
// table; touched_at and touched_in are empty (null) for a naked level.
#ifndef VOLPROFILE_TOOLS_LEVELS_RENDER_H
#define VOLPROFILE_TOOLS_LEVELS_RENDER_H

#include <string>
#include <vector>

#include "levels.h"
#include "periods.h"
#include "time_parse.h"

namespace vpcli {

// periods: the periods the levels' indices refer to.
std::string RenderLevelsCsv(const std::vector<Level>& levels, const std::vector<Period>& periods,
                            const Zone& zone, int price_digits);
std::string RenderLevelsJson(const std::vector<Level>& levels, const std::vector<Period>& periods,
                             const Zone& zone, int price_digits);
std::string RenderLevelsTable(const std::vector<Level>& levels, const std::vector<Period>& periods,
                              const Zone& zone, int price_digits);

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_LEVELS_RENDER_H
