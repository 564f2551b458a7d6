#include "parse_fuzz.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "batch_run.h"
#include "developing.h"
#include "footprint.h"
#include "footprint_render.h"
#include "input_stream.h"
#include "number_text.h"
#include "periods.h"
#include "profile_input.h"
#include "render.h"
#include "render_data.h"
#include "render_svg.h"
#include "render_text.h"
#include "tick_reader.h"
#include "time_parse.h"
#include "volprofile/analysis.h"
#include "volprofile/rows.h"
#include "volprofile/session_array.h"

namespace vptest {
namespace {

struct Outcome {
  std::vector<vpcli::Tick> ticks;
  std::string error;  // the InputError message, if any
  std::uint64_t skipped = 0;
  int price_digits = 0;  // those the reader read with (found, with --price-scale auto)
};

Outcome Read(const vpcli::ReaderConfig& config, std::string_view text, std::size_t chunk,
             const std::string& label = "fuzz") {
  Outcome o;
  vpcli::TickReader reader(config, label);
  try {
    for (std::size_t at = 0; at < text.size(); at += chunk)
      reader.Feed(text.substr(at, chunk), o.ticks);
    reader.Finish(o.ticks);
  } catch (const vpcli::InputError& e) {
    o.error = e.what();
  }
  o.skipped = reader.skipped();
  o.price_digits = reader.price_digits();
  return o;
}

// Leaves out the time field, which FuzzTradesFile compares itself for the timed runs.
bool SameTicks(const std::vector<vpcli::Tick>& x, const std::vector<vpcli::Tick>& y) {
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Bitwise comparison of the doubles: -0.0 must stay -0.0.
    if (x[i].price != y[i].price || x[i].line != y[i].line ||
        vpcli::FormatDouble(x[i].volume) != vpcli::FormatDouble(y[i].volume) ||
        vpcli::FormatDouble(x[i].a) != vpcli::FormatDouble(y[i].a) ||
        vpcli::FormatDouble(x[i].b) != vpcli::FormatDouble(y[i].b)) {
      return false;
    }
  }
  return true;
}

// The outcome of the batch path on the text (read from a memory file, on
// `threads` workers in chunks of `chunk` bytes): the error, or the bins and
// VWAP as text.
struct BatchRead {
  std::string error;
  std::string bins;
  std::uint64_t skipped = 0;
};

BatchRead ReadBatch(const vpcli::ReaderConfig& config, std::string_view text, int threads,
                    std::size_t chunk, const std::string& path) {
  BatchRead out;
  vpcli::Options opt;
  opt.reader = config;
  opt.inputs = {path};
  try {
    vpcli::RunInputs inputs(opt);
    vpcli::BatchOutcome o = vpcli::RunBatch(
        opt, inputs, threads, chunk, [](int, const std::string&) {},
        [](const std::string&, std::uint64_t, std::uint64_t) {});
    out.skipped = o.stats.skipped;
    for (vpcli::BatchProfile& p : o.profiles) {
      for (const CSession& b : p.profile.ByPrice()) {
        out.bins += std::to_string(b.m_lPrice) + " " + std::to_string(b.m_lLow) + " " +
                    std::to_string(b.m_lHigh) + " " + vpcli::FormatDouble(b.m_dVolume) + " " +
                    vpcli::FormatDouble(b.m_dAccumA) + " " + vpcli::FormatDouble(b.m_dAccumB) +
                    "\n";
      }
      out.bins += "vwap " + vpcli::FormatDouble(p.vwap) + "\n";
    }
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  (void)text;
  return out;
}

// The batch path on the text: the same outcome on one thread and one chunk
// as on several threads and small chunks; the same error, skipped lines and
// prices as the per-tick reader; the same volumes where they are whole.
std::string CheckBatch(const vpcli::ReaderConfig& config, std::string_view text,
                       std::size_t chunk) {
  const int fd = memfd_create("fuzz", 0);
  if (fd < 0) return {};
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const BatchRead one = ReadBatch(config, text, 1, std::size_t{1} << 21, path);
  const BatchRead many = ReadBatch(config, text, 3, chunk, path);
  const Outcome ticks = Read(config, text, text.size() + 1, path);
  close(fd);
  if (one.error != many.error || one.bins != many.bins || one.skipped != many.skipped)
    return "the batch path on 3 threads in chunks of " + std::to_string(chunk) +
           " differs from one thread: " + many.error + " / " + one.error;
  if (!ticks.error.empty() || !one.error.empty()) {
    // A stored profile's or a compressed stream's magic bytes make the input
    // something else to the batch path, which opens it as the command does;
    // the per-tick reader here reads the bytes as text.
    const bool other_kind =
        text.substr(0, 4) == "\x89VPF" ||
        vpcli::SniffFormat(text.substr(0, vpcli::kSniffBytes)) != vpcli::InputFormat::text;
    if (one.error != ticks.error && !other_kind)
      return "the batch path's error differs from the per-tick reader's: '" + one.error + "' / '" +
             ticks.error + "'";
    return {};
  }
  if (one.skipped != ticks.skipped) return "the batch path skipped another number of lines";
  CSessionArray profile;
  bool whole = true;
  for (const vpcli::Tick& t : ticks.ticks) {
    (void)profile.fnAddTick(t.price, t.volume, t.a, t.b);
    for (double v : {t.volume, t.a, t.b})
      whole = whole && v == std::trunc(v) && std::fabs(v) < 1e15;
  }
  std::string prices, batch_prices;
  for (const CSession& b : profile.ByPrice()) prices += std::to_string(b.m_lPrice) + " ";
  for (std::size_t p = 0; p < one.bins.size();) {
    const std::size_t sp = one.bins.find(' ', p);
    const std::string first = one.bins.substr(p, sp - p);
    if (first != "vwap") batch_prices += first + " ";
    p = one.bins.find('\n', p) + 1;
  }
  if (prices != batch_prices) return "the batch path's prices differ from the per-tick path's";
  if (whole && !ticks.ticks.empty()) {
    std::string bins;
    for (const CSession& b : profile.ByPrice()) {
      bins += std::to_string(b.m_lPrice) + " " + std::to_string(b.m_lLow) + " " +
              std::to_string(b.m_lHigh) + " " + vpcli::FormatDouble(b.m_dVolume) + " " +
              vpcli::FormatDouble(b.m_dAccumA) + " " + vpcli::FormatDouble(b.m_dAccumB) + "\n";
    }
    if (one.bins.substr(0, bins.size()) != bins)
      return "whole volumes give other bins on the batch path";
  }
  return {};
}

// Matches "fuzz:", at least one digit, then ": column ". For "fuzz:12: column 3" the scan stops at
// i = 7, while "fuzz: column 3" has no digits and fails i > 5.
bool IsFieldError(std::string_view error) {
  if (error.substr(0, 5) != "fuzz:") return false;
  std::size_t i = 5;
  while (i < error.size() && error[i] >= '0' && error[i] <= '9') ++i;
  return i > 5 && error.substr(i, 9) == ": column ";
}

// Well-formed UTF-8 without the control characters XML 1.0 refuses (the
// chart's own line ends aside): what any XML parser accepts as text.
bool IsXmlText(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the sequence length: 0xC3 >> 5 is 6, so two bytes. A stray
    // continuation byte (0x80 to 0xBF) gets 0 and is refused.
    const std::size_t len = c < 0x80         ? 1
                            : (c >> 5) == 6  ? 2
                            : (c >> 4) == 14 ? 3
                            : (c >> 3) == 30 ? 4
                                             : 0;
    // Refuses a sequence cut off by the end of the text, which also keeps s[i + k] below in range.
    if (len == 0 || i + len > s.size()) return false;
    if (len == 1 && c < 0x20 && c != '\n' && c != '\t') return false;
    // The mask drops the length bits of the lead byte. For E2 82 AC it is 0x0F, leaving 2; the two
    // continuation bytes then make 0x82 and 0x20AC.
    unsigned cp = len == 1 ? c : c & (0x7Fu >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    // The smallest code point each length may carry, so overlong forms fail: C0 80 decodes to 0,
    // below 0x80. Lead bytes F5 to F7 pass the length test and are stopped by the upper limit.
    const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE ||
        cp == 0xFFFF)
      return false;
    i += len;
  }
  return true;
}

// The footprint of the ticks, each placed seconds apart by its line number,
// its side from the file or else the tick test; rows of one of a few widths
// or buckets as rows_mode picks. The renderers must cope and the records agree.
std::string FootprintOf(const std::vector<vpcli::Tick>& ticks, int rows_mode,
                        const std::string& title) {
  constexpr std::int64_t kWidths[] = {1, 3, 50, 1000000000};
  vpcli::FootprintOptions o;
  o.rows = rows_mode % 5 == 4 ? vpcli::RowRule::Buckets()
                              : vpcli::RowRule::Uniform(kWidths[rows_mode % 5]);
  o.stacked = 1 + rows_mode % 4;
  o.imbalance_min = rows_mode % 3;
  vpcli::FootprintBuilder builder(o);
  vpcli::TickTest tick_test;
  const vpcli::Zone utc;
  vpcli::BarClock clock(utc, vpcli::kNsPerMinute, vpcli::SplitRule{}, std::nullopt, std::nullopt,
                        std::nullopt);
  for (const vpcli::Tick& t : ticks) {
    const auto side =
        t.side != 0 ? static_cast<vpcli::TradeSide>(t.side) : tick_test.Classify(t.price);
    const auto time = static_cast<vpcli::TimeNs>(t.line) * 7 * vpcli::kNsPerSecond;
    vpcli::Period bar;
    vpcli::TimeNs period = 0;
    if (clock.Place(time, bar, period))
      builder.Add(bar, period, vpcli::FootprintTrade{time, t.price, t.volume, side});
  }
  const vpcli::Footprint fp = builder.Finish();
  std::size_t cells = 0, trades = 0;
  for (const vpcli::FootprintBar& b : fp.bars) {
    if (b.first_cell != cells) return "a bar's cells do not follow the previous bar's";
    for (std::size_t i = 1; i < b.cells; ++i) {
      if (fp.cells[b.first_cell + i - 1].high >= fp.cells[b.first_cell + i].low)
        return "a bar's cells are not in ascending, disjoint rows";
    }
    for (std::size_t i = 0; i < b.zones; ++i) {
      if (fp.zones[b.first_zone + i].rows < o.stacked) return "a zone of fewer rows than --stacked";
    }
    cells += b.cells;
    trades += b.trades;
  }
  if (cells != fp.cells.size() || trades != ticks.size())
    return "the bars do not hold every cell and trade";
  vpcli::FootprintView view;
  view.footprint = &fp;
  view.zone = &utc;
  view.title = title;
  const std::string csv = vpcli::RenderFootprintCsv(view);
  if (static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')) != cells + 1)
    return "the footprint's CSV has the wrong number of lines";
  (void)vpcli::RenderFootprintSummaryCsv(view);
  (void)vpcli::RenderFootprintSummaryTable(view);
  (void)vpcli::RenderFootprintJson(view);
  (void)vpcli::RenderFootprintTable(view);
  const std::string svg = vpcli::RenderFootprintSvg(view);
  if (!IsXmlText(svg)) return "the footprint chart is not well-formed UTF-8 XML text";
  for (const char* bad : {"=\"nan", "=\"-nan", "=\"inf", "=\"-inf"}) {
    if (svg.find(bad) != std::string::npos)
      return std::string("the footprint chart has an attribute ") + bad + "\"";
  }
  // The cumulative delta's line: coordinates only.
  for (std::size_t at = svg.find("points=\""); at != std::string::npos;
       at = svg.find("points=\"", at + 1)) {
    const std::string points = svg.substr(at + 8, svg.find('"', at + 8) - at - 8);
    if (points.find_first_not_of("0123456789.-, ") != std::string::npos)
      return "the footprint chart's line has a point that is not a number: " + points.substr(0, 80);
  }
  // The chart keeps to a size a viewer opens.
  const std::size_t h = svg.find("height=\"");
  if (h != std::string::npos && std::stod(svg.substr(h + 8, 12)) > 4000)
    return "the footprint chart is " + svg.substr(h + 8, 12) + " px high";
  return {};
}

// Zones with what breaks time code: far offsets either side, half-hour and
// 45-minute offsets, clock changes at midnight (Sao Paulo's until 2019), a
// day skipped (Apia, 2011-12-30), daylight saving in winter (Dublin), an
// offset of seconds (the local mean times before 1900).
const vpcli::Zone& FuzzZone(unsigned pick) {
  static const std::vector<vpcli::Zone> zones = [] {
    std::vector<vpcli::Zone> z(1);
    for (const char* name : {"America/New_York", "Asia/Tokyo", "Pacific/Kiritimati", "Etc/GMT+12",
                             "America/Sao_Paulo", "Pacific/Apia", "Europe/Dublin"}) {
      z.push_back(vpcli::Zone::Locate(name));
    }
    return z;
  }();
  return zones[pick % zones.size()];
}

struct Found {
  std::string error;  // the TimeRangeError's message, if one was thrown
  bool in = false;
  vpcli::Period period;
};

Found FindPeriod(vpcli::PeriodFinder& finder, vpcli::TimeNs t) {
  Found f;
  try {
    f.in = finder.Find(t, f.period);
  } catch (const vpcli::TimeRangeError& e) {
    f.error = e.what();
  }
  return f;
}

// The times of the ticks through a zone, the periods of a split rule, a
// session window and developing steps (bits of pick choose them): every
// instant is refused for the range, dropped, or in a period that holds it,
// the same for a finder reused and a fresh one; the periods print and read
// back; the developing rows of each period step forward inside it.
std::string FuzzTimes(const std::vector<vpcli::Tick>& ticks, const vpcli::Zone& zone,
                      unsigned pick) {
  static const char* const kSplits[] = {"",     "day",   "week", "hour",
                                        "7min", "90min", "4h",   "1440min"};
  static const char* const kSessions[] = {
      "", "", "09:30-16:00", "18:00-17:00", "22:00-02:00", "00:00-24:00"};
  static const vpcli::TimeNs kSteps[] = {0, vpcli::kNsPerSecond, 5 * vpcli::kNsPerMinute,
                                         90 * vpcli::kNsPerMinute, vpcli::kNsPerDay};
  const char* split_text = kSplits[pick % 8];
  const std::optional<vpcli::SplitRule> split =
      *split_text ? vpcli::ParseSplit(split_text) : std::nullopt;
  const char* session_text = kSessions[(pick / 8) % 6];
  const auto session = *session_text ? vpcli::ParseSession(session_text) : std::nullopt;
  const vpcli::TimeNs step = kSteps[(pick / 48) % 5];
  const vpcli::SplitRule rule = split.value_or(vpcli::SplitRule{});
  const std::string what = std::string(" (") + zone.name() + ", --split " + split_text +
                           ", --session " + session_text + ")";

  vpcli::PeriodFinder reused(zone, rule, session, step);
  std::map<vpcli::TimeNs, std::pair<vpcli::Period, std::vector<vpcli::TimedTick>>> periods;
  for (const vpcli::Tick& tick : ticks) {
    const vpcli::TimeNs t = tick.time;
    vpcli::PeriodFinder fresh(zone, rule, session, step);
    const Found a = FindPeriod(reused, t), b = FindPeriod(fresh, t);
    if (a.error != b.error || a.in != b.in || (a.in && !(a.period == b.period)))
      return "a reused period finder and a fresh one disagree at " + std::to_string(t) + what;
    if (!a.error.empty()) {
      if (a.error.rfind("time out of range for --", 0) != 0)
        return "a range error without the rule's name: " + a.error;
      continue;
    }
    if (!a.in) continue;
    const vpcli::Period& p = a.period;
    if (split) {
      if (!(p.start <= t && t < p.end))
        return "the period of " + std::to_string(t) + " does not hold it" + what;
      // A week of sessions is the longest: seven windows of up to a day.
      if (p.end - p.start > 8 * vpcli::kNsPerDay)
        return "a period longer than a week and a day" + what;
      for (const vpcli::TimeNs edge : {p.start, p.end}) {
        const vpcli::TimeParse back =
            vpcli::ParseTime(vpcli::FormatTime(edge, zone), vpcli::TimeUnit::automatic, zone);
        if (back.status != vpcli::TimeStatus::ok || back.value != edge)
          return "a period's bound does not round-trip: " + vpcli::FormatTime(edge, zone) + what;
      }
      (void)vpcli::FormatDay(p.day);
      (void)vpcli::PeriodLabel(p, rule, zone);
      (void)vpcli::PeriodFileName(p, rule, zone);
    } else if (!(p.start == vpcli::kFirstInstant && p.end == vpcli::kLastInstant)) {
      return "without --split the period is not the whole range" + what;
    }
    auto& slot = periods[p.start];
    slot.first = p;
    slot.second.push_back(vpcli::TimedTick{t, tick.price, tick.volume, tick.a, tick.b});
  }
  if (step == 0) return {};
  for (auto& [start, state] : periods) {
    auto& [period, timed] = state;
    vpcli::TimeNs first = timed.front().time, last = first;
    for (const vpcli::TimedTick& t : timed) {
      first = std::min(first, t.time);
      last = std::max(last, t.time);
    }
    const vpcli::TimeNs from = split ? period.start : reused.DayStartOf(first);
    if (from > first) return "developing steps start after the first tick" + what;
    // Long runs of short steps are the rows' own cost, not a fault: skipped.
    vpcli::TimeNs span = 0;
    if (!vpcli::CheckedSub(last, from, span) || span / step > 5000) continue;
    CSessionArray grown;
    vpcli::AnchorSet anchors({}, zone, std::nullopt);
    const auto rows = vpcli::Develop(
        timed, from, period.end, step, {},
        [](CSessionArray& profile, const vpcli::TimedTick& t) {
          (void)profile.fnAddTick(t.price, t.volume, t.a, t.b);
        },
        grown, anchors);
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const vpcli::TimeNs at = rows[k].time;
      if (at <= from || at > period.end || (k > 0 && at <= rows[k - 1].time))
        return "developing rows out of order or outside their period" + what;
    }
    if (rows.empty() || rows.back().time <= last)
      return "the last developing row ends before the last tick" + what;
  }
  return {};
}

}  // namespace

