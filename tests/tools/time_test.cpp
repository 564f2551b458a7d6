// Times of trades: epoch numbers and ISO 8601 text, local clocks across
// clock changes, the periods of --split and --session, and the developing
// profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "developing.h"
#include "periods.h"
#include "support/invariants.h"
#include "time_parse.h"

namespace {

using vpcli::kNsPerSecond;
using vpcli::ParseTime;
using vpcli::Period;
using vpcli::PeriodFinder;
using vpcli::SplitRule;
using vpcli::TimeNs;
using vpcli::TimeStatus;
using vpcli::TimeUnit;
using vpcli::Zone;

// TimeNs counts nanoseconds, so the tests write times as a count of seconds multiplied by S: 5400
// * S is an hour and a half.
constexpr TimeNs S = kNsPerSecond;
// The ends of the 64-bit count: the table below reads -9223372036854775808 as kFirst and
// 9223372036854775807 as kLast. Adding to kLast or subtracting from kFirst overflows, so the tests
// only step inward from them.
constexpr TimeNs kFirst = vpcli::kFirstInstant;
constexpr TimeNs kLast = vpcli::kLastInstant;
constexpr TimeNs kHour = 3600 * S;
// 2024-06-11T09:30:00Z, and the midnights (UTC) around two clock changes in
// New York: 2024-03-10 05:00Z (EST midnight, a 23-hour day follows) and
// 2024-11-03 04:00Z (EDT midnight, a 25-hour day follows).
constexpr TimeNs kJune11 = 1718098200 * S;
constexpr TimeNs kMar10 = 1710046800 * S;
// 82800 s after kMar10, which is 23 hours; adding 24 hours to a New York midnight would miss this
// one.
constexpr TimeNs kMar11 = 1710129600 * S;
constexpr TimeNs kNov03 = 1730606400 * S;
// 90000 s after kNov03, which is 25 hours, so kNov03 + 24 * kHour is still November 3, at 23:00
// EST.
constexpr TimeNs kNov04 = 1730696400 * S;

// One row of the table. The value counts only when status is ok; refused rows hold 0 as filler,
// and the loop does not look at it.
struct TimeCase {
  const char* text;
  TimeUnit unit;
  TimeStatus status;
  TimeNs value;
};

// Each row goes through ParseTime with the unit and the zone it is given. Rows come in pairs
// around a limit where they can: 9223372036 still fits as seconds and 9223372037 does not, yet it
// is not taken for milliseconds, which 100000000000 already is. A change to the unit thresholds
// has to keep both readings.
TEST(ParseTime, EpochNumbersAndIsoText) {
  const TimeCase cases[] = {
      // The unit by magnitude, and forced.
      {"1718098200", TimeUnit::automatic, TimeStatus::ok, kJune11},
      {"1718098200038", TimeUnit::automatic, TimeStatus::ok, kJune11 + 38000000},
      {"1718098200038001", TimeUnit::automatic, TimeStatus::ok, kJune11 + 38001000},
      {"1718098200038001002", TimeUnit::automatic, TimeStatus::ok, kJune11 + 38001002},
      {"9223372036", TimeUnit::automatic, TimeStatus::ok, 9223372036 * S},
      {"9223372037", TimeUnit::automatic, TimeStatus::out_of_range, 0},  // past 2262 in nanoseconds
      {"100000000000", TimeUnit::automatic, TimeStatus::ok, 100000000000LL * 1000000},
      // Seconds by magnitude before 1980 are no trade's time (a time of day,
      // 093000, would be 1970-01-02); a unit given reads them.
      {"0", TimeUnit::automatic, TimeStatus::early_epoch, 0},
      {"093000", TimeUnit::automatic, TimeStatus::early_epoch, 0},
      {"-86400", TimeUnit::automatic, TimeStatus::early_epoch, 0},
      {"315532799.999", TimeUnit::automatic, TimeStatus::early_epoch, 0},
      {"315532800", TimeUnit::automatic, TimeStatus::ok, 315532800 * S},
      {"0", TimeUnit::seconds, TimeStatus::ok, 0},
      {"-86400", TimeUnit::seconds, TimeStatus::ok, -86400 * S},
      {"1718098200.5", TimeUnit::automatic, TimeStatus::ok, kJune11 + S / 2},
      {"1718098200.000000001", TimeUnit::automatic, TimeStatus::ok, kJune11 + 1},
      {"1718098200038.5", TimeUnit::automatic, TimeStatus::ok, kJune11 + 38500000},
      {"1718098200", TimeUnit::milliseconds, TimeStatus::ok, 1718098200LL * 1000000},
      {"1718098200", TimeUnit::nanoseconds, TimeStatus::ok, 1718098200},
      {"1718098200123", TimeUnit::seconds, TimeStatus::out_of_range, 0},
      {"9223372036854775807", TimeUnit::automatic, TimeStatus::ok, INT64_MAX},
      {"9223372036854775808", TimeUnit::automatic, TimeStatus::out_of_range, 0},
      {"99999999999999999999999", TimeUnit::automatic, TimeStatus::out_of_range, 0},
      // ISO 8601 with an offset, or UTC without one (the zone here).
      {"2024-06-11T09:30:00Z", TimeUnit::automatic, TimeStatus::ok, kJune11},
      {"2024-06-11t09:30:00z", TimeUnit::automatic, TimeStatus::ok, kJune11},
      {"2024-06-11T09:30:00.038Z", TimeUnit::automatic, TimeStatus::ok, kJune11 + 38000000},
      {"2024-06-11T09:30:00,038001002Z", TimeUnit::automatic, TimeStatus::ok, kJune11 + 38001002},
      {"2024-06-11T05:30:00-04:00", TimeUnit::automatic, TimeStatus::ok, kJune11},
      {"2024-06-11 11:30:00+0200", TimeUnit::automatic, TimeStatus::ok, kJune11},
      {"2024-06-11T15:00+05:30", TimeUnit::automatic, TimeStatus::ok, kJune11},
      {"2024-06-11T10:30+01", TimeUnit::automatic, TimeStatus::ok, kJune11},
      {"2024-06-11T04:33:58-04:56:02", TimeUnit::automatic, TimeStatus::ok,
       kJune11},  // a local mean time
      {"2024-06-11T09:30", TimeUnit::automatic, TimeStatus::ok, kJune11},
      {"2024-06-11", TimeUnit::automatic, TimeStatus::ok, kJune11 - 9 * kHour - 1800 * S},
      {"2024-02-29", TimeUnit::automatic, TimeStatus::ok, 1709164800 * S},
      {"1969-12-31T23:59:59Z", TimeUnit::automatic, TimeStatus::ok, -S},
      {"2262-04-12T00:00:00Z", TimeUnit::automatic, TimeStatus::out_of_range, 0},
      // The first and last instants, in every form.
      {"-9223372036854775808", TimeUnit::automatic, TimeStatus::ok, kFirst},
      {"-9223372036854775809", TimeUnit::automatic, TimeStatus::out_of_range, 0},
      {"-9223372036.854775808", TimeUnit::seconds, TimeStatus::ok, kFirst},
      {"-9223372036.854775809", TimeUnit::seconds, TimeStatus::out_of_range, 0},
      {"9223372036.854775807", TimeUnit::seconds, TimeStatus::ok, kLast},
      {"9223372036.854775808", TimeUnit::seconds, TimeStatus::out_of_range, 0},
      {"1677-09-21T00:12:43.145224192Z", TimeUnit::automatic, TimeStatus::ok, kFirst},
      {"1677-09-21T00:12:43.145224191Z", TimeUnit::automatic, TimeStatus::out_of_range, 0},
      {"1677-09-20T14:12:43.145224192-10:00", TimeUnit::automatic, TimeStatus::ok, kFirst},
      {"2262-04-11T23:47:16.854775807Z", TimeUnit::automatic, TimeStatus::ok, kLast},
      {"2262-04-11T23:47:16.854775808Z", TimeUnit::automatic, TimeStatus::out_of_range, 0},
      {"2262-04-12T13:47:16.854775807+14:00", TimeUnit::automatic, TimeStatus::ok, kLast},
      {"2262-04-12T13:47:16.854775808+14:00", TimeUnit::automatic, TimeStatus::out_of_range, 0},
      // 24:00 is the next midnight; hour 24 has nothing after it.
      {"2024-06-11T24:00", TimeUnit::automatic, TimeStatus::ok, kJune11 + 14 * kHour + 1800 * S},
      {"2024-06-11T24:00:00.000Z", TimeUnit::automatic, TimeStatus::ok,
       kJune11 + 14 * kHour + 1800 * S},
      {"2024-12-31T24:00:00-05:00", TimeUnit::automatic, TimeStatus::ok, 1735707600 * S},
      {"2024-06-11T24:00:01", TimeUnit::automatic, TimeStatus::past_midnight, 0},
      {"2024-06-11T24:01", TimeUnit::automatic, TimeStatus::past_midnight, 0},
      {"2024-06-11T24:00:00.000000001Z", TimeUnit::automatic, TimeStatus::past_midnight, 0},
      // Said apart from other faults: a leap second, a fraction of 10 digits.
      {"2016-12-31T23:59:60Z", TimeUnit::automatic, TimeStatus::leap_second, 0},
      {"2016-12-31T23:59:60.5", TimeUnit::automatic, TimeStatus::leap_second, 0},
      {"2024-06-11T09:30:00.1234567890Z", TimeUnit::automatic, TimeStatus::long_fraction, 0},
      {"1718098200.0000000000", TimeUnit::automatic, TimeStatus::long_fraction, 0},
      {"1.1234567890", TimeUnit::automatic, TimeStatus::long_fraction, 0},
      {"-92233.2036854775808123456789", TimeUnit::automatic, TimeStatus::long_fraction, 0},
      // Not a time.
      {"", TimeUnit::automatic, TimeStatus::not_time, 0},
      {"-", TimeUnit::automatic, TimeStatus::not_time, 0},
      {"12a", TimeUnit::automatic, TimeStatus::not_time, 0},
      {"1.", TimeUnit::automatic, TimeStatus::not_time, 0},
      {"1e9", TimeUnit::automatic, TimeStatus::not_time, 0},
      {"2023-02-29", TimeUnit::automatic, TimeStatus::not_time, 0},
      {"2024-13-01", TimeUnit::automatic, TimeStatus::not_time, 0},
      {"2024-6-11", TimeUnit::automatic, TimeStatus::not_time, 0},
      {"2024-06-11T25:00", TimeUnit::automatic, TimeStatus::not_time, 0},
      {"2024-06-11T09:60", TimeUnit::automatic, TimeStatus::not_time, 0},
      {"2024-06-11T09:30:61", TimeUnit::automatic, TimeStatus::not_time, 0},
      {"2024-06-11T23:59:60x", TimeUnit::automatic, TimeStatus::not_time, 0},
      {"2024-06-11T09:30:00.1234567890x", TimeUnit::automatic, TimeStatus::not_time, 0},
      {"2024-06-11T09", TimeUnit::automatic, TimeStatus::not_time, 0},
      {"2024-06-11X09:30", TimeUnit::automatic, TimeStatus::not_time, 0},
      {"2024-06-11T09:30:00.Z", TimeUnit::automatic, TimeStatus::not_time, 0},
      {"2024-06-11T09:30:00+2", TimeUnit::automatic, TimeStatus::not_time, 0},
      {"2024-06-11T09:30:00+24:00", TimeUnit::automatic, TimeStatus::not_time, 0},
      {"2024-06-11T09:30:00+0100:00", TimeUnit::automatic, TimeStatus::not_time, 0},
      {"2024-06-11T09:30:00+01:00:", TimeUnit::automatic, TimeStatus::not_time, 0},
      {"2024-06-11T09:30:00Zx", TimeUnit::automatic, TimeStatus::not_time, 0},
      {"2024-06-11T09:30:00 UTC", TimeUnit::automatic, TimeStatus::not_time, 0},
  };
  // A default Zone is UTC, so text without an offset, such as 2024-06-11T09:30, must give the same
  // instant as the text ending in Z.
  const Zone utc;
  for (const TimeCase& c : cases) {
    const vpcli::TimeParse p = ParseTime(c.text, c.unit, utc);
    // EXPECT lets the remaining rows run after a mismatch. The quotes around the text keep an
    // empty or blank one visible in the message.
    EXPECT_EQ(p.status, c.status) << '"' << c.text << '"';
    if (c.status == TimeStatus::ok) {
      EXPECT_EQ(p.value, c.value) << c.text;
    }
  }
}

TEST(ParseTime, RandomTextIsReadOrRefusedAndReadTimesRoundTrip) {
  // Strings from the characters of times: each is refused or read, and a
  // time read from text with an offset prints back as the same instant.
  std::mt19937_64 rng(17);
  // The minus and the colon stand twice, so each is drawn twice as often as one digit; ten of the
  // nineteen characters are digits, which keeps enough changed texts readable.
  const std::string alphabet = "0123456789--::.T Z+";
  // The shapes cover both ISO separators, an offset, Z, and epoch numbers. The shortest one cannot
  // become a trade's time: four characters make at most some thousands of seconds, which the
  // automatic unit refuses as early, so it feeds the refusals.
  const std::string shapes[] = {"2024-06-11T09:30:00.5+02:00", "1718098200.25", "2024-02-29 23:59Z",
                                "-1.5"};
  const Zone utc;
  const Zone ny = Zone::Locate("America/New_York");
  int read = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = shapes[rng() % 4];
    // Runs one to three times, since k starts at 0, 1 or 2 and the loop includes 0. A draw may hit
    // the same place again or put back the same character, so some texts stay as they were.
    for (int k = static_cast<int>(rng() % 3); k >= 0; --k) {
      text[rng() % text.size()] = alphabet[rng() % alphabet.size()];
    }
    // Alternating zones make text that lost its offset go through both the plain UTC reading and
    // the New York one with its clock changes.
    const vpcli::TimeParse p = ParseTime(text, TimeUnit::automatic, i % 2 ? utc : ny);
    if (p.status != TimeStatus::ok) continue;
    ++read;
    // FormatTime writes the offset into its text, so reading it back in UTC must still give the
    // instant; the zone passed here would matter only if the offset were left out.
    const vpcli::TimeParse back =
        ParseTime(vpcli::FormatTime(p.value, ny), TimeUnit::automatic, utc);
    ASSERT_EQ(back.status, TimeStatus::ok) << text;
    ASSERT_EQ(back.value, p.value) << text;
  }
  // Refused texts are skipped above, so a parser that refused everything would pass the loop
  // without a single round trip. The count rules that out.
  EXPECT_GT(read, 1000);
}

