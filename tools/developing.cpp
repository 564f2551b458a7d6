#include "developing.h"

#include <algorithm>

namespace vpcli {

std::vector<DevelopingRow> Develop(std::vector<TimedTick>& ticks, TimeNs steps_from,
                                   TimeNs period_end, TimeNs step_ns, double value_area_fraction,
                                   const std::function<void(CSessionArray&, const TimedTick&)>& add,
                                   CSessionArray& profile) {
  std::vector<DevelopingRow> rows;
  if (ticks.empty()) return rows;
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
    DevelopingRow row{at, volprofile::value_area(profile, value_area_fraction), 0, 0, 0};
    if (row.value_area) {
      row.poc_price = profile.fnGetSessionByPrice(row.value_area->poc).m_lPrice;
      row.low_price = profile.fnGetSessionByPrice(row.value_area->low).m_lPrice;
      row.high_price = profile.fnGetSessionByPrice(row.value_area->high).m_lPrice;
    }
    rows.push_back(row);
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
  return rows;
}

}  // namespace vpcli
