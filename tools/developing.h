// The developing profile of a period: its point of control, value area and
// volume as they stood at the end of each step of time, from one profile that
// grows tick by tick and is analysed at each step boundary; with each step's
// delta and the VWAP series (anchors.h) as they stood then.
#ifndef VOLPROFILE_TOOLS_DEVELOPING_H
#define VOLPROFILE_TOOLS_DEVELOPING_H

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "analyse.h"
#include "anchors.h"
#include "periods.h"
#include "time_parse.h"
#include "volprofile/analysis.h"
#include "volprofile/session_array.h"

namespace vpcli {

struct DevelopingRow {
  TimeNs time;  // the end of the step (the period's end for a step cut short)
  // Empty while the profile is: before the first tick, or when every tick so
  // far failed to make a bin.
  std::optional<volprofile::value_area_result> value_area;
  std::int32_t poc_price = 0;  // the reference price of the point of control
  // The reference prices of the value area's lowest and highest bins.
  std::int32_t low_price = 0, high_price = 0;
  double delta = 0;                  // a - b (buy minus sell) of the step's own ticks
  std::vector<AnchorValue> anchors;  // the VWAP series begun before time
};

// The point of control and value area of profile as a row shows them, into
// r (none while the profile is empty): the value area under rules (its
// fraction, step, gaps and tie, on the grid of --row-size or the buckets),
// its prices in bucket mode the bounds of the buckets they end on.
void AnalyseStep(const CSessionArray& profile, const AnalysisRules& rules, DevelopingRow& r);

// Sorts ticks by time (stably: ticks of one instant keep their input order),
// then adds them one by one into profile with add, and into anchors. Steps
// run from steps_from in elapsed time, each step_ns long, the last one ending
// at period_end at the latest (every tick lies in [steps_from, period_end));
// there is a row for each step from the one of the first tick to the one of
// the last, empty steps between them included. The value area follows rules
// (its fraction, step, gaps and tie; the grid of --row-size or the buckets,
// whose bounds its prices show in bucket mode). Each row goes to `row` as
// soon as its step has ended, so none is held.
void Develop(std::vector<TimedTick>& ticks, TimeNs steps_from, TimeNs period_end, TimeNs step_ns,
             const AnalysisRules& rules,
             const std::function<void(CSessionArray&, const TimedTick&)>& add,
             CSessionArray& profile, AnchorSet& anchors,
             const std::function<void(const DevelopingRow&)>& row);

// The same, the rows collected.
std::vector<DevelopingRow> Develop(std::vector<TimedTick>& ticks, TimeNs steps_from,
                                   TimeNs period_end, TimeNs step_ns, const AnalysisRules& rules,
                                   const std::function<void(CSessionArray&, const TimedTick&)>& add,
                                   CSessionArray& profile, AnchorSet& anchors);

// One period's rows as the command makes them: with --row-size each tick goes
// straight into its row, in bucket mode into its bucket, so the growing
// profile is one of whole rows or buckets at every step; the steps run from
// period.start. Throws AnalysisError when the profile could not take a tick.
void DevelopPeriod(std::vector<TimedTick>& ticks, const Period& period, TimeNs step_ns,
                   const AnalysisRules& rules, CSessionArray& profile, AnchorSet& anchors,
                   const std::function<void(const DevelopingRow&)>& row);

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_DEVELOPING_H
