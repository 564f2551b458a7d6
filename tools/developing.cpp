#include "developing.h"

#include <algorithm>

namespace vpcli {

void Develop(std::vector<TimedTick>& ticks, TimeNs steps_from, TimeNs period_end, TimeNs step_ns,
             double value_area_fraction,
             const std::function<void(CSessionArray&, const TimedTick&)>& add,
             CSessionArray& profile, const std::function<void(const DevelopingRow&)>& row) {
  if (ticks.empty()) return;
  std::stable_sort(ticks.begin(), ticks.end(),
                   [](const TimedTick& x, const TimedTick& y) { return x.time < y.time; });
  // The end of the step after a boundary, without passing the period's end
  // (where boundary + step would pass the range, it passes the end too).
  auto next = [&](TimeNs boundary) {
    TimeNs end = 0;
    return CheckedAdd(boundary, step_ns, end) && end < period_end ? end : period_end;
  };
  // Every tick is at or after steps_from, and before period_end.
  auto step_end = [&](TimeNs t) { return next(AlignDown(t, steps_from, step_ns)); };
  auto report = [&](TimeNs at) {
    DevelopingRow r{at, volprofile::value_area(profile, value_area_fraction), 0, 0, 0};
    if (r.value_area) {
      r.poc_price = profile.fnGetSessionByPrice(r.value_area->poc).m_lPrice;
      r.low_price = profile.fnGetSessionByPrice(r.value_area->low).m_lPrice;
      r.high_price = profile.fnGetSessionByPrice(r.value_area->high).m_lPrice;
    }
    row(r);
  };
  TimeNs boundary = step_end(ticks.front().time);
  for (const TimedTick& t : ticks) {
    // Every step that ended before this tick is reported as the profile stood.
    while (t.time >= boundary && boundary < period_end) {
      report(boundary);
      boundary = next(boundary);
    }
    add(profile, t);
  }
  report(boundary);
}

std::vector<DevelopingRow> Develop(std::vector<TimedTick>& ticks, TimeNs steps_from,
                                   TimeNs period_end, TimeNs step_ns, double value_area_fraction,
                                   const std::function<void(CSessionArray&, const TimedTick&)>& add,
                                   CSessionArray& profile) {
  std::vector<DevelopingRow> rows;
  Develop(ticks, steps_from, period_end, step_ns, value_area_fraction, add, profile,
          [&](const DevelopingRow& r) { rows.push_back(r); });
  return rows;
}

}  // namespace vpcli