std::string FuzzTradesFile(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return {};
  const std::uint8_t opts = data[0];
  // The low half of the second byte picks the chunk size, the high half
  // the options of the separator, the header and the side codes.
  const std::size_t chunk = 1 + (data[1] & 0x0f);
  const std::uint8_t more = data[1] >> 4;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  vpcli::ReaderConfig config;
  // 0 to 9 decimals, or (10) --price-scale auto.
  config.price_digits = opts % 11 == 10 ? vpcli::kAutoPriceDigits : opts % 11;
  config.skip_bad = (opts & 0x10) != 0;
  config.no_header = (opts & 0x20) != 0;
  if (opts & 0x40) {
    config.side.number = 3;
    if (more & 0x4) config.side_map = {{"A", true}, {"b", false}, {"1", false}};
  } else if (opts & 0x80) {
    config.price.name = "price";
    config.volume.number = 2;
    // Names for a file without a header (--columns), the side by its name.
    if (more & 0x4) config.column_names = {"t", "price", "qty", "is_buyer_maker"};
  }
  config.header = (more & 0x1) != 0 && !config.no_header;
  if (more & 0x2) config.delimiter = (more & 0x8) ? ';' : vpcli::kBlankRuns;

  const Outcome whole = Read(config, text, text.size() + 1);
  const Outcome pieces = Read(config, text, chunk);
  if (whole.error != pieces.error || whole.skipped != pieces.skipped ||
      whole.price_digits != pieces.price_digits || !SameTicks(whole.ticks, pieces.ticks)) {
    return "reading in chunks of " + std::to_string(chunk) + " differs from reading at once";
  }
  // Under --skip-bad a bad field ("fuzz:LINE: column N: ...") is counted,
  // not fatal.
  if (config.skip_bad && IsFieldError(whole.error)) {
    return "a bad field stopped a --skip-bad run: " + whole.error;
  }
  if (!whole.error.empty() && whole.error.rfind("fuzz", 0) != 0)
    return "error without the file name: " + whole.error;
  if (const std::string batch = CheckBatch(config, text, chunk * 5); !batch.empty()) return batch;

  // The same text with times (column 4, or by name from a header), read on
  // the clock of a zone the last byte picks: read in chunks as at once, and
  // each time read prints back as the same instant.
  const std::uint8_t time_pick = data[size - 1];
  vpcli::ReaderConfig timed = config;
  timed.time_needed = true;
  timed.zone = FuzzZone(time_pick);
  if (more & 0x8) timed.time_col.number = 4;
  const Outcome timed_whole = Read(timed, text, text.size() + 1);
  const Outcome timed_pieces = Read(timed, text, chunk);
  if (timed_whole.error != timed_pieces.error ||
      !SameTicks(timed_whole.ticks, timed_pieces.ticks)) {
    return "reading times in chunks of " + std::to_string(chunk) + " differs from reading at once";
  }
  for (std::size_t i = 0; i < timed_whole.ticks.size(); ++i) {
    const vpcli::TimeNs t = timed_whole.ticks[i].time;
    if (t != timed_pieces.ticks[i].time) return "a time read in chunks differs";
    const vpcli::TimeParse back =
        vpcli::ParseTime(vpcli::FormatTime(t, timed.zone), vpcli::TimeUnit::automatic, timed.zone);
    if (back.status != vpcli::TimeStatus::ok || back.value != t)
      return "a time does not round-trip: " + vpcli::FormatTime(t, timed.zone);
  }
  const std::string time_problem =
      FuzzTimes(timed_whole.ticks, timed.zone, (time_pick / 8u) | (data[size - 2] * 32u));
  if (!time_problem.empty()) return time_problem;

  // With --price-scale auto, what follows formats prices with the decimals
  // the reader found.
  if (config.price_digits == vpcli::kAutoPriceDigits)
    config.price_digits = std::max(whole.price_digits, 0);
  CSessionArray profile;
  for (const vpcli::Tick& t : whole.ticks) {
    const std::string text_price = vpcli::FormatPrice(t.price, config.price_digits);
    const vpcli::PriceParse back = vpcli::ParsePrice(text_price, config.price_digits);
    if (back.status != vpcli::PriceStatus::ok || back.value != t.price)
      return "price does not round-trip: " + text_price;
    if (!(t.volume == t.volume) || !(t.a == t.a) || !(t.b == t.b)) return "a NaN got through";
    if (profile.fnAddTick(t.price, t.volume, t.a, t.b) == 0)
      return "the profile refused a parsed tick";
  }

  // The rows the command can ask for: the second byte's upper part picks
  // equal rows, a number of rows or a shrink (refusals are fine, hangs are not).
  const int rows_mode = data[1] / 17;
  try {
    static constexpr std::int64_t kSizes[] = {1, 2, 3, 10, 1000};
    static constexpr std::int64_t kCounts[] = {1, 3, 24};
    if (rows_mode >= 1 && rows_mode <= 5)
      profile = volprofile::regroup(profile, kSizes[rows_mode - 1]);
    if (rows_mode >= 6 && rows_mode <= 8)
      profile = volprofile::regroup_rows(profile, kCounts[rows_mode - 6]);
  } catch (const std::logic_error&) {
    return {};
  }
  if (rows_mode >= 9 && rows_mode <= 11) (void)profile.fnShrink(rows_mode - 7);

  // The renderers must cope with whatever the parser lets through.
  vpcli::ProfileView view;
  view.profile = &profile;
  view.price_digits = config.price_digits;
  view.side_split = config.side.given();
  view.poc = volprofile::point_of_control(profile);
  view.value_area = volprofile::value_area(profile, 0.7);
  view.totals = volprofile::totals(profile);
  view.precision = rows_mode % 3 == 0 ? 0 : rows_mode;
  // Any bytes may name a file: the chart's title takes the input's first ones.
  view.title = std::string(text.substr(0, 24));
  const std::string csv = vpcli::RenderCsv(view);
  std::size_t lines = 0;
  for (char c : csv) lines += c == '\n';
  if (lines != static_cast<std::size_t>(profile.fnGetSize()) + 1)
    return "CSV has the wrong number of lines";
  view.by_volume = true;
  view.top = 3;
  (void)vpcli::RenderJson(view);
  (void)vpcli::RenderTable(view);
  const std::string svg = vpcli::RenderSvg(view);
  if (!IsXmlText(svg)) return "the chart is not well-formed UTF-8 XML text";
  std::size_t labels = 0;
  for (std::size_t at = svg.find("<text"); at != std::string::npos; at = svg.find("<text", at + 1))
    ++labels;
  if (labels > 100)
    return "the chart has " + std::to_string(labels) + " labels; its axes should have a few dozen";
  for (const char* bad : {"=\"nan", "=\"-nan", "=\"inf", "=\"-inf"}) {
    if (svg.find(bad) != std::string::npos)
      return std::string("the chart has an attribute ") + bad + "\"";
  }
  // The chart of periods too, with the profile as each of two days.
  const vpcli::Zone utc;
  const std::vector<vpcli::PeriodProfile> days = {
      {{0, vpcli::kNsPerDay, 0}, view}, {{vpcli::kNsPerDay, 2 * vpcli::kNsPerDay, 1}, view}};
  const std::string days_svg = vpcli::RenderPeriodsSvg(
      days, vpcli::SplitRule{vpcli::SplitRule::Kind::day, 0}, utc, view.title);
  if (!IsXmlText(days_svg)) return "the chart of periods is not well-formed UTF-8 XML text";
  for (const char* bad : {"=\"nan", "=\"-nan", "=\"inf", "=\"-inf"}) {
    if (days_svg.find(bad) != std::string::npos)
      return std::string("the chart of periods has an attribute ") + bad + "\"";
  }
  (void)vpcli::RenderPeriodsTable(days, utc);
  (void)vpcli::RenderPeriodsJson(days, utc);
  const std::string listed = vpcli::RenderCsv(view);
  const std::size_t body = listed.find('\n') + 1;
  std::string expected = "period," + listed.substr(0, body);
  for (const char* start : {"1970-01-01T00:00:00Z,", "1970-01-02T00:00:00Z,"}) {
    for (std::size_t at = body; at < listed.size(); at = listed.find('\n', at) + 1) {
      expected += start + listed.substr(at, listed.find('\n', at) + 1 - at);
    }
  }
  if (vpcli::RenderPeriodsCsv(days, utc) != expected)
    return "the CSV of periods is not the profile's CSV with a period column";
  // The summary: a header and one line per period in CSV and in the table.
  const std::vector<vpcli::SummaryItem> items = {{&days[0].view, &days[0].period},
                                                 {&days[1].view, &days[1].period}};
  for (const std::string& summary :
       {vpcli::RenderSummaryCsv(items, utc, {}), vpcli::RenderSummaryTable(items, utc, {})}) {
    if (std::count(summary.begin(), summary.end(), '\n') != 3)
      return "the summary does not have a line per period";
  }
  (void)vpcli::RenderSummaryJson(items, utc, {});
  return FootprintOf(whole.ticks, rows_mode, view.title);
}

}  // namespace vptest
