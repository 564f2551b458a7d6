#include "tick_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "number_text.h"

namespace vpcli {
namespace {

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) noexcept {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view x, std::string_view y) noexcept {
  return x.size() == y.size() &&
         std::equal(x.begin(), x.end(), y.begin(), [](char p, char q) { return Lower(p) == Lower(q); });
}

std::string FieldsWord(std::size_t n) { return std::to_string(n) + (n == 1 ? " field" : " fields"); }

}  // namespace

TickReader::TickReader(ReaderConfig config, std::string label, std::uint64_t skipped_before)
    : config_(std::move(config)), label_(std::move(label)), skipped_before_(skipped_before) {}

void TickReader::CheckLine(std::size_t before, std::string_view part, bool may_hold_nul) const {
  const std::size_t room = kMaxLine - before;
  if (part.size() > room ||
      (may_hold_nul && std::memchr(part.data(), '\0', std::min(part.size(), room)) != nullptr)) {
    LineError(before, part);
  }
}

void TickReader::LineError(std::size_t before, std::string_view part) const {
  const std::string where = label_ + ":" + std::to_string(line_no_ + 1) + ": ";
  const std::size_t room = kMaxLine - before;
  const void* nul = std::memchr(part.data(), '\0', std::min(part.size(), room));
  if (nul != nullptr) {
    const auto at = before + static_cast<std::size_t>(static_cast<const char*>(nul) - part.data());
    throw InputError(where + "NUL byte at byte " + std::to_string(at + 1) + " of the line; is this a text file?");
  }
  throw InputError(where + "line longer than " + std::to_string(kMaxLine) + " bytes");
}

void TickReader::Feed(std::string_view chunk, std::vector<Tick>& out) {
  // One search of the chunk tells whether its lines need a search for NUL.
  const bool may_hold_nul = std::memchr(chunk.data(), '\0', chunk.size()) != nullptr;
  if (!pending_.empty()) {
    const std::size_t nl = chunk.find('\n');
    const std::string_view part = chunk.substr(0, nl);
    CheckLine(pending_.size(), part, may_hold_nul);
    pending_.append(part);
    if (nl == std::string_view::npos) return;
    std::string line = std::move(pending_);
    pending_.clear();
    ParseLine(line, out);
    chunk.remove_prefix(nl + 1);
  }
  for (;;) {
    const std::size_t nl = chunk.find('\n');
    const std::string_view part = chunk.substr(0, nl);
    CheckLine(0, part, may_hold_nul);
    if (nl == std::string_view::npos) break;
    ParseLine(part, out);
    chunk.remove_prefix(nl + 1);
  }
  pending_.assign(chunk);
}

void TickReader::Finish(std::vector<Tick>& out) {
  if (!pending_.empty()) {
    std::string line = std::move(pending_);
    pending_.clear();
    ParseLine(line, out);
  }
  if (config_.skip_bad && config_.skip_limit < 0 && skipped_ > ticks_) {
    SkipLimitError(label_ + ": skipped " + std::to_string(skipped_) + " of " + std::to_string(skipped_ + ticks_) +
                   " data lines, more than half (--skip-bad=N sets a limit)");
  }
}

void TickReader::SkipLimitError(const std::string& headline) const {
  std::string msg = headline + "; the first:";
  for (const std::string& e : first_errors_) msg += "\n  " + e;
  throw InputError(msg);
}

void TickReader::Split(std::string_view line) {
  fields_.clear();
  if (comma_) {
    // One pass over the bytes: this loop is most of the parsing time.
    const char* p = line.data();
    const char* const end = p + line.size();
    for (;;) {
      const char* q = p;
      while (q != end && *q != ',') ++q;
      std::string_view f(p, static_cast<std::size_t>(q - p));
      if (!f.empty() && (IsBlank(f.front()) || IsBlank(f.back()))) f = Trim(f);
      if (f.size() >= 2 && f.front() == '"' && f.back() == '"') f = f.substr(1, f.size() - 2);
      fields_.push_back(f);
      if (q == end) break;
      p = q + 1;
    }
    return;
  }
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) break;
    const std::size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    fields_.push_back(line.substr(start, i - start));
  }
}

