// Turns the text of a trades file into ticks: fields separated by commas,
// semicolons, tabs, pipes or runs of blanks (found from the first line),
// double-quoted fields, '#' comment lines, a header line told from data by
// its price and volume fields, columns found by number or by header name,
// side codes, and exact decimal prices.
#ifndef VOLPROFILE_TOOLS_TICK_READER_H
#define VOLPROFILE_TOOLS_TICK_READER_H

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "number_text.h"
#include "time_parse.h"

namespace vpcli {

// A column chosen on the command line: a 1-based number, or a header name.
struct ColumnRef {
  int number = 0;    // 0 when not given by number
  std::string name;  // empty when not given by name
  bool given() const noexcept { return number > 0 || !name.empty(); }
};

// The columns a trades file may have, and the header names by which each is
// found when no option names its column (compared without regard to case,
// tried in this order). A role with no names is found only by its option.
enum class ColumnRole { price, volume, side, a, b, time };

std::span<const std::string_view> HeaderNames(ColumnRole role) noexcept;

// The 0-based index of the header field equal (any case) to the first of
// `names` that the header holds; -1 when it holds none.
int FindColumn(std::span<const std::string> header,
               std::span<const std::string_view> names) noexcept;

// A code of the side column and the side it stands for.
struct SideCode {
  std::string token;  // compared without regard to case
  bool buy;
};

// The field separator that runs of blanks stand for in ReaderConfig.
inline constexpr char kBlankRuns = ' ';

// ReaderConfig::price_digits of --price-scale auto: the reader finds them
// from the start of its input (see ScanPriceDigits).
inline constexpr int kAutoPriceDigits = -1;

struct ReaderConfig {
  int price_digits = 0;  // the price scale is 10^price_digits; kAutoPriceDigits: found
  // With kAutoPriceDigits: at least this many (the decimals of --row-size).
  int min_price_digits = 0;
  // Where price_digits came from when --price-scale did not give them
  // ("found from the start of a.csv"), for the messages about a price with
  // more decimals; empty when given.
  std::string scale_origin;
  // The scale is a stored profile's, which no --price-scale changes.
  bool scale_stored = false;
  ColumnRef price;   // default: by header name, else column 1
  ColumnRef volume;  // default: by header name, else column 2
  ColumnRef a;       // default: the header's column `a`; without a header column 3
                     // when present, if price and volume are defaults
  ColumnRef b;       // default: `b`, or column 4 likewise
  ColumnRef side;    // buy volume into a, sell volume into b; default: by header name
  // --columns: the names of the columns, in order, for a file without a
  // header line; the columns are then found by them as by a header's names
  // (and a header line the file has anyway is passed over). Empty: none.
  std::vector<std::string> column_names;
  // With column_names: a first line that is a header is read as one, by its
  // own names, and column_names stand only for a file without one (a
  // followed file after a rotation, whose new file may name its columns in
  // another order).
  bool names_if_headerless = false;
  bool header = false;             // the first line is a header (--header)
  bool no_header = false;          // the first line is data (--no-header)
  char delimiter = 0;              // 0: found from the first line; kBlankRuns: runs of blanks
  std::vector<SideCode> side_map;  // empty: buy/b and sell/s (is_buyer_maker: true/1 and false/0)
  bool skip_bad = false;
  // With skip_bad: the most bad lines the run may skip (--skip-bad=N); -1:
  // no more than half of each file's data lines.
  std::int64_t skip_limit = -1;
  // The time of each tick: read when time_col is given or times are needed
  // (then found by name in the header when not given).
  ColumnRef time_col;
  bool time_needed = false;
  // No side column is looked for by name, nor quantities (--infer-side tick
  // gives the sides; a side column the file has may be blank or unknown).
  bool sides_inferred = false;
  TimeUnit time_unit = TimeUnit::automatic;
  Zone zone;  // the clock of times without an offset
};

struct Tick {
  std::int32_t price;
  double volume;
  double a;
  double b;
  std::uint64_t line;    // physical line number, for messages about this tick
  TimeNs time;           // 0 when times are not read
  std::int8_t side = 0;  // 1 buy, -1 sell, 0 without a side column
};

// A problem with the input that ends the run: a malformed line (outside
// --skip-bad) or a column that cannot be found. The message is complete
// (it names the input) and is printed as it is.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TickReader {
 public:
  static constexpr std::size_t kKeptErrors = 5;
  // With --price-scale auto, the text the scale is found from: the first
  // MiB of the input (all of a shorter one), held until it is complete.
  static constexpr std::size_t kScaleScanBytes = std::size_t{1} << 20;
  // The longest line taken, newline excluded: far more than any trade record
  // needs, and it keeps memory bounded on input without line ends.
  static constexpr std::size_t kMaxLine = std::size_t{1} << 20;

