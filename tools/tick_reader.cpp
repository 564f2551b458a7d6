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
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(),
                                            [](char p, char q) { return Lower(p) == Lower(q); });
}

std::string FieldsWord(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " field" : " fields");
}

constexpr std::string_view kPriceNames[] = {"price", "px", "trade_price"};
constexpr std::string_view kVolumeNames[] = {"size", "qty", "quantity", "volume", "amount"};
constexpr std::string_view kSideNames[] = {"side", "is_buyer_maker", "aggressor", "taker_side"};
constexpr std::string_view kANames[] = {"a", "buy"};
constexpr std::string_view kBNames[] = {"b", "sell"};
constexpr std::string_view kTimeNames[] = {"time", "timestamp", "transact_time", "ts", "datetime"};

// The separators looked for in the first line, in the order that breaks ties.
constexpr char kSeparators[] = {',', ';', '\t', '|'};

std::string SeparatorName(char c) {
  if (c == kBlankRuns) return "runs of blanks";
  if (c == '\t') return "'\\t'";
  return std::string("'") + c + "'";
}

// The most frequent of the separators outside double quotes; runs of blanks
// when the line holds none of them.
char DetectSeparator(std::string_view line) noexcept {
  // counts runs parallel to kSeparators.
  std::size_t counts[std::size(kSeparators)] = {};
  bool quoted = false;
  for (char c : line) {
    // A doubled quote flips the flag twice, so it leaves the state as it was.
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    for (std::size_t k = 0; k < std::size(kSeparators); ++k) counts[k] += c == kSeparators[k];
  }
  char best = kBlankRuns;
  std::size_t most = 0;
  for (std::size_t k = 0; k < std::size(kSeparators); ++k) {
    // The strict comparison keeps the earlier separator on a tie: "1;2,3" holds one of each, and
    // the comma wins.
    if (counts[k] > most) {
      most = counts[k];
      best = kSeparators[k];
    }
  }
  return best;
}

// Three names come out as "x, y or z", two as "x or y".
std::string JoinNames(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += i == 0 ? "" : (i + 1 == names.size() ? " or " : ", ");
    out += names[i];
  }
  return out;
}

}  // namespace

std::span<const std::string_view> HeaderNames(ColumnRole role) noexcept {
  switch (role) {
    case ColumnRole::price:
      return kPriceNames;
    case ColumnRole::volume:
      return kVolumeNames;
    case ColumnRole::side:
      return kSideNames;
    case ColumnRole::a:
      return kANames;
    case ColumnRole::b:
      return kBNames;
    case ColumnRole::time:
      return kTimeNames;
  }
  return {};
}

// The names form the outer loop, so their order outranks the column order: for the header
// "px,price" the result is 1, not 0. Among columns of the same name the leftmost is taken; -1
// means none matched.
int FindColumn(std::span<const std::string> header,
               std::span<const std::string_view> names) noexcept {
  for (std::string_view name : names) {
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (EqualNoCase(header[i], name)) return static_cast<int>(i);
    }
  }
  return -1;
}

TickReader::TickReader(ReaderConfig config, std::string label, std::uint64_t skipped_before)
    : config_(std::move(config)),
      label_(std::move(label)),
      skipped_before_(skipped_before),
      names_given_(!config_.column_names.empty()) {}

std::string TickReader::ScaleAdvice(std::string_view text) const {
  if (config_.scale_origin.empty()) return {};
  const int needed = PriceDecimals(text);
  const std::string scale = "--price-scale 1" + std::string(static_cast<std::size_t>(needed), '0');
  return " (the scale " + config_.scale_origin + "); " +
         (needed > kMaxScaleDigits ? "no --price-scale holds it (at most 9 decimals)"
          : config_.scale_stored
              ? "a stored profile keeps its scale, so merging these prices needs it saved again "
                "from its trades with " +
                    scale
              : "give " + scale);
}

std::string TickReader::ColumnsHint() const {
  // A price column 1 that is not a price, on the first data line of a file
  // without a header, most often means the file's columns are not the
  // defaults.
  if (header_.empty() && !config_.no_header && !config_.price.given() &&
      line_no_ == first_data_line_)
    return "; " + NoHeaderHint();
  return {};
}

