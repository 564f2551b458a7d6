/*
 * Converts a time between text and a count of nanoseconds since 1970-01-01 UTC. ParseTime looks at
 * the form of the text and hands it to the ISO 8601 or the epoch-number reader; neither throws for
 * bad text but returns a TimeStatus, which TimeProblem turns into the end of a message. A Zone
 * supplies the clock for readings without an offset and for the formatters. It keeps the last span
 * of constant offset it looked up, even in const methods, so threads need a Zone each.
 */
#include "time_parse.h"

#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "number_text.h"

namespace vpcli {
namespace {

using Seconds = std::chrono::seconds;

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Reads exactly n digits at s[pos], advancing pos.
bool Digits(std::string_view s, std::size_t& pos, int n, int& value) noexcept {
  // On failure pos and value stay as they were; both are set only once all n digits are read.
  if (pos + static_cast<std::size_t>(n) > s.size()) return false;
  int v = 0;
  for (int i = 0; i < n; ++i) {
    const char c = s[pos + static_cast<std::size_t>(i)];
    if (!IsDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  pos += static_cast<std::size_t>(n);
  value = v;
  return true;
}

// The digits of a fraction of unit nanoseconds at s[pos] (at least one),
// advancing past all of them; value gets the nanoseconds of the first 9 and
// long_digits says whether there were more.
bool Fraction(std::string_view s, std::size_t& pos, TimeNs unit, TimeNs& value,
              bool& long_digits) noexcept {
  const std::size_t start = pos;
  std::int64_t digits = 0, scale = 1;
  for (; pos < s.size() && IsDigit(s[pos]); ++pos) {
    // Digits after the ninth are stepped over but not added, so scale stops at 10^9. The callers
    // refuse such a fraction through long_digits, but only after the rest of the text proves
    // well-formed.
    if (pos - start >= 9) continue;
    digits = digits * 10 + (s[pos] - '0');
    scale *= 10;
  }
  // What is finer than a nanosecond is cut off, not rounded: with unit 1000, ".1239" gives 1000 *
  // 1239 / 10000 = 123. With unit 10^9, ".5" gives 500000000.
  long_digits = pos - start > 9;
  // Exact: unit * digits stays below 10^18 for every unit and 9 digits.
  value = unit * digits / scale;
  return pos > start;
}

TimeNs UnitNs(TimeUnit u) noexcept {
  switch (u) {
    case TimeUnit::seconds:
      return kNsPerSecond;
    case TimeUnit::milliseconds:
      return 1000000;
    case TimeUnit::microseconds:
      return 1000;
    case TimeUnit::nanoseconds:
    case TimeUnit::automatic:
      break;
  }
  return 1;
}

// Reads an optional sign, whole digits and an optional fraction, and must use up the text. The
// form is judged before the value, so trailing letters give not_time even after a number too large
// to hold.
TimeParse ParseEpoch(std::string_view s, TimeUnit unit) noexcept {
  std::size_t pos = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (negative || (!s.empty() && s[0] == '+')) ++pos;
  const std::size_t int_start = pos;
  std::uint64_t whole = 0;
  bool overflow = false;
  while (pos < s.size() && IsDigit(s[pos])) {
    const auto d = static_cast<std::uint64_t>(s[pos] - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. Once set, overflow
    // stays set while the loop goes on consuming digits.
    if (whole > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
    whole = overflow ? whole : whole * 10 + d;
    ++pos;
  }
  if (pos == int_start) return {TimeStatus::not_time, 0};
  const bool by_magnitude = unit == TimeUnit::automatic;
  // Only the whole digits choose the unit, not the sign or the fraction. An overflowed number
  // counts as the largest, hence nanoseconds.
  if (by_magnitude)
    unit = UnitOfMagnitude(overflow ? std::numeric_limits<std::uint64_t>::max() : whole);
  const TimeNs unit_ns = UnitNs(unit);
  TimeNs frac = 0;
  bool long_digits = false;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    if (!Fraction(s, pos, unit_ns, frac, long_digits)) return {TimeStatus::not_time, 0};
  }
  if (pos != s.size()) return {TimeStatus::not_time, 0};
  if (long_digits) return {TimeStatus::long_fraction, 0};
  // Built as a negative number, whose range reaches one further: the first
  // instant is -2^63 nanoseconds.
  constexpr std::uint64_t kMagnitudeOfFirst = std::uint64_t{1} << 63;
  if (overflow || whole > kMagnitudeOfFirst) return {TimeStatus::out_of_range, 0};
  // 2^63 has no positive TimeNs, so negating its cast would overflow; it gets its own case.
  const TimeNs minus_whole =
      whole == kMagnitudeOfFirst ? kFirstInstant : -static_cast<TimeNs>(whole);
  TimeNs v = 0;
  // "1.5" in seconds becomes -1000000000, then -1500000000, and is negated on return. A positive
  // number that ends at kFirstInstant is refused, because its negation is one past the largest
  // TimeNs.
  if (!CheckedMul(minus_whole, unit_ns, v) || !CheckedSub(v, frac, v) ||
      (!negative && v == kFirstInstant)) {
    return {TimeStatus::out_of_range, 0};
  }
  // 1980-01-01T00:00:00Z: before it, seconds by magnitude are implausible
  // (093000 and 153000038, times of day, would be 1970 and 1974).
  constexpr std::uint64_t kFirstPlausibleSecond = 315532800;
  // Applies only when the unit was guessed: 20240611 is refused here, yet read as seconds when the
  // caller names that unit.
  if (by_magnitude && unit == TimeUnit::seconds && (negative || whole < kFirstPlausibleSecond))
    return {TimeStatus::early_epoch, 0};
  return {TimeStatus::ok, negative ? v : -v};
}

// Reads the date, then optionally a time of at least HH:MM, then optionally an offset. A date
// alone means 00:00 on the zone's clock. Problems of form return not_time at once; those with a
// status of their own wait until the whole text is known to be well-formed.
TimeParse ParseIso(std::string_view s, const Zone& zone) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  TimeNs frac = 0;
  bool long_digits = false;
  if (!Digits(s, pos, 4, year) || pos >= s.size() || s[pos++] != '-' || !Digits(s, pos, 2, month) ||
      pos >= s.size() || s[pos++] != '-' || !Digits(s, pos, 2, day)) {
    return {TimeStatus::not_time, 0};
  }
  const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(day)}};
  // Catches days the month lacks, such as 2023-02-29, before sys_days would turn them into another
  // date.
  if (!ymd.ok()) return {TimeStatus::not_time, 0};
  if (pos < s.size()) {
    const char sep = s[pos++];
    if (sep != 'T' && sep != 't' && sep != ' ') return {TimeStatus::not_time, 0};
    // Hour 24 passes here, since whether it is allowed depends on the minutes, seconds and
    // fraction tested below.
    if (!Digits(s, pos, 2, hour) || pos >= s.size() || s[pos++] != ':' ||
        !Digits(s, pos, 2, minute) || hour > 24 || minute > 59) {
      return {TimeStatus::not_time, 0};
    }
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      if (!Digits(s, pos, 2, second) || second > 60) return {TimeStatus::not_time, 0};
      // ISO 8601 allows a comma as well as a point before the fraction.
      if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        if (!Fraction(s, pos, kNsPerSecond, frac, long_digits)) return {TimeStatus::not_time, 0};
      }
    }
  }
  bool has_offset = false;
  std::int64_t offset = 0;  // seconds
  if (pos < s.size()) {
    has_offset = true;
    const char c = s[pos++];
    if (c == 'Z' || c == 'z') {
      if (pos != s.size()) return {TimeStatus::not_time, 0};
    } else if (c == '+' || c == '-') {
      // Seconds of an offset (+HH:MM:SS) are what old local mean times need.
      int oh = 0, om = 0, os = 0;
      if (!Digits(s, pos, 2, oh)) return {TimeStatus::not_time, 0};
      if (pos < s.size()) {
        const bool colon = s[pos] == ':';
        if (colon) ++pos;
        if (!Digits(s, pos, 2, om)) return {TimeStatus::not_time, 0};
        // Offset seconds need the colon form: +05:30:15 is taken, while +053015 leaves two
        // characters over and is refused.
        if (colon && pos < s.size() && s[pos] == ':') {
          ++pos;
          if (!Digits(s, pos, 2, os)) return {TimeStatus::not_time, 0};
        }
      }
      if (pos != s.size() || oh > 23 || om > 59 || os > 59) return {TimeStatus::not_time, 0};
      // Positive is east of UTC, and the offset is subtracted from the reading: 09:30+05:30 has
      // offset 19800 and is 04:00 UTC.
      offset = ((oh * 60 + om) * 60 + os) * (c == '-' ? -1 : 1);
    } else {
      return {TimeStatus::not_time, 0};
    }
  }
  // Well-formed; what remains wrong is said on its own.
  if (long_digits) return {TimeStatus::long_fraction, 0};
  if (second == 60) return {TimeStatus::leap_second, 0};
  // 24:00 is the end of the day: the next day's 00:00.
  if (hour == 24 && (minute != 0 || second != 0 || frac != 0))
    return {TimeStatus::past_midnight, 0};
  // Years 0 to 9999: the reading in seconds is far inside the range of int64.
  const std::int64_t days = date::sys_days(ymd).time_since_epoch().count();
  // Hour 24 needs no special step: it adds 86400 seconds, which carries into the next day.
  const std::int64_t local = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  std::int64_t instant = local - offset;
  // An offset in the text wins over the zone. A reading that occurs twice, when the clock goes
  // back, is not refused: FromLocal gives the earlier instant.
  if (!has_offset && !zone.is_utc()) {
    Zone::LocalKind kind = Zone::LocalKind::unique;
    instant = zone.FromLocal(local, &kind);
    if (kind == Zone::LocalKind::nonexistent) return {TimeStatus::nonexistent, 0};
  }
  TimeNs t = 0;
  if (!InstantOf(instant, frac, t)) return {TimeStatus::out_of_range, 0};
  return {TimeStatus::ok, t};
}

