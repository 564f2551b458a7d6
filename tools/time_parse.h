// Times of trades: epoch numbers and ISO 8601 date-times read into
// nanoseconds since 1970-01-01T00:00:00Z, time zones from the system's
// database, and ISO 8601 text for the times the command prints.
//
// Every value of TimeNs is an instant, and arithmetic on instants goes
// through the checked helpers below: a result outside the range is reported,
// never wrapped or clamped. Zones work in whole seconds (offsets and clock
// changes fall on them), where the readings of local clocks near either end
// of the range still fit.
#ifndef VOLPROFILE_TOOLS_TIME_PARSE_H
#define VOLPROFILE_TOOLS_TIME_PARSE_H

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace vpcli {

// Nanoseconds since the epoch, every value an instant:
// 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z.
using TimeNs = std::int64_t;

constexpr TimeNs kFirstInstant = std::numeric_limits<TimeNs>::min();
constexpr TimeNs kLastInstant = std::numeric_limits<TimeNs>::max();
constexpr TimeNs kNsPerSecond = 1000000000;
constexpr TimeNs kNsPerMinute = 60 * kNsPerSecond;
constexpr TimeNs kNsPerDay = 86400 * kNsPerSecond;
constexpr std::int64_t kSecondsPerDay = 86400;

// Floor division and modulo, for negative times too; b > 0. Neither
// overflows: the modulo is not computed as a - FloorDiv(a, b) * b.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) noexcept {
  return a / b - ((a % b != 0) && (a < 0) ? 1 : 0);
}
constexpr std::int64_t FloorMod(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t r = a % b;
  return r < 0 ? r + b : r;
}

// Checked arithmetic on times: false when the exact result lies outside the
// range of TimeNs (out is then unspecified).
[[nodiscard]] inline bool CheckedAdd(TimeNs a, TimeNs b, TimeNs& out) noexcept {
  return !__builtin_add_overflow(a, b, &out);
}
[[nodiscard]] inline bool CheckedSub(TimeNs a, TimeNs b, TimeNs& out) noexcept {
  return !__builtin_sub_overflow(a, b, &out);
}
[[nodiscard]] inline bool CheckedMul(TimeNs a, TimeNs b, TimeNs& out) noexcept {
  return !__builtin_mul_overflow(a, b, &out);
}
// The instant s seconds and ns nanoseconds (0 <= ns < 1e9) after the epoch;
// false outside the range. The first instant's second starts before the
// range, so a negative s is built from the second after it.
[[nodiscard]] inline bool InstantOf(std::int64_t s, TimeNs ns, TimeNs& out) noexcept {
  TimeNs whole = 0;
  if (s >= 0) return CheckedMul(s, kNsPerSecond, whole) && CheckedAdd(whole, ns, out);
  return CheckedMul(s + 1, kNsPerSecond, whole) && CheckedAdd(whole, ns - kNsPerSecond, out);
}
// The whole seconds of an instant, rounded down.
constexpr std::int64_t SecondsOf(TimeNs t) noexcept { return FloorDiv(t, kNsPerSecond); }
// The latest origin + k * step (k a whole number) at or before t, for t at or
// after origin and step > 0; exact over the whole range (the difference of
// the two instants may not fit in TimeNs, so it is taken unsigned).
constexpr TimeNs AlignDown(TimeNs t, TimeNs origin, TimeNs step) noexcept {
  const auto span = static_cast<std::uint64_t>(t) - static_cast<std::uint64_t>(origin);
  const std::uint64_t whole = span - span % static_cast<std::uint64_t>(step);
  return static_cast<TimeNs>(static_cast<std::uint64_t>(origin) + whole);
}

// The unit of epoch numbers; automatic picks it by magnitude.
enum class TimeUnit { automatic, seconds, milliseconds, microseconds, nanoseconds };

