#include "periods.h"

#include <charconv>
#include <cstdio>

namespace vpcli {
namespace {

// N followed by a unit; N a whole number from 1, the product at most a day.
std::optional<TimeNs> Count(std::string_view text, std::string_view unit, TimeNs unit_ns) {
  if (text.size() <= unit.size() || text.substr(text.size() - unit.size()) != unit)
    return std::nullopt;
  const std::string_view digits = text.substr(0, text.size() - unit.size());
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t n = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The limit is tested by division before multiplying, so the product cannot overflow: for
  // minutes it is 1440, so "1440min" passes and "1441min" does not.
  if (r.ec != std::errc() || n < 1 || n > kNsPerDay / unit_ns) return std::nullopt;
  return n * unit_ns;
}

bool Clock(std::string_view s, int& minutes) {
  if (s.size() != 5 || s[2] != ':') return false;
  for (std::size_t i : {0u, 1u, 3u, 4u}) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  const int h = (s[0] - '0') * 10 + (s[1] - '0');
  const int m = (s[3] - '0') * 10 + (s[4] - '0');
  // 24:00 is accepted as 1440, the end of the day, but 24:01 is not. The output is written on
  // success alone.
  if (m > 59 || h > 24 || (h == 24 && m != 0)) return false;
  minutes = h * 60 + m;
  return true;
}

}  // namespace

std::optional<SplitRule> ParseSplit(std::string_view text) {
  if (text == "day") return SplitRule{SplitRule::Kind::day, 0};
  if (text == "week") return SplitRule{SplitRule::Kind::week, 0};
  if (text == "hour") return SplitRule{SplitRule::Kind::steps, 60 * kNsPerMinute};
  std::optional<TimeNs> step = Count(text, "min", kNsPerMinute);
  if (!step) step = Count(text, "h", 60 * kNsPerMinute);
  if (!step) return std::nullopt;
  return SplitRule{SplitRule::Kind::steps, *step};
}

std::optional<TimeNs> ParseStep(std::string_view text) {
  if (text == "hour") return 60 * kNsPerMinute;
  if (auto s = Count(text, "min", kNsPerMinute)) return s;
  if (auto s = Count(text, "h", 60 * kNsPerMinute)) return s;
  return Count(text, "s", kNsPerSecond);
}

std::optional<SessionWindow> ParseSession(std::string_view text) {
  SessionWindow w;
  if (text.size() != 11 || text[5] != '-' || !Clock(text.substr(0, 5), w.start) ||
      !Clock(text.substr(6), w.end) || w.start == 1440 || w.start == w.end) {
    return std::nullopt;
  }
  // 24:00 ends a window at the next midnight; a window with the same start and
  // end would say neither which day it belongs to nor how long it is.
  return w;
}

std::string FormatSplit(SplitRule split) {
  switch (split.kind) {
    case SplitRule::Kind::none:
      return "none";
    case SplitRule::Kind::day:
      return "day";
    case SplitRule::Kind::week:
      return "week";
    case SplitRule::Kind::steps:
      break;
  }
  return FormatStep(split.step);
}

std::string FormatStep(TimeNs step) {
  const std::int64_t s = step / kNsPerSecond;
  if (s == 3600) return "hour";
  if (s % 3600 == 0) return std::to_string(s / 3600) + "h";
  if (s % 60 == 0) return std::to_string(s / 60) + "min";
  return std::to_string(s) + "s";
}

std::string FormatLength(TimeNs step) {
  const std::string text = FormatStep(step);
  return text == "hour" ? "1h" : text;
}

std::string FormatSession(SessionWindow w) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d:%02d-%02d:%02d", w.start / 60, w.start % 60, w.end / 60,
                w.end % 60);
  return buf;
}

PeriodFinder::PeriodFinder(const Zone& zone, SplitRule split, std::optional<SessionWindow> session,
                           TimeNs developing_step)
    : zone_(zone),
      split_(split),
      session_(session),
      developing_step_(developing_step),
      whole_range_steps_(split.kind == SplitRule::Kind::none && developing_step > 0) {
  if (whole_range_steps_) {
    // The first local midnight of the range: that of the next date when the
    // first instant's date starts before it (the range starts at 00:12 UTC).
    const std::int64_t day = zone_.ToLocal(kFirstInstant).day;
    if (!InstantOf(DayStart(day), 0, first_midnight_) &&
        !InstantOf(DayStart(day + 1), 0, first_midnight_)) {
      first_midnight_ = kLastInstant;  // no zone's day is that long
    }
  }
}

// Days here are those of instants in the range, well within a million days
// of the epoch: readings in seconds are far inside the range of int64.
std::int64_t PeriodFinder::AtLocal(std::int64_t day, int minutes) const {
  return zone_.FromLocal(day * kSecondsPerDay + minutes * 60);
}

