/*
 * Turns the text of a trade's time into nanoseconds since 1970 and such instants back into text,
 * with the date library supplying the calendar and the zone data. ParseTime sends the text to
 * ParseIso or ParseEpoch, and text that does not parse comes back as a status with value 0, not as
 * an exception. ParseIso builds the clock reading first, then subtracts the written offset or, for
 * a zone other than UTC, asks Zone::FromLocal. The formatting functions go the other way through
 * Zone::OffsetAt. Zone keeps two remembered spans in mutable members, one of instants and one of
 * local readings, so even const calls write to it and threads sharing a Zone need a lock.
 */
#include "time_parse.h"

#include <date/date.h>
#include <date/tz.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace vpcli {
namespace {

using Seconds = std::chrono::seconds;
constexpr TimeNs kMaxNs = std::numeric_limits<TimeNs>::max();
constexpr TimeNs kMinNs = std::numeric_limits<TimeNs>::min();

// Seconds as nanoseconds, clamped to the representable range: the database
// marks its first and last offsets as valid from and until far-off years.
TimeNs SecondsToNs(std::int64_t s) noexcept {
  if (s > kMaxNs / kNsPerSecond) return kMaxNs;
  if (s < kMinNs / kNsPerSecond) return kMinNs;
  return s * kNsPerSecond;
}

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Reads exactly n digits at s[pos], advancing pos.
bool Digits(std::string_view s, std::size_t& pos, int n, int& value) noexcept {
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

// Up to 9 digits of a fraction of a second, as nanoseconds; at least one.
bool Fraction(std::string_view s, std::size_t& pos, TimeNs unit, TimeNs& value) noexcept {
  const std::size_t start = pos;
  std::int64_t digits = 0, scale = 1;
  while (pos < s.size() && IsDigit(s[pos])) {
    // A tenth digit fails the whole field instead of being rounded or dropped.
    if (pos - start == 9) return false;
    digits = digits * 10 + (s[pos] - '0');
    // For ".25" in milliseconds digits is 25 and scale 100, which gives 1000000 * 25 / 100 =
    // 250000 ns. Anything finer than a nanosecond is cut off.
    scale *= 10;
    ++pos;
  }
  if (pos == start) return false;
  // Exact: unit * digits stays below 10^18 for every unit and 9 digits.
  value = unit * digits / scale;
  return true;
}

// ParseEpoch replaces automatic before it calls this, so the factor 1 is in effect the one for
// nanoseconds.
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

// The sign is set aside and applied last, so the fraction moves away from zero: "-1.5" in seconds
// is -(1000000000 + 500000000).
TimeParse ParseEpoch(std::string_view s, TimeUnit unit) noexcept {
  std::size_t pos = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (negative || (!s.empty() && s[0] == '+')) ++pos;
  const std::size_t int_start = pos;
  std::uint64_t whole = 0;
  bool overflow = false;
  while (pos < s.size() && IsDigit(s[pos])) {
    const auto d = static_cast<std::uint64_t>(s[pos] - '0');
    // Tested before the multiplication, which would wrap. The loop still consumes the remaining
    // digits, so that an overlong number followed by other characters is reported as not_time and
    // not as out_of_range.
    if (whole > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
    whole = overflow ? whole : whole * 10 + d;
    ++pos;
  }
  if (pos == int_start) return {TimeStatus::not_time, 0};
  // Only the whole part picks the unit: 1718112600.5 is in seconds, 1718112600000 in milliseconds.
  // An overflowed number counts as the largest magnitude.
  if (unit == TimeUnit::automatic)
    unit = UnitOfMagnitude(overflow ? std::numeric_limits<std::uint64_t>::max() : whole);
  const TimeNs unit_ns = UnitNs(unit);
  TimeNs frac = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    if (!Fraction(s, pos, unit_ns, frac)) return {TimeStatus::not_time, 0};
  }
  if (pos != s.size()) return {TimeStatus::not_time, 0};
  TimeNs scaled = 0;
  // The comparison with kMaxNs must come before the cast, which could otherwise turn a large value
  // negative and slip past the overflow checks.
  if (overflow || whole > static_cast<std::uint64_t>(kMaxNs) ||
      __builtin_mul_overflow(static_cast<TimeNs>(whole), unit_ns, &scaled) ||
      __builtin_add_overflow(scaled, frac, &scaled)) {
    return {TimeStatus::out_of_range, 0};
  }
  return {TimeStatus::ok, negative ? -scaled : scaled};
}

TimeParse ParseIso(std::string_view s, const Zone& zone) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  TimeNs frac = 0;
  // Each length test stands before the s[pos++] it guards, so short text fails without a read past
  // its end.
  if (!Digits(s, pos, 4, year) || pos >= s.size() || s[pos++] != '-' || !Digits(s, pos, 2, month) ||
      pos >= s.size() || s[pos++] != '-' || !Digits(s, pos, 2, day)) {
    return {TimeStatus::not_time, 0};
  }
  const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(day)}};
  // Refuses days the calendar lacks, such as 2023-02-29.
  if (!ymd.ok()) return {TimeStatus::not_time, 0};
  // A date alone is midnight, since the clock fields keep their zeros.
  if (pos < s.size()) {
    const char sep = s[pos++];
    if (sep != 'T' && sep != 't' && sep != ' ') return {TimeStatus::not_time, 0};
    if (!Digits(s, pos, 2, hour) || pos >= s.size() || s[pos++] != ':' ||
        !Digits(s, pos, 2, minute) || hour > 23 || minute > 59) {
      return {TimeStatus::not_time, 0};
    }
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      // A leap second written as :60 is refused, as 24:00 is above.
      if (!Digits(s, pos, 2, second) || second > 59) return {TimeStatus::not_time, 0};
      if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        if (!Fraction(s, pos, kNsPerSecond, frac)) return {TimeStatus::not_time, 0};
      }
    }
  }
  bool has_offset = false;
  TimeNs offset = 0;
  if (pos < s.size()) {
    has_offset = true;
    const char c = s[pos++];
    if (c == 'Z' || c == 'z') {
      if (pos != s.size()) return {TimeStatus::not_time, 0};
    } else if (c == '+' || c == '-') {
      // Seconds of an offset (+HH:MM:SS) are what old local mean times need.
      int oh = 0, om = 0, os = 0;
      if (!Digits(s, pos, 2, oh)) return {TimeStatus::not_time, 0};
      // Accepts +05, +0530, +05:30 and +05:30:15; seconds are read only after the colon form.
      if (pos < s.size()) {
        const bool colon = s[pos] == ':';
        if (colon) ++pos;
        if (!Digits(s, pos, 2, om)) return {TimeStatus::not_time, 0};
        if (colon && pos < s.size() && s[pos] == ':') {
          ++pos;
          if (!Digits(s, pos, 2, os)) return {TimeStatus::not_time, 0};
        }
      }
      if (pos != s.size() || oh > 23 || om > 59 || os > 59) return {TimeStatus::not_time, 0};
      offset = ((oh * 60 + om) * 60 + os) * kNsPerSecond * (c == '-' ? -1 : 1);
    } else {
      return {TimeStatus::not_time, 0};
    }
  }
  const std::int64_t days = date::sys_days(ymd).time_since_epoch().count();
  const std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second;
  TimeNs local = 0;
  // The range test on secs comes first because it keeps secs * kNsPerSecond from overflowing. The
  // offset is subtracted: 09:30 at -04:00 becomes 13:30 UTC.
  if (secs > kMaxNs / kNsPerSecond || secs < kMinNs / kNsPerSecond ||
      __builtin_add_overflow(secs * kNsPerSecond, frac, &local) ||
      __builtin_sub_overflow(local, offset, &local)) {
    return {TimeStatus::out_of_range, 0};
  }
  if (has_offset || zone.is_utc()) return {TimeStatus::ok, local};
  Zone::LocalKind kind = Zone::LocalKind::unique;
  const TimeNs t = zone.FromLocal(local, &kind);
  // FromLocal does return an instant for a skipped reading, but here the text is refused. A
  // reading shown twice is accepted as the earlier instant.
  if (kind == Zone::LocalKind::nonexistent) return {TimeStatus::nonexistent, 0};
  return {TimeStatus::ok, t};
}