TEST(ParseTime, LocalTimesAcrossClockChanges) {
  const Zone ny = Zone::Locate("America/New_York");
  // Like TimeCase, but without a unit: these rows are all read with the automatic one.
  struct Local {
    const char* text;
    TimeStatus status;
    TimeNs value;
  };
  // Clock readings are not distances from midnight on these days. 03:00 on March 10 is only 2
  // hours after midnight, because 02:00 to 03:00 is skipped; 02:00 on November 3 is 3 hours after
  // it, because 01:00 to 02:00 runs twice. A reading that occurs twice gives the earlier instant
  // unless an offset picks the other.
  const Local cases[] = {
      {"2024-06-11T05:30:00", TimeStatus::ok, kJune11},  // EDT, UTC-4
      {"2024-03-10T00:00:00", TimeStatus::ok, kMar10},   // EST, UTC-5
      {"2024-03-10T01:59:59", TimeStatus::ok, kMar10 + 7199 * S},
      {"2024-03-10T02:30:00", TimeStatus::nonexistent, 0},  // the skipped hour
      {"2024-03-10T03:00:00", TimeStatus::ok, kMar10 + 2 * kHour},
      {"2024-11-03T01:30:00", TimeStatus::ok, kNov03 + 90 * 60 * S},  // twice: the earlier (EDT)
      {"2024-11-03T02:00:00", TimeStatus::ok, kNov03 + 3 * kHour},    // EST
      {"2024-11-03T01:30:00-05:00", TimeStatus::ok,
       kNov03 + 150 * 60 * S},                  // the later, by its offset
      {"1718098200", TimeStatus::ok, kJune11},  // epoch numbers have no zone
  };
  for (const Local& c : cases) {
    const vpcli::TimeParse p = ParseTime(c.text, TimeUnit::automatic, ny);
    EXPECT_EQ(p.status, c.status) << c.text;
    if (c.status == TimeStatus::ok) {
      EXPECT_EQ(p.value, c.value) << c.text;
    }
  }
  // An unknown zone name has to throw; falling back to UTC would shift each local time without a
  // word.
  EXPECT_THROW(Zone::Locate("Mars/Olympus_Mons"), std::runtime_error);

  // Readings at the ends of the range, in nanoseconds beyond TimeNs: the
  // instant they stand for decides.
  const Zone tokyo = Zone::Locate("Asia/Tokyo"), minus10 = Zone::Locate("Etc/GMT+10");
  // Tokyo is 9 hours ahead, so 08:47:16.854775807 on April 12 is 23:47:16.854775807Z on April 11,
  // exactly kLast. As a bare count the reading lies 9 hours past the range, so the offset must
  // come off before the range is checked.
  const Local ends[] = {
      {"2262-04-12T08:47:16.854775807", TimeStatus::ok, kLast},
      {"2262-04-12T08:47:16.854775808", TimeStatus::out_of_range, 0},
      {"2262-04-12T00:00", TimeStatus::ok, 9223340400 * S},
      {"2262-04-12T09:00", TimeStatus::out_of_range, 0},
  };
  for (const Local& c : ends) {
    const vpcli::TimeParse p = ParseTime(c.text, TimeUnit::automatic, tokyo);
    EXPECT_EQ(p.status, c.status) << c.text;
    if (c.status == TimeStatus::ok) {
      EXPECT_EQ(p.value, c.value) << c.text;
    }
  }
  // Zones named Etc/GMT+10 have the sign turned round: the clock is 10 hours behind UTC. 14:12:43
  // on the 20th is therefore 00:12:43Z on the 21st, the first instant, and one nanosecond less
  // falls out of the range.
  EXPECT_EQ(ParseTime("1677-09-20T14:12:43.145224192", TimeUnit::automatic, minus10).value, kFirst);
  EXPECT_EQ(ParseTime("1677-09-20T14:12:43.145224191", TimeUnit::automatic, minus10).status,
            TimeStatus::out_of_range);

  // A zone keeps what it looked up last; readings in any order, near clock
  // changes or not, get what a fresh zone gives.
  std::mt19937_64 rng(5);
  // Reaches 40 days beyond both clock changes of the year, so the draws cover standard and
  // daylight time on either side.
  std::uniform_int_distribution<TimeNs> around(kMar10 - 40 * 24 * kHour, kNov04 + 40 * 24 * kHour);
  for (int i = 0; i < 4000; ++i) {
    // FromLocal takes the clock reading in seconds, counted as if it were UTC. Midnight in New
    // York is 05:00Z, so kMar10 - 5 * kHour is the reading 00:00; two rounds of three fall between
    // 00:00 and 03:00 on March 10, which includes the skipped hour. The third kind of round jumps
    // anywhere in the span.
    const std::int64_t local =
        (i % 3 ? kMar10 - 5 * kHour + (around(rng) % (3 * kHour)) : around(rng)) / S;
    Zone::LocalKind kind_reused, kind_fresh;
    const std::int64_t reused = ny.FromLocal(local, &kind_reused);
    // Locating the zone anew in each round gives an answer that no earlier lookup can have
    // touched. Both the instant and the kind are compared, as a stale lookup could spoil either.
    const std::int64_t fresh = Zone::Locate("America/New_York").FromLocal(local, &kind_fresh);
    ASSERT_EQ(reused, fresh) << local;
    ASSERT_EQ(kind_reused, kind_fresh) << local;
  }
}