// Takes v from 0 to 99 only; a negative or larger value would give characters that are not digits.
void AppendTwo(std::string& out, std::int64_t v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

// Only an exact name succeeds. The search that ignores case just finds a spelling to suggest, and
// the error is thrown either way. tz_ points into the date library's database, which owns the
// zone.
Zone Zone::Locate(std::string_view name) {
  Zone z;
  try {
    z.tz_ = date::locate_zone(name);
  } catch (const std::exception&) {
    // A name the database holds in another case is most often what was meant.
    std::string spelled;
    const auto same = [&](const std::string& known) {
      return known.size() == name.size() &&
             std::equal(known.begin(), known.end(), name.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
             });
    };
    // The database itself may be what failed to load, and would throw again here; the message then
    // goes out without a suggestion.
    try {
      const date::tzdb& db = date::get_tzdb();
      // (The system's database has a zone for every file, links included.)
      for (const date::time_zone& zone : db.zones)
        if (spelled.empty() && same(zone.name())) spelled = zone.name();
    } catch (const std::exception&) {
      spelled.clear();
    }
    throw std::runtime_error(
        "no time zone named " + QuoteValue(name) + " in the system's database" +
        (spelled.empty() ? std::string() : " (names are case-sensitive: '" + spelled + "')"));
  }
  z.name_ = std::string(name);
  return z;
}