void PeriodFinder::OutOfRange(TimeNs t, const char* what, bool late) const {
  std::string rule = rule_name_;
  if (rule.empty() && split_.kind != SplitRule::Kind::none) {
    rule = "--split " + FormatSplit(split_);
    if (session_ && split_.kind != SplitRule::Kind::steps)
      rule += " --session " + FormatSession(*session_);
  } else if (rule.empty()) {
    rule = "--developing " + FormatStep(developing_step_);
  }
  const Zone utc;
  throw TimeRangeError("time out of range for " + rule + " in " + zone_.name() + ": " + what +
                       " of " + FormatTime(t, zone_) + " would " +
                       (late
                            ? "end after the last instant, " + FormatTime(kLastInstant, utc)
                            : "start before the first instant, " + FormatTime(kFirstInstant, utc)));
}

Period PeriodFinder::Checked(std::int64_t start, std::int64_t end, std::int64_t day,
                             TimeNs t) const {
  Period p{0, 0, day};
  if (!InstantOf(start, 0, p.start)) OutOfRange(t, "the period", false);
  if (!InstantOf(end, 0, p.end)) OutOfRange(t, "the period", true);
  return p;
}

std::int64_t PeriodFinder::SpanStart(std::int64_t& day, std::int64_t ts) const {
  std::int64_t s0 = DayStart(day);
  while (ts < s0) s0 = DayStart(--day);
  return s0;
}

TimeNs PeriodFinder::DayStartOf(TimeNs t) const {
  std::int64_t day = zone_.ToLocal(t).day;
  TimeNs start = 0;
  if (!InstantOf(SpanStart(day, SecondsOf(t)), 0, start)) OutOfRange(t, "the steps", false);
  return start;
}

void PeriodFinder::CheckSteps(TimeNs t) const {
  if (t < first_midnight_) OutOfRange(t, "the steps", false);
  if (t == kLastInstant) OutOfRange(t, "the step", true);
}

bool PeriodFinder::Find(TimeNs t, Period& out) {
  const bool in_window = !session_ || (t >= window_.start && t < window_.end);
  if (in_window && t >= period_.start && t < period_.end) {
    if (whole_range_steps_) CheckSteps(t);
    out = period_;
    return true;
  }
  // Whole seconds from here on: every boundary falls on one, so t is before
  // a boundary b exactly when its seconds ts are before b.
  const std::int64_t ts = SecondsOf(t);
  const LocalTime local = zone_.ToLocal(t);
  std::int64_t day = local.day;
  std::int64_t belongs = day;
  if (session_ && !in_window) {
    const SessionWindow& w = *session_;
    const auto minute = static_cast<int>(local.time_of_day / kNsPerMinute);
    if (w.wraps() && minute >= w.start) ++belongs;
    const std::int64_t ws = AtLocal(belongs - (w.wraps() ? 1 : 0), w.start);
    const std::int64_t we = AtLocal(belongs, w.end);
    if (ts < ws || ts >= we) return false;
    window_s_ = {ws, we, belongs};
    TimeNs start = 0, end = 0;
    if (!InstantOf(ws, 0, start)) start = kFirstInstant;
    if (!InstantOf(we, 0, end)) end = kLastInstant;
    window_ = Period{start, end, belongs};
  } else if (session_) {
    belongs = window_s_.day;
  }
  switch (split_.kind) {
    case SplitRule::Kind::none:
      period_ = Period{kFirstInstant, kLastInstant, belongs};
      break;
    case SplitRule::Kind::day:
      period_ = session_ ? Checked(window_s_.start, window_s_.end, belongs, t)
                         : Checked(DayStart(day), DayStart(day + 1), day, t);
      break;
    case SplitRule::Kind::week: {
      // 1970-01-01 was a Thursday: day + 3 is 0 on Mondays, modulo 7.
      const std::int64_t monday = belongs - FloorMod(belongs + 3, 7);
      if (session_) {
        const SessionWindow& w = *session_;
        period_ = Checked(AtLocal(monday - (w.wraps() ? 1 : 0), w.start),
                          AtLocal(monday + 6, w.end), monday, t);
      } else {
        period_ = Checked(DayStart(monday), DayStart(monday + 7), monday, t);
      }
      break;
    }
    case SplitRule::Kind::steps: {
      // Where a clock change falls at midnight, the local date and the span
      // between two day starts can disagree by the change; the span decides.
      std::int64_t s0 = DayStart(day), s1 = DayStart(day + 1);
      while (ts < s0) {
        --day;
        s1 = s0;
        s0 = DayStart(day);
      }
      while (ts >= s1) {
        ++day;
        s0 = s1;
        s1 = DayStart(day + 1);
      }
      const std::int64_t step = split_.step / kNsPerSecond;
      const std::int64_t start = s0 + (ts - s0) / step * step;
      const std::int64_t end = s1 - start > step ? start + step : s1;
      period_ = Checked(start, end, day, t);
      break;
    }
  }
  if (whole_range_steps_) CheckSteps(t);
  out = period_;
  return true;
}

}  // namespace vpcli
