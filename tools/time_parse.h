// Times of trades: epoch numbers and ISO 8601 date-times read into
// nanoseconds since 1970-01-01T00:00:00Z, time zones from the system's
// database, and ISO 8601 text for the times the command prints.
#ifndef VOLPROFILE_TOOLS_TIME_PARSE_H
#define VOLPROFILE_TOOLS_TIME_PARSE_H

#include <cstdint>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace vpcli {

// Nanoseconds since the epoch: 1677-09-21 to 2262-04-11.
using TimeNs = std::int64_t;

constexpr TimeNs kNsPerSecond = 1000000000;
constexpr TimeNs kNsPerMinute = 60 * kNsPerSecond;
constexpr TimeNs kNsPerDay = 86400 * kNsPerSecond;

// The unit of epoch numbers; automatic picks it by magnitude.
enum class TimeUnit { automatic, seconds, milliseconds, microseconds, nanoseconds };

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

  // Offset of the local clock from UTC at instant t, in nanoseconds.
  TimeNs OffsetAt(TimeNs t) const;
  TimeNs ToLocal(TimeNs t) const { return t + OffsetAt(t); }

  enum class LocalKind { unique, ambiguous, nonexistent };
  // The instant of a local clock reading (nanoseconds since the local epoch):
  // the earlier one when the clock shows it twice, and for a reading the clock
  // skips, the instant of the change (the first one at or after the reading).
  TimeNs FromLocal(TimeNs local, LocalKind* kind = nullptr) const;

 private:
  const date::time_zone* tz_ = nullptr;
  std::string name_ = "UTC";
  mutable TimeNs cached_begin_ = 0, cached_end_ = 0, cached_offset_ = 0;
  // Local readings in [local_begin_, local_end_) have one instant, reading
  // minus local_offset_: those a day or more from a change of offset.
  mutable TimeNs local_begin_ = 0, local_end_ = 0, local_offset_ = 0;
};

enum class TimeStatus { ok, not_time, out_of_range, nonexistent };

struct TimeParse {
  TimeStatus status;
  TimeNs value;
};

// An epoch number (digits with an optional sign and fraction: seconds below
// 1e11 in magnitude, milliseconds below 1e14, microseconds below 1e17,
// nanoseconds above, unless unit says), or an ISO 8601 date-time
// YYYY-MM-DD[(T| )HH:MM[:SS[.fraction]]][Z|+HH[[:]MM[:SS]]|-...]; without an
// offset the reading is on the clock of zone.
TimeParse ParseTime(std::string_view text, TimeUnit unit, const Zone& zone);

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

// Floor division and modulo, for negative times too.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) noexcept {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}
constexpr std::int64_t FloorMod(std::int64_t a, std::int64_t b) noexcept {
  return a - FloorDiv(a, b) * b;
}

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_TIME_PARSE_H
