#include "developing.h"

#include <algorithm>

namespace vpcli {

std::vector<DevelopingRow> Develop(std::vector<TimedTick>& ticks, TimeNs steps_from,
                                   TimeNs period_end, TimeNs step_ns, const AnalysisRules& rules,
                                   const std::function<void(CSessionArray&, const TimedTick&)>& add,
                                   CSessionArray& profile, AnchorSet& anchors) {
  std::vector<DevelopingRow> rows;
  if (ticks.empty()) return rows;
  std::stable_sort(ticks.begin(), ticks.end(),
                   [](const TimedTick& x, const TimedTick& y) { return x.time < y.time; });
  // The end of the step after a boundary, without passing the period's end.
  auto next = [&](TimeNs boundary) {
    return period_end - boundary > step_ns ? boundary + step_ns : period_end;
  };
  auto step_end = [&](TimeNs t) {
    return next(steps_from + FloorDiv(t - steps_from, step_ns) * step_ns);
  };
  const volprofile::value_area_rules va = GridRules(rules, rules.row_size);
  ExactSum step_a, step_b;
  auto report = [&](TimeNs at) {
    DevelopingRow row{at, std::nullopt, 0, 0, 0, step_a.Minus(step_b), {}};
    if (profile.fnGetSize() > 0) {
      row.value_area = volprofile::value_area(profile, rules.fraction, va);
      row.poc_price = profile.fnGetSessionByPrice(row.value_area->poc).m_lPrice;
      row.low_price = profile.fnGetSessionByPrice(row.value_area->low).m_lPrice;
      row.high_price = profile.fnGetSessionByPrice(row.value_area->high).m_lPrice;
    }
    anchors.Values(at, row.anchors);
    rows.push_back(std::move(row));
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
  report(boundary);
  return rows;
}

}  // namespace vpcli
