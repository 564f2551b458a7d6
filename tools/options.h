// Command-line options of the volprofile command.
#ifndef VOLPROFILE_TOOLS_OPTIONS_H
#define VOLPROFILE_TOOLS_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "analyse.h"
#include "anchors.h"
#include "periods.h"
#include "tick_reader.h"
#include "time_parse.h"
#include "timed_run.h"

namespace vpcli {

enum class Format { table, csv, json };

// --serve [ADDR:]PORT
struct ServeAddress {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
};
// [ADDR:]PORT, an IPv6 address in brackets ("[::1]:8080"); nullopt otherwise.
std::optional<ServeAddress> ParseServeAddress(std::string_view text);

struct Options {
  ReaderConfig reader;
  bool bucket_mode = false;
  std::int64_t row_size = 0;         // --row-size in units of 1/K; 0: none
  std::string row_size_text;         // --row-size as given (read once the scale is known)
  long long rows = 0;                // --rows N equal rows; 0: none
  int shrink = 0;                    // --shrink N bins; 0: no shrink
  int precision = 0;                 // --precision D; 0: the table's default
  std::optional<std::string> title;  // --title TEXT for the chart
  bool sort_equal = false;
  Format format = Format::table;
  bool format_given = false;
  // Time: periods of --split, the --session window, the --from/--to range
  // and the --developing step (0: none); the zone and the time column are in
  // reader.
  std::optional<SplitRule> split;
  std::optional<SessionWindow> session;
  std::optional<TimeNs> from, to;
  TimeNs developing = 0;
  // --footprint BAR: the bars' length (0: no footprint), the imbalance and
  // stacked-zone rules and the tick test for files without a side.
  TimeNs footprint = 0;
  double imbalance_ratio = 3;
  double imbalance_min = 0;
  int stacked = 3;
  bool infer_side = false;
  // --tpo [PERIOD]: the letter period (0: no letter profile); --tpo-fill
  // trades, --ib N, --excess N.
  TimeNs tpo = 0;
  bool tpo_fill_trades = false;
  int ib = 2;
  int excess = 2;
  bool uses_time() const {
    return split || session || from || to || developing > 0 || footprint > 0 || tpo > 0 ||
           anchor.given() || levels;
  }
  bool by_volume = false;
  long long top = -1;  // -1: every bin
  double value_area = 0.70;
  // --va-step, --va-gaps and --va-tie (the grid is filled in per profile).
  volprofile::value_area_rules va;
  // --vwap-bands K,...: the bands vwap +- K sd, in the order given; --anchor:
  // the series the VWAP, its bands and the cumulative delta run over.
  std::vector<double> vwap_bands;
  AnchorRule anchor;
  // --levels: each period's point of control and value-area edges with the
  // first later trade that touched them; --naked-only: the untouched ones.
  bool levels = false;
  bool naked_only = false;
  bool summary = false;  // --summary: one line of figures per profile or period
  std::string svg_path;
  std::string html_path;  // --html: the interactive page
  // --follow: keep reading the input as it grows; --serve: the page over
  // HTTP; --refresh: at most one update per this many milliseconds.
  bool follow = false;
  std::optional<ServeAddress> serve;
  int refresh_ms = 500;
  std::string save_path;  // --save: a stored profile, or with --split a directory of them
  bool stats = false;
  // The batch path (the default; --per-tick turns it off): chunks parsed
  // and summed on --threads workers (0: the processors the process may use),
  // exact decimal sums, each profile built once.
  bool batch = true;
  int threads = 0;
  std::size_t chunk_size = 0;  // --chunk-size: bytes of text per chunk; 0: the default
  bool help = false;
  bool version = false;
  std::vector<std::string> inputs;  // "-" is standard input
};

// An unknown option, a missing or bad option value, or no input.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Options ParseOptions(int argc, const char* const* argv);

// The profile options as the analysis takes them, and a run with times.
AnalysisRules RulesOf(const Options& o);
TimedRules TimedRulesOf(const Options& o);

// With --price-scale auto: the run reads prices with `digits` decimals from
// now on, found as `origin` says ("found from the start of a.csv"), and
// --row-size is read at that scale. Throws UsageError for a --row-size that
// does not fit it.
void SetPriceDigits(Options& o, int digits, std::string origin);

extern const char kUsage[];

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_OPTIONS_H