std::int64_t Zone::OffsetAt(std::int64_t s) const {
  if (tz_ == nullptr) return 0;
  // The span is half-open: at cached_end_ the next offset already holds. The three cached values
  // belong together and must be replaced together.
  if (s >= cached_begin_ && s < cached_end_) return cached_offset_;
  const date::sys_info info = tz_->get_info(date::sys_seconds{Seconds{s}});
  cached_begin_ = info.begin.time_since_epoch().count();
  cached_end_ = info.end.time_since_epoch().count();
  cached_offset_ = info.offset.count();
  return cached_offset_;
}

LocalTime Zone::ToLocal(TimeNs t) const {
  // Seconds of instants and offsets are far inside the range of int64.
  const std::int64_t s = SecondsOf(t);
  const std::int64_t local = s + OffsetAt(s);
  // Rounding down keeps the time of day non-negative before 1970: local second -1 is day -1,
  // second 86399.
  return {FloorDiv(local, kSecondsPerDay),
          FloorMod(local, kSecondsPerDay) * kNsPerSecond + FloorMod(t, kNsPerSecond)};
}

// Turns a clock reading into an instant. A skipped reading gives the instant of the clock change,
// and a repeated one the earlier instant, with its offset from before the change. A caller that
// must tell these apart has to pass kind.
std::int64_t Zone::FromLocal(std::int64_t local_s, LocalKind* kind) const {
  if (kind != nullptr) *kind = LocalKind::unique;
  if (tz_ == nullptr) return local_s;
  // Only readings that map to one instant lie in this window, so kind may stay unique.
  if (local_s >= local_begin_ && local_s < local_end_) return local_s - local_offset_;
  const date::local_info info = tz_->get_info(date::local_seconds{Seconds{local_s}});
  if (info.result == date::local_info::nonexistent) {
    if (kind != nullptr) *kind = LocalKind::nonexistent;
    return info.first.end.time_since_epoch().count();
  }
  const std::int64_t offset = info.first.offset.count();
  if (info.result == date::local_info::ambiguous) {
    if (kind != nullptr) *kind = LocalKind::ambiguous;
  } else {
    // No offset differs from another by a day, so readings a day inside the
    // span of this offset map to one instant each. The database's first and
    // last spans reach far-off years, still far inside the range of int64;
    // a span whose bounds would not fit is not kept.
    const std::int64_t begin = info.first.begin.time_since_epoch().count();
    const std::int64_t end = info.first.end.time_since_epoch().count();
    std::int64_t span = 0, lb = 0, le = 0;
    // Keeps a day's margin at both ends, away from the clock changes. With offset 3600 and a span
    // from 0 to 10000000, the window is 90000 to 9917200. The length test leaves out spans too
    // short for a window.
    if (!__builtin_sub_overflow(end, begin, &span) &&
        span > 2 * kSecondsPerDay + 2 * std::abs(offset) &&
        !__builtin_add_overflow(begin, offset + kSecondsPerDay, &lb) &&
        !__builtin_add_overflow(end, offset - kSecondsPerDay, &le)) {
      local_begin_ = lb;
      local_end_ = le;
      local_offset_ = offset;
    }
  }
  return local_s - offset;
}

