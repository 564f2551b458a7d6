// Turns the text of a trades file into ticks: CSV or whitespace-separated
// fields, '#' comment lines, an optional header line, columns picked by
// number or by header name, and exact decimal prices.
#ifndef VOLPROFILE_TOOLS_TICK_READER_H
#define VOLPROFILE_TOOLS_TICK_READER_H

#include <cstdint>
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

struct ReaderConfig {
  int price_digits = 0;  // the price scale is 10^price_digits
  ColumnRef price;       // default: column 1
  ColumnRef volume;      // default: column 2
  ColumnRef a;           // default: column 3 when present, if price and volume are defaults
  ColumnRef b;           // default: column 4 likewise
  ColumnRef side;        // buy volume into a, sell volume into b
  bool no_header = false;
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
// --skip-bad) or a column that cannot be found.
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

 private:
  void ParseLine(std::string_view line, std::vector<Tick>& out);
  // Refuses a line (`before` bytes of it already held, then `part`) that is
  // longer than kMaxLine or holds a NUL byte in its first kMaxLine bytes.
  void CheckLine(std::size_t before, std::string_view part, bool may_hold_nul) const;
  [[gnu::cold, gnu::noinline]] void LineError(std::size_t before, std::string_view part) const;
  [[noreturn]] void SkipLimitError(const std::string& headline) const;
  void Split(std::string_view line);
  void ResolveColumns(bool from_header);
  int ResolveTime(bool from_header) const;
  [[gnu::cold, gnu::noinline]] bool BadTime(std::string_view text, TimeStatus status);
  int Resolve(const ColumnRef& ref, const char* option, bool from_header) const;
  // Reports a bad field: throws, or counts the line under --skip-bad.
  bool Bad(int column, const std::string& what);
  // The messages for a missing or empty field and for a field that is not a
  // finite number; out of line, away from the loop over good lines.
  [[gnu::cold, gnu::noinline]] bool BadField(int column);
  [[gnu::cold, gnu::noinline]] bool BadNumber(int column, const char* what, std::string_view text,
                                              NumberStatus status);

  ReaderConfig config_;
  std::string label_;
  std::string pending_;
  std::vector<std::string_view> fields_;
  std::vector<std::string> header_;
  std::uint64_t line_no_ = 0;
  std::uint64_t skipped_ = 0;
  std::uint64_t skipped_before_ = 0;
  std::uint64_t ticks_ = 0;
  std::vector<std::string> first_errors_;
  bool delimiter_known_ = false;
  bool comma_ = false;
  bool columns_known_ = false;
  // 0-based field indexes; -1 when the quantity is not read.
  int price_col_ = 0;
  int volume_col_ = 1;
  int a_col_ = -1;
  int b_col_ = -1;
  int side_col_ = -1;
  int time_col_ = -1;
  bool ab_optional_ = false;  // default a/b columns: absent fields read as 0
};

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_TICK_READER_H