void TickReader::RefuseInnerCarriageReturns(std::string_view line) const {
  // A carriage return inside the first line: the file's lines end with it
  // alone, so the whole file reads as one line, which no rule fits.
  const std::size_t last = line.find_last_not_of('\r');
  if (last != std::string_view::npos && line.substr(0, last).find('\r') != std::string_view::npos) {
    throw InputError(label_ + ":" + std::to_string(line_no_) +
                     ": the first line holds carriage returns (\\r) inside it: are the lines "
                     "ended by \\r alone (old Mac line ends)? lines end with \\n or \\r\\n "
                     "(tr '\\r' '\\n' converts them)");
  }
}

bool TickReader::HeaderAgain() const {
  // The file's own header line (not --columns names), field for field.
  if (header_.empty() || names_given_ || fields_.size() != header_.size()) return false;
  return std::equal(fields_.begin(), fields_.end(), header_.begin(),
                    [](std::string_view a, const std::string& b) { return a == b; });
}

// Checks a piece of a line that already has `before` bytes pending. Each piece is checked before
// it is stored, so `before` never exceeds kMaxLine and the subtraction cannot wrap.
void TickReader::CheckLine(std::size_t before, std::string_view part, bool may_hold_nul) const {
  const std::size_t room = kMaxLine - before;
  if (part.size() > room ||
      (may_hold_nul && std::memchr(part.data(), '\0', std::min(part.size(), room)) != nullptr)) {
    LineError(before, part);
  }
}

void TickReader::LineError(std::size_t before, std::string_view part) const {
  // ParseLine has not counted this line yet, hence the + 1.
  const std::string where = label_ + ":" + std::to_string(line_no_ + 1) + ": ";
  const std::size_t room = kMaxLine - before;
  // Only bytes within the length limit are searched, so a NUL beyond it is reported as an overlong
  // line. The message therefore doesn't depend on where the chunks were cut.
  const void* nul = std::memchr(part.data(), '\0', std::min(part.size(), room));
  if (nul != nullptr) {
    const auto at = before + static_cast<std::size_t>(static_cast<const char*>(nul) - part.data());
    throw InputError(where + "NUL byte at byte " + std::to_string(at + 1) +
                     " of the line; is this a text file?");
  }
  throw InputError(where + "line longer than " + std::to_string(kMaxLine) + " bytes");
}

void TickReader::Feed(std::string_view chunk, std::vector<Tick>& out) {
  if (config_.price_digits == kAutoPriceDigits) {
    scan_.append(chunk);
    if (scan_.size() >= kScaleScanBytes) ReadScanned(false, out);
    return;
  }
  FeedText(chunk, out);
}

void TickReader::SettleScale(std::vector<Tick>& out) {
  if (config_.price_digits != kAutoPriceDigits || scan_.empty()) return;
  bool seen = false;
  (void)ScanPriceDigits(config_, scan_, label_, false, &seen);
  if (seen) ReadScanned(false, out);
}

std::size_t TickReader::DropPartialLine() {
  // While the scale is still to be found every byte is in scan_.
  std::string& held = scan_.empty() ? pending_ : scan_;
  const std::size_t nl = &held == &scan_ ? held.rfind('\n') : std::string::npos;
  const std::size_t keep = nl == std::string::npos ? 0 : nl + 1;
  const std::size_t dropped = held.size() - keep;
  held.resize(keep);
  return dropped;
}

void TickReader::ReadScanned(bool complete, std::vector<Tick>& out) {
  // The first kScaleScanBytes exactly, however the input came in chunks.
  config_.price_digits = ScanPriceDigits(
      config_, std::string_view(scan_).substr(0, kScaleScanBytes), label_, complete, &scale_seen_);
  config_.scale_origin = "found from the start of " + label_;
  const std::string text = std::move(scan_);
  scan_.clear();
  scan_.shrink_to_fit();
  FeedText(text, out);
}

int ScanPriceDigits(const ReaderConfig& config, std::string_view text, const std::string& label,
                    bool complete, bool* seen) {
  ReaderConfig scouted = config;
  scouted.price_digits = 0;
  TickReader scout(std::move(scouted), label);
  scout.scouting_ = true;
  std::vector<Tick> none;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos && !complete) break;
    scout.ParseLine(text.substr(0, nl), none);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  if (seen != nullptr) *seen = scout.scale_seen_;
  return std::clamp(scout.scan_digits_, config.min_price_digits, kMaxScaleDigits);
}

