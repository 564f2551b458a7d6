// Periods of time on a local clock: the --split rule (day, week, hour, N
// minutes), a --session window of the trading day, and the period each tick
// belongs to.
#ifndef VOLPROFILE_TOOLS_PERIODS_H
#define VOLPROFILE_TOOLS_PERIODS_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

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

// An instant whose period (or developing step) would start before the first
// instant of the range or end after its last. The message names the rule and
// the zone: "time out of range for --split hour in Asia/Tokyo: ...".
class TimeRangeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The options as the user could have written them: "day", "90min", "hour";
// "5min", "30s"; "18:00-17:00".
std::string FormatSplit(SplitRule split);
std::string FormatStep(TimeNs step);
// The same with a count always: "1h" for an hour ("letters of 1h").
std::string FormatLength(TimeNs step);
std::string FormatSession(SessionWindow w);

// The period of each instant, and whether it lies in the session window.
// Periods align on the local clock of the zone: a day runs from one local
// midnight to the next (23 or 25 hours across a clock change), a week from
// Monday's midnight, and a period of N minutes steps from the day's midnight
// in elapsed time, the last one of a day cut short at the next midnight.
// With a session window a day's period is its window (from the start instant
// of the local start time to that of the end time) and a week's runs from its
// Monday's window start to its Sunday's window end; instants outside every
// window are dropped. Without a split rule there is one period holding all;
// with a developing step its steps start at the local midnight before the
// first instant, and the last one is cut short at the range's last instant.
// Every period is inside the range: Find throws TimeRangeError for an
// instant whose period would not be.
class PeriodFinder {
 public:
  PeriodFinder(const Zone& zone, SplitRule split, std::optional<SessionWindow> session,
               TimeNs developing_step = 0);
  // False when the instant is outside the session window.
  bool Find(TimeNs t, Period& out);
  // The option its messages name instead of --split (--footprint 5min for
  // bars made by the same rule).
  void NameRule(std::string option) { rule_name_ = std::move(option); }

  // The first instant of the local date of t: its midnight, or the first
  // instant after it when the clock skips midnight (where a clock set back
  // at midnight shows a date twice, the start of the day holding t). Throws
  // TimeRangeError when it lies before the range.
  TimeNs DayStartOf(TimeNs t) const;

 private:
  // In seconds since the epoch, where every local reading of the range fits:
  // the instant of a local reading on a local date, minutes from midnight,
  // and the first instant of a local date.
  std::int64_t AtLocal(std::int64_t day, int minutes) const;
  std::int64_t DayStart(std::int64_t day) const { return AtLocal(day, 0); }
  // The first instant of the span of days holding ts (seconds), from the
  // local date day (moved back where a clock change at midnight makes the two
  // disagree).
  std::int64_t SpanStart(std::int64_t& day, std::int64_t ts) const;
  // The period [start, end) in seconds as instants, or TimeRangeError for t.
  Period Checked(std::int64_t start, std::int64_t end, std::int64_t day, TimeNs t) const;
  // Throws TimeRangeError: what ("the period") of t would start before the
  // range, or end after it (late).
  [[noreturn]] void OutOfRange(TimeNs t, const char* what, bool late) const;
  // With whole_range_steps_: refuses a kept instant before first_midnight_,
  // or at the range's last instant (its step would end past it).
  void CheckSteps(TimeNs t) const;

  Zone zone_;
  SplitRule split_;
  std::string rule_name_;  // empty: "--split" and the rule
  std::optional<SessionWindow> session_;
  TimeNs developing_step_;
  // Without a split rule but with developing steps, whose grid starts at the
  // midnight before the first instant kept: the first instant whose local
  // midnight is inside the range.
  bool whole_range_steps_;
  TimeNs first_midnight_ = kFirstInstant;
  // The last session window found: in seconds, and as instants clamped to the
  // range (so it can only be narrower than the window: instants it misses
  // take the slow path). The last period.
  struct SecondsWindow {
    std::int64_t start, end, day;
  };
  SecondsWindow window_s_{0, 0, 0};
  Period window_{0, 0, 0};
  Period period_{0, 0, 0};
};

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_PERIODS_H