// Needs v in 0 to 99; a negative v would yield characters that are not digits.
void AppendTwo(std::string& out, std::int64_t v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

Zone Zone::Locate(std::string_view name) {
  Zone z;
  try {
    z.tz_ = date::locate_zone(name);
  } catch (const std::exception&) {
    throw std::runtime_error("no time zone named '" + std::string(name) +
                             "' in the system's database");
  }
  z.name_ = std::string(name);
  return z;
}

TimeNs Zone::OffsetAt(TimeNs t) const {
  if (tz_ == nullptr) return 0;
  // The span starts out empty (0 to 0), so the first call always goes to the database.
  if (t >= cached_begin_ && t < cached_end_) return cached_offset_;
  // Floor, not truncation: half a second before 1970 belongs to second -1, not 0.
  const date::sys_seconds s{date::floor<Seconds>(std::chrono::nanoseconds{t})};
  const date::sys_info info = tz_->get_info(s);
  cached_begin_ = SecondsToNs(info.begin.time_since_epoch().count());
  cached_end_ = SecondsToNs(info.end.time_since_epoch().count());
  cached_offset_ = info.offset.count() * kNsPerSecond;
  return cached_offset_;
}

TimeNs Zone::FromLocal(TimeNs local, LocalKind* kind) const {
  if (kind != nullptr) *kind = LocalKind::unique;
  if (tz_ == nullptr) return local;
  if (local >= local_begin_ && local < local_end_) return local - local_offset_;
  const date::local_seconds ls{date::floor<Seconds>(std::chrono::nanoseconds{local})};
  const date::local_info info = tz_->get_info(ls);
  if (info.result == date::local_info::nonexistent) {
    if (kind != nullptr) *kind = LocalKind::nonexistent;
    // The skipped reading 02:30 on 2024-03-10 in New York gives the change itself, 07:00 UTC.
    return SecondsToNs(info.first.end.time_since_epoch().count());
  }
  if (info.result == date::local_info::ambiguous) {
    if (kind != nullptr) *kind = LocalKind::ambiguous;
  } else {
    // No offset differs from another by a day, so readings a day inside the
    // span of this offset map to one instant each.
    const TimeNs offset = info.first.offset.count() * kNsPerSecond;
    const TimeNs begin = SecondsToNs(info.first.begin.time_since_epoch().count());
    const TimeNs end = SecondsToNs(info.first.end.time_since_epoch().count());
    TimeNs span = 0;
    // A span too short to leave room after a day is cut from both ends is not remembered; the
    // earlier one stays, and stays valid. A clamped end is tested first, as it marks no real
    // change of offset.
    if (begin == kMinNs || end == kMaxNs || __builtin_sub_overflow(end, begin, &span) ||
        span > 2 * kNsPerDay + 2 * std::abs(offset)) {
      local_begin_ = begin == kMinNs ? kMinNs : begin + offset + kNsPerDay;
      local_end_ = end == kMaxNs ? kMaxNs : end + offset - kNsPerDay;
      local_offset_ = offset;
    }
  }
  // For an ambiguous reading info.first holds the offset before the change, hence the earlier
  // instant: 01:30 on 2024-11-03 in New York is 05:30 UTC.
  return local - info.first.offset.count() * kNsPerSecond;
}

TimeUnit UnitOfMagnitude(std::uint64_t m) noexcept {
  // Read as milliseconds, this bound is 3 March 1973. Smaller millisecond stamps are taken for
  // seconds unless the caller names the unit.
  if (m < 100000000000ULL) return TimeUnit::seconds;
  if (m < 100000000000000ULL) return TimeUnit::milliseconds;
  if (m < 100000000000000000ULL) return TimeUnit::microseconds;
  return TimeUnit::nanoseconds;
}

// Blanks are not trimmed, and empty text ends as not_time. A compact date such as 20240611 has no
// dash and is read as an epoch number.
TimeParse ParseTime(std::string_view text, TimeUnit unit, const Zone& zone) {
  // A date starts with four digits and a dash; an epoch number never has one.
  if (text.size() >= 5 && text[4] == '-' && IsDigit(text[0])) return ParseIso(text, zone);
  return ParseEpoch(text, unit);
}

std::string FormatDay(std::int64_t days) {
  const date::year_month_day ymd{date::sys_days{date::days{days}}};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

std::string FormatDate(TimeNs t, const Zone& zone) {
  return FormatDay(FloorDiv(zone.ToLocal(t), kNsPerDay));
}

std::string FormatTime(TimeNs t, const Zone& zone) {
  const TimeNs offset = zone.OffsetAt(t);
  // Near the ends of the range the local reading may not fit; those instants
  // are shown in UTC.
  TimeNs local = 0;
  const bool shifted = !__builtin_add_overflow(t, offset, &local);
  if (!shifted) local = t;
  // Floor division keeps the time of day from going negative before 1970: one second before the
  // epoch is day -1 at 23:59:59.
  const std::int64_t days = FloorDiv(local, kNsPerDay);
  const TimeNs tod = local - days * kNsPerDay;
  std::string out = FormatDay(days);
  out += 'T';
  const std::int64_t secs = tod / kNsPerSecond;
  AppendTwo(out, secs / 3600);
  out += ':';
  AppendTwo(out, secs / 60 % 60);
  out += ':';
  AppendTwo(out, secs % 60);
  const TimeNs ns = tod % kNsPerSecond;
  if (ns != 0) {
    char buf[16];
    // Picks the shortest form that loses nothing: 500000000 ns prints as .500, 250000 as .000250
    // and 1500 as .000001500.
    if (ns % 1000000 == 0) {
      std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(ns / 1000000));
    } else if (ns % 1000 == 0) {
      std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(ns / 1000));
    } else {
      std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(ns));
    }
    out += buf;
  }
  // A named zone whose offset happens to be zero still prints +00:00.
  if (zone.is_utc() || !shifted) {
    out += 'Z';
    return out;
  }
  std::int64_t off = offset / kNsPerSecond;
  out += off < 0 ? '-' : '+';
  // The sign is already written, so the divisions below work on a positive number: -16200 seconds
  // gives -04:30.
  if (off < 0) off = -off;
  AppendTwo(out, off / 3600);
  out += ':';
  AppendTwo(out, off / 60 % 60);
  // Old local mean times need this, such as New York's -04:56:02, and ParseIso reads that form
  // back.
  if (off % 60 != 0) {
    out += ':';
    AppendTwo(out, off % 60);
  }
  return out;
}

}  // namespace vpcli