void TickReader::FeedText(std::string_view chunk, std::vector<Tick>& out) {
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
  if (config_.price_digits == kAutoPriceDigits) ReadScanned(true, out);
  if (!pending_.empty()) {
    std::string line = std::move(pending_);
    pending_.clear();
    ParseLine(line, out);
  }
  if (config_.skip_bad && config_.skip_limit < 0 && skipped_ > ticks_) {
    SkipLimitError(label_ + ": skipped " + std::to_string(skipped_) + " of " +
                   std::to_string(skipped_ + ticks_) +
                   " data lines, more than half (--skip-bad=N sets a limit)");
  }
}

std::string TickReader::SkipLimitMessage(const std::string& headline,
                                         const std::vector<std::string>& first_errors) {
  std::string msg = headline + "; the first:";
  for (const std::string& e : first_errors) msg += "\n  " + e;
  return msg;
}

void TickReader::SkipLimitError(const std::string& headline) const {
  throw InputError(SkipLimitMessage(headline, first_errors_));
}

bool TickReader::Resolve(std::string_view line, bool& data_line) {
  data_line = false;
  CheckLine(0, line, true);
  ++line_no_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line_no_ == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
  std::size_t first = 0;
  while (first < line.size() && IsBlank(line[first])) ++first;
  if (first == line.size() || line[first] == '#') return false;
  line_ = line;
  RefuseInnerCarriageReturns(line);
  sep_ = config_.delimiter != 0 ? config_.delimiter : DetectSeparator(line);
  if (!Split(line)) {
    throw InputError(label_ + ":" + std::to_string(line_no_) +
                     ": the first line does not split into fields: " + bad_what_ + " in column " +
                     std::to_string(bad_column_ + 1));
  }
  data_line = !FirstLine();
  if (data_line) --line_no_;  // ParseOne reads it again under its own number
  return true;
}

void TickReader::ParseOne(std::string_view line, std::uint64_t number, std::vector<Tick>& out) {
  line_no_ = number - 1;
  CheckLine(0, line, true);
  ParseLine(line, out);
}

// Fills fields_ with views into line, so they are valid only as long as its text is. Returns false
// only through SplitQuoted, which then has set bad_column_ and bad_what_.
bool TickReader::Split(std::string_view line) {
  fields_.clear();
  if (sep_ == kBlankRuns) {
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && IsBlank(line[i])) ++i;
      if (i == line.size()) break;
      // SplitQuoted starts again from the beginning of the line and clears the fields found so
      // far.
      if (line[i] == '"') return SplitQuoted(line);
      const std::size_t start = i;
      while (i < line.size() && !IsBlank(line[i])) ++i;
      fields_.push_back(line.substr(start, i - start));
    }
    return true;
  }
  // One pass over the bytes: this loop is most of the parsing time. A field
  // that starts with a quote (blanks aside) sends the line to the careful
  // splitter; a quote further inside a field is an ordinary character.
  const char sep = sep_;
  const char* p = line.data();
  const char* const end = p + line.size();
  for (;;) {
    // A tab is both a blank and a possible separator; the test against sep below stops at it, so
    // an empty field between two tabs is not skipped over.
    if (p != end && (*p == '"' || IsBlank(*p))) {
      const char* s = p;
      while (s != end && IsBlank(*s) && *s != sep) ++s;
      if (s != end && *s == '"') return SplitQuoted(line);
    }
    const char* q = p;
    while (q != end && *q != sep) ++q;
    std::string_view f(p, static_cast<std::size_t>(q - p));
    if (!f.empty() && (IsBlank(f.front()) || IsBlank(f.back()))) f = Trim(f);
    fields_.push_back(f);
    // The test comes after the push, so a separator at the end of the line yields a last, empty
    // field: "1,2," has three fields.
    if (q == end) break;
    p = q + 1;
  }
  return true;
}