  // skipped_before: lines the run skipped in earlier files, which count
  // against a --skip-bad=N limit.
  TickReader(ReaderConfig config, std::string label, std::uint64_t skipped_before = 0);

  // Parses every complete line in the bytes that follow the previous chunk;
  // a line cut off by the end of the chunk waits for the next call.
  void Feed(std::string_view chunk, std::vector<Tick>& out);
  // Parses a last line that has no newline at its end, then applies the
  // --skip-bad rule of at most half the data lines.
  void Finish(std::vector<Tick>& out);
  // For input read as it grows (--follow): with the scale still to be found
  // and a price among the complete lines held, finds it from those lines as
  // if the input had been cut there, and parses them; a line cut off waits
  // for the next Feed. Otherwise does nothing.
  void SettleScale(std::vector<Tick>& out);
  // For input read as it grows: drops a last line that has no newline yet,
  // whose end will never come (the file was truncated under it); returns
  // the bytes dropped.
  std::size_t DropPartialLine();

  // The decimals prices are read with: the configured ones, or with
  // kAutoPriceDigits those found, once found (at the first kScaleScanBytes
  // or at Finish); kAutoPriceDigits before.
  int price_digits() const noexcept { return config_.price_digits; }
  // True when the digits were found from at least one price of this input
  // (so that a run may take them for its other inputs).
  bool price_digits_found() const noexcept { return scale_seen_; }

  std::uint64_t lines() const noexcept { return line_no_; }
  std::uint64_t skipped() const noexcept { return skipped_; }
  std::uint64_t ticks() const noexcept { return ticks_; }
  // The messages of the first kKeptErrors skipped lines.
  const std::vector<std::string>& first_errors() const noexcept { return first_errors_; }
  // True once a side column is read (given, or found by its header name).
  bool side_used() const noexcept { return side_col_ >= 0; }
  // Which columns, separator and header were used, for --stats; empty
  // before the first line that is not blank or a comment.
  const std::string& columns_used() const noexcept { return columns_used_; }

  // For the batch path, which parses the lines of one input on several
  // threads, each with a copy of a reader that has seen the input's first
  // lines (copies share nothing).
  //
  // Takes one line (without its '\n') while the columns are not known:
  // blank lines, comments and a header are read (counted, and the header's
  // columns resolved); true once the columns are known, with data_line
  // telling that this line is data, left for ParseOne. Throws as Feed.
  bool Resolve(std::string_view line, bool& data_line);
  bool columns_known() const noexcept { return columns_known_; }
  // Parses one whole line (without its '\n') as line number `number` of the
  // input, as Feed would: checks, skips under --skip-bad, or appends a tick.
  void ParseOne(std::string_view line, std::uint64_t number, std::vector<Tick>& out);
  // The field of column col (0-based) in the line parsed last; empty when the
  // line has none.
  std::string_view field(int col) const noexcept {
    const auto c = static_cast<std::size_t>(col);
    return col >= 0 && c < fields_.size() ? fields_[c] : std::string_view();
  }
  struct Columns {
    char separator;
    int price, volume, a, b, side, time;  // 0-based; -1 when not read
    bool ab_optional;                     // a and b read as 0 when the line lacks them
  };
  Columns columns() const noexcept {
    return {sep_, price_col_, volume_col_, a_col_, b_col_, side_col_, time_col_, ab_optional_};
  }
  const std::vector<SideCode>& side_codes() const noexcept { return side_codes_; }
  const ReaderConfig& config() const noexcept { return config_; }
  const std::string& label() const noexcept { return label_; }
  // The message of a --skip-bad limit: the headline and the first errors.
  static std::string SkipLimitMessage(const std::string& headline,
                                      const std::vector<std::string>& first_errors);