TEST(FormatTime, OffsetsFractionsAndRoundTrips) {
  const Zone utc;
  const Zone ny = Zone::Locate("America/New_York");
  const Zone kolkata = Zone::Locate("Asia/Kolkata");
  // A whole second prints without a fraction, and a zero offset prints as Z.
  EXPECT_EQ(vpcli::FormatTime(kJune11, utc), "2024-06-11T09:30:00Z");
  EXPECT_EQ(vpcli::FormatTime(kJune11, ny), "2024-06-11T05:30:00-04:00");
  EXPECT_EQ(vpcli::FormatTime(kJune11 + 38000000, kolkata), "2024-06-11T15:00:00.038+05:30");
  EXPECT_EQ(vpcli::FormatTime(kJune11 + 38001000, utc), "2024-06-11T09:30:00.038001Z");
  EXPECT_EQ(vpcli::FormatTime(kJune11 + 1, utc), "2024-06-11T09:30:00.000000001Z");
  // Before 1970 the second must be rounded down, not toward zero: -1 ns is second -1 plus
  // 999999999 ns. Rounding toward zero would land on 1970-01-01T00:00:00 with a negative fraction.
  EXPECT_EQ(vpcli::FormatTime(-1, utc), "1969-12-31T23:59:59.999999999Z");
  // The same clock reading an hour apart, 90 and 150 minutes after midnight. Only the offset tells
  // the two instants from each other, which is why it has to be in the text.
  EXPECT_EQ(vpcli::FormatTime(kNov03 + 90 * 60 * S, ny), "2024-11-03T01:30:00-04:00");
  EXPECT_EQ(vpcli::FormatTime(kNov03 + 150 * 60 * S, ny), "2024-11-03T01:30:00-05:00");
  // kMar10 is midnight in New York but 05:00 in UTC, so the instant before it is on the 9th only
  // when the date is taken in the zone.
  EXPECT_EQ(vpcli::FormatDate(kMar10 - 1, ny), "2024-03-09");
  // At the ends of the range, in the zone's own offset all the same.
  const Zone tokyo = Zone::Locate("Asia/Tokyo"), minus10 = Zone::Locate("Etc/GMT+10");
  // The local reading lies 9 hours past the largest TimeNs, so the offset cannot simply be added
  // in nanoseconds: that sum would overflow. At the other end, minus10 would pass the smallest
  // one.
  EXPECT_EQ(vpcli::FormatTime(kLast, tokyo), "2262-04-12T08:47:16.854775807+09:00");
  EXPECT_EQ(vpcli::FormatTime(kLast, utc), "2262-04-11T23:47:16.854775807Z");
  EXPECT_EQ(vpcli::FormatTime(kFirst, minus10), "1677-09-20T14:12:43.145224192-10:00");
  EXPECT_EQ(vpcli::FormatDate(kLast, tokyo), "2262-04-12");
  EXPECT_EQ(vpcli::FormatDate(kFirst, minus10), "1677-09-20");
  // Whatever the instant and the zone, the text reads back as the instant:
  // anywhere in 1906 to 2096, and within three days of either end.
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<TimeNs> any(-2000000000 * S, 4000000000 * S);
  std::uniform_int_distribution<TimeNs> near_end(0, 3 * 24 * kHour);
  // The loop holds pointers, so the same zone objects are used throughout and whatever they keep
  // from one lookup carries into the next.
  for (const Zone* z : {&utc, &ny, &kolkata, &tokyo, &minus10}) {
    for (int i = 0; i < 3000; ++i) {
      // Even rounds divide and multiply by 1000000, which cuts the instant to whole milliseconds;
      // odd rounds keep all nine digits. Both lengths of fraction get a round trip.
      TimeNs t = any(rng) / (i % 2 ? 1 : 1000000) * (i % 2 ? 1 : 1000000);
      // For even i the factor is 0 and the instant is kFirst itself; for odd i it lies up to three
      // days inside. The next line does the same at kLast.
      if (i % 3 == 1) t = kFirst + near_end(rng) * (i % 2);
      if (i % 3 == 2) t = kLast - near_end(rng) * (i % 2);
      const std::string text = vpcli::FormatTime(t, *z);
      const vpcli::TimeParse back = ParseTime(text, TimeUnit::automatic, utc);
      // ASSERT ends the test at the first mismatch, so one fault does not print thousands of
      // lines; the zone's name in the message below shows whose offset was at work.
      ASSERT_EQ(back.status, TimeStatus::ok) << text;
      ASSERT_EQ(back.value, t) << text << " in " << z->name();
    }
  }
}

