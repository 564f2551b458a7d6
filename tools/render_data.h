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

// One line of --summary: a profile with its analysis, and its period (null
// without --split).
struct SummaryItem {
  const ProfileView* view;
  const Period* period;
};

// --summary: one line per profile or period with its figures
// (period,volume,buy,sell,delta,vwap,poc,va_low,va_high,bins; a,b instead of
// buy,sell without a side column), as CSV, as JSON ({"price_scale": K,
// "summary": [...]}) and as a table (volumes rounded as the profile's table
// rounds them).
std::string RenderSummaryCsv(const std::vector<SummaryItem>& items, const Zone& zone);
std::string RenderSummaryJson(const std::vector<SummaryItem>& items, const Zone& zone);
std::string RenderSummaryTable(const std::vector<SummaryItem>& items, const Zone& zone);

// The developing profile's header line: period,time,poc,va_low,va_high,volume.
std::string DevelopingCsvHeader();
// The line of a developing row of the period starting at period_start (as
// FormatTime gives it); poc to volume are empty while the profile is.
void AppendDevelopingCsv(std::string& out, const std::string& period_start,
                         const DevelopingRow& row, int price_digits, const Zone& zone);

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_RENDER_DATA_H