// Fields in double quotes as RFC 4180 has them: the separator and doubled
// quotes ("") may stand inside; blanks around the quotes are ignored. A
// quoted field cannot continue on the next line. A quote inside a field that
// does not start with one is an ordinary character.
bool TickReader::SplitQuoted(std::string_view line) {
  fields_.clear();
  unquoted_.clear();
  unquoted_.reserve(line.size());  // no reallocation: the fields point into it
  const bool runs = sep_ == kBlankRuns;
  const char sep = sep_;
  // Blanks that may be ignored around a field, which leaves out the separator itself when that is
  // a tab.
  auto pad = [&](char c) { return IsBlank(c) && c != sep; };
  const std::size_t n = line.size();
  std::size_t i = 0;
  if (runs) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i == n) return true;
  }
  for (int column = 0;; ++column) {
    if (!runs) {
      while (i < n && pad(line[i])) ++i;
    }
    std::string_view field;
    if (i < n && line[i] == '"') {
      const std::size_t start = ++i;
      bool doubled = false;
      std::size_t close = 0;
      for (;;) {
        // Looks for the closing quote. One that is directly followed by another quote stands for a
        // literal quote, so the search resumes after the pair.
        close = line.find('"', i);
        if (close == std::string_view::npos) {
          bad_column_ = column;
          bad_what_ = "unterminated quoted field (a quoted field cannot span lines)";
          return false;
        }
        if (close + 1 < n && line[close + 1] == '"') {
          doubled = true;
          i = close + 2;
          continue;
        }
        i = close + 1;
        break;
      }
      field = line.substr(start, close - start);
      // Without doubled quotes the field can stay a view into the line; only otherwise is it
      // copied to unquoted_.
      if (doubled) {
        const std::size_t at = unquoted_.size();
        for (std::size_t k = 0; k < field.size(); ++k) {
          unquoted_ += field[k];
          // Quotes inside the field come only in pairs here, so after copying one the other is
          // skipped: a""b becomes a"b.
          if (field[k] == '"') ++k;
        }
        field = std::string_view(unquoted_).substr(at);
      }
      while (i < n && pad(line[i])) ++i;
      // After a closing quote only the separator or the end of the line may follow, so "12"3 is
      // rejected instead of being read as 12 or 123.
      if (i < n && (runs ? !IsBlank(line[i]) : line[i] != sep)) {
        bad_column_ = column;
        bad_what_ = "text after the closing quote of a quoted field";
        return false;
      }
    } else {
      const std::size_t start = i;
      while (i < n && (runs ? !IsBlank(line[i]) : line[i] != sep)) ++i;
      field = Trim(line.substr(start, i - start));
    }
    fields_.push_back(field);
    if (runs) {
      while (i < n && IsBlank(line[i])) ++i;
      if (i == n) return true;
    } else {
      if (i == n) return true;
      // If the line ends right here, the next round still adds an empty field, the same as Split
      // does.
      ++i;  // the separator
    }
  }
}

bool TickReader::Bad(int column, const std::string& what) {
  if (scouting_) return false;  // the reader proper reports it
  std::string msg = label_ + ":" + std::to_string(line_no_) + ": column " +
                    std::to_string(column + 1) + ": " + what;
  if (!config_.skip_bad) throw InputError(msg);
  ++skipped_;
  if (first_errors_.size() < kKeptErrors) first_errors_.push_back(std::move(msg));
  if (config_.skip_limit >= 0 &&
      skipped_before_ + skipped_ > static_cast<std::uint64_t>(config_.skip_limit)) {
    SkipLimitError(label_ + ":" + std::to_string(line_no_) + ": more than " +
                   std::to_string(config_.skip_limit) + " bad line" +
                   (config_.skip_limit == 1 ? "" : "s") +
                   " (--skip-bad=" + std::to_string(config_.skip_limit) + ")");
  }
  return false;
}

namespace {

// Digits, one comma and digits, with an optional sign: a number written with
// a decimal comma ("5324,75").
bool DecimalCommaNumber(std::string_view t) {
  std::size_t i = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
  const std::size_t comma = t.find(',', i);
  if (comma == std::string_view::npos || comma == i || comma + 1 == t.size()) return false;
  for (; i < t.size(); ++i) {
    if (i != comma && (t[i] < '0' || t[i] > '9')) return false;
  }
  return true;
}

}  // namespace