TEST(ParseRules, SplitStepAndSession) {
  // Day and week are kinds of their own because their length follows the calendar: a day may last
  // 23 or 25 hours. The other rules are checked by their fixed step.
  EXPECT_EQ(vpcli::ParseSplit("day")->kind, SplitRule::Kind::day);
  EXPECT_EQ(vpcli::ParseSplit("week")->kind, SplitRule::Kind::week);
  EXPECT_EQ(vpcli::ParseSplit("hour")->step, kHour);
  EXPECT_EQ(vpcli::ParseSplit("30min")->step, 1800 * S);
  EXPECT_EQ(vpcli::ParseSplit("4h")->step, 4 * kHour);
  // A whole day, 1440 minutes, is the longest step allowed; 1441min and 25h are refused below. A
  // split also takes no seconds, so 30s is refused here but read by ParseStep.
  EXPECT_EQ(vpcli::ParseSplit("1440min")->step, 24 * kHour);
  for (const char* bad :
       {"", "days", "0min", "1441min", "25h", "min", "-5min", "5 min", "5m", "30s"}) {
    EXPECT_FALSE(vpcli::ParseSplit(bad)) << bad;
  }
  // The result is compared without being dereferenced, so a refused text shows up as a failed
  // comparison and not as a read of an empty value.
  EXPECT_EQ(vpcli::ParseStep("5min"), 300 * S);
  EXPECT_EQ(vpcli::ParseStep("30s"), 30 * S);
  EXPECT_EQ(vpcli::ParseStep("hour"), kHour);
  EXPECT_EQ(vpcli::ParseStep("2h"), 2 * kHour);
  // A step may last up to 86400 seconds, so 86401s is one too many. It needs a unit and a whole
  // number, and day is a split only.
  for (const char* bad : {"", "0s", "86401s", "5", "day", "1.5min"}) {
    EXPECT_FALSE(vpcli::ParseStep(bad)) << bad;
  }
  const auto wrap = vpcli::ParseSession("18:00-17:00");
  // The lines below dereference the result, so an empty one has to stop the test here.
  ASSERT_TRUE(wrap);
  // Start and end are minutes after midnight: 18:00 is 1080 and 17:00 is 1020. The window wraps
  // because its start is the later of the two.
  EXPECT_EQ(wrap->start, 18 * 60);
  EXPECT_EQ(wrap->end, 17 * 60);
  EXPECT_TRUE(wrap->wraps());
  EXPECT_FALSE(vpcli::ParseSession("09:30-16:00")->wraps());
  // 24:00 is read as minute 1440 and is good only as an end. The refused texts below include it as
  // a start, a minute beyond it, and a window whose two ends are equal.
  EXPECT_EQ(vpcli::ParseSession("00:00-24:00")->end, 1440);
  for (const char* bad : {"", "9:30-16:00", "09:30-16:0", "09:30 16:00", "09:60-16:00",
                          "25:00-01:00", "24:00-01:00", "10:00-10:00", "09:30-24:01"}) {
    EXPECT_FALSE(vpcli::ParseSession(bad)) << bad;
  }
  // Messages show the rules as options that give them again.
  for (const char* split : {"day", "week", "hour", "1h", "90min", "4h", "1440min", "7min"}) {
    // The shown text may differ from the one given, since 60min comes back as hour, so the parsed
    // rules are compared and not the words.
    const std::string shown = vpcli::FormatSplit(*vpcli::ParseSplit(split));
    ASSERT_TRUE(vpcli::ParseSplit(shown)) << split;
    EXPECT_EQ(vpcli::ParseSplit(shown)->step, vpcli::ParseSplit(split)->step) << split;
    EXPECT_EQ(vpcli::ParseSplit(shown)->kind, vpcli::ParseSplit(split)->kind) << split;
  }
  EXPECT_EQ(vpcli::FormatSplit(*vpcli::ParseSplit("60min")), "hour");
  for (const char* step : {"30s", "90s", "86400s", "5min", "hour", "2h"}) {
    EXPECT_EQ(vpcli::ParseStep(vpcli::FormatStep(*vpcli::ParseStep(step))), vpcli::ParseStep(step))
        << step;
  }
  // Hours and minutes always take two digits, which leaves these windows a single spelling, so
  // here the text itself must come back.
  for (const char* session : {"18:00-17:00", "09:30-16:00", "00:00-24:00", "23:59-00:01"}) {
    EXPECT_EQ(vpcli::FormatSession(*vpcli::ParseSession(session)), session);
  }
}