bool TickReader::Bad(int column, const std::string& what) {
  std::string msg = label_ + ":" + std::to_string(line_no_) + ": column " + std::to_string(column + 1) +
                    ": " + what;
  if (!config_.skip_bad) throw InputError(msg);
  ++skipped_;
  if (first_errors_.size() < kKeptErrors) first_errors_.push_back(std::move(msg));
  if (config_.skip_limit >= 0 && skipped_before_ + skipped_ > static_cast<std::uint64_t>(config_.skip_limit)) {
    SkipLimitError(label_ + ":" + std::to_string(line_no_) + ": more than " + std::to_string(config_.skip_limit) +
                   " bad line" + (config_.skip_limit == 1 ? "" : "s") + " (--skip-bad=" +
                   std::to_string(config_.skip_limit) + ")");
  }
  return false;
}

bool TickReader::BadField(int column) {
  const std::size_t c = static_cast<std::size_t>(column);
  if (c >= fields_.size()) return Bad(column, "missing (the line has " + FieldsWord(fields_.size()) + ")");
  return Bad(column, "empty value");
}

bool TickReader::BadNumber(int column, const char* what, std::string_view text, NumberStatus status) {
  if (status == NumberStatus::not_number) return Bad(column, QuoteValue(text) + " is not a number");
  return Bad(column, std::string(what) + " " + QuoteValue(text) + " is not a finite number");
}

int TickReader::Resolve(const ColumnRef& ref, const char* option, bool from_header) const {
  if (ref.number > 0) return ref.number - 1;
  if (!from_header) {
    throw InputError(label_ + ": " + option + " " + QuoteValue(ref.name) +
                     " names a column, but the file has no header line");
  }
  for (std::size_t i = 0; i < header_.size(); ++i) {
    if (EqualNoCase(header_[i], ref.name)) return static_cast<int>(i);
  }
  throw InputError(label_ + ":" + std::to_string(line_no_) + ": " + option + ": no column named " +
                   QuoteValue(ref.name) + " in the header");
}

void TickReader::ResolveColumns(bool from_header) {
  const ReaderConfig& c = config_;
  price_col_ = c.price.given() ? Resolve(c.price, "--price-col", from_header) : 0;
  volume_col_ = c.volume.given() ? Resolve(c.volume, "--volume-col", from_header) : 1;
  if (c.side.given()) {
    side_col_ = Resolve(c.side, "--side-col", from_header);
  } else if (c.a.given() || c.b.given()) {
    a_col_ = c.a.given() ? Resolve(c.a, "--a-col", from_header) : -1;
    b_col_ = c.b.given() ? Resolve(c.b, "--b-col", from_header) : -1;
  } else if (!c.price.given() && !c.volume.given()) {
    a_col_ = 2;
    b_col_ = 3;
    ab_optional_ = true;
  }
  if (c.time_col.given() || c.time_needed) time_col_ = ResolveTime(from_header);
  columns_known_ = true;
}

int TickReader::ResolveTime(bool from_header) const {
  if (config_.time_col.given()) return Resolve(config_.time_col, "--time-col", from_header);
  if (!from_header) {
    throw InputError(label_ + ": the time options need a time column; the file has no header line, so give --time-col");
  }
  for (const char* name : {"time", "timestamp", "transact_time", "ts", "datetime"}) {
    for (std::size_t i = 0; i < header_.size(); ++i) {
      if (EqualNoCase(header_[i], name)) return static_cast<int>(i);
    }
  }
  std::string fields;
  for (const std::string& h : header_) fields += (fields.empty() ? "" : ", ") + QuoteValue(h);
  throw InputError(label_ + ":" + std::to_string(line_no_) +
                   ": no time column (time, timestamp, transact_time, ts or datetime) among the header's fields " +
                   fields + "; give --time-col");
}

