#include "anchors.h"

#include <algorithm>
#include <limits>
#include <string>

#include "number_text.h"

namespace vpcli {
namespace {

// Before the first trade the week series has no week yet.
constexpr TimeNs kNoWeek = std::numeric_limits<TimeNs>::min();

}  // namespace

AnchorSet::AnchorSet(const AnchorRule& rule, const Zone& zone, std::optional<SessionWindow> session)
    : rule_(rule), weeks_(zone, SplitRule{SplitRule::Kind::week, 0}, session) {
  if (rule_.kind == AnchorRule::Kind::times) {
    series_.resize(rule_.times.size());
    for (std::size_t i = 0; i < series_.size(); ++i) series_[i].start = rule_.times[i];
  } else {
    series_.resize(1);
    series_[0].start = kNoWeek;
  }
}

void AnchorSet::StartPeriod(const Period& period) {
  if (rule_.kind == AnchorRule::Kind::period) series_[0] = Series{period.start, {}, {}, {}};
}

bool AnchorSet::WeekOf(TimeNs t, TimeNs& start) {
  Period week;
  try {
    if (!weeks_.Find(t, week)) return false;
  } catch (const TimeRangeError&) {
    return false;  // a week reaching past the range: no trade can be in it
  }
  start = week.start;
  return true;
}

void AnchorSet::Add(const TimedTick& t) {
  std::size_t end = 1;
  if (rule_.kind == AnchorRule::Kind::week) {
    TimeNs week = 0;
    if (WeekOf(t.time, week) && week != series_[0].start) series_[0] = Series{week, {}, {}, {}};
  } else if (rule_.kind == AnchorRule::Kind::times) {
    while (begun_ < series_.size() && series_[begun_].start <= t.time) ++begun_;
    end = begun_;
  }
  for (std::size_t i = 0; i < end; ++i) {
    series_[i].moments.Add(t.price, t.volume);
    series_[i].a.Add(t.a);
    series_[i].b.Add(t.b);
  }
}

AnchorValue AnchorSet::ValueOf(const Series& s) {
  AnchorValue v;
  v.start = s.start;
  v.vwap = s.moments.Vwap();
  v.sd = s.moments.Sd();
  v.cvd = s.a.Minus(s.b);
  return v;
}

void AnchorSet::Values(TimeNs at, std::vector<AnchorValue>& out) {
  out.clear();
  switch (rule_.kind) {
    case AnchorRule::Kind::period:
      out.push_back(ValueOf(series_[0]));
      break;
    case AnchorRule::Kind::week: {
      // A step that ends in a week no trade has reached yet shows that week,
      // empty.
      TimeNs week = 0;
      if (WeekOf(at - 1, week) && week > series_[0].start) {
        AnchorValue empty;
        empty.start = week;
        out.push_back(empty);
      } else {
        out.push_back(ValueOf(series_[0]));
      }
      break;
    }
    case AnchorRule::Kind::times:
      for (const Series& s : series_) {
        if (s.start >= at) break;
        out.push_back(ValueOf(s));
      }
      break;
  }
}

std::optional<AnchorRule> ParseAnchor(std::string_view text, TimeUnit unit, const Zone& zone,
                                      std::string& error) {
  AnchorRule rule;
  if (text == "week") {
    rule.kind = AnchorRule::Kind::week;
    return rule;
  }
  rule.kind = AnchorRule::Kind::times;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = text.find(',', at);
    const std::string_view item =
        text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    if (item == "week") {
      error = "week cannot be combined with instants: give --anchor week or instants alone";
      return std::nullopt;
    }
    const TimeParse p = ParseTime(item, unit, zone);
    if (p.status != TimeStatus::ok) {
      error = QuoteValue(item) + (p.status == TimeStatus::nonexistent
                                      ? " does not exist on the clock of " + zone.name()
                                      : " is not week, an ISO 8601 date-time or an epoch number");
      return std::nullopt;
    }
    rule.times.push_back(p.value);
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  std::sort(rule.times.begin(), rule.times.end());
  if (std::adjacent_find(rule.times.begin(), rule.times.end()) != rule.times.end()) {
    error = "the same instant is given twice";
    return std::nullopt;
  }
  return rule;
}

}  // namespace vpcli