bool TickReader::BadParse(int column, const std::string& what, const std::string& otherwise) {
  const auto at = static_cast<std::size_t>(column);
  const std::string_view text = at < fields_.size() ? fields_[at] : std::string_view();
  // (With ',' as the separator, a field holds a comma only when quoted.)
  if (DecimalCommaNumber(text)) {
    std::string point(text);
    point[point.find(',')] = '.';
    // With the separator found from the line, ',' may have been meant as one.
    return Bad(
        column,
        what + "; a decimal comma? numbers are read with a decimal point (" + point + ")" +
            (config_.delimiter == 0 && sep_ != ',' ? "; or is the separator ','? see --delimiter"
                                                   : ""));
  }
  // A field that fails to parse in a line that holds another usual
  // separator most often means the separator was not the one found.
  for (char c : kSeparators) {
    if (c == sep_ || (sep_ == kBlankRuns && IsBlank(c))) continue;
    if (line_.find(c) != std::string_view::npos) {
      return Bad(column, what + "; is the separator " + SeparatorName(c) + "? see --delimiter");
    }
  }
  return Bad(column, what + otherwise);
}

// Tells a line with too few fields from one whose field is there but empty.
bool TickReader::BadField(int column) {
  const std::size_t c = static_cast<std::size_t>(column);
  if (c >= fields_.size())
    return BadParse(column, "missing (the line has " + FieldsWord(fields_.size()) + ")");
  return BadParse(column, "empty value");
}

// Only text that is no number at all gets the separator hint; a number that is not finite was
// evidently split correctly.
bool TickReader::BadNumber(int column, const char* what, std::string_view text,
                           NumberStatus status) {
  if (status == NumberStatus::not_number)
    return BadParse(column, QuoteValue(text) + " is not a number");
  return Bad(column, std::string(what) + " " + QuoteValue(text) + " is not a finite number");
}

// Lists the accepted tokens of both sides, taken from the codes in force, so a custom side map
// shows up in the message.
bool TickReader::BadSide(int column, std::string_view text) {
  std::string buy, sell;
  for (const SideCode& code : side_codes_) {
    std::string& list = code.buy ? buy : sell;
    list += (list.empty() ? "" : ", ") + QuoteValue(code.token);
  }
  if (buy.empty()) buy = "none";
  if (sell.empty()) sell = "none";
  return BadParse(column, "side " + QuoteValue(text) + " is neither buy (" + buy + ") nor sell (" +
                              sell + "); see --side-map");
}

std::string TickReader::NamesWhere() const {
  return names_given_ ? label_ + ": " : label_ + ":" + std::to_string(line_no_) + ": ";
}

std::string TickReader::ListNames() const {
  constexpr std::size_t kListed = 20;
  std::string fields;
  for (std::size_t i = 0; i < header_.size() && i < kListed; ++i)
    fields += (i ? ", " : "") + QuoteValue(header_[i]);
  if (header_.size() > kListed) fields += ", ...";
  return (names_given_ ? "the --columns names are " : "the header's fields are ") + fields;
}

int TickReader::Resolve(const ColumnRef& ref, const char* option, bool from_header) const {
  if (ref.number > 0) return ref.number - 1;
  if (!from_header) {
    throw InputError(label_ + ": " + option + " " + QuoteValue(ref.name) +
                     " names a column, but the file has no header line (name its columns with "
                     "--columns)");
  }
  for (std::size_t i = 0; i < header_.size(); ++i) {
    if (EqualNoCase(header_[i], ref.name)) return static_cast<int>(i);
  }
  throw InputError(NamesWhere() + option + ": no column named " + QuoteValue(ref.name) +
                   (names_given_ ? " among the --columns names" : " in the header"));
}

int TickReader::FindOrFail(ColumnRole role, const char* option) const {
  const std::span<const std::string_view> names = HeaderNames(role);
  const int found = FindColumn(header_, names);
  if (found >= 0) return found;
  const char* what = role == ColumnRole::price ? "price" : "volume";
  throw InputError(NamesWhere() + "no " + what + " column " +
                   (names_given_ ? "among the --columns names" : "in the header") +
                   " (looked for " + JoinNames(names) + "; " + ListNames() + "); name it with " +
                   option);
}