// The bounds 10^11 ms, 10^14 us and 10^17 ns are all the same instant in March 1973, so later
// times are recognised in each unit: 1718098200 is seconds, 1718098200000 milliseconds. Earlier
// times in a finer unit would be taken for a coarser one, so they need the unit named.
TimeUnit UnitOfMagnitude(std::uint64_t m) noexcept {
  if (m < 100000000000ULL) return TimeUnit::seconds;
  if (m < 100000000000000ULL) return TimeUnit::milliseconds;
  if (m < 100000000000000000ULL) return TimeUnit::microseconds;
  return TimeUnit::nanoseconds;
}

// The unit has no effect on a date-time, nor the zone on an epoch number.
TimeParse ParseTime(std::string_view text, TimeUnit unit, const Zone& zone) {
  // A date starts with four digits and a dash; an epoch number never has one.
  if (text.size() >= 5 && text[4] == '-' && IsDigit(text[0])) return ParseIso(text, zone);
  return ParseEpoch(text, unit);
}

namespace {

// H:MM or HH:MM, then optionally :SS and a fraction: a clock reading alone,
// as exports with the date in a column of its own write it.
bool IsTimeOfDay(std::string_view text) {
  std::size_t i = 0;
  // Takes up to `most` digits and tells whether there were at least `least`. A digit beyond `most`
  // is left in place and fails the next test, as in "123:00".
  const auto digits = [&](std::size_t least, std::size_t most) {
    std::size_t n = 0;
    while (i < text.size() && n < most && text[i] >= '0' && text[i] <= '9') {
      ++i;
      ++n;
    }
    return n >= least;
  };
  if (!digits(1, 2) || i == text.size() || text[i++] != ':' || !digits(2, 2)) return false;
  if (i < text.size() && text[i] == ':') {
    ++i;
    if (!digits(2, 2)) return false;
    if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
      ++i;
      if (!digits(1, 9)) return false;
    }
  }
  return i == text.size();
}

