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

struct ReaderConfig {
  int price_digits = 0;            // the price scale is 10^price_digits
  ColumnRef price;                 // default: by header name, else column 1
  ColumnRef volume;                // default: by header name, else column 2
  ColumnRef a;                     // default: the header's column `a`; without a header column 3
                                   // when present, if price and volume are defaults
  ColumnRef b;                     // default: `b`, or column 4 likewise
  ColumnRef side;                  // buy volume into a, sell volume into b; default: by header name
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
  TimeUnit time_unit = TimeUnit::automatic;
  Zone zone;  // the clock of times without an offset
};

struct Tick {
  std::int32_t price;
  double volume;
  double a;
  double b;
  std::uint64_t line;  // physical line number, for messages about this tick
  TimeNs time;         // 0 when times are not read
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
  void ParseLine(std::string_view line, std::vector<Tick>& out);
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
  int Resolve(const ColumnRef& ref, const char* option, bool from_header) const;
  int FindOrFail(ColumnRole role, const char* option) const;
  void DescribeColumns(bool from_header);
  // Reports a bad field: throws, or counts the line under --skip-bad.
  bool Bad(int column, const std::string& what);
  // The same with the hint that the line holds another separator.
  [[gnu::cold, gnu::noinline]] bool BadParse(int column, const std::string& what);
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
  bool ab_optional_ = false;  // default a/b columns: absent fields read as 0
  std::vector<SideCode> side_codes_;
};

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_TICK_READER_H