void TickReader::ResolveColumns(bool from_header) {
  const ReaderConfig& c = config_;
  if (from_header) {
    price_col_ = c.price.given() ? Resolve(c.price, "--price-col", true)
                                 : FindOrFail(ColumnRole::price, "--price-col");
    volume_col_ = c.volume.given() ? Resolve(c.volume, "--volume-col", true)
                                   : FindOrFail(ColumnRole::volume, "--volume-col");
    if (c.side.given()) {
      side_col_ = Resolve(c.side, "--side-col", true);
    } else if (c.a.given() || c.b.given()) {
      a_col_ = c.a.given() ? Resolve(c.a, "--a-col", true) : -1;
      b_col_ = c.b.given() ? Resolve(c.b, "--b-col", true) : -1;
    } else if (!c.sides_inferred) {
      side_col_ = FindColumn(header_, HeaderNames(ColumnRole::side));
      if (side_col_ < 0) {
        a_col_ = FindColumn(header_, HeaderNames(ColumnRole::a));
        b_col_ = FindColumn(header_, HeaderNames(ColumnRole::b));
      }
    }
  } else {
    price_col_ = c.price.given() ? Resolve(c.price, "--price-col", false) : 0;
    volume_col_ = c.volume.given() ? Resolve(c.volume, "--volume-col", false) : 1;
    if (c.side.given()) {
      side_col_ = Resolve(c.side, "--side-col", false);
    } else if (c.a.given() || c.b.given()) {
      a_col_ = c.a.given() ? Resolve(c.a, "--a-col", false) : -1;
      b_col_ = c.b.given() ? Resolve(c.b, "--b-col", false) : -1;
    } else if (!c.price.given() && !c.volume.given()) {
      a_col_ = 2;
      b_col_ = 3;
      ab_optional_ = true;
    }
  }
  if (side_col_ >= 0) {
    const bool buyer_maker =
        from_header && static_cast<std::size_t>(side_col_) < header_.size() &&
        EqualNoCase(header_[static_cast<std::size_t>(side_col_)], "is_buyer_maker");
    if (!c.side_map.empty()) {
      side_codes_ = c.side_map;
    } else if (buyer_maker) {
      // A trade whose buyer made the market is a sell by the taker.
      side_codes_ = {{"false", true}, {"0", true}, {"true", false}, {"1", false}};
    } else {
      side_codes_ = {{"buy", true}, {"b", true}, {"sell", false}, {"s", false}};
    }
  } else if (!c.side_map.empty()) {
    throw InputError(
        label_ +
        ": --side-map is given, but the file has no side column (name it with --side-col)");
  }
  if (c.time_col.given() || c.time_needed) time_col_ = ResolveTime(from_header);
  columns_known_ = true;
}

void TickReader::DescribeColumns(bool from_header, bool header_line) {
  std::string& d = columns_used_;
  const std::string line = std::to_string(line_no_);
  if (names_given_) {
    d = label_ + ": columns named by --columns" +
        (header_line ? ", header on line " + line + " passed over" : std::string());
  } else {
    d = label_ + ": " + (from_header ? "header on line " + line : std::string("no header"));
  }
  d += ", separator " + SeparatorName(sep_) + "; ";
  auto column = [&](const char* role, int col) {
    d += std::string(role) + " column " + std::to_string(col + 1);
    if (from_header && static_cast<std::size_t>(col) < header_.size()) {
      d += " " + QuoteValue(header_[static_cast<std::size_t>(col)]);
    }
  };
  column("price", price_col_);
  d += ", ";
  column("volume", volume_col_);
  if (side_col_ >= 0) {
    d += ", ";
    column("side", side_col_);
    std::string buy, sell;
    for (const SideCode& code : side_codes_) (code.buy ? buy : sell) += "/" + code.token;
    d += " (buy " + (buy.empty() ? std::string("-") : buy.substr(1)) + ", sell " +
         (sell.empty() ? std::string("-") : sell.substr(1)) + ")";
  }
  if (a_col_ >= 0) {
    d += ", ";
    column("a", a_col_);
  }
  if (b_col_ >= 0) {
    d += ", ";
    column("b", b_col_);
  }
  if (ab_optional_) d += " (when the line has them)";
  if (time_col_ >= 0) {
    d += ", ";
    column("time", time_col_);
  }
}

