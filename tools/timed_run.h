// A run with times, shared by the command and the Python module's
// developing() and levels(): trades go to the periods of the local clock
// (inside --from/--to and the session window), each period keeps what the
// run's outputs need, and the developing rows, the VWAP series at each
// period's end and the levels are made from them.
#ifndef VOLPROFILE_TOOLS_TIMED_RUN_H
#define VOLPROFILE_TOOLS_TIMED_RUN_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "analyse.h"
#include "anchors.h"
#include "developing.h"
#include "levels.h"
#include "periods.h"
#include "time_parse.h"
#include "volprofile/session_array.h"
#include "vwap.h"

namespace vpcli {

struct TimedRules {
  Zone zone;
  std::optional<SplitRule> split;
  std::optional<SessionWindow> session;
  std::optional<TimeNs> from, to;
  TimeNs developing = 0;  // the step; 0: no developing rows
  AnalysisRules analysis;
  AnchorRule anchor;
  bool summary_anchors = false;  // the series at each period's end are wanted (--summary, charts)
  bool sd = false;               // the standard deviation of those series (--vwap-bands)
  bool levels = false;
};

struct PeriodState {
  Period period;
  CSessionArray profile;         // without developing rows: the period's ticks as they came
  std::vector<TimedTick> ticks;  // kept where the rows or the series need them in time order
  TradedVwap vwap;               // the period's traded VWAP
  // Made only for the runs that need them, as a split into many short
  // periods makes many states: with the standard deviation
  // (TimedRules::sd, no developing rows), VWAP and sd instead of vwap.
  std::unique_ptr<VwapMoments> moments;
  double Vwap() const noexcept {
    return moments && !moments->empty() ? moments->Vwap() : vwap.Value();
  }
  std::unique_ptr<PriceTouches> touches;  // with levels
};

class PeriodCollector {
 public:
  explicit PeriodCollector(const TimedRules& rules);

  // The state of t's period (made when new), or null when t lies outside
  // --from/--to or the session window. Throws TimeRangeError.
  PeriodState* Place(TimeNs t);
  // Takes a tick placed in s. False (the tick not taken) when the profile
  // could not take it: memory ran out.
  bool Add(PeriodState& s, const TimedTick& t);

  const std::map<TimeNs, std::unique_ptr<PeriodState>>& periods() const { return periods_; }
  std::uint64_t kept() const noexcept { return kept_; }

  // The period the developing steps of s run through: its own, or without
  // --split (one period for the whole run) one from the local midnight
  // before its first tick.
  Period DevelopingPeriod(const PeriodState& s) const;

  // Every period's developing rows under the analysis rules (read once the
  // price scale is known), in order; each period's ticks are freed once its
  // rows are made. Throws AnalysisError.
  void Develop(const AnalysisRules& analysis,
               const std::function<void(const Period&, const DevelopingRow&)>& row);

  // The VWAP series of each period (in order) as they stood at its end; each
  // period's ticks are freed. Without --anchor, the period's own series.
  std::vector<std::vector<AnchorValue>> SeriesAtEnds();

  // Finishes each period's trades by price (levels); call once all are in.
  void FinishTouches();

 private:
  TimedRules rules_;
  PeriodFinder finder_;
  bool keep_ticks_;
  std::map<TimeNs, std::unique_ptr<PeriodState>> periods_;  // by start
  PeriodState* last_ = nullptr;
  std::uint64_t kept_ = 0;
};

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_TIMED_RUN_H