 private:
  friend int ScanPriceDigits(const ReaderConfig& config, std::string_view text,
                             const std::string& label, bool complete, bool* seen);
  void FeedText(std::string_view chunk, std::vector<Tick>& out);
  // Sets config_.price_digits from scan_ (auto), then reads scan_.
  void ReadScanned(bool complete, std::vector<Tick>& out);
  void ParseLine(std::string_view line, std::vector<Tick>& out);
  // " (found from ...); give --price-scale K" for a price with too many
  // decimals when the scale was not given.
  std::string ScaleAdvice(std::string_view text) const;
  // Refuses a line (`before` bytes of it already held, then `part`) that is
  // longer than kMaxLine or holds a NUL byte in its first kMaxLine bytes.
  void CheckLine(std::size_t before, std::string_view part, bool may_hold_nul) const;
  [[gnu::cold, gnu::noinline]] void LineError(std::size_t before, std::string_view part) const;
  [[noreturn]] void SkipLimitError(const std::string& headline) const;
  // Splits the line into fields_; on a malformed quoted field returns false
  // with bad_column_ and bad_what_ set.
  bool Split(std::string_view line);
  [[gnu::cold, gnu::noinline]] bool SplitQuoted(std::string_view line);
  // Decides whether the first line is a header and resolves the columns;
  // true when it is the header.
  bool FirstLine();
  void ResolveColumns(bool from_header);
  int ResolveTime(bool from_header) const;
  [[gnu::cold, gnu::noinline]] bool BadTime(std::string_view text, TimeStatus status);
  [[gnu::cold, gnu::noinline]] bool BadDecimals(std::string_view text);
  // Throws when the first line holds a carriage return before its end.
  void RefuseInnerCarriageReturns(std::string_view line) const;
  // Whether the line's fields are the header's again (files joined by cat).
  [[gnu::cold, gnu::noinline]] bool HeaderAgain() const;
  int Resolve(const ColumnRef& ref, const char* option, bool from_header) const;
  int FindOrFail(ColumnRole role, const char* option) const;
  // "FILE:LINE: " for a message about the header, "FILE: " about --columns.
  std::string NamesWhere() const;
  // "the header's fields are 'x', 'y'" or "the --columns names are ...".
  std::string ListNames() const;
  // "the file has no header; name its columns with --columns, e.g. ...".
  std::string NoHeaderHint() const;
  // That hint after "; " for a bad price on the first data line of a file
  // without a header or --columns whose price column is the default.
  std::string ColumnsHint() const;
  // header_line: the first line was a header (passed over with --columns).
  void DescribeColumns(bool from_header, bool header_line);
  // Reports a bad field: throws, or counts the line under --skip-bad.
  bool Bad(int column, const std::string& what);
  // The same with the hint that the line holds another separator, else
  // with `otherwise` after what.
  [[gnu::cold, gnu::noinline]] bool BadParse(int column, const std::string& what,
                                             const std::string& otherwise = {});
  // The messages for a missing or empty field and for a field that is not a
  // finite number; out of line, away from the loop over good lines.
  [[gnu::cold, gnu::noinline]] bool BadField(int column);
  [[gnu::cold, gnu::noinline]] bool BadNumber(int column, const char* what, std::string_view text,
                                              NumberStatus status);
  [[gnu::cold, gnu::noinline]] bool BadSide(int column, std::string_view text);

  ReaderConfig config_;
  std::string label_;
  std::string pending_;
  std::string_view line_;  // the line being parsed, for hints
  std::vector<std::string_view> fields_;
  std::string unquoted_;  // fields with doubled quotes, unescaped
  int bad_column_ = 0;
  const char* bad_what_ = "";
  std::vector<std::string> header_;
  std::uint64_t line_no_ = 0;
  std::uint64_t skipped_ = 0;
  std::uint64_t skipped_before_ = 0;
  std::uint64_t ticks_ = 0;
  std::vector<std::string> first_errors_;
  std::string columns_used_;
  char sep_ = ',';
  bool columns_known_ = false;
  // 0-based field indexes; -1 when the quantity is not read.
  int price_col_ = 0;
  int volume_col_ = 1;
  int a_col_ = -1;
  int b_col_ = -1;
  int side_col_ = -1;
  int time_col_ = -1;
  bool ab_optional_ = false;           // default a/b columns: absent fields read as 0
  bool names_given_;                   // --columns named the columns: header_ holds its names
  std::uint64_t first_data_line_ = 0;  // the line the columns were resolved on, when data
  std::vector<SideCode> side_codes_;
  std::string scan_;         // auto: the start of the input, until the scale is found
  bool scouting_ = false;    // a reader of ScanPriceDigits: records decimals, parses nothing
  int scan_digits_ = 0;      // scouting: the most decimals of a price so far
  bool scale_seen_ = false;  // a price was seen in the scan (scouting: so far)
};

// The decimals --price-scale auto reads an input at, from `text`, its
// start: the most any price in it needs (PriceDecimals), at least
// config.min_price_digits and at most kMaxScaleDigits. The lines are read as
// TickReader reads them (header, columns, --columns); lines that do not
// parse are passed over, since reading reports them. The last line counts
// only when `complete` (text is the whole input). *seen, when given, tells
// whether any price was there. Throws InputError where reading would
// (columns that cannot be found).
int ScanPriceDigits(const ReaderConfig& config, std::string_view text, const std::string& label,
                    bool complete, bool* seen = nullptr);

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_TICK_READER_H