bool TickReader::BadTime(std::string_view text, TimeStatus status) {
  switch (status) {
    case TimeStatus::out_of_range:
      return Bad(time_col_, "time " + QuoteValue(text) + " is out of range (1677-09-21 to 2262-04-11)");
    case TimeStatus::nonexistent:
      return Bad(time_col_, "local time " + QuoteValue(text) + " does not exist in " + config_.zone.name() +
                                " (the clock skips it)");
    case TimeStatus::ok:
    case TimeStatus::not_time: break;
  }
  return Bad(time_col_, "time " + QuoteValue(text) + " is neither an epoch number nor an ISO 8601 date-time");
}

void TickReader::ParseLine(std::string_view line, std::vector<Tick>& out) {
  ++line_no_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line_no_ == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
  std::size_t first = 0;
  while (first < line.size() && IsBlank(line[first])) ++first;
  if (first == line.size() || line[first] == '#') return;

  if (!delimiter_known_) {
    comma_ = line.find(',') != std::string_view::npos;
    delimiter_known_ = true;
  }
  Split(line);

  if (!columns_known_) {
    // An empty field says nothing either way: a header may leave a name out,
    // and a data line may miss a value.
    const bool header = !config_.no_header && std::any_of(fields_.begin(), fields_.end(), [](std::string_view f) {
                          return !f.empty() && !LooksNumeric(f);
                        });
    if (header) {
      header_.assign(fields_.begin(), fields_.end());
      ResolveColumns(true);
      return;
    }
    ResolveColumns(false);
  }

  const std::size_t nfields = fields_.size();
  auto field = [&](int col, std::string_view& value) -> bool {
    const auto c = static_cast<std::size_t>(col);
    if (c < nfields && !fields_[c].empty()) {
      value = fields_[c];
      return true;
    }
    return BadField(col);
  };
  auto number = [&](int col, const char* what, double& value) -> bool {
    std::string_view text;
    if (!field(col, text)) return false;
    const NumberParse p = ParseNumber(text);
    if (p.status != NumberStatus::ok) return BadNumber(col, what, text, p.status);
    value = p.value;
    return true;
  };

  Tick t{0, 0.0, 0.0, 0.0, line_no_, 0};
  std::string_view text;
  if (!field(price_col_, text)) return;
  const PriceParse pp = ParsePrice(text, config_.price_digits);
  switch (pp.status) {
    case PriceStatus::ok:
      t.price = pp.value;
      break;
    case PriceStatus::not_decimal:
      Bad(price_col_, "price " + QuoteValue(text) + " is not a decimal number");
      return;
    case PriceStatus::too_many_decimals:
      Bad(price_col_, "price " + QuoteValue(text) + " has more decimals than --price-scale 1" +
                          std::string(static_cast<std::size_t>(config_.price_digits), '0') + " allows");
      return;
    case PriceStatus::out_of_range:
      Bad(price_col_, "price " + QuoteValue(text) + " is out of range (" +
                          FormatPrice(INT32_MIN, config_.price_digits) + " to " +
                          FormatPrice(INT32_MAX, config_.price_digits) + ")");
      return;
  }
  if (!number(volume_col_, "volume", t.volume)) return;
  if (side_col_ >= 0) {
    if (!field(side_col_, text)) return;
    if (EqualNoCase(text, "buy") || EqualNoCase(text, "b")) {
      t.a = t.volume;
    } else if (EqualNoCase(text, "sell") || EqualNoCase(text, "s")) {
      t.b = t.volume;
    } else {
      Bad(side_col_, "side " + QuoteValue(text) + " is neither buy nor sell");
      return;
    }
  }
  if (a_col_ >= 0 && !(ab_optional_ && static_cast<std::size_t>(a_col_) >= nfields)) {
    if (!number(a_col_, "value", t.a)) return;
  }
  if (b_col_ >= 0 && !(ab_optional_ && static_cast<std::size_t>(b_col_) >= nfields)) {
    if (!number(b_col_, "value", t.b)) return;
  }
  if (time_col_ >= 0) {
    if (!field(time_col_, text)) return;
    const TimeParse tp = ParseTime(text, config_.time_unit, config_.zone);
    if (tp.status != TimeStatus::ok) {
      BadTime(text, tp.status);
      return;
    }
    t.time = tp.value;
  }
  out.push_back(t);
  ++ticks_;
}

}  // namespace vpcli