// A reading of a local clock, held as a date and a time of day so that the
// readings of instants near either end of the range fit too.
struct LocalTime {
  std::int64_t day;    // the local date, in days since 1970-01-01
  TimeNs time_of_day;  // nanoseconds since its midnight, 0 to kNsPerDay - 1
};

// An IANA time zone, or UTC (the default). Converts between instants and the
// local clock; keeps the offset of the last instant asked about, so that
// instants close in time cost no search.
class Zone {
 public:
  Zone() = default;
  // Throws std::runtime_error when the system has no zone of that name.
  static Zone Locate(std::string_view name);

  const std::string& name() const noexcept { return name_; }
  bool is_utc() const noexcept { return tz_ == nullptr; }

  // Offset of the local clock from UTC, in seconds, at the instant s seconds
  // after the epoch.
  std::int64_t OffsetAt(std::int64_t s) const;
  LocalTime ToLocal(TimeNs t) const;

  enum class LocalKind { unique, ambiguous, nonexistent };
  // The instant, in seconds since the epoch, of a local clock reading in
  // seconds since the local epoch: the earlier one when the clock shows it
  // twice, and for a reading the clock skips, the instant of the change (the
  // first one at or after the reading). local_s lies in the years 0 to 9999.
  std::int64_t FromLocal(std::int64_t local_s, LocalKind* kind = nullptr) const;

 private:
  const date::time_zone* tz_ = nullptr;
  std::string name_ = "UTC";
  // Instants (seconds) in [cached_begin_, cached_end_) have cached_offset_.
  mutable std::int64_t cached_begin_ = 0, cached_end_ = 0, cached_offset_ = 0;
  // Local readings (seconds) in [local_begin_, local_end_) have one instant,
  // reading minus local_offset_: those a day or more from a change of offset.
  mutable std::int64_t local_begin_ = 0, local_end_ = 0, local_offset_ = 0;
};

enum class TimeStatus {
  ok,
  not_time,
  out_of_range,
  nonexistent,    // a local reading the clock of the zone skips
  leap_second,    // second 60
  past_midnight,  // hour 24 other than 24:00:00
  long_fraction,  // more than 9 fractional digits
  // An epoch number whose magnitude makes it seconds (no unit given) before
  // 1980: no trade's time, most often a time of day without its date.
  early_epoch,
};

struct TimeParse {
  TimeStatus status;
  TimeNs value;
};

// An epoch number (digits with an optional sign and fraction: seconds below
// 1e11 in magnitude, milliseconds below 1e14, microseconds below 1e17,
// nanoseconds above, unless unit says), or an ISO 8601 date-time
// YYYY-MM-DD[(T| )HH:MM[:SS[.fraction]]][Z|+HH[[:]MM[:SS]]|-...]; without an
// offset the reading is on the clock of zone. 24:00 (:00, .000...) is the
// next day's midnight; fractions have up to 9 digits.
TimeParse ParseTime(std::string_view text, TimeUnit unit, const Zone& zone);

// What is wrong with a time that did not parse (status not ok), to follow
// the quoted text: "is out of range (1677-09-21 to 2262-04-11)". The text
// itself, when given, lets a time of day without its date be told as such.
std::string TimeProblem(TimeStatus status, const Zone& zone, std::string_view text = {});

// The magnitude rule alone: the unit an integer epoch value of that size is in.
TimeUnit UnitOfMagnitude(std::uint64_t magnitude) noexcept;

// The instant as the clock of zone shows it, with its offset:
// 2024-06-11T09:30:00-04:00, and Z for UTC; seconds carry a fraction of 3, 6
// or 9 digits only when they have one.
std::string FormatTime(TimeNs t, const Zone& zone);
// The local date of the instant, YYYY-MM-DD.
std::string FormatDate(TimeNs t, const Zone& zone);
// A date from days since the epoch, YYYY-MM-DD.
std::string FormatDay(std::int64_t days);

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_TIME_PARSE_H
