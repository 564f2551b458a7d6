// Profiles of several periods (--split) as text and as the side-by-side
// chart, and the developing profile (--developing) as CSV.
#ifndef VOLPROFILE_TOOLS_RENDER_PERIODS_H
#define VOLPROFILE_TOOLS_RENDER_PERIODS_H

#include <string>
#include <vector>

#include "developing.h"
#include "periods.h"
#include "render.h"
#include "time_parse.h"

namespace vpcli {

struct PeriodProfile {
  Period period;
  ProfileView view;  // the period's profile with its analysis
};

// The period as a label under its column: its date, and for periods shorter
// than a day the local time it starts.
std::string PeriodLabel(const Period& period, SplitRule split, const Zone& zone);

// One section per period: "period START to END", then the period's table.
std::string RenderPeriodsTable(const std::vector<PeriodProfile>& periods, const Zone& zone);
// The CSV of each period with the period's start in a leading period column.
std::string RenderPeriodsCsv(const std::vector<PeriodProfile>& periods, const Zone& zone);
// {"profiles": [...]}, each the JSON of one period with period_start and
// period_end first.
std::string RenderPeriodsJson(const std::vector<PeriodProfile>& periods, const Zone& zone);
// The periods side by side on one price axis, each a column of bars (bar
// length by volume, on one scale for all) with its value area shaded and its
// point of control marked, its label underneath.
std::string RenderPeriodsSvg(const std::vector<PeriodProfile>& periods, SplitRule split, const Zone& zone,
                             const std::string& title);

// period,time,poc,va_low,va_high,volume for each developing row.
void AppendDevelopingCsv(std::string& out, const Period& period, const std::vector<DevelopingRow>& rows,
                         int price_digits, const Zone& zone);
inline constexpr const char kDevelopingHeader[] = "period,time,poc,va_low,va_high,volume\n";

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_RENDER_PERIODS_H
