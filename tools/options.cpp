/*
 * Turns the command line into an Options value, or throws UsageError with a message that names the
 * option at fault. ParseOptions first walks argv once and stores what each option says, leaving
 * the form of single values to small helpers that refuse bad text. Options may come in any order,
 * so whatever depends on two of them (the row width on the price scale, times on the zone,
 * forbidden combinations) waits until the walk is over. When the price scale is to be found from
 * the data, the row width stays as text until SetPriceDigits is called with the scale. RulesOf and
 * TimedRulesOf then copy the settings into the structures that the analysis takes.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

#include "number_text.h"

namespace vpcli {

// This text is written by hand and nothing in it is derived from the parser. Ranges and words
// quoted here, such as 1 to 17 for --precision or one|two for --va-step, are repeated in
// ParseOptions and have to be changed in both places.
const char kUsage[] =
    "Usage: volprofile [OPTION]... FILE...\n"
    "Builds a volume profile from files of trades (- reads standard input) and\n"
    "prints it as a table, CSV or JSON; --svg also draws it.\n"
    "A FILE written by --save (a stored profile, told by its first bytes) is merged as it is.\n"
    "\n"
    "Input (text, gzip or zstd; fields separated by , ; tab | or blanks; '#' comments;\n"
    "a header line when its price and volume fields are not numbers):\n"
    "  --price-scale K     prices are decimals with log10(K) digits; K = 1, 10, ..., 10^9,\n"
    "                      or auto (default): the smallest that holds every price of\n"
    "                      the first MiB read (said on standard error when not 1)\n"
    "  --price-col C       price column, a number from 1 or a header name (default: the\n"
    "                      header's price, px or trade_price; without a header 1)\n"
    "  --volume-col C      volume column (default: the header's size, qty, quantity,\n"
    "                      volume or amount; without a header 2)\n"
    "  --a-col C           first further quantity (default: the header's a or buy; without\n"
    "                      a header 3 when present, if price and volume columns are the defaults)\n"
    "  --b-col C           second further quantity (default: b or sell, or 4 likewise)\n"
    "  --side-col C        buy/sell column: buy volume into the first quantity, sell volume\n"
    "                      into the second (default: the header's side, is_buyer_maker,\n"
    "                      aggressor or taker_side)\n"
    "  --side-map T=buy|sell,...  side codes (default buy, b, sell, s, any case; for\n"
    "                      is_buyer_maker true, 1 = sell and false, 0 = buy)\n"
    "  --delimiter C       field separator: one character, tab or space (runs of blanks);\n"
    "                      default: found from the first line\n"
    "  --columns N,N,...   the names of the columns of a file without a header, in\n"
    "                      order; the columns are then found by them as by a header's\n"
    "                      names (a header line the file has anyway is passed over)\n"
    "  --header            the first line is a header\n"
    "  --no-header         the first line is data\n"
    "  --time-col C        time column: epoch seconds, ms, us or ns (by magnitude) or\n"
    "                      ISO 8601; found by name (time, timestamp, transact_time,\n"
    "                      ts, datetime) when a time option needs it\n"
    "  --time-unit s|ms|us|ns  the unit of epoch times, instead of by magnitude\n"
    "  --tz ZONE           IANA time zone of the periods and of times without an\n"
    "                      offset (default UTC)\n"
    "  --skip-bad[=N]      skip malformed lines, report how many on standard error;\n"
    "                      fail beyond N of them (default: beyond half of a file's)\n"
    "\n"
    "Profile:\n"
    "  --mode range|bucket range matching (default) or price-dependent buckets\n"
    "  --row-size X        rows of equal width X (in price units, a multiple of 1/K):\n"
    "                      a tick at p goes into the row [floor(p/X)*X, that + X - 1/K]\n"
    "  --rows N            N equal rows spanning the profile's prices (the smallest\n"
    "                      width that covers them in N rows)\n"
    "  --shrink N          then shrink to N bins, absorbing the smallest bins into a\n"
    "                      neighbour (N >= 2; keeps detail where the volume is)\n"
    "  --sort-equal        order equal volumes by price (highest first)\n"
    "  --value-area F      value area fraction of the volume, 0 < F <= 1 (default 0.7)\n"
    "  --va-step one|two   rows the value area adds per side and step (default two)\n"
    "  --va-gaps skip|zero rows where nothing traded: skipped (default), or on the row\n"
    "                      grid (--row-size, --rows, --mode bucket) rows of volume 0\n"
    "  --va-tie up|down|larger-next  the side taken on equal sums (default up;\n"
    "                      larger-next: the side whose following rows hold more)\n"
    "\n"
    "Time:\n"
    "  --from T, --to T    keep the ticks at or after T, before T (ISO 8601 or epoch)\n"
    "  --split day|week|hour|Nmin|Nh  one profile per period of the local clock\n"
    "  --session HH:MM-HH:MM  only ticks in this local window (18:00-17:00 wraps\n"
    "                      midnight and belongs to the day it ends)\n"
    "  --developing STEP   POC, value area, volume, delta, cumulative delta and VWAP at\n"
    "                      the end of each STEP (Ns, Nmin, Nh) of each period, as CSV\n"
    "  --vwap-bands K,...  also the bands VWAP +- K x the volume-weighted standard\n"
    "                      deviation (--developing, --summary, the --split chart)\n"
    "  --anchor week|T,... the VWAP and cumulative delta run over each --split period\n"
    "                      (default), each week, or from each instant T on (a series each)\n"
    "  --levels            with --split: each period's POC and value-area edges and the\n"
    "                      first later trade that touched each (the chart draws them as rays)\n"
    "  --naked-only        only the levels no later trade touched\n"
    "\n"
    "Footprint (docs/orderflow.md):\n"
    "  --footprint BAR     buy and sell volume per bar (Ns, Nmin, Nh) and row (--row-size,\n"
    "                      default one price unit; buckets with --mode bucket): cells as\n"
    "                      CSV, bars and cells as JSON or text, --svg the footprint chart;\n"
    "                      the cumulative delta runs over the run or each --split period\n"
    "  --imbalance-ratio R buy imbalance: buy >= R x the sell one row lower; sell\n"
    "                      imbalance: sell >= R x the buy one row higher (default 3)\n"
    "  --imbalance-min V   and the imbalanced side at least V (default 0)\n"
    "  --stacked N         N adjacent imbalanced rows of one side make a zone (default 3)\n"
    "  --infer-side tick   sides by the tick test, for files without a side (approximate)\n"
    "                      (--summary: one record per bar instead of the cells)\n"
    "\n"
    "Letter profile (time at price, docs/analysis.md):\n"
    "  --tpo [PERIOD]      a letter per PERIOD (Ns, Nmin, Nh; default 30min) of each\n"
    "                      profile (--split, default day; with --session its window),\n"
    "                      from its start, on every row (--row-size, --mode bucket, or\n"
    "                      one unit 1/K with --price-scale K) where price was\n"
    "  --tpo-fill range|trades  the rows a period marks: from its low to its high\n"
    "                      (default), or only those it traded at\n"
    "  --ib N              the initial balance: the first N periods (default 2)\n"
    "  --excess N          N single prints at an extreme make excess (default 2)\n"
    "                      (--summary: one record per profile instead of the rows)\n"
    "\n"
    "Output:\n"
    "  --format table|csv|json   standard output format (default table)\n"
    "  --by price|volume   bin order: ascending price (default) or descending volume\n"
    "  --top K             only the first K bins of that order\n"
    "  --summary           one line per profile or period instead of the bins: period,\n"
    "                      volume, buy, sell, delta, vwap, poc, va_low, va_high, bins\n"
    "  --precision D       significant digits of the table's volumes (1 to 17;\n"
    "                      default: whole lots exactly, 6 to 10)\n"
    "  --svg FILE          also write a chart of the whole profile\n"
    "  --html FILE         also write an interactive page of the chart (one file that\n"
    "                      loads nothing from elsewhere: tooltips, zoom, coarser rows)\n"
    "  --title TEXT        the chart's title (default: the file names)\n"
    "  --save FILE         also write the final profile as a stored profile; with\n"
    "                      --split FILE is a directory of one file per period\n"
    "  --stats             time spent reading, parsing and in the library, on standard error\n"
    "  --threads N         threads reading, parsing and summing (default: the processors\n"
    "                      the process may use); the output is the same for any N\n"
    "  --chunk-size BYTES  text per chunk handed to a thread (default 2097152); memory\n"
    "                      holds about 3 x N chunks besides the bins\n"
    "  --per-tick          add every tick to the library in file order, as a live feed\n"
    "                      would, instead of summing exactly and building each profile\n"
    "                      once: fractional sums and totals then differ in their last\n"
    "                      bits (tick-order double sums, totals adding the bins' doubles)\n"
    "                      and equal volumes stand in the order the ticks left them\n"
    "                      (--by volume, --shrink, --save)\n"
    "  -h, --help          this text;  --version  the version\n"
    "\n"
    "Live:\n"
    "  --follow            keep reading the one input as it grows (across truncation and\n"
    "                      rotation by rename); on SIGINT or SIGTERM write the outputs once\n"
    "                      more and stop\n"
    "  --serve [ADDR:]PORT serve the --html page and its updates over HTTP (default address\n"
    "                      127.0.0.1; port 0: any free one, said on standard error)\n"
    "  --refresh MS        at most one update (and one writing of the output files while\n"
    "                      following) per MS milliseconds (default 500)\n"
    "\n"
    "Exit status: 0 on success, 2 on bad input or bad usage (nothing on standard output,\n"
    "no output file replaced).\n";

// Reads [ADDR:]PORT and returns nullopt for anything else, so that the caller words the message.
// The split is at the last colon: "[::1]:8080" gives the host "[::1]", stored as "::1", and the
// port 8080. Text without a colon is a port alone and leaves a.host as ServeAddress initialises
// it.
std::optional<ServeAddress> ParseServeAddress(std::string_view text) {
  ServeAddress a;
  std::string_view port = text;
  const std::size_t colon = text.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // The brackets are only spelling and are not kept in a.host. Without the refusal below, a bare
    // "::1" would be cut at its last colon into the host ":" and the port 1.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
      return std::nullopt;  // an IPv6 address goes in brackets
    }
    // Catches both ":8080" and "[]:8080": a colon promises an address, so an empty one is refused
    // instead of falling back to the default.
    if (host.empty()) return std::nullopt;
    a.host = std::string(host);
  }
  int n = 0;
  const auto r = std::from_chars(port.data(), port.data() + port.size(), n);
  // from_chars stops at the first character it cannot use and still reports success, so r.ptr must
  // be at the end for "80x" to be refused. It accepts a minus sign, hence the test for n < 0; a
  // number too large for int shows in r.ec.
  if (port.empty() || r.ec != std::errc() || r.ptr != port.data() + port.size() || n < 0 ||
      n > 65535)
    return std::nullopt;
  a.port = n;
  return a;
}

namespace {

// Reads a whole number with both bounds inclusive, or throws a message that quotes the value and
// the range. The entire text must be used: "12x", " 12", "+12" and an empty value are all refused,
// as is a number that overflows long long. Callers that cast the result to int rely on max fitting
// in an int.
long long ParseInteger(std::string_view option, std::string_view value, long long min,
                       long long max) {
  long long n = 0;
  auto r = std::from_chars(value.data(), value.data() + value.size(), n);
  if (value.empty() || r.ec != std::errc() || r.ptr != value.data() + value.size() || n < min ||
      n > max) {
    throw UsageError(std::string(option) + ": " + QuoteValue(value) +
                     " is not a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max));
  }
  return n;
}

// A value made only of digits is a column number counted from 1, anything else a header name: "3"
// sets ref.number to 3, "3a" sets ref.name. One of the two fields is set, never both. "0" is
// refused by the range, while "-1" contains a character that is not a digit and so becomes a name.
ColumnRef ParseColumn(std::string_view option, std::string_view value) {
  ColumnRef ref;
  if (value.empty()) throw UsageError(std::string(option) + ": empty column");
  if (value.find_first_not_of("0123456789") == std::string_view::npos) {
    ref.number = static_cast<int>(ParseInteger(option, value, 1, 1000000));
  } else {
    ref.name = std::string(value);
  }
  return ref;
}

char ParseDelimiter(std::string_view v) {
  // The two characters backslash and t are accepted besides a real tab, since a shell passes "\t"
  // in quotes on unchanged.
  if (v == "tab" || v == "\\t" || v == "\t") return '\t';
  // A space does not mean one separator per blank; kBlankRuns tells the reader that a run of
  // blanks separates two fields.
  if (v == "space" || v == " ") return kBlankRuns;
  // Characters that can start or make up a number, a quote or a comment
  // cannot separate fields.
  constexpr std::string_view kRefused = "\"#.+-";
  // The two comparisons leave printable ASCII only. A byte of 0x80 or more fails one of them
  // whether char is signed or not: as a negative value it is below ' ', as a positive one it is
  // above 0x7f. Letters are refused along with digits, as they occur in names, side codes and
  // exponents.
  if (v.size() == 1 && v[0] > ' ' && v[0] < 0x7f &&
      !std::isalnum(static_cast<unsigned char>(v[0])) &&
      kRefused.find(v[0]) == std::string_view::npos) {
    return v[0];
  }
  throw UsageError(
      "--delimiter: " + QuoteValue(v) +
      " is not a separator (one punctuation character other than \" # . + -, or tab, or space)");
}

// Removes spaces and tabs at both ends and nothing else. The result is a view into the caller's
// text, so it lives no longer than that text; a string of blanks only becomes empty, which both
// callers then refuse.
std::string_view TrimBlanks(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Blanks around a token are trimmed, as the reader trims them around a
// field: a token kept with them could never match.
std::vector<SideCode> ParseSideMap(std::string_view v) {
  std::vector<SideCode> map;
  std::size_t at = 0;
  // Each pass takes the text up to the next comma, and the pass that finds no comma is the last.
  // An empty list therefore still yields one empty item, and "b=buy," a second one after the
  // comma; both fail the check below instead of being passed over.
  for (;;) {
    const std::size_t comma = v.find(',', at);
    const std::string_view item =
        v.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    // The last '=' divides token and side, so any earlier one stays in the token and is found by
    // the check below: "a=b=buy" gives the token "a=b" and is refused. An item without '=' leaves
    // side empty, which is neither buy nor sell.
    const std::size_t eq = item.rfind('=');
    const std::string_view token =
        TrimBlanks(eq == std::string_view::npos ? item : item.substr(0, eq));
    const std::string_view side =
        eq == std::string_view::npos ? std::string_view() : TrimBlanks(item.substr(eq + 1));
    // The words buy and sell must be in lower case, unlike the tokens, whose case is ignored when
    // they are compared.
    if (token.empty() || (side != "buy" && side != "sell") ||
        token.find('=') != std::string_view::npos) {
      throw UsageError("--side-map: " + QuoteValue(item) + " is not TOKEN=buy or TOKEN=sell");
    }
    for (const SideCode& c : map) {
      // The sizes have to be compared first: this form of std::equal reads as many characters from
      // c.token as token has. The casts matter as well, because std::tolower is undefined for a
      // negative char. "B=buy,b=sell" is refused here, since the two codes differ only in case.
      if (c.token.size() == token.size() &&
          std::equal(token.begin(), token.end(), c.token.begin(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) ==
                   std::tolower(static_cast<unsigned char>(y));
          })) {
        throw UsageError("--side-map: the code " + QuoteValue(token) + " is given twice");
      }
    }
    // The second member is true for buy and false for sell; the check above has already excluded
    // anything else.
    map.push_back({std::string(token), side == "buy"});
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return map;
}

// --columns NAME,NAME,...: names neither empty (blanks around them trimmed)
// nor given twice, compared without regard to case as header names are.
std::vector<std::string> ParseColumnNames(std::string_view v) {
  std::vector<std::string> names;
  std::size_t at = 0;
  // The order of the list is kept, since a name's place in it is the number of its column. As with
  // the side map, a trailing comma or an empty value produces an empty name and is refused.
  for (;;) {
    const std::size_t comma = v.find(',', at);
    const std::string_view name = TrimBlanks(
        v.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (name.empty()) {
      throw UsageError("--columns: " + QuoteValue(v) + " has an empty name (NAME,NAME,...)");
    }
    for (const std::string& n : names) {
      // Equal sizes are required before std::equal may read n over the length of name.
      // "Price,price" is refused because a lookup that ignores case could not tell the two columns
      // apart.
      if (n.size() == name.size() &&
          std::equal(name.begin(), name.end(), n.begin(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) ==
                   std::tolower(static_cast<unsigned char>(y));
          })) {
        throw UsageError("--columns: the name " + QuoteValue(name) + " is given twice");
      }
    }
    names.emplace_back(name);
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return names;
}

// A row width in units of 1/K: a positive decimal that is a whole multiple
// of 1/K, read exactly.
std::int64_t ParseRowSize(const std::string& text, int digits) {
  // The scale is spelled out for the messages: a one followed by digits zeros, so 2 gives "100".
  // The argument must be a real number of decimals, from 0 to kMaxScaleDigits, and not the marker
  // kAutoPriceDigits.
  std::string scale(static_cast<std::size_t>(digits) + 1, '0');
  scale[0] = '1';
  const PriceParse p = ParsePrice(text, digits);
  // At two digits "0.25" returns 25 and "0.125" is not a whole multiple of 1/100. A width that is
  // zero or negative parses as ok but leaves the switch by break, and so shares the last message
  // with text that is not a decimal at all.
  switch (p.status) {
    case PriceStatus::ok:
      if (p.value > 0) return p.value;
      break;
    case PriceStatus::too_many_decimals:
      throw UsageError("--row-size: " + QuoteValue(text) + " is not a whole multiple of 1/" +
                       scale + " (--price-scale " + scale + ")");
    case PriceStatus::out_of_range:
      throw UsageError("--row-size: " + QuoteValue(text) +
                       " is wider than the 32-bit price range at --price-scale " + scale);
    case PriceStatus::not_decimal:
      break;
  }
  throw UsageError("--row-size: " + QuoteValue(text) + " is not a positive decimal number");
}

// The path of an output file option: not empty, and not '-', which names
// standard input among the inputs and would make a file of that name here.
std::string OutputPath(std::string_view option, std::string_view path) {
  if (path.empty()) throw UsageError(std::string(option) + ": empty file name");
  if (path == "-") {
    throw UsageError(std::string(option) +
                     ": '-' is not an output file (for standard output give /dev/stdout)");
  }
  return std::string(path);
}

}  // namespace

// Settles the scale once it is known and reads the row width again in its units: "0.5" is 5 at one
// digit and 50 at two. This can throw UsageError even though ParseOptions accepted the width, for
// example when 100000000 fits in 32 bits at scale 1 but not at scale 100. Without --row-size,
// o.row_size is left as it is.
void SetPriceDigits(Options& o, int digits, std::string origin) {
  o.reader.price_digits = digits;
  o.reader.scale_origin = std::move(origin);
  if (!o.row_size_text.empty()) o.row_size = ParseRowSize(o.row_size_text, digits);
}

// Reads the arguments after argv[0] and throws UsageError at the first problem. For options that
// set one value, such as --mode, --format or --price-scale, the last one given wins. The result is
// complete except in two cases: after --help or --version nothing has been cross-checked, and with
// an automatic scale the row width is still text.
Options ParseOptions(int argc, const char* const* argv) {
  Options o;
  // The starting value is also the marker for a scale not given: the checks on --row-size and
  // --tpo below compare with it to learn whether the unit 1/K is known yet.
  o.reader.price_digits = kAutoPriceDigits;
  std::optional<std::string> row_size_text;  // checked against --price-scale once all are read
  // These are kept as text because --tz and --time-unit, which decide how a time is read, may come
  // later on the command line. An empty string stands for an option not given.
  std::string tz, from, to, anchor;
  // The names are recorded, not just the values, so that "--stacked 3" without --footprint is
  // refused although 3 is the default and the value alone would show nothing. The first name
  // recorded is the one reported.
  std::vector<std::string> footprint_options;  // given, and meaningful only with --footprint
  std::vector<std::string> tpo_options;        // and only with --tpo
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Everything after "--" is an input, even if it begins with a dash, and so is a lone "-", the
    // name of standard input. The size test comes before arg[0] and keeps an empty argument from
    // being indexed.
    if (options_done || arg == "-" || arg.size() < 2 || arg[0] != '-') {
      o.inputs.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    // Only a flag is set and the walk goes on, so a malformed option elsewhere on the line is
    // still reported; the checks between options are what --help and --version leave out.
    if (arg == "-h" || arg == "--help") {
      o.help = true;
      continue;
    }
    if (arg == "--version") {
      o.version = true;
      continue;
    }
    std::string_view name = arg;
    std::string_view inline_value;
    bool has_inline = false;
    // The first '=' ends the name, so a value may contain more of them: "--side-map=b=buy" gives
    // the value "b=buy". An argument with a single dash is not split.
    if (const auto eq = arg.find('='); eq != std::string_view::npos && arg.substr(0, 2) == "--") {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
      has_inline = true;
    }
    // Each option that takes no value has to call this; otherwise "--summary=no" would turn the
    // summary on and the "no" would go unnoticed.
    auto flag = [&]() {
      if (has_inline) throw UsageError(std::string(name) + " takes no value");
    };
    // Call this once per option, since without an inline value it moves i on to the next argument.
    // That argument is taken whatever it looks like: "--top -1" hands "-1" to ParseInteger, which
    // refuses it. has_inline, not an empty inline_value, decides, so "--title=" passes an empty
    // title. The view points into argv and outlives the loop pass.
    auto value = [&]() -> std::string_view {
      if (has_inline) return inline_value;
      if (i + 1 >= argc) throw UsageError(std::string(name) + " needs a value");
      return argv[++i];
    };
    if (name == "--price-scale") {
      const std::string_view v = value();
      if (v == "auto") {
        o.reader.price_digits = kAutoPriceDigits;
        continue;
      }
      int digits = -1;
      // The scale is judged by its spelling: a 1, then zeros only, and at most ten characters. The
      // number of zeros is the number of decimals, so "1000" has four characters and gives 3, and
      // "1" gives 0. "01" and "20" keep digits at -1 and are refused.
      if (!v.empty() && v[0] == '1' && v.find_first_not_of('0', 1) == std::string_view::npos &&
          v.size() <= static_cast<std::size_t>(kMaxScaleDigits) + 1) {
        digits = static_cast<int>(v.size()) - 1;
      }
      if (digits < 0) {
        throw UsageError("--price-scale: " + QuoteValue(v) +
                         " is not a power of ten from 1 to 1000000000");
      }
      o.reader.price_digits = digits;
    } else if (name == "--price-col") {
      o.reader.price = ParseColumn(name, value());
    } else if (name == "--volume-col") {
      o.reader.volume = ParseColumn(name, value());
    } else if (name == "--a-col") {
      o.reader.a = ParseColumn(name, value());
    } else if (name == "--b-col") {
      o.reader.b = ParseColumn(name, value());
    } else if (name == "--side-col") {
      o.reader.side = ParseColumn(name, value());
    } else if (name == "--columns") {
      o.reader.column_names = ParseColumnNames(value());
    } else if (name == "--no-header") {
      flag();
      o.reader.no_header = true;
    } else if (name == "--header") {
      flag();
      o.reader.header = true;
    } else if (name == "--delimiter") {
      o.reader.delimiter = ParseDelimiter(value());
    } else if (name == "--side-map") {
      o.reader.side_map = ParseSideMap(value());
    } else if (name == "--skip-bad") {
      // The limit is read only from the inline form. In "--skip-bad 5" the 5 is an input file, and
      // skip_limit keeps its default.
      o.reader.skip_bad = true;
      if (has_inline)
        o.reader.skip_limit = ParseInteger(name, inline_value, 0, 1000000000000000000LL);
    } else if (name == "--mode") {
      const std::string_view v = value();
      if (v == "range") {
        o.bucket_mode = false;
      } else if (v == "bucket") {
        o.bucket_mode = true;
      } else {
        throw UsageError("--mode: " + QuoteValue(v) + " is neither range nor bucket");
      }
    } else if (name == "--row-size") {
      row_size_text = std::string(value());
    } else if (name == "--rows") {
      o.rows = ParseInteger(name, value(), 1, 1000000000);
    } else if (name == "--shrink") {
      o.shrink = static_cast<int>(ParseInteger(name, value(), 2, 1000000000));
    } else if (name == "--precision") {
      o.precision = static_cast<int>(ParseInteger(name, value(), 1, 17));
    } else if (name == "--title") {
      o.title = std::string(value());
    } else if (name == "--sort-equal") {
      flag();
      o.sort_equal = true;
    } else if (name == "--value-area") {
      const std::string_view v = value();
      const NumberParse p = ParseNumber(v);
      // ParseNumber reads a number too small for a double as zero with status ok, so "1e-400" gets
      // past the status and is refused by the test for > 0.
      if (p.status != NumberStatus::ok || !(p.value > 0.0 && p.value <= 1.0)) {
        throw UsageError("--value-area: " + QuoteValue(v) + " is not a fraction in (0, 1]");
      }
      o.value_area = p.value;
    } else if (name == "--va-step") {
      const std::string_view v = value();
      if (v == "one") {
        o.va.step = volprofile::expansion::one_row;
      } else if (v == "two") {
        o.va.step = volprofile::expansion::two_rows;
      } else {
        throw UsageError("--va-step: " + QuoteValue(v) + " is neither one nor two");
      }
    } else if (name == "--va-gaps") {
      const std::string_view v = value();
      if (v == "skip") {
        o.va.gaps = volprofile::va_gaps::skip;
      } else if (v == "zero") {
        o.va.gaps = volprofile::va_gaps::zero;
      } else {
        throw UsageError("--va-gaps: " + QuoteValue(v) + " is neither skip nor zero");
      }
    } else if (name == "--va-tie") {
      const std::string_view v = value();
      if (v == "up") {
        o.va.tie = volprofile::va_tie::up;
      } else if (v == "down") {
        o.va.tie = volprofile::va_tie::down;
      } else if (v == "larger-next") {
        o.va.tie = volprofile::va_tie::larger_next;
      } else {
        throw UsageError("--va-tie: " + QuoteValue(v) + " is not up, down or larger-next");
      }
    } else if (name == "--vwap-bands") {
      const std::string_view v = value();
      // A repeated --vwap-bands replaces the earlier list; without the clear the two would be
      // joined, and a factor found in both would be refused as given twice.
      o.vwap_bands.clear();
      std::size_t at = 0;
      for (;;) {
        const std::size_t comma = v.find(',', at);
        const std::string_view item =
            v.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
        // ParseNumber accepts neither empty text nor blanks, so "1,,2" and "1, 2" are refused at
        // the second item.
        const NumberParse p = ParseNumber(item);
        if (p.status != NumberStatus::ok || !(p.value > 0) || !std::isfinite(p.value)) {
          throw UsageError("--vwap-bands: " + QuoteValue(item) +
                           " is not a positive number of standard deviations");
        }
        // The values are compared, not their spelling: "2,2.0" is a duplicate.
        if (std::find(o.vwap_bands.begin(), o.vwap_bands.end(), p.value) != o.vwap_bands.end())
          throw UsageError("--vwap-bands: " + QuoteValue(item) + " is given twice");
        o.vwap_bands.push_back(p.value);
        if (comma == std::string_view::npos) break;
        at = comma + 1;
      }
    } else if (name == "--anchor") {
      anchor = std::string(value());
      if (anchor.empty()) throw UsageError("--anchor: empty value");
    } else if (name == "--levels") {
      flag();
      o.levels = true;
    } else if (name == "--naked-only") {
      flag();
      o.naked_only = true;
    } else if (name == "--time-col") {
      o.reader.time_col = ParseColumn(name, value());
    } else if (name == "--time-unit") {
      const std::string_view v = value();
      if (v == "s") {
        o.reader.time_unit = TimeUnit::seconds;
      } else if (v == "ms") {
        o.reader.time_unit = TimeUnit::milliseconds;
      } else if (v == "us") {
        o.reader.time_unit = TimeUnit::microseconds;
      } else if (v == "ns") {
        o.reader.time_unit = TimeUnit::nanoseconds;
      } else {
        throw UsageError("--time-unit: " + QuoteValue(v) + " is not s, ms, us or ns");
      }
    } else if (name == "--tz") {
      tz = std::string(value());
      if (tz.empty()) throw UsageError("--tz: empty zone name");
    } else if (name == "--from") {
      from = std::string(value());
    } else if (name == "--to") {
      to = std::string(value());
    } else if (name == "--split") {
      const std::string_view v = value();
      o.split = ParseSplit(v);
      if (!o.split)
        throw UsageError("--split: " + QuoteValue(v) +
                         " is not day, week, hour, Nmin or Nh (at most a day)");
    } else if (name == "--session") {
      const std::string_view v = value();
      o.session = ParseSession(v);
      if (!o.session)
        throw UsageError("--session: " + QuoteValue(v) +
                         " is not HH:MM-HH:MM with two different times");
    } else if (name == "--developing") {
      const std::string_view v = value();
      // The result goes through an optional because o.developing is a plain number in which 0
      // means not given, as the checks after the loop read it; a bad step must not end up as that
      // 0. --footprint and --tpo do the same.
      const std::optional<TimeNs> step = ParseStep(v);
      if (!step)
        throw UsageError("--developing: " + QuoteValue(v) +
                         " is not a step of Ns, Nmin or Nh (at most a day)");
      o.developing = *step;
    } else if (name == "--footprint") {
      const std::string_view v = value();
      const std::optional<TimeNs> step = ParseStep(v);
      if (!step)
        throw UsageError("--footprint: " + QuoteValue(v) +
                         " is not a bar length of Ns, Nmin or Nh (at most a day)");
      o.footprint = *step;
    } else if (name == "--imbalance-ratio" || name == "--imbalance-min") {
      const bool ratio = name == "--imbalance-ratio";
      const std::string_view v = value();
      const NumberParse p = ParseNumber(v);
      // The ratio must be above zero, while a minimum of 0 is allowed and sets no threshold. The
      // branch serves both options, and the same flag picks the test, the wording and the field to
      // set.
      if (p.status != NumberStatus::ok || (ratio ? !(p.value > 0) : !(p.value >= 0))) {
        throw UsageError(std::string(name) + ": " + QuoteValue(v) + " is not a " +
                         (ratio ? "positive" : "non-negative") + " number");
      }
      (ratio ? o.imbalance_ratio : o.imbalance_min) = p.value;
      footprint_options.emplace_back(name);
    } else if (name == "--stacked") {
      o.stacked = static_cast<int>(ParseInteger(name, value(), 1, 1000000));
      footprint_options.emplace_back(name);
    } else if (name == "--infer-side") {
      const std::string_view v = value();
      if (v != "tick") throw UsageError("--infer-side: " + QuoteValue(v) + " is not tick");
      o.infer_side = true;
      footprint_options.emplace_back(name);
    } else if (name == "--tpo") {
      // The period is optional: the next argument is taken as it when it is
      // shaped like one (a number and a unit, or hour, day, week), so that a
      // bad period is refused as such rather than looked for as a file; a
      // file named like a period follows --tpo=PERIOD or --.
      const auto period_shaped = [](std::string_view w) {
        // "30min" is a number followed by lower-case letters and passes; "trades.csv" starts with
        // a letter, and "30" has no unit, so both stay inputs. "2024.csv" does have the shape, as
        // the point counts with the digits, and ParseStep then decides on it; as a file it needs
        // --tpo=30min before it.
        if (w == "hour" || w == "day" || w == "week") return true;
        const std::size_t unit = w.find_first_not_of("0123456789.");
        // The order protects w.front(): for an empty word find_first_not_of returns npos, so the
        // second test fails before the first character is looked at.
        return unit > 0 && unit != std::string_view::npos && w.front() != '.' &&
               w.find_first_not_of("abcdefghijklmnopqrstuvwxyz", unit) == std::string_view::npos;
      };
      std::string_view text = "30min";
      if (has_inline) {
        text = inline_value;
      } else if (i + 1 < argc && period_shaped(argv[i + 1])) {
        text = argv[++i];
      }
      const std::optional<TimeNs> step = ParseStep(text);
      if (!step)
        throw UsageError("--tpo: " + QuoteValue(text) +
                         " is not a letter period of Ns, Nmin or Nh (at most a day)");
      o.tpo = *step;
    } else if (name == "--tpo-fill") {
      const std::string_view v = value();
      if (v != "range" && v != "trades")
        throw UsageError("--tpo-fill: " + QuoteValue(v) + " is neither range nor trades");
      o.tpo_fill_trades = v == "trades";
      tpo_options.emplace_back(name);
    } else if (name == "--ib" || name == "--excess") {
      (name == "--ib" ? o.ib : o.excess) =
          static_cast<int>(ParseInteger(name, value(), 1, 1000000));
      tpo_options.emplace_back(name);
    } else if (name == "--format") {
      // Records that a format was asked for, since o.format alone cannot tell "--format table"
      // from the default. --developing, which writes CSV, refuses the first and accepts the
      // second.
      o.format_given = true;
      const std::string_view v = value();
      if (v == "table") {
        o.format = Format::table;
      } else if (v == "csv") {
        o.format = Format::csv;
      } else if (v == "json") {
        o.format = Format::json;
      } else {
        throw UsageError("--format: " + QuoteValue(v) + " is not table, csv or json");
      }
    } else if (name == "--by") {
      const std::string_view v = value();
      if (v == "price") {
        o.by_volume = false;
      } else if (v == "volume") {
        o.by_volume = true;
      } else {
        throw UsageError("--by: " + QuoteValue(v) + " is neither price nor volume");
      }
    } else if (name == "--top") {
      // 0 is a valid count, so the checks below take any value from 0 up as given and only a
      // negative one as not given.
      o.top = ParseInteger(name, value(), 0, 1000000000000LL);
    } else if (name == "--svg") {
      o.svg_path = OutputPath(name, value());
    } else if (name == "--html") {
      o.html_path = OutputPath(name, value());
    } else if (name == "--save") {
      o.save_path = OutputPath(name, value());
    } else if (name == "--summary") {
      flag();
      o.summary = true;
    } else if (name == "--stats") {
      flag();
      o.stats = true;
    } else if (name == "--follow") {
      flag();
      o.follow = true;
    } else if (name == "--serve") {
      const std::string_view v = value();
      o.serve = ParseServeAddress(v);
      if (!o.serve) {
        throw UsageError("--serve: " + QuoteValue(v) +
                         " is not [ADDR:]PORT (PORT from 0 to 65535; an IPv6 address in [])");
      }
    } else if (name == "--refresh") {
      o.refresh_ms = static_cast<int>(ParseInteger(name, value(), 10, 3600000));
    } else if (name == "--per-tick") {
      flag();
      o.batch = false;
    } else if (name == "--threads") {
      o.threads = static_cast<int>(ParseInteger(name, value(), 1, 1024));
    } else if (name == "--chunk-size") {
      o.chunk_size = static_cast<std::size_t>(ParseInteger(name, value(), 1, 1LL << 30));
    } else {
      throw UsageError("unknown option " + QuoteValue(name));
    }
  }
  // Returning here lets --help work without an input file. The options have not been checked
  // against each other and the times are still unread, so the caller has to act on help or version
  // before using anything else.
  if (o.help || o.version) return o;
  if (row_size_text) {
    o.row_size_text = *row_size_text;
    // With a scale that was given, the width is final here: "0.25" at --price-scale 100 becomes 25
    // units.
    if (o.reader.price_digits != kAutoPriceDigits) {
      o.row_size = ParseRowSize(o.row_size_text, o.reader.price_digits);
    } else {
      // The scale found must hold the width too; the width is read once it
      // is known, and checked here at its own decimals.
      const int decimals = PriceDecimals(o.row_size_text);
      // "0.250" needs two decimals, so the scale may not be found smaller than that. PriceDecimals
      // returns -1 for text that is no decimal, which the clamp turns into 0, and more than nine
      // decimals become 9; in both cases the ParseRowSize call that follows throws the fitting
      // message. That call is made only for its checks, hence the discarded result.
      o.reader.min_price_digits = std::clamp(decimals, 0, kMaxScaleDigits);
      (void)ParseRowSize(o.row_size_text, o.reader.min_price_digits);
    }
  }
  // The test is on the text and not on o.row_size, which has not been set yet when the scale is
  // automatic.
  if (row_size_text && o.rows > 0) {
    throw UsageError("--row-size and --rows both set the row width; give one of them");
  }
  if ((row_size_text || o.rows > 0) && o.bucket_mode) {
    throw UsageError(
        std::string(row_size_text ? "--row-size" : "--rows") +
        " makes rows of one width; it cannot be combined with --mode bucket, whose buckets "
        "widen with the price");
  }
  // A letter profile's rows are a grid (its options need one).
  if (o.va.gaps == volprofile::va_gaps::zero && !row_size_text && o.rows == 0 && !o.bucket_mode &&
      o.tpo == 0) {
    throw UsageError(
        "--va-gaps zero counts the rows of a grid where nothing traded; it needs --row-size, "
        "--rows or --mode bucket");
  }
  if (o.reader.side.given() && (o.reader.a.given() || o.reader.b.given())) {
    throw UsageError(
        "--side-col fills both quantities; it cannot be combined with --a-col or --b-col");
  }
  if (o.reader.header && o.reader.no_header)
    throw UsageError("--header and --no-header cannot be combined");
  // The zone has to be in place before --anchor, --from and --to are read below, because a time
  // written without an offset is taken in it. A failed lookup is turned into a UsageError so that
  // it is reported like other bad usage.
  if (!tz.empty()) {
    try {
      o.reader.zone = Zone::Locate(tz);
    } catch (const std::runtime_error& e) {
      throw UsageError(std::string("--tz: ") + e.what());
    }
  }
  // Reads a time option in the unit and zone now settled. Empty text means the option was not
  // given and yields nullopt; text that cannot be read throws, with TimeProblem supplying the
  // reason.
  auto instant = [&](const char* option, const std::string& text) -> std::optional<TimeNs> {
    if (text.empty()) return std::nullopt;
    const TimeParse p = ParseTime(text, o.reader.time_unit, o.reader.zone);
    if (p.status == TimeStatus::ok) return p.value;
    throw UsageError(std::string(option) + ": " + QuoteValue(text) + " " +
                     TimeProblem(p.status, o.reader.zone, text));
  };
  if (!anchor.empty()) {
    std::string error;
    const std::optional<AnchorRule> rule =
        ParseAnchor(anchor, o.reader.time_unit, o.reader.zone, error);
    if (!rule) throw UsageError("--anchor: " + error);
    o.anchor = *rule;
  }
  o.from = instant("--from", from);
  o.to = instant("--to", to);
  // The range includes --from and excludes --to, so two equal instants would keep no tick and are
  // refused as well.
  if (o.from && o.to && *o.from >= *o.to) throw UsageError("--from must be before --to");
  if (o.developing > 0 && (o.rows > 0 || o.shrink > 0)) {
    throw UsageError(std::string("--developing follows the profile as it grows; ") +
                     (o.rows > 0 ? "--rows" : "--shrink") +
                     " needs the whole profile (--row-size works with it)");
  }
  if (o.developing > 0 && o.summary) {
    throw UsageError("--developing writes its own CSV; it cannot be combined with --summary");
  }
  // "--by price" passes, because it names the default order and leaves by_volume false.
  if (o.summary && (o.top >= 0 || o.by_volume)) {
    throw UsageError(std::string("--summary writes one line per profile; ") +
                     (o.top >= 0 ? "--top" : "--by volume") +
                     ", which picks or orders bins, has no "
                     "effect on it");
  }
  // A plain --developing must get through although o.format then still holds the default, so the
  // format counts only when it was given.
  if (o.developing > 0 && o.format_given && o.format != Format::csv) {
    throw UsageError("--developing writes CSV; it cannot be combined with --format table or json");
  }
  if (o.naked_only && !o.levels) throw UsageError("--naked-only needs --levels");
  if (o.levels) {
    // The chain picks the first option in conflict, so that one message is enough; nullptr means
    // there is none. A new option that writes records of its own belongs in this list.
    const char* other = o.developing > 0  ? "--developing"
                        : o.summary       ? "--summary"
                        : o.footprint > 0 ? "--footprint"
                        : o.tpo > 0       ? "--tpo"
                                          : nullptr;
    if (other != nullptr)
      throw UsageError(std::string("--levels writes its own records; it cannot be combined with ") +
                       other);
    if (!o.split) throw UsageError("--levels follows each period's levels; it needs --split");
  }
  if (o.footprint > 0 && (o.anchor.given() || !o.vwap_bands.empty()))
    throw UsageError(std::string(o.anchor.given() ? "--anchor" : "--vwap-bands") +
                     " cannot be combined with --footprint");
  if (o.footprint == 0 && !footprint_options.empty())
    throw UsageError(footprint_options.front() + " needs --footprint");
  if (o.footprint > 0) {
    struct Clash {
      bool given;
      const char* option;
      const char* why;
    };
    const char* const rows_why = "its rows are set by --row-size or --mode bucket";
    const char* const order_why = "each bar lists its rows by price";
    // The conditions are evaluated as the array is built, so it has to stand after the loop that
    // reads the options. The first row that holds is the one reported: with both --rows and --top,
    // the message names --rows.
    const Clash clashes[] = {
        {o.rows > 0, "--rows", rows_why},
        {o.shrink > 0, "--shrink", rows_why},
        {o.developing > 0, "--developing", "its bars already show the trades step by step"},
        {!o.save_path.empty(), "--save", "a stored profile holds one profile, not bars"},
        {o.by_volume, "--by volume", order_why},
        {o.top >= 0, "--top", order_why},
        {o.sort_equal, "--sort-equal", order_why},
    };
    for (const Clash& c : clashes) {
      if (c.given)
        throw UsageError(std::string("--footprint cannot be combined with ") + c.option + " (" +
                         c.why + ")");
    }
    // Only what was given on the command line can be tested here; whether a file's header names a
    // side column is not known yet. Without --footprint this point is never reached with
    // infer_side set, since the check on footprint_options has thrown.
    if (o.infer_side && (o.reader.side.given() || !o.reader.side_map.empty()))
      throw UsageError(std::string("--infer-side tick is for files without a side; it cannot be "
                                   "combined with ") +
                       (o.reader.side.given() ? "--side-col" : "--side-map"));
    o.reader.sides_inferred = o.infer_side;
  }
  if (o.tpo == 0 && !tpo_options.empty()) throw UsageError(tpo_options.front() + " needs --tpo");
  if (o.tpo > 0) {
    struct Clash {
      bool given;
      const char* option;
      const char* why;
    };
    const char* const rows_why = "its rows are set by --row-size or --mode bucket";
    const char* const order_why = "each profile lists its rows by price";
    // Built like the table for --footprint. That one does not list --tpo, because the pair is
    // already caught by the first row here.
    const Clash clashes[] = {
        {o.footprint > 0, "--footprint", "each run draws one kind of chart: letters or bars"},
        {o.rows > 0, "--rows", rows_why},
        {o.shrink > 0, "--shrink", rows_why},
        {o.developing > 0, "--developing", "its letters already show the periods one by one"},
        {!o.save_path.empty(), "--save", "a stored profile keeps no letters"},
        {o.by_volume, "--by volume", order_why},
        {o.top >= 0, "--top", order_why},
        {o.sort_equal, "--sort-equal", order_why},
    };
    for (const Clash& c : clashes) {
      if (c.given)
        throw UsageError(std::string("--tpo cannot be combined with ") + c.option + " (" + c.why +
                         ")");
    }
    if (!row_size_text && !o.bucket_mode) {
      // One unit of a scale the user gave is the instrument's tick; a scale
      // found from the prices says nothing about the rows wanted.
      if (o.reader.price_digits == kAutoPriceDigits)
        throw UsageError(
            "--tpo needs rows: --row-size X, --mode bucket, or --price-scale K for rows of one "
            "unit 1/K");
      // Row widths count units of 1/K, so 1 is a row of 0.01 at --price-scale 100. row_size_text
      // stays empty, and SetPriceDigits therefore does not overwrite this width.
      o.row_size = 1;
    }
    // The letters need a period to start from, so a day is filled in when no --split was given.
    // The --levels check above, which requires --split, is not affected, since --levels with --tpo
    // has already been refused.
    if (!o.split) o.split = SplitRule{SplitRule::Kind::day, 0};
  }
  if (o.follow || o.serve) {
    // With both options given the messages speak of --follow; the restrictions are the same for
    // either.
    const char* what = o.follow ? "--follow" : "--serve";
    // The count is tested first, so front() is not called on an empty list. That makes this
    // message, and not the general one about a missing input, the one shown for --follow without a
    // file.
    if (o.inputs.size() != 1 || o.inputs.front() == "-")
      throw UsageError(std::string(what) + " reads one file of trades, given by its path");
    // Each trade goes through the per-tick path (as with --per-tick).
    const char* other = o.footprint > 0         ? "--footprint"
                        : o.developing > 0      ? "--developing"
                        : o.tpo > 0             ? "--tpo"
                        : o.levels              ? "--levels"
                        : o.anchor.given()      ? "--anchor"
                        : !o.vwap_bands.empty() ? "--vwap-bands"
                                                : nullptr;
    if (other != nullptr) throw UsageError(std::string(what) + " cannot be combined with " + other);
  }
  // Asked after the last change to the options, so that the answer takes in the day split that
  // --tpo may have added just above.
  o.reader.time_needed = o.uses_time();
  if (o.inputs.empty()) throw UsageError("no input file (use - for standard input)");
  return o;
}

// Copies the settings that shape one profile. row_size is taken as it stands, so with an automatic
// scale and --row-size this must be called after SetPriceDigits; before that the width exists only
// as text.
AnalysisRules RulesOf(const Options& o) {
  AnalysisRules r;
  r.bucket_mode = o.bucket_mode;
  r.row_size = o.row_size;
  r.rows = o.rows;
  r.shrink = o.shrink;
  r.sort_equal = o.sort_equal;
  r.fraction = o.value_area;
  r.va = o.va;
  return r;
}

// Gathers what profiles over time need and puts the result of RulesOf inside it, so the same rule
// holds: with an automatic scale, settle the digits before calling this. The optional fields stay
// empty when their option was not given.
TimedRules TimedRulesOf(const Options& o) {
  TimedRules r;
  r.zone = o.reader.zone;
  r.split = o.split;
  r.session = o.session;
  r.from = o.from;
  r.to = o.to;
  r.developing = o.developing;
  r.analysis = RulesOf(o);
  r.anchor = o.anchor;
  // The charts draw the series with bands or an anchor.
  r.summary_anchors = o.summary || ((!o.svg_path.empty() || !o.html_path.empty()) &&
                                    (!o.vwap_bands.empty() || o.anchor.given()));
  // Asked for only when there are bands to work out; o.vwap_bands is empty unless --vwap-bands was
  // given, as that option refuses an empty list.
  r.sd = !o.vwap_bands.empty();
  r.levels = o.levels;
  return r;
}

}  // namespace vpcli
