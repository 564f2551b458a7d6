// The profile as data for programs: CSV and JSON of one profile and of each
// period (--split), and the CSV of the developing profile (--developing).
#ifndef VOLPROFILE_TOOLS_RENDER_DATA_H
#define VOLPROFILE_TOOLS_RENDER_DATA_H

#include <memory>
#include <string>
#include <vector>

#include "anchors.h"
#include "developing.h"
#include "periods.h"
#include "render.h"
#include "time_parse.h"

namespace vpcli {

std::string RenderCsv(const ProfileView& view);
std::string RenderJson(const ProfileView& view);
// The CSV of each period with the period's start in a leading period column.
// Each returns the text that piece did not take.
std::string RenderPeriodsCsv(const std::vector<PeriodProfile>& periods, const Zone& zone,
                             const TextPiece& piece = {});
// {"profiles": [...]}, each the JSON of one period with period_start and
// period_end first.
std::string RenderPeriodsJson(const std::vector<PeriodProfile>& periods, const Zone& zone,
                              const TextPiece& piece = {});

// The columns of the VWAP series: the bands vwap_upper_K, vwap_lower_K of
// each K in the order given, an anchor column naming each series (--anchor),
// and in --summary the standard deviation and the bands (--vwap-bands).
struct SeriesColumns {
  SeriesColumns() = default;
  SeriesColumns(std::vector<double> bands, bool anchor, bool sd);
  std::vector<double> bands;
  bool anchor = false;
  bool sd = false;
  std::vector<std::string> band_names;  // upper and lower of each band
};

// One line of --summary: a profile with its analysis, its period (null
// without --split) and its VWAP series as they stood at its end (null: the
// profile's own traded VWAP; with --anchor a line for each series, or one
// without any where none has begun).
struct SummaryItem {
  const ProfileView* view;
  const Period* period;
  const std::vector<AnchorValue>* series = nullptr;
};

// --summary: one line per profile or period with its figures
// (period,volume,buy,sell,delta,vwap,poc,va_low,va_high,va_relation,bins;
// a,b instead of buy,sell without a side column; anchor after the period
// with --anchor; vwap_sd and the bands after vwap with --vwap-bands), as
// CSV, as JSON ({"price_scale": K, "summary": [...]}) and as a table
// (volumes rounded as the profile's table rounds them). va_relation compares
// each period's value area with the one of the period before.
std::string RenderSummaryCsv(const std::vector<SummaryItem>& items, const Zone& zone,
                             const SeriesColumns& columns);
std::string RenderSummaryJson(const std::vector<SummaryItem>& items, const Zone& zone,
                              const SeriesColumns& columns);
std::string RenderSummaryTable(const std::vector<SummaryItem>& items, const Zone& zone,
                               const SeriesColumns& columns);

// The CSV of the developing rows: period,[anchor,]time,poc,va_low,va_high,
// volume,delta,cvd,vwap,vwap_sd and the bands; poc to volume are empty while
// the profile is, the series' columns while no series has begun, and a row
// holding several series (--anchor T,...) is a line for each.
class DevelopingCsv {
 public:
  DevelopingCsv(const SeriesColumns& columns, const Zone& zone, int price_digits);
  ~DevelopingCsv();
  DevelopingCsv(const DevelopingCsv&) = delete;
  DevelopingCsv& operator=(const DevelopingCsv&) = delete;
  std::string Header() const;
  // The lines of a row of the period starting at period_start (as FormatTime gives it).
  void Append(std::string& out, const std::string& period_start, const DevelopingRow& row) const;

 private:
  struct Fields;
  SeriesColumns columns_;
  Zone zone_;
  int price_digits_;
  std::unique_ptr<Fields> fields_;
};

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_RENDER_DATA_H