bool TickReader::FirstLine() {
  // The first line is a header when the fields in its price and volume
  // columns are not numbers, so a headerless line with words elsewhere (a
  // side, a time) is data. An empty field says nothing: two empty ones make
  // data, which then fails on them.
  auto looks_like_header = [&](std::size_t price, std::size_t volume) {
    if (config_.header || config_.no_header) return config_.header;
    const std::string_view p = price < fields_.size() ? fields_[price] : std::string_view();
    const std::string_view v = volume < fields_.size() ? fields_[volume] : std::string_view();
    return !LooksNumeric(p) && !LooksNumeric(v) && !(p.empty() && v.empty());
  };
  // With --columns the names stand for the header: the columns are found
  // by them first, and a header line the file has anyway is passed over.
  if (names_given_) {
    header_ = config_.column_names;
    ResolveColumns(true);
    const bool header = looks_like_header(static_cast<std::size_t>(price_col_),
                                          static_cast<std::size_t>(volume_col_));
    if (header && config_.names_if_headerless) {
      // The file's own header says where its columns are.
      names_given_ = false;
      header_.assign(fields_.begin(), fields_.end());
      price_col_ = volume_col_ = a_col_ = b_col_ = side_col_ = time_col_ = -1;
      ab_optional_ = false;
      ResolveColumns(true);
    }
    DescribeColumns(true, header);
    if (!header) first_data_line_ = line_no_;
    return header;
  }
  const auto numbered = [](const ColumnRef& ref, std::size_t fallback) {
    return ref.number > 0 ? static_cast<std::size_t>(ref.number - 1) : fallback;
  };
  const bool header = looks_like_header(numbered(config_.price, 0), numbered(config_.volume, 1));
  if (header) header_.assign(fields_.begin(), fields_.end());
  // Without a header, the default columns are price, volume, a and b: a
  // wider line is some other layout (an exchange's dump), which those
  // defaults would misread without a word.
  if (!header && !config_.price.given() && !config_.volume.given() && fields_.size() > 4) {
    throw InputError(label_ + ":" + std::to_string(line_no_) + ": " + NoHeaderHint() +
                     " (its first line has " + FieldsWord(fields_.size()) +
                     "; without names or --price-col and --volume-col only columns 1 to 4 are "
                     "read, as price, volume, a and b)");
  }
  ResolveColumns(header);
  DescribeColumns(header, header);
  if (!header) first_data_line_ = line_no_;
  return header;
}

std::string TickReader::NoHeaderHint() const {
  // The examples are the layouts of an exchange's dumps, which come without
  // a header: aggregated trades (seven fields, the side's flag last, or
  // eight with one more flag) and trades (id, price, quantity, quote
  // quantity, time, the side's flag, and on spot markets one more flag).
  // They are told apart by where the true/false flags stand, so the side is
  // read from its own column.
  const auto flag = [&](std::size_t i) {
    return i < fields_.size() &&
           (EqualNoCase(fields_[i], "true") || EqualNoCase(fields_[i], "false"));
  };
  const std::size_t n = fields_.size();
  const char* names = "time,price,quantity";
  if (n == 6 && flag(5)) {
    names = "id,price,qty,quote_qty,time,is_buyer_maker";
  } else if (n == 7 && flag(5) && flag(6)) {
    names = "id,price,qty,quote_qty,time,is_buyer_maker,is_best_match";
  } else if (n == 7) {
    names = "agg_trade_id,price,quantity,first_trade_id,last_trade_id,transact_time,is_buyer_maker";
  } else if (n == 8 && flag(6) && flag(7)) {
    names =
        "agg_trade_id,price,quantity,first_trade_id,last_trade_id,transact_time,is_buyer_maker,"
        "is_best_match";
  }
  return std::string("the file has no header; name its columns with --columns, e.g. --columns ") +
         names;
}

int TickReader::ResolveTime(bool from_header) const {
  if (config_.time_col.given()) return Resolve(config_.time_col, "--time-col", from_header);
  if (!from_header) {
    throw InputError(label_ +
                     ": the time options need a time column; the file has no header line, so "
                     "give --time-col (or name its columns with --columns)");
  }
  const int found = FindColumn(header_, HeaderNames(ColumnRole::time));
  if (found >= 0) return found;
  std::string fields;
  for (const std::string& h : header_) fields += (fields.empty() ? "" : ", ") + QuoteValue(h);
  throw InputError(
      NamesWhere() + "no time column (" + JoinNames(HeaderNames(ColumnRole::time)) +
      (names_given_ ? ") among the --columns names " : ") among the header's fields ") + fields +
      "; give --time-col");
}

bool TickReader::BadDecimals(std::string_view text) {
  return Bad(price_col_, "price " + QuoteValue(text) + " has more decimals than --price-scale 1" +
                             std::string(static_cast<std::size_t>(config_.price_digits), '0') +
                             " allows" + ScaleAdvice(text));
}

