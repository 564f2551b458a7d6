/*
 * Reads the texts for splits, steps and session windows, and finds the period a tick falls into.
 * PeriodFinder::Find works on half-open ranges [start, end) of instants, computed from local dates
 * and minutes through the zone. It keeps the last session window and period in members, so a run
 * of ticks inside one period is answered without a zone conversion; a lookup can therefore change
 * the object.
 */
#include "periods.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace vpcli {
namespace {

constexpr TimeNs kMaxNs = std::numeric_limits<TimeNs>::max();
constexpr TimeNs kMinNs = std::numeric_limits<TimeNs>::min();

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

PeriodFinder::PeriodFinder(const Zone& zone, SplitRule split, std::optional<SessionWindow> session)
    : zone_(zone), split_(split), session_(session) {}

TimeNs PeriodFinder::AtLocal(std::int64_t day, int minutes) const {
  TimeNs local = 0;
  // The minutes are added on the local clock, before the zone conversion, because a day with a
  // clock change is not 24 hours long. Dates beyond the 64-bit range are clamped to its ends.
  if (__builtin_mul_overflow(day, kNsPerDay, &local) ||
      __builtin_add_overflow(local, static_cast<TimeNs>(minutes) * kNsPerMinute, &local)) {
    return day < 0 ? kMinNs : kMaxNs;
  }
  return zone_.FromLocal(local);
}

TimeNs PeriodFinder::DayStart(std::int64_t day) const { return AtLocal(day, 0); }

bool PeriodFinder::Find(TimeNs t, Period& out) {
  const bool in_window = !session_ || (t >= window_.start && t < window_.end);
  if (in_window && t >= period_.start && t < period_.end) {
    out = period_;
    return true;
  }
  const TimeNs local = zone_.ToLocal(t);
  std::int64_t day = FloorDiv(local, kNsPerDay);
  std::int64_t belongs = day;
  if (session_ && !in_window) {
    const SessionWindow& w = *session_;
    const auto minute = static_cast<int>((local - day * kNsPerDay) / kNsPerMinute);
    // With 18:00-17:00, Monday 19:00 is past the start and belongs to Tuesday's window, Monday
    // 18:00 to Tuesday 17:00. Monday 17:30 stays with Monday, lies after that window's end and is
    // refused, leaving the cached ranges as they were.
    if (w.wraps() && minute >= w.start) ++belongs;
    const TimeNs ws = AtLocal(belongs - (w.wraps() ? 1 : 0), w.start);
    const TimeNs we = AtLocal(belongs, w.end);
    if (t < ws || t >= we) return false;
    window_ = Period{ws, we, belongs};
  } else if (session_) {
    belongs = window_.day;
  }
  switch (split_.kind) {
    case SplitRule::Kind::none:
      period_ = Period{kMinNs, kMaxNs, belongs};
      break;
    case SplitRule::Kind::day:
      period_ = session_ ? window_ : Period{DayStart(day), DayStart(day + 1), day};
      break;
    case SplitRule::Kind::week: {
      // 1970-01-01 was a Thursday: day + 3 is 0 on Mondays, modulo 7.
      const std::int64_t monday = belongs - FloorMod(belongs + 3, 7);
      if (session_) {
        const SessionWindow& w = *session_;
        // The week runs from the first window's start to the last one's end, Sunday 18:00 to
        // Sunday 17:00 for a window of 18:00-17:00. Gaps between windows lie inside this range, so
        // the window test has to come first.
        period_ = Period{AtLocal(monday - (w.wraps() ? 1 : 0), w.start), AtLocal(monday + 6, w.end),
                         monday};
      } else {
        period_ = Period{DayStart(monday), DayStart(monday + 7), monday};
      }
      break;
    }
    case SplitRule::Kind::steps: {
      // Where a clock change falls at midnight, the local date and the span
      // between two day starts can disagree by the change; the span decides.
      TimeNs s0 = DayStart(day), s1 = DayStart(day + 1);
      while (t < s0) {
        --day;
        s1 = s0;
        s0 = DayStart(day);
      }
      while (t >= s1) {
        ++day;
        s0 = s1;
        s1 = DayStart(day + 1);
      }
      // Steps count elapsed time from the day's start, and the day's end cuts the last one short:
      // 7h starts at 0, 7, 14 and 21 hours, the last lasting 3 on a 24-hour day. Comparing s1 -
      // start avoids adding a step past the largest time.
      const TimeNs start = s0 + (t - s0) / split_.step * split_.step;
      const TimeNs end = s1 - start > split_.step ? start + split_.step : s1;
      period_ = Period{start, end, day};
      break;
    }
  }
  out = period_;
  return true;
}

}  // namespace vpcli