// For instants expected to lie in a period. If Find says no, the failure is recorded and the
// caller goes on with a period that was not filled in; a TimeRangeError passes through to the
// test.
Period Find(PeriodFinder& f, TimeNs t) {
  Period p;
  EXPECT_TRUE(f.Find(t, p)) << t;
  return p;
}

TEST(Periods, DaysAndHoursInANonUtcZoneAcrossClockChanges) {
  const Zone ny = Zone::Locate("America/New_York");
  // The expected periods below give 0 as their day, although the real days differ, so equality
  // must leave the day out. It is checked on its own through FormatDay.
  PeriodFinder days(ny, *vpcli::ParseSplit("day"), std::nullopt);
  // The spring day has 23 hours, the autumn day 25.
  EXPECT_EQ(Find(days, kMar10 + 12 * kHour), (Period{kMar10, kMar11, 0}));
  EXPECT_EQ(Find(days, kMar10), (Period{kMar10, kMar11, 0}));
  // A period holds its start but not its end: the instant before kMar11 is still in the day, and
  // kMar11 itself opens the next one.
  EXPECT_EQ(Find(days, kMar11 - 1).end, kMar11);
  EXPECT_EQ(Find(days, kMar10 - 1), (Period{kMar10 - 24 * kHour, kMar10, 0}));
  EXPECT_EQ(Find(days, kMar11), (Period{kMar11, kMar11 + 24 * kHour, 0}));
  // 24 hours after midnight it is 23:00 EST on the same date, so a finder that took days to be 24
  // hours long would answer November 4.
  EXPECT_EQ(Find(days, kNov03 + 24 * kHour), (Period{kNov03, kNov04, 0}));
  EXPECT_EQ(vpcli::FormatDay(Find(days, kNov04 - 1).day), "2024-11-03");
  // Hours run from midnight in elapsed time: on the spring day the third one
  // starts at 03:00 EDT, on the autumn day 01:00 comes twice.
  PeriodFinder hours(ny, *vpcli::ParseSplit("hour"), std::nullopt);
  // Two hours and a nanosecond after midnight lies in the third hour, and the clock went from
  // 02:00 to 03:00 as that hour began.
  EXPECT_EQ(vpcli::FormatTime(Find(hours, kMar10 + 2 * kHour + 1).start, ny),
            "2024-03-10T03:00:00-04:00");
  EXPECT_EQ(Find(hours, kMar11 - 1), (Period{kMar11 - kHour, kMar11, 0}));
  EXPECT_EQ(vpcli::FormatTime(Find(hours, kNov03 + kHour).start, ny), "2024-11-03T01:00:00-04:00");
  EXPECT_EQ(vpcli::FormatTime(Find(hours, kNov03 + 2 * kHour).start, ny),
            "2024-11-03T01:00:00-05:00");
  // Periods that do not divide the day: the last one ends at midnight.
  PeriodFinder sevens(Zone(), *vpcli::ParseSplit("7min"), std::nullopt);
  // 09:29:59.999999999 lies in the period from minute 567 to 574, a full one. Only the last period
  // of the day is short: 205 periods of 7 minutes make 1435, which leaves 5 minutes before
  // midnight.
  EXPECT_EQ(Find(sevens, kJune11 - 1).end - Find(sevens, kJune11 - 1).start, 7 * 60 * S);
  const TimeNs midnight = kJune11 + 14 * kHour + 1800 * S;
  EXPECT_EQ(Find(sevens, midnight - 1), (Period{midnight - 5 * 60 * S, midnight, 0}));
  // Weeks start on Monday's midnight: 2024-06-10 in Tokyo is 2024-06-09T15:00Z.
  PeriodFinder weeks(Zone::Locate("Asia/Tokyo"), *vpcli::ParseSplit("week"), std::nullopt);
  // 42 and a half hours before 09:30Z on Tuesday is 15:00Z on Sunday, midnight of Monday in Tokyo.
  const TimeNs monday = kJune11 - 42 * kHour - 1800 * S;
  EXPECT_EQ(Find(weeks, kJune11), (Period{monday, monday + 7 * 24 * kHour, 0}));
  EXPECT_EQ(Find(weeks, monday - 1).end, monday);
  // A week goes by the date of its Monday, in the zone's calendar; in UTC that instant is still on
  // the 9th.
  EXPECT_EQ(vpcli::FormatDay(Find(weeks, monday).day), "2024-06-10");
}

TEST(Periods, SessionWrappingMidnightBelongsToTheDayItEnds) {
  const Zone ny = Zone::Locate("America/New_York");
  // The window's start is later on the clock than its end, so each session opens on the evening
  // before the day it is named after.
  PeriodFinder f(ny, *vpcli::ParseSplit("day"), vpcli::ParseSession("18:00-17:00"));
  Period p;
  // Saturday 2024-03-09 18:00 EST to Sunday 17:00 EDT: 22 hours, Sunday's.
  const TimeNs sat18 = kMar10 - 6 * kHour, sun17 = kMar10 + 16 * kHour;
  EXPECT_EQ(Find(f, sat18), (Period{sat18, sun17, 0}));
  EXPECT_EQ(vpcli::FormatDay(Find(f, kMar10 + 10 * kHour).day), "2024-03-10");
  EXPECT_EQ(Find(f, sun17 - 1).start, sat18);
  // The end is exclusive, and from 17:00 to 18:00 no session is open. Find answers false there
  // without throwing, and p is not read.
  EXPECT_FALSE(f.Find(sun17, p));
  EXPECT_FALSE(f.Find(sat18 - 1, p));
  EXPECT_FALSE(f.Find(sun17 + 1800 * S, p));
  // Sunday 18:00 EDT opens Monday's session.
  EXPECT_EQ(Find(f, sun17 + kHour), (Period{sun17 + kHour, kMar11 + 17 * kHour, 0}));
  EXPECT_EQ(vpcli::FormatDay(Find(f, sun17 + kHour).day), "2024-03-11");

  // A window inside the day, and weeks of such windows.
  PeriodFinder rth(Zone(), *vpcli::ParseSplit("week"), vpcli::ParseSession("09:30-16:00"));
  const TimeNs tue0930 = kJune11, mon0930 = kJune11 - 24 * kHour;
  EXPECT_EQ(Find(rth, tue0930),
            (Period{mon0930, mon0930 + 6 * 24 * kHour + 6 * kHour + 1800 * S, 0}));
  EXPECT_FALSE(rth.Find(tue0930 - 1, p));
  EXPECT_FALSE(rth.Find(tue0930 + 6 * kHour + 1800 * S, p));
  // One second before the close is still inside, and its period starts on Monday, not on the same
  // morning.
  EXPECT_EQ(Find(rth, tue0930 + 6 * kHour + 1799 * S).start, mon0930);
}

