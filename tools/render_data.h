// The profile as data for programs: CSV and JSON of one profile and of each
// period (--split), and the CSV of the developing profile (--developing).
#ifndef VOLPROFILE_TOOLS_RENDER_DATA_H
#define VOLPROFILE_TOOLS_RENDER_DATA_H

#include <string>
#include <vector>

#include "developing.h"
#include "periods.h"
#include "render.h"
#include "time_parse.h"

namespace vpcli {

std::string RenderCsv(const ProfileView& view);
std::string RenderJson(const ProfileView& view);
// The CSV of each period with the period's start in a leading period column.
std::string RenderPeriodsCsv(const std::vector<PeriodProfile>& periods, const Zone& zone);
// {"profiles": [...]}, each the JSON of one period with period_start and
// period_end first.
std::string RenderPeriodsJson(const std::vector<PeriodProfile>& periods, const Zone& zone);

// The developing profile's header line: period,time,poc,va_low,va_high,volume.
std::string DevelopingCsvHeader();
// A line for each developing row; poc to volume are empty while the profile is.
void AppendDevelopingCsv(std::string& out, const Period& period,
                         const std::vector<DevelopingRow>& rows, int price_digits,
                         const Zone& zone);

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_RENDER_DATA_H