// YYYYMMDD with a month and a day that can be: a date column written
// without dashes.
bool IsBasicDate(std::string_view text) {
  // Serves only to word a message, so the day is not checked against its month. A leading zero
  // rules out digits such as 09301015, more likely a time of day than a year.
  if (text.size() != 8) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  const int month = (text[4] - '0') * 10 + (text[5] - '0');
  const int day = (text[6] - '0') * 10 + (text[7] - '0');
  return text[0] != '0' && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

}  // namespace

// Returns a predicate to follow the quoted field in a message. The text only selects the wording;
// the status is taken as given.
std::string TimeProblem(TimeStatus status, const Zone& zone, std::string_view text) {
  switch (status) {
    case TimeStatus::ok:
      break;
    case TimeStatus::not_time:
      if (IsTimeOfDay(text)) {
        return "is neither an epoch number nor an ISO 8601 date-time: it is a time of day "
               "without its date; a time needs its date in the same field "
               "(2024-06-11T09:30:00, or an epoch number)";
      }
      return "is neither an epoch number nor an ISO 8601 date-time";
    case TimeStatus::out_of_range:
      return "is out of range (1677-09-21 to 2262-04-11)";
    case TimeStatus::nonexistent:
      return "does not exist in " + zone.name() + " (the clock skips it)";
    case TimeStatus::leap_second:
      return "is a leap second (second 60): leap seconds are not supported";
    case TimeStatus::past_midnight:
      return "has hour 24 with minutes or seconds: only 24:00, the next day's 00:00, may have it";
    case TimeStatus::long_fraction:
      return "has more than 9 fractional digits (nanoseconds are the finest unit)";
    case TimeStatus::early_epoch:
      if (IsBasicDate(text)) {
        return "is before 1980 as epoch seconds (a date written YYYYMMDD?): a time needs its date "
               "and time in one field (2024-06-11T09:30:00, or an epoch number), or give "
               "--time-unit s to read such numbers as seconds";
      }
      return "is before 1980 as epoch seconds (a time of day without its date?): a time needs its "
             "date (ISO 8601, or an epoch number), or give --time-unit s to read such numbers as "
             "seconds";
  }
  return "is a time";
}

// Takes days since 1970-01-01: 0 gives 1970-01-01 and 19885 gives 2024-06-11.
std::string FormatDay(std::int64_t days) {
  const date::year_month_day ymd{date::sys_days{date::days{days}}};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

// The day is the zone's, not UTC's: 02:00 UTC on 11 June is still 10 June in New York.
std::string FormatDate(TimeNs t, const Zone& zone) { return FormatDay(zone.ToLocal(t).day); }

// The offset is always written, so ParseTime reads the result back as the same instant whatever
// zone it is given, even for a reading that occurs twice.
std::string FormatTime(TimeNs t, const Zone& zone) {
  const LocalTime local = zone.ToLocal(t);
  std::string out = FormatDay(local.day);
  out += 'T';
  const std::int64_t secs = local.time_of_day / kNsPerSecond;
  AppendTwo(out, secs / 3600);
  out += ':';
  AppendTwo(out, secs / 60 % 60);
  out += ':';
  AppendTwo(out, secs % 60);
  const TimeNs ns = local.time_of_day % kNsPerSecond;
  // Uses the fewest of 3, 6 or 9 digits that lose nothing: 500000000 gives .500, 1000 gives
  // .000001 and 1500 gives .000001500.
  if (ns != 0) {
    char buf[16];
    if (ns % 1000000 == 0) {
      std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(ns / 1000000));
    } else if (ns % 1000 == 0) {
      std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(ns / 1000));
    } else {
      std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(ns));
    }
    out += buf;
  }
  if (zone.is_utc()) {
    out += 'Z';
    return out;
  }
  std::int64_t off = zone.OffsetAt(SecondsOf(t));
  // The sign goes out first and the offset is then made positive, as AppendTwo needs: -18000 gives
  // -05:00.
  out += off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  AppendTwo(out, off / 3600);
  out += ':';
  AppendTwo(out, off / 60 % 60);
  // Old local mean times have odd seconds: -17762 gives -04:56:02. Without them the text would
  // name another instant.
  if (off % 60 != 0) {
    out += ':';
    AppendTwo(out, off % 60);
  }
  return out;
}

}  // namespace vpcli
