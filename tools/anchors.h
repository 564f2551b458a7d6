// The series that the VWAP, its bands and the cumulative delta run over:
// each --split period (the default), each week of the local clock
// (--anchor week), or from each of a list of instants onwards
// (--anchor TIME,...), each instant its own series.
#ifndef VOLPROFILE_TOOLS_ANCHORS_H
#define VOLPROFILE_TOOLS_ANCHORS_H

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "periods.h"
#include "time_parse.h"
#include "vwap.h"

namespace vpcli {

struct AnchorRule {
  enum class Kind { period, week, times };
  Kind kind = Kind::period;
  std::vector<TimeNs> times;  // Kind::times: ascending, distinct
  bool given() const noexcept { return kind != Kind::period; }
};

// A trade as the time-ordered computations take it.
struct TimedTick {
  TimeNs time;
  std::int32_t price;
  double volume;
  double a;
  double b;
};

// One series as it stands: prices in integer units, NaN for none.
struct AnchorValue {
  TimeNs start = 0;  // the period's or week's first instant, or the anchor instant
  double vwap = std::numeric_limits<double>::quiet_NaN();
  double sd = std::numeric_limits<double>::quiet_NaN();
  double cvd = 0;  // a - b (buy minus sell) since the anchor
};

// The bands vwap + k sd and vwap - k sd in integer price units (NaN when
// either is none).
inline double BandUpper(const AnchorValue& v, double k) { return v.vwap + k * v.sd; }
inline double BandLower(const AnchorValue& v, double k) { return v.vwap - k * v.sd; }

// Follows every series over trades that come in time order.
class AnchorSet {
 public:
  // session: the --session window, which also bounds the weeks.
  AnchorSet(const AnchorRule& rule, const Zone& zone, std::optional<SessionWindow> session);

  // A period begins: with Kind::period its series starts afresh.
  void StartPeriod(const Period& period);
  void Add(const TimedTick& t);
  // The series begun before the instant `at` (a step's end), as they stand
  // after the trades added so far: one for a period or a week, one per
  // anchor instant before `at` otherwise.
  void Values(TimeNs at, std::vector<AnchorValue>& out);

 private:
  struct Series {
    TimeNs start = 0;
    VwapMoments moments;
    ExactSum a, b;
  };
  static AnchorValue ValueOf(const Series& s);
  // The first instant of the week holding t; false outside every window.
  bool WeekOf(TimeNs t, TimeNs& start);

  AnchorRule rule_;
  PeriodFinder weeks_;
  std::vector<Series> series_;
  std::size_t begun_ = 0;  // Kind::times: the anchors at or before the last trade
};

// The charts' words for the series they draw (each period's first):
// "anchored to each week", "anchored at 2024-06-11T09:30:00-04:00" (with
// "(the first of N anchors)" after it when there are more); empty for the
// periods' own.
std::string AnchorWords(const AnchorRule& rule, const Zone& zone);

// The --anchor value: week, or instants (each read as --from reads one) in
// any order, none twice. nullopt with a message in error otherwise.
std::optional<AnchorRule> ParseAnchor(std::string_view text, TimeUnit unit, const Zone& zone,
                                      std::string& error);

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_ANCHORS_H
