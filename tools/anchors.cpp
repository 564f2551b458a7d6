/*
 * Keeps running sums of trades for one or more series and reads VWAP, deviation and cumulative
 * delta from them on request. ParseAnchor makes the rule, the constructor lays out the series for
 * it, Add feeds each trade to the series it belongs to, and Values reports those begun before a
 * given instant. Trades must come in time order, and with the period kind StartPeriod must come
 * before the trades of each period.
 */
#include "anchors.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

#include "number_text.h"

namespace vpcli {
namespace {

// Before the first trade the week series has no week yet.
constexpr TimeNs kNoWeek = std::numeric_limits<TimeNs>::min();

}  // namespace

// An anchor list gets its series up front, one per instant, in the rule's order. The other kinds
// reuse a single slot, which is overwritten when a period or week begins.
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

// On false, start is left untouched, so callers must test the result before using it.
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
    // A trade for which no week is found does not reset the series: it is added to the one already
    // running.
    if (WeekOf(t.time, week) && week != series_[0].start) series_[0] = Series{week, {}, {}, {}};
  } else if (rule_.kind == AnchorRule::Kind::times) {
    while (begun_ < series_.size() && series_[begun_].start <= t.time) ++begun_;
    // begun_ only moves forward, which is why trades must be in time order. With anchors at 100,
    // 200 and 300, a trade at 200 makes it 2 and counts in the first two series, so an anchor
    // includes a trade at its own instant.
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
  // Both sides are summed apart and subtracted only here, at each reading.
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
      // The end of a step is exclusive, so the week is looked up one nanosecond earlier: a step
      // that ends just as a new week begins still shows the old one.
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
        // Starts ascend, so the first one at or after the end of the step rules out the rest.
        if (s.start >= at) break;
        out.push_back(ValueOf(s));
      }
      break;
  }
}

std::string AnchorWords(const AnchorRule& rule, const Zone& zone) {
  switch (rule.kind) {
    case AnchorRule::Kind::period:
      return std::string();
    case AnchorRule::Kind::week:
      return "anchored to each week";
    case AnchorRule::Kind::times:
      break;
  }
  if (rule.times.empty()) return std::string();
  std::string out = "anchored at " + FormatTime(rule.times.front(), zone);
  if (rule.times.size() > 1)
    out += " (the first of " + std::to_string(rule.times.size()) + " anchors)";
  return out;
}

std::optional<AnchorRule> ParseAnchor(std::string_view text, TimeUnit unit, const Zone& zone,
                                      std::string& error) {
  AnchorRule rule;
  if (text == "week") {
    rule.kind = AnchorRule::Kind::week;
    return rule;
  }
  rule.kind = AnchorRule::Kind::times;
  // The words are views into text, kept so that an error can quote what was typed after the sort
  // has moved the instants.
  std::vector<std::pair<TimeNs, std::string_view>> given;  // each instant with its words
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
    given.emplace_back(p.value, item);
    // The test comes after the item is parsed, so the last item is read too, and a trailing comma
    // yields an empty item that goes to ParseTime.
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  // Stable: of two words for one instant, the first given is named first.
  std::stable_sort(given.begin(), given.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  // Sorting has put equal instants side by side, so comparing neighbours finds every repeat. One
  // instant can be written in two ways, and then the message quotes both.
  const auto twice = std::adjacent_find(
      given.begin(), given.end(), [](const auto& x, const auto& y) { return x.first == y.first; });
  if (twice != given.end()) {
    const std::string_view other = std::next(twice)->second;
    error = twice->second == other ? QuoteValue(other) + " is given twice"
                                   : QuoteValue(twice->second) + " and " + QuoteValue(other) +
                                         " are the same instant, " + FormatTime(twice->first, zone);
    return std::nullopt;
  }
  // The times leave here ascending and distinct, as Add and Values need them.
  for (const auto& g : given) rule.times.push_back(g.first);
  return rule;
}

}  // namespace vpcli