TEST(Periods, OrderOfInstantsDoesNotMatter) {
  // The finder keeps the last window and period; instants in any order must
  // get what a fresh finder gives each of them.
  const Zone ny = Zone::Locate("America/New_York");
  // Pairs of a split and a session window, chosen so that calendar periods, fixed steps and
  // windows with and without a wrap each meet the state that the finder keeps.
  const std::vector<std::pair<const char*, const char*>> rules = {{"day", ""},
                                                                  {"week", ""},
                                                                  {"90min", ""},
                                                                  {"day", "18:00-17:00"},
                                                                  {"week", "09:30-16:00"},
                                                                  {"hour", "22:00-02:00"}};
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<TimeNs> around(kMar10 - 10 * 24 * kHour, kNov04 + 10 * 24 * kHour);
  for (const auto& [split, session] : rules) {
    const auto window = *session ? vpcli::ParseSession(session) : std::nullopt;
    PeriodFinder reused(ny, *vpcli::ParseSplit(split), window);
    // Every tenth instant is drawn from the whole span. The others are folded by the remainder,
    // which keeps its sign, to less than two days either side of kMar10, so the kept window is
    // often reused right beside the spring clock change.
    for (int i = 0; i < 3000; ++i) {
      // Runs of nearby instants, then a jump.
      const TimeNs t =
          i % 10 == 0 ? around(rng) : kMar10 + (around(rng) - kMar10) % (2 * 24 * kHour);
      PeriodFinder fresh(ny, *vpcli::ParseSplit(split), window);
      Period a, b;
      const bool in_a = reused.Find(t, a), in_b = fresh.Find(t, b);
      // Whether the instant is in a period is compared first, because a and b mean something only
      // when Find returned true.
      ASSERT_EQ(in_a, in_b) << split << ' ' << session << ' ' << t;
      if (in_a) {
        ASSERT_EQ(a, b) << split << ' ' << session << ' ' << t;
        // Period's equality does not cover the day, so a stale one would pass the line above.
        ASSERT_EQ(a.day, b.day);
        ASSERT_TRUE(t >= a.start && t < a.end);
      }
    }
  }
}

// Expects Find to refuse t with a TimeRangeError; returns its message.
std::string Refused(PeriodFinder& f, TimeNs t) {
  Period p;
  // Only a TimeRangeError counts as the refusal. Another exception leaves the helper and fails the
  // test, and a Find that returns records a failure and ends in an empty message, which the
  // callers' text checks then reject too.
  try {
    const bool in = f.Find(t, p);
    ADD_FAILURE() << "the period of " << t << " (in window: " << in << ") is " << p.start << " to "
                  << p.end;
  } catch (const vpcli::TimeRangeError& e) {
    return e.what();
  }
  return {};
}