bool TickReader::BadTime(std::string_view text, TimeStatus status) {
  const char* subject = status == TimeStatus::nonexistent ? "local time " : "time ";
  return Bad(time_col_, subject + QuoteValue(text) + " " + TimeProblem(status, config_.zone, text));
}

void TickReader::ParseLine(std::string_view line, std::vector<Tick>& out) {
  ++line_no_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line_no_ == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
  std::size_t first = 0;
  while (first < line.size() && IsBlank(line[first])) ++first;
  if (first == line.size() || line[first] == '#') return;
  line_ = line;

  if (!columns_known_) {
    RefuseInnerCarriageReturns(line);
    sep_ = config_.delimiter != 0 ? config_.delimiter : DetectSeparator(line);
    // Whether the first line is a header, and so where the columns are,
    // cannot be told from a line that does not split: that ends the run,
    // --skip-bad or not.
    if (!Split(line)) {
      throw InputError(label_ + ":" + std::to_string(line_no_) +
                       ": the first line does not split into fields: " + bad_what_ + " in column " +
                       std::to_string(bad_column_ + 1));
    }
    if (FirstLine()) return;
  } else if (!Split(line)) {
    Bad(bad_column_, bad_what_);
    return;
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
  // A scout reads the line as the reader would, but takes only the decimals
  // of its price, and only from a line that makes a tick.
  const int decimals = scouting_ ? PriceDecimals(text) : 0;
  if (scouting_ && decimals < 0) return;
  const PriceParse pp =
      scouting_ ? PriceParse{PriceStatus::ok, 0} : ParsePrice(text, config_.price_digits);
  // A price with more decimals than a scale found elsewhere (from lines that
  // make ticks, or a stored profile) is refused only once the rest of the
  // line is good: a line that makes no tick did not count for that scale, so
  // its own fault is what to report (`1.5,nan` alone is a NaN volume).
  std::string_view excess_decimals;
  switch (pp.status) {
    case PriceStatus::ok:
      t.price = pp.value;
      break;
    case PriceStatus::not_decimal:
      if (HeaderAgain()) {
        Bad(price_col_, "price " + QuoteValue(text) +
                            " is not a decimal number; it is the header line again (files joined "
                            "into one?): give each file as an input of its own, or pass such "
                            "lines over with --skip-bad");
        return;
      }
      BadParse(price_col_, "price " + QuoteValue(text) + " is not a decimal number", ColumnsHint());
      return;
    case PriceStatus::too_many_decimals:
      excess_decimals = text;
      if (!config_.scale_origin.empty()) break;
      BadDecimals(excess_decimals);
      return;
    case PriceStatus::out_of_range:
      Bad(price_col_, "price " + QuoteValue(text) + " is out of range (" +
                          FormatPrice(INT32_MIN, config_.price_digits) + " to " +
                          FormatPrice(INT32_MAX, config_.price_digits) +
                          (config_.scale_origin.empty() || config_.price_digits == 0
                               ? std::string()
                               : " at the scale " + config_.scale_origin) +
                          ")" + ColumnsHint());
      return;
  }
  if (!number(volume_col_, "volume", t.volume)) return;
  if (side_col_ >= 0) {
    if (!field(side_col_, text)) return;
    const SideCode* code = nullptr;
    for (const SideCode& c : side_codes_) {
      if (EqualNoCase(text, c.token)) {
        code = &c;
        break;
      }
    }
    if (code == nullptr) {
      BadSide(side_col_, text);
      return;
    }
    (code->buy ? t.a : t.b) = t.volume;
    t.side = code->buy ? 1 : -1;
  }
  // The default a and b of a headerless file are read when the line has
  // them; empty fields at its end (a trailing separator) it does not have.
  std::size_t filled = nfields;
  if (ab_optional_) {
    while (filled > 0 && fields_[filled - 1].empty()) --filled;
  }
  if (a_col_ >= 0 && !(ab_optional_ && static_cast<std::size_t>(a_col_) >= filled)) {
    if (!number(a_col_, "value", t.a)) return;
  }
  if (b_col_ >= 0 && !(ab_optional_ && static_cast<std::size_t>(b_col_) >= filled)) {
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
  if (!excess_decimals.empty()) {
    BadDecimals(excess_decimals);
    return;
  }
  if (scouting_) {
    scan_digits_ = std::max(scan_digits_, decimals);
    scale_seen_ = true;
    return;
  }
  out.push_back(t);
  ++ticks_;
}

}  // namespace vpcli
