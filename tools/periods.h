// Periods of time on a local clock: the --split rule (day, week, hour, N
// minutes), a --session window of the trading day, and the period each tick
// belongs to.
#ifndef VOLPROFILE_TOOLS_PERIODS_H
#define VOLPROFILE_TOOLS_PERIODS_H

#include <cstdint>
#include <optional>
#include <string_view>

#include "time_parse.h"

namespace vpcli {

struct SplitRule {
  enum class Kind { none, day, week, steps };
  Kind kind = Kind::none;
  TimeNs step = 0;  // kind steps: the length of a period, at most a day
};

// day, week, hour, Nmin or Nh (N from 1, at most a day); nullopt otherwise.
std::optional<SplitRule> ParseSplit(std::string_view text);
// A step of time: Ns, Nmin, Nh or hour (N from 1, at most a day).
std::optional<TimeNs> ParseStep(std::string_view text);

// HH:MM-HH:MM on the local clock, minutes from midnight (24:00 may end it;
// start and end differ). An end before the start wraps midnight: the window runs from the start on
// one day to the end on the next, and belongs to the day on which it ends.
struct SessionWindow {
  int start = 0;  // 0 .. 1439
  int end = 0;    // 0 .. 1440 (24:00)
  bool wraps() const noexcept { return end <= start; }
};
std::optional<SessionWindow> ParseSession(std::string_view text);

struct Period {
  TimeNs start = 0;      // the first instant of the period
  TimeNs end = 0;        // the first instant after it
  std::int64_t day = 0;  // the local date it belongs to, in days since the epoch
  bool operator==(const Period& o) const noexcept { return start == o.start && end == o.end; }
};

// The period of each instant, and whether it lies in the session window.
// Periods align on the local clock of the zone: a day runs from one local
// midnight to the next (23 or 25 hours across a clock change), a week from
// Monday's midnight, and a period of N minutes steps from the day's midnight
// in elapsed time, the last one of a day cut short at the next midnight.
// With a session window a day's period is its window (from the start instant
// of the local start time to that of the end time) and a week's runs from its
// Monday's window start to its Sunday's window end; instants outside every
// window are dropped. Without a split rule there is one period holding all.
class PeriodFinder {
 public:
  PeriodFinder(const Zone& zone, SplitRule split, std::optional<SessionWindow> session);
  // False when the instant is outside the session window.
  bool Find(TimeNs t, Period& out);

  // The first instant of a local date (days since the epoch): its midnight,
  // or the first instant after it when the clock skips midnight.
  TimeNs DayStart(std::int64_t day) const;

 private:
  // The instant of a local reading on a local date, minutes from midnight.
  TimeNs AtLocal(std::int64_t day, int minutes) const;

  Zone zone_;
  SplitRule split_;
  std::optional<SessionWindow> session_;
  // The last session window found (start, end, day) and the last period.
  Period window_{0, 0, 0};
  Period period_{0, 0, 0};
};

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_PERIODS_H