TEST(Periods, AtTheEndsOfTheRangeFitOrAreRefused) {
  // In zones of a fixed offset periods repeat every week: the period of an
  // instant near an end is that of the instant 10000 weeks inward, moved
  // back out, and refused when that would not fit in the range.
  constexpr TimeNs kShift = 70000 * vpcli::kNsPerDay;
  const std::vector<std::pair<const char*, const char*>> rules = {{"day", ""},
                                                                  {"week", ""},
                                                                  {"hour", ""},
                                                                  {"7min", ""},
                                                                  {"90min", ""},
                                                                  {"day", "18:00-17:00"},
                                                                  {"day", "06:00-22:00"},
                                                                  {"week", "09:30-16:00"},
                                                                  {"week", "18:00-17:00"},
                                                                  {"hour", "22:00-02:00"},
                                                                  {"4h", "00:00-24:00"}};
  std::mt19937_64 rng(13);
  std::uniform_int_distribution<TimeNs> within(0, 10 * 24 * kHour);
  int refused = 0, kept = 0;
  // Etc/GMT-14 is 14 hours ahead of UTC and Etc/GMT+12 is 12 hours behind. Neither changes its
  // clocks, which the shift by whole weeks depends on, and the wide offsets put local midnights
  // far from the UTC ones.
  for (const char* zone_name : {"UTC", "Etc/GMT-14", "Etc/GMT+12"}) {
    const Zone zone = Zone::Locate(zone_name);
    for (const auto& [split, session] : rules) {
      const auto window = *session ? vpcli::ParseSession(session) : std::nullopt;
      PeriodFinder reused(zone, *vpcli::ParseSplit(split), window);
      for (int i = 0; i < 600; ++i) {
        const bool near_first = i % 2 == 0;
        // The first four rounds ask for the two ends themselves, each twice. The second time the
        // reused finder has just been at the opposite end of the range.
        const TimeNs off = i < 4 ? 0 : within(rng);
        const TimeNs t = near_first ? kFirst + off : kLast - off;
        // The shift moves toward the middle: 70000 days are about 6.05e18 ns, so t + shift goes
        // from about -9.22e18 to -3.17e18, or the mirror of that, and cannot overflow. Whole weeks
        // keep weekdays and windows in place.
        const TimeNs shift = near_first ? kShift : -kShift;
        PeriodFinder fresh(zone, *vpcli::ParseSplit(split), window);
        Period inward;
        // An instant outside the window must give false even beside an end of the range. If the
        // reused finder worked out the period's ends before checking the window, it could throw
        // here instead.
        if (!fresh.Find(t + shift, inward)) {
          Period p;
          ASSERT_FALSE(reused.Find(t, p))
              << split << ' ' << session << ' ' << zone_name << ' ' << t;
          continue;
        }
        TimeNs start = 0, end = 0;
        // Takes the shift back off both ends. CheckedSub returns false when the result does not
        // fit in TimeNs, and one end that does not fit is enough for the period to be refused.
        if (!vpcli::CheckedSub(inward.start, shift, start) ||
            !vpcli::CheckedSub(inward.end, shift, end)) {
          const std::string message = Refused(reused, t);
          // Searching backwards from position 0 finds the prefix only at the very start of the
          // message, so 0 means that the message begins with it.
          ASSERT_EQ(message.rfind(std::string("time out of range for --split ") + split, 0), 0u)
              << message;
          ++refused;
          continue;
        }
        Period p;
        ASSERT_TRUE(reused.Find(t, p)) << split << ' ' << session << ' ' << zone_name << ' ' << t;
        ASSERT_EQ(p, (Period{start, end, 0})) << split << ' ' << session << ' ' << zone_name;
        // The day is a count of days and moves by the same 70000 as the period, in the direction
        // of the shift.
        ASSERT_EQ(p.day, inward.day - 70000 * (near_first ? 1 : -1));
        ++kept;
      }
    }
  }
  // The loops make 3 * 11 * 600 = 19800 rounds. The two floors make sure that both refusals and
  // kept periods really came up, and not only instants outside the windows.
  EXPECT_GT(refused, 1000);
  EXPECT_GT(kept, 10000);

  // Clock changes go on past 2262 in New York: every period found holds its
  // instant, and a finder reused gives what a fresh one gives.
  const Zone ny = Zone::Locate("America/New_York");
  for (const auto& [split, session] : rules) {
    const auto window = *session ? vpcli::ParseSession(session) : std::nullopt;
    PeriodFinder reused(ny, *vpcli::ParseSplit(split), window);
    for (int i = 0; i < 300; ++i) {
      // Odd rounds lie within ten days after kFirst and even ones within ten days before kLast;
      // each fourth round is kLast itself.
      const TimeNs t = i % 2 ? kFirst + within(rng) : kLast - within(rng) * (i % 4 == 0 ? 0 : 1);
      PeriodFinder fresh(ny, *vpcli::ParseSplit(split), window);
      Period a, b;
      // A throw leaves in_a or in_b unset, so they start as false. Both finders must then agree on
      // throwing as well as on the answer.
      bool in_a = false, in_b = false, threw_a = false, threw_b = false;
      try {
        in_a = reused.Find(t, a);
      } catch (const vpcli::TimeRangeError&) {
        // The same finder serves the next round, so a refusal must leave what it keeps in a state
        // that still gives right answers.
        threw_a = true;
      }
      try {
        in_b = fresh.Find(t, b);
      } catch (const vpcli::TimeRangeError&) {
        threw_b = true;
      }
      ASSERT_EQ(threw_a, threw_b) << split << ' ' << session << ' ' << t;
      ASSERT_EQ(in_a, in_b) << split << ' ' << session << ' ' << t;
      if (in_a) {
        ASSERT_EQ(a, b);
        ASSERT_TRUE(a.start <= t && t < a.end) << split << ' ' << session << ' ' << t;
      }
    }
  }

  // The message names the rule, the zone, the instant and the end passed.
  const Zone tokyo = Zone::Locate("Asia/Tokyo");
  PeriodFinder hours(tokyo, *vpcli::ParseSplit("hour"), std::nullopt);
  // kLast reads 08:47:16 in Tokyo. Its hour would end at 09:00, which is midnight UTC on April 12
  // and past the range.
  EXPECT_EQ(Refused(hours, kLast),
            "time out of range for --split hour in Asia/Tokyo: the period of "
            "2262-04-12T08:47:16.854775807+09:00 would end after the last instant, "
            "2262-04-11T23:47:16.854775807Z");
  PeriodFinder days(tokyo, *vpcli::ParseSplit("day"), vpcli::ParseSession("18:00-17:00"));
  // kFirst reads 09:31:42 in Tokyo's local mean time, 9:18:59 ahead of UTC. Its session opened at
  // 18:00 the evening before, over 15 hours earlier, so the start is the end that does not fit.
  EXPECT_EQ(Refused(days, kFirst),
            "time out of range for --split day --session 18:00-17:00 in Asia/Tokyo: the period "
            "of 1677-09-21T09:31:42.145224192+09:18:59 would start before the first instant, "
            "1677-09-21T00:12:43.145224192Z");
  // The last whole day in Tokyo fits.
  EXPECT_EQ(vpcli::FormatTime(Find(days, 9223340400 * S - 14 * kHour).end, tokyo),
            "2262-04-11T17:00:00+09:00");

  // Without a split rule, developing steps start at the midnight before the
  // first tick and the last one is cut short at the range's last instant.
  PeriodFinder whole(Zone(), SplitRule{}, std::nullopt, 300 * S);
  // The first midnight that the range holds: the range itself opens 12 minutes and 43 seconds into
  // the 21st. An instant before this midnight would need steps counted from a midnight outside the
  // range.
  const TimeNs midnight = -9223286400 * S;  // 1677-09-22T00:00:00Z
  EXPECT_EQ(Refused(whole, midnight - 1),
            "time out of range for --developing 5min in UTC: the steps of "
            "1677-09-21T23:59:59.999999999Z would start before the first instant, "
            "1677-09-21T00:12:43.145224192Z");
  // An empty rule puts all ticks in one period that spans the range; the steps are laid out inside
  // it, from the day start of the first tick.
  EXPECT_EQ(Find(whole, midnight), (Period{kFirst, kLast, 0}));
  // 30 hours on is 06:00 of the second day, so the day starts 24 hours after the first midnight.
  EXPECT_EQ(whole.DayStartOf(midnight + 30 * kHour), midnight + 24 * kHour);
  // A step's end is exclusive and can be cut no later than kLast. The instant before kLast still
  // fits under such an end, while a step holding kLast would have to end after it.
  EXPECT_EQ(Find(whole, kLast - 1), (Period{kFirst, kLast, 0}));
  EXPECT_NE(Refused(whole, kLast).find("the step of 2262-04-11T23:47:16.854775807Z would end"),
            std::string::npos);
  // Only the ticks kept count: one outside the session window is dropped.
  PeriodFinder regular(Zone(), SplitRule{}, vpcli::ParseSession("09:30-16:00"), 300 * S);
  Period p;
  // 23:59:59.999999999 is outside the window, so Find returns false and does not throw, although
  // its day starts before the range. 10:00 on the same day is inside and is refused.
  EXPECT_FALSE(regular.Find(midnight - 1, p));
  EXPECT_NE(Refused(regular, midnight - 14 * kHour).find("the steps of 1677-09-21T10:00:00Z"),
            std::string::npos);
  PeriodFinder plain(Zone(), SplitRule{}, std::nullopt);
  // With no steps to lay out, nothing needs an end beyond the tick, so kLast is accepted here
  // though the finder with steps refuses it.
  EXPECT_EQ(Find(plain, kLast), (Period{kFirst, kLast, 0}));
  EXPECT_EQ(Find(plain, kFirst), (Period{kFirst, kLast, 0}));
}

