/*
 * Replays a period's ticks in time order into one growing profile and emits a row as each step of
 * time ends. DevelopPeriod chooses how a tick enters the profile and hands that to Develop, which
 * walks the step boundaries and calls AnalyseStep for the value area at each one. The profile and
 * the anchors accumulate over the whole run, while the delta sums restart with every row.
 */
#include "developing.h"

#include <algorithm>
#include <utility>

#include "volprofile/rows.h"

namespace vpcli {

void AnalyseStep(const CSessionArray& profile, const AnalysisRules& rules, DevelopingRow& r) {
  // Develop passes the same row for every step, so old values must be cleared before the return
  // for an empty profile.
  r.value_area.reset();
  r.poc_price = r.low_price = r.high_price = 0;
  if (profile.fnGetSize() == 0) return;
  volprofile::value_area_result a =
      *volprofile::value_area(profile, rules.fraction, GridRules(rules, rules.row_size));
  const CSession& low = profile.fnGetSessionByPrice(a.low);
  const CSession& high = profile.fnGetSessionByPrice(a.high);
  r.poc_price = profile.fnGetSessionByPrice(a.poc).m_lPrice;
  r.low_price = low.m_lPrice;
  r.high_price = high.m_lPrice;
  if (rules.bucket_mode) {
    // The bounds as the final profile shows them: its buckets', where the
    // value area ends on a bin (an empty bucket's are its own already).
    BucketRule buckets;
    if (a.price_low == low.m_lLow) a.price_low = buckets.Bounds(low.m_lPrice).first;
    if (a.price_high == high.m_lHigh) a.price_high = buckets.Bounds(high.m_lPrice).second;
  }
  r.value_area = a;
}

void Develop(std::vector<TimedTick>& ticks, TimeNs steps_from, TimeNs period_end, TimeNs step_ns,
             const AnalysisRules& rules,
             const std::function<void(CSessionArray&, const TimedTick&)>& add,
             CSessionArray& profile, AnchorSet& anchors,
             const std::function<void(const DevelopingRow&)>& row) {
  if (ticks.empty()) return;
  std::stable_sort(ticks.begin(), ticks.end(),
                   [](const TimedTick& x, const TimedTick& y) { return x.time < y.time; });
  // The end of the step after a boundary, without passing the period's end
  // (where boundary + step would pass the range, it passes the end too).
  auto next = [&](TimeNs boundary) {
    // With steps of 60 from 0 and a period end of 150, the boundaries are 60, 120 and 150.
    TimeNs end = 0;
    return CheckedAdd(boundary, step_ns, end) && end < period_end ? end : period_end;
  };
  // Every tick is at or after steps_from, and before period_end.
  auto step_end = [&](TimeNs t) { return next(AlignDown(t, steps_from, step_ns)); };
  ExactSum step_a, step_b;
  DevelopingRow r{};
  auto report = [&](TimeNs at) {
    r.time = at;
    r.delta = step_a.Minus(step_b);
    AnalyseStep(profile, rules, r);
    anchors.Values(at, r.anchors);
    row(r);
    // Cleared after the row is out, so an empty step that follows reports a delta of zero over an
    // unchanged profile.
    step_a = ExactSum();
    step_b = ExactSum();
  };
  TimeNs boundary = step_end(ticks.front().time);
  for (const TimedTick& t : ticks) {
    // Every step that ended before this tick is reported as the profile stood.
    while (t.time >= boundary && boundary < period_end) {
      report(boundary);
      boundary = next(boundary);
    }
    add(profile, t);
    anchors.Add(t);
    step_a.Add(t.a);
    step_b.Add(t.b);
  }
  // The loop reports a step only when a later tick passes it, so the last tick's step is still
  // open here.
  report(boundary);
}

std::vector<DevelopingRow> Develop(std::vector<TimedTick>& ticks, TimeNs steps_from,
                                   TimeNs period_end, TimeNs step_ns, const AnalysisRules& rules,
                                   const std::function<void(CSessionArray&, const TimedTick&)>& add,
                                   CSessionArray& profile, AnchorSet& anchors) {
  std::vector<DevelopingRow> rows;
  // The row is reused between steps, so push_back has to copy it.
  Develop(ticks, steps_from, period_end, step_ns, rules, add, profile, anchors,
          [&](const DevelopingRow& r) { rows.push_back(r); });
  return rows;
}

void DevelopPeriod(std::vector<TimedTick>& ticks, const Period& period, TimeNs step_ns,
                   const AnalysisRules& rules, CSessionArray& profile, AnchorSet& anchors,
                   const std::function<void(const DevelopingRow&)>& row) {
  // The add callback returns nothing, so a failure is remembered here and thrown after Develop
  // returns; by then the rows have already gone to the caller.
  bool failed = false;
  const auto add = [&](CSessionArray& p, const TimedTick& t) {
    int ok = 0;
    if (rules.row_size > 0) {
      CSession bin = volprofile::row_bin(t.price, rules.row_size);
      bin.m_dVolume = t.volume;
      bin.m_dAccumA = t.a;
      bin.m_dAccumB = t.b;
      ok = p.fnAddRange(bin);
    } else if (rules.bucket_mode) {
      ok = p.fnAddTickVerT(t.price, t.volume, t.a, t.b);
    } else {
      ok = p.fnAddTick(t.price, t.volume, t.a, t.b);
    }
    failed = failed || ok == 0;
  };
  anchors.StartPeriod(period);
  Develop(ticks, period.start, period.end, step_ns, rules, add, profile, anchors, row);
  if (failed) throw AnalysisError("the profile could not take a tick (out of memory)");
}

}  // namespace vpcli
