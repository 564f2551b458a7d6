/*
 * Routes trades to periods of the local clock and turns what each period gathered into output.
 * Place finds or makes the state for a trade's time and Add feeds the trade into it; once the
 * trades are in, the other methods walk the periods by start. Develop and the anchored
 * SeriesAtEnds both read the kept ticks and empty them as they go, so a period's ticks serve one
 * such pass.
 */
#include "timed_run.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace vpcli {

PeriodCollector::PeriodCollector(const TimedRules& rules)
    : rules_(rules),
      finder_(rules.zone, rules.split.value_or(SplitRule{}), rules.session, rules.developing),
      keep_ticks_(rules.developing > 0 || (rules.summary_anchors && rules.anchor.given())) {}

PeriodState* PeriodCollector::Place(TimeNs t) {
  if ((rules_.from && t < *rules_.from) || (rules_.to && t >= *rules_.to)) return nullptr;
  Period p;
  if (!finder_.Find(t, p)) return nullptr;
  // Consecutive trades of one period skip the map lookup. The pointer stays good while the map
  // grows, because each state is owned through its own unique_ptr.
  if (last_ == nullptr || !(last_->period == p)) {
    std::unique_ptr<PeriodState>& slot = periods_[p.start];
    if (!slot) {
      slot = std::make_unique<PeriodState>();
      slot->period = p;
      if (rules_.sd && rules_.developing == 0) slot->moments = std::make_unique<VwapMoments>();
      if (rules_.levels) slot->touches = std::make_unique<PriceTouches>();
    }
    last_ = slot.get();
  }
  return last_;
}

bool PeriodCollector::Add(PeriodState& s, const TimedTick& t) {
  // With developing rows the profile is not fed here; Develop hands it to DevelopPeriod with the
  // ticks. A refused tick returns before the count and the sums change.
  if (rules_.developing == 0) {
    const int ok = rules_.analysis.bucket_mode
                       ? s.profile.fnAddTickVerT(t.price, t.volume, t.a, t.b)
                       : s.profile.fnAddTick(t.price, t.volume, t.a, t.b);
    if (ok == 0) return false;
  }
  ++kept_;
  // With developing rows the series are the rows' own (AnchorSet); the
  // period's VWAP is still the profile's.
  if (s.moments) {
    s.moments->Add(t.price, t.volume);
  } else {
    s.vwap.Add(t.price, t.volume);
  }
  if (s.touches) s.touches->Add(t.price, t.time);
  if (keep_ticks_) s.ticks.push_back(t);
  return true;
}

Period PeriodCollector::DevelopingPeriod(const PeriodState& s) const {
  Period period = s.period;
  // Ticks lie in arrival order, so the earliest has to be searched for. Once they are freed, the
  // period's own start comes back instead, so ask before that.
  if (!rules_.split && !s.ticks.empty()) {
    const auto first =
        std::min_element(s.ticks.begin(), s.ticks.end(),
                         [](const auto& x, const auto& y) { return x.time < y.time; });
    period.start = finder_.DayStartOf(first->time);
  }
  return period;
}

void PeriodCollector::Develop(const AnalysisRules& analysis,
                              const std::function<void(const Period&, const DevelopingRow&)>& row) {
  AnchorSet anchors(rules_.anchor, rules_.zone, rules_.session);
  for (const auto& [start, state] : periods_) {
    const Period period = DevelopingPeriod(*state);
    DevelopPeriod(state->ticks, period, rules_.developing, analysis, state->profile, anchors,
                  [&](const DevelopingRow& r) { row(period, r); });
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<TimedTick>().swap(state->ticks);  // not needed any more
  }
}

std::vector<std::vector<AnchorValue>> PeriodCollector::SeriesAtEnds() {
  std::vector<std::vector<AnchorValue>> out;
  out.reserve(periods_.size());
  if (!rules_.anchor.given()) {
    for (const auto& [start, state] : periods_) {
      AnchorValue v;
      v.start = state->period.start;
      v.vwap = state->Vwap();
      v.sd = !state->moments || state->moments->empty() ? std::numeric_limits<double>::quiet_NaN()
                                                        : state->moments->Sd();
      v.cvd = std::numeric_limits<double>::quiet_NaN();  // not kept: --summary has no cvd
      out.push_back({v});
    }
    return out;
  }
  AnchorSet anchors(rules_.anchor, rules_.zone, rules_.session);
  for (const auto& [start, state] : periods_) {
    std::vector<TimedTick>& ticks = state->ticks;
    // Stable, so trades with equal times keep their arrival order.
    std::stable_sort(ticks.begin(), ticks.end(),
                     [](const TimedTick& x, const TimedTick& y) { return x.time < y.time; });
    anchors.StartPeriod(state->period);
    for (const TimedTick& t : ticks) anchors.Add(t);
    out.emplace_back();
    // As they stood after the period's last trade.
    TimeNs after = 0;
    // The values are asked for 1 ns after the last trade: a trade at 1000 is read at 1001. At the
    // last instant the sum does not fit and the trade's own time is used. A period without ticks
    // keeps its empty entry, so the result stays in step with periods().
    if (!ticks.empty())
      anchors.Values(CheckedAdd(ticks.back().time, 1, after) ? after : ticks.back().time,
                     out.back());
    std::vector<TimedTick>().swap(ticks);
  }
  return out;
}

void PeriodCollector::FinishTouches() {
  for (const auto& [start, state] : periods_) {
    if (state->touches) state->touches->Finish();
  }
}

}  // namespace vpcli