TEST(Developing, StepsAtTheEndsOfTheRange) {
  // ASSERT needs a function that returns nothing, which the lambda is. A failed one leaves only
  // the lambda, so the test goes on and the row checks fail after it.
  auto add = [](CSessionArray& p, const vpcli::TimedTick& t) {
    ASSERT_EQ(p.fnAddTick(t.price, t.volume, t.a, t.b), 1);
  };
  const TimeNs day = vpcli::kNsPerDay;
  // Steps from the first midnight of the range to a period end at its last
  // instant: the distance between the two does not fit in TimeNs.
  const TimeNs midnight = -9223286400 * S;
  // One tick in each of the first three days, the last of them a nanosecond past its midnight,
  // which puts it in the third step and not the second.
  std::vector<vpcli::TimedTick> early = {{midnight + kHour, 100, 1, 0, 0},
                                         {midnight + day + kHour, 101, 2, 0, 0},
                                         {midnight + 2 * day + 1, 101, 2, 0, 0}};
  CSessionArray first;
  vpcli::AnchorSet anchors({}, vpcli::Zone(), std::nullopt);
  const auto rows = vpcli::Develop(early, midnight, kLast, day, {}, add, first, anchors);
  EXPECT_INVARIANTS(first);
  // Rows stop with the step of the last tick and do not run on to kLast, which would be hundreds
  // of years of daily rows. ASSERT guards the indexing below.
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t k = 0; k < rows.size(); ++k)
    EXPECT_EQ(rows[k].time, midnight + static_cast<TimeNs>(k + 1) * day) << k;
  // Rows are cumulative: the third holds all volumes so far, 1 + 2 + 2.
  EXPECT_EQ(rows[2].value_area->total, 5.0);
  // The last step, cut short at the period's end: the range's last instant.
  const TimeNs last_midnight = 9223286400 * S;  // 2262-04-11T00:00:00Z
  // Given out of time order on purpose. The first tick lies exactly on the period's start, and the
  // other two fall in the last step, which opens at 21:00.
  std::vector<vpcli::TimedTick> late = {
      {kLast - 2, 100, 1, 0, 0}, {kLast - kHour, 100, 1, 0, 0}, {last_midnight, 101, 4, 0, 0}};
  CSessionArray last;
  const auto tail = vpcli::Develop(late, last_midnight, kLast, 3 * kHour, {}, add, last, anchors);
  EXPECT_INVARIANTS(last);
  // Seven whole steps of 3 hours reach 21:00. The eighth would end at midnight, past the range, so
  // its row carries kLast and holds all the volume, 1 + 1 + 4.
  ASSERT_EQ(tail.size(), 8u);
  EXPECT_EQ(tail.front().time, last_midnight + 3 * kHour);
  EXPECT_EQ(tail[6].time, last_midnight + 21 * kHour);
  EXPECT_EQ(tail.back().time, kLast);
  EXPECT_EQ(tail.back().value_area->total, 6.0);
}

TEST(Developing, IncrementalRowsEqualProfilesRebuiltAtEachStep) {
  // Ticks in shuffled order over 50 minutes, 5-minute steps; the rows must
  // equal the analysis of a profile rebuilt from the ticks up to each step.
  std::mt19937_64 rng(3);
  std::vector<vpcli::TimedTick> ticks;
  const TimeNs from = kJune11;
  for (int i = 0; i < 400; ++i) {
    // Ticks fall from 60 to 2819 seconds after from, so none comes at or after the end, at 2820.
    const TimeNs t = from + 60 * S + static_cast<TimeNs>(rng() % 2760) * S;
    // Forty price levels, and whole volumes from 1 to 9. Sums of small whole numbers are exact in
    // doubles, so the totals can be compared for equality whatever order the ticks were added in.
    ticks.push_back({t, 10000 + static_cast<std::int32_t>(rng() % 40),
                     static_cast<double>(1 + rng() % 9), 0, 0});
  }
  // A quiet stretch: steps without ticks still get a row.
  ticks.erase(std::remove_if(ticks.begin(), ticks.end(),
                             [&](const vpcli::TimedTick& t) {
                               // From 1200 to 1800 seconds, which empties the fifth and sixth
                               // steps.
                               return t.time >= from + 1200 * S && t.time < from + 1800 * S;
                             }),
              ticks.end());
  // The rebuilt profiles take their ticks from a copy, so they do not depend on how Develop
  // arranges the vector that it is given, which is still shuffled when passed.
  std::vector<vpcli::TimedTick> sorted = ticks;
  std::stable_sort(sorted.begin(), sorted.end(), [](auto& x, auto& y) { return x.time < y.time; });
  auto add = [](CSessionArray& p, const vpcli::TimedTick& t) {
    ASSERT_EQ(p.fnAddTick(t.price, t.volume, t.a, t.b), 1);
  };
  CSessionArray grown;
  // 2820 seconds make nine steps of 300 and one of 120, hence the ten rows expected below.
  const TimeNs step = 300 * S, end = from + 2820 * S;  // the last step is cut to 2 minutes
  vpcli::AnchorSet anchors({}, vpcli::Zone(), std::nullopt);
  const auto rows = vpcli::Develop(ticks, from, end, step, {}, add, grown, anchors);
  EXPECT_INVARIANTS(grown);
  ASSERT_EQ(rows.size(), 10u);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    // For the last row 10 * 300 = 3000 passes the end, so its time is cut to 2820.
    const TimeNs at = std::min(from + static_cast<TimeNs>(k + 1) * step, end);
    EXPECT_EQ(rows[k].time, at);
    CSessionArray rebuilt;
    for (const auto& t : sorted) {
      // A tick exactly on a boundary belongs to the step that starts there, so the row at that
      // time leaves it out.
      if (t.time < at) add(rebuilt, t);
    }
    EXPECT_INVARIANTS(rebuilt);
    // The share of 0.7 has to be the one Develop uses when given empty settings, or the price
    // bounds would differ.
    const auto va = volprofile::value_area(rebuilt, 0.7);
    ASSERT_TRUE(va && rows[k].value_area);
    // The analysis gives its peak as a value to look up in the profile, while the row holds the
    // price itself, so the lookup comes first.
    EXPECT_EQ(rows[k].poc_price, rebuilt.fnGetSessionByPrice(va->poc).m_lPrice) << k;
    EXPECT_EQ(rows[k].value_area->price_low, va->price_low) << k;
    EXPECT_EQ(rows[k].value_area->price_high, va->price_high) << k;
    EXPECT_EQ(rows[k].value_area->total, va->total) << k;
  }
  // The row at index 3 ends at 1200 seconds and the one at index 5 at 1800. No tick lies between
  // them, so the quiet rows repeat the total and do not start again from zero.
  EXPECT_EQ(rows[3].value_area->total, rows[5].value_area->total);  // the quiet steps
  // The ticks went in shuffled and must come out in time order: Develop sorts the caller's own
  // vector, so a caller that needs the first order has to keep a copy.
  EXPECT_TRUE(
      std::is_sorted(ticks.begin(), ticks.end(), [](auto& x, auto& y) { return x.time < y.time; }));
}

}  // namespace
