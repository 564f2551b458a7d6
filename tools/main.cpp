// volprofile: builds a volume profile from files of trades and shows it as a
// table, CSV or JSON, and as an SVG chart.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analyse.h"
#include "batch_run.h"
#include "developing.h"
#include "follow.h"
#include "footprint.h"
#include "footprint_render.h"
#include "input_stream.h"
#include "levels.h"
#include "levels_render.h"
#include "number_text.h"
#include "options.h"
#include "output_files.h"
#include "periods.h"
#include "profile_input.h"
#include "render.h"
#include "render_data.h"
#include "render_html.h"
#include "render_svg.h"
#include "render_text.h"
#include "serve.h"
#include "tick_reader.h"
#include "tpo.h"
#include "tpo_options.h"
#include "tpo_render.h"
#include "volprofile/analysis.h"
#include "volprofile/rows.h"
#include "volprofile/session_array.h"
#include "volprofile/store.h"
#include "volprofile/version.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A failure that ends the run with a message on standard error.
class Fatal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Time spent in each phase, for --stats and the progress line.
struct Stats {
  double read = 0, parse = 0, library = 0, output = 0;
  std::uint64_t bytes = 0, ticks = 0, lines = 0;
  vpcli::VwapMoments vwap;           // over every tick that went into the profile
  bool side = false;                 // some input had a side column
  std::vector<std::string> columns;  // the columns each input was read from
  // The batch path: its threads (0: not taken), wall time reading, parsing
  // and merging, and how each quantity was summed.
  int threads = 0;
  double ingest = 0;
  std::vector<std::string> sums;
};

// A progress line on standard error, only when it is a terminal, refreshed at
// most a few times a second and only once the input has taken a while.
class Progress {
 public:
  Progress() : enabled_(isatty(STDERR_FILENO) == 1), start_(Clock::now()), last_(start_) {}
  void Update(const std::string& label, const Stats& st) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (now - start_ < std::chrono::milliseconds(500) ||
        now - last_ < std::chrono::milliseconds(200))
      return;
    last_ = now;
    const double secs = Seconds(now - start_);
    std::fprintf(stderr, "\r\033[Kvolprofile: %s: %.1f MB read, %.2f M ticks, %.2f M ticks/s",
                 label.c_str(), static_cast<double>(st.bytes) / 1e6,
                 static_cast<double>(st.ticks) / 1e6, static_cast<double>(st.ticks) / 1e6 / secs);
    shown_ = true;
  }
  ~Progress() { Clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void Clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_, last_;
};

// Where the ticks of a run with times go, chunk by chunk.
class TickSink {
 public:
  virtual void Take(const std::vector<vpcli::Tick>& ticks, const std::string& label) = 0;

 protected:
  ~TickSink() = default;
};

// The ticks of a run with times: each kept tick (inside --from/--to and the
// session window) goes to the profile of its period, or with --developing
// into the period's list, to be added in time order at the end.
class TimeSink final : public TickSink {
 public:
  explicit TimeSink(const vpcli::Options& opt) : opt_(opt), collector_(vpcli::TimedRulesOf(opt)) {}

  void Take(const std::vector<vpcli::Tick>& ticks, const std::string& label) override {
    // The letter profile's rows are known with the first ticks: --row-size
    // is read at the price scale, which --price-scale auto finds before any
    // tick comes.
    if (opt_.tpo > 0 && !tpo_ && !ticks.empty()) tpo_.emplace(vpcli::TpoOptionsOf(opt_));
    vpcli::TpoBuilder* const tpo = tpo_ ? &*tpo_ : nullptr;
    for (const vpcli::Tick& t : ticks) {
      vpcli::PeriodState* state = nullptr;
      try {
        state = collector_.Place(t.time);
      } catch (const vpcli::TimeRangeError& e) {
        throw vpcli::InputError(label + ":" + std::to_string(t.line) + ": " + e.what());
      }
      if (state == nullptr) continue;
      if (tpo != nullptr) tpo->Add(state->period, t.time, t.price);
      if (!collector_.Add(*state, vpcli::TimedTick{t.time, t.price, t.volume, t.a, t.b})) {
        throw Fatal(label + ":" + std::to_string(t.line) +
                    ": the profile could not take the tick (out of memory)");
      }
    }
  }

  vpcli::PeriodCollector& collector() { return collector_; }
  std::uint64_t kept() const noexcept { return collector_.kept(); }
  // With --tpo, once some ticks were taken.
  const vpcli::TpoBuilder& tpo() const { return *tpo_; }

 private:
  const vpcli::Options& opt_;
  std::optional<vpcli::TpoBuilder> tpo_;
  vpcli::PeriodCollector collector_;
};

// The scale --price-scale auto found, said on standard error unless it is 1.
void SayFoundScale(int digits, Progress& progress) {
  if (digits == 0) return;
  progress.Clear();
  std::fprintf(stderr, "volprofile: prices read in units of %s: --price-scale 1%s\n",
               vpcli::FormatPrice(1, digits).c_str(),
               std::string(static_cast<std::size_t>(digits), '0').c_str());
}

// With --price-scale auto, the first input whose prices give a scale sets
// it for the run, said on standard error unless it is 1.
void TakeFoundScale(vpcli::Options& opt, const vpcli::TickReader& reader, const std::string& label,
                    Progress& progress) {
  if (opt.reader.price_digits != vpcli::kAutoPriceDigits ||
      (!reader.price_digits_found() && reader.ticks() == 0))
    return;
  const int digits = reader.price_digits();
  try {
    vpcli::SetPriceDigits(opt, digits, "found from the start of " + label);
  } catch (const vpcli::UsageError& e) {
    throw Fatal(e.what());
  }
  SayFoundScale(digits, progress);
}

// The ticks into the one profile of a run without times, and its traded VWAP.
void AddTicks(const std::vector<vpcli::Tick>& ticks, const vpcli::Options& opt,
              CSessionArray& profile, Stats& st, const std::string& label) {
  for (const vpcli::Tick& t : ticks) {
    st.vwap.Add(t.price, t.volume);
    const int ok = opt.bucket_mode ? profile.fnAddTickVerT(t.price, t.volume, t.a, t.b)
                                   : profile.fnAddTick(t.price, t.volume, t.a, t.b);
    if (ok == 0)
      throw Fatal(label + ":" + std::to_string(t.line) +
                  ": the profile could not take the tick (out of memory)");
  }
}

// A reader's bad lines: counted, the first few kept for the report.
void TakeErrors(const vpcli::TickReader& reader, std::uint64_t& skipped,
                std::vector<std::string>& first_errors) {
  skipped += reader.skipped();
  for (const std::string& e : reader.first_errors()) {
    if (first_errors.size() < vpcli::TickReader::kKeptErrors) first_errors.push_back(e);
  }
}

// Reads one input into profile, chunk by chunk: parse a chunk into ticks, then
// hand the ticks to the library, so the two costs can be timed apart.
// With a sink (a run with times) the ticks go there instead.
void ReadInput(vpcli::InputFile& file, vpcli::Options& opt, CSessionArray& profile, Stats& st,
               Progress& progress, std::uint64_t& skipped, std::vector<std::string>& first_errors,
               TickSink* sink = nullptr) {
  const std::string& label = file.label();
  vpcli::TickReader reader(opt.reader, label, skipped);
  vpcli::InputStream& in = file.stream();
  constexpr std::size_t kChunk = 1 << 20;
  std::unique_ptr<char[]> buf(new char[kChunk]);
  std::vector<vpcli::Tick> ticks;
  ticks.reserve(kChunk / 8);
  bool eof = false;
  while (!eof) {
    Clock::time_point t0 = Clock::now();
    const std::size_t got = in.Read(buf.get(), kChunk);
    Clock::time_point t1 = Clock::now();
    eof = got == 0;
    ticks.clear();
    try {
      if (eof) {
        reader.Finish(ticks);
      } else {
        reader.Feed(std::string_view(buf.get(), got), ticks);
      }
    } catch (const vpcli::InputError&) {
      TakeFoundScale(opt, reader, label, progress);  // said before the error that follows
      throw;
    }
    Clock::time_point t2 = Clock::now();
    // Before the first ticks go anywhere, so that the run's options that
    // depend on the scale (--row-size) are read at it.
    TakeFoundScale(opt, reader, label, progress);
    if (sink != nullptr) {
      sink->Take(ticks, label);
    } else {
      AddTicks(ticks, opt, profile, st, label);
    }
    Clock::time_point t3 = Clock::now();
    st.read += Seconds(t1 - t0);
    st.parse += Seconds(t2 - t1);
    st.library += Seconds(t3 - t2);
    st.bytes += got;
    st.ticks += ticks.size();
    progress.Update(label, st);
  }
  st.lines += reader.lines();
  st.side = st.side || reader.side_used();
  if (!reader.columns_used().empty()) {
    const bool text = in.format() == vpcli::InputFormat::text;
    st.columns.push_back(
        reader.columns_used() +
        (text ? "" : std::string("; ") + vpcli::FormatName(in.format()) + "-compressed"));
  }
  TakeErrors(reader, skipped, first_errors);
}

bool WriteAll(int fd, const std::string& data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// The output files that a run's options name, claimed before anything is
// read and put in place together once all are written (OutputFiles).
struct Outputs {
  explicit Outputs(const vpcli::Options& opt) : files(opt.inputs) {
    if (!opt.save_path.empty()) {
      save = opt.split ? files.ClaimDirectory("--save", opt.save_path)
                       : files.Claim("--save", opt.save_path);
    }
    if (!opt.svg_path.empty()) svg = files.Claim("--svg", opt.svg_path);
    if (!opt.html_path.empty()) html = files.Claim("--html", opt.html_path);
  }
  vpcli::OutputFiles files;
  std::optional<vpcli::OutputFiles::Id> save, svg, html;
};

// --html: the page of the profile, or of each period side by side.
std::string InputTitle(const vpcli::Options& opt);

vpcli::HtmlInfo PageInfo(const vpcli::Options& opt,
                         const std::vector<vpcli::PeriodProfile>& periods) {
  vpcli::HtmlInfo info;
  info.title = periods.empty() ? InputTitle(opt) : periods.front().view.title;
  info.row_size = periods.empty() ? 1 : vpcli::HtmlRowSize(periods.front().view, opt.row_size);
  info.split = opt.split.has_value();
  info.split_rule = opt.split.value_or(vpcli::SplitRule{});
  info.zone = &opt.reader.zone;
  return info;
}

// volume: of all the periods, where the batch path summed it exactly.
void WriteHtml(const vpcli::Options& opt, Outputs& outputs,
               const std::vector<vpcli::PeriodProfile>& periods,
               const vpcli::PeriodsOverlay* overlay = nullptr,
               std::optional<double> volume = std::nullopt) {
  vpcli::HtmlInfo info = PageInfo(opt, periods);
  info.overlay = overlay;
  info.volume = volume;
  outputs.files.Write(*outputs.html, vpcli::RenderHtml(vpcli::HtmlData(periods, info)));
}

// The row options, the order of equal volumes and the analysis, on one
// profile: the composite, or one period's.
// vwap is the traded VWAP of the profile's ticks.
// built: the batch path has made the rows and bucket bounds already.
// kept: where the analysis goes too (the levels need its rows' width).
// sums: the batch path's exact sums of the bins, which the totals and the
// value area's volume are then taken from.
vpcli::ProfileView Analyse(CSessionArray& profile, const vpcli::Options& opt, double vwap,
                           bool built = false, vpcli::ProfileAnalysis* kept = nullptr,
                           const vpcli::ProfileSums* sums = nullptr) {
  vpcli::ProfileAnalysis analysis;
  try {
    analysis = vpcli::AnalyseProfile(profile, vpcli::RulesOf(opt), built);
  } catch (const vpcli::AnalysisError& e) {
    throw Fatal(e.what());
  }
  if (sums != nullptr) sums->Apply(profile, analysis.totals, analysis.value_area);
  if (kept != nullptr) *kept = analysis;
  vpcli::ProfileView view;
  view.profile = &profile;
  // Still unknown only while no tick was read (a followed file before its
  // first trade): no price is written then.
  view.price_digits = std::max(0, opt.reader.price_digits);
  view.by_volume = opt.by_volume;
  view.top = opt.top;
  view.side_split = opt.reader.side.given();
  view.value_area_fraction = opt.value_area;
  view.poc = analysis.poc;
  view.value_area = analysis.value_area;
  view.totals = analysis.totals;
  view.vwap = vwap;
  view.precision = opt.precision;
  view.row_size = analysis.row_size;
  return view;
}

// --summary in the output format.
std::string RenderSummary(const std::vector<vpcli::SummaryItem>& items, const vpcli::Options& opt,
                          const vpcli::SeriesColumns& columns) {
  switch (opt.format) {
    case vpcli::Format::csv:
      return vpcli::RenderSummaryCsv(items, opt.reader.zone, columns);
    case vpcli::Format::json:
      return vpcli::RenderSummaryJson(items, opt.reader.zone, columns);
    case vpcli::Format::table:
      break;
  }
  return vpcli::RenderSummaryTable(items, opt.reader.zone, columns);
}

// The profile in the output format (the chart is written separately).
std::string RenderProfile(const vpcli::ProfileView& view, vpcli::Format format) {
  switch (format) {
    case vpcli::Format::csv:
      return vpcli::RenderCsv(view);
    case vpcli::Format::json:
      return vpcli::RenderJson(view);
    case vpcli::Format::table:
      break;
  }
  return vpcli::RenderTable(view);
}

// The profiles of each period in the output format: the text that piece did
// not take.
std::string RenderPeriods(const std::vector<vpcli::PeriodProfile>& periods,
                          const vpcli::Options& opt, const vpcli::TextPiece& piece = {}) {
  switch (opt.format) {
    case vpcli::Format::csv:
      return vpcli::RenderPeriodsCsv(periods, opt.reader.zone, piece);
    case vpcli::Format::json:
      return vpcli::RenderPeriodsJson(periods, opt.reader.zone, piece);
    case vpcli::Format::table:
      break;
  }
  return vpcli::RenderPeriodsTable(periods, opt.reader.zone, piece);
}

// The chart's title: --title, else the files' names (standard input has none).
std::string InputTitle(const vpcli::Options& opt) {
  if (opt.title) return *opt.title;
  std::string title;
  for (const std::string& in : opt.inputs) {
    if (in == "-") continue;
    title += (title.empty() ? "" : ", ") + in.substr(in.rfind('/') + 1);
  }
  return title;
}

void ReportSkipped(std::uint64_t skipped, const std::vector<std::string>& first_errors) {
  if (skipped == 0) return;
  std::fprintf(stderr, "volprofile: skipped %llu bad line%s; the first:\n",
               static_cast<unsigned long long>(skipped), skipped == 1 ? "" : "s");
  for (const std::string& e : first_errors) std::fprintf(stderr, "  %s\n", e.c_str());
}

void PrintStats(const Stats& st, long long bins) {
  char mb[32];
  std::snprintf(mb, sizeof mb, "%.1f MB", static_cast<double>(st.bytes) / 1e6);
  const std::string head =
      vpcli::Counted(st.lines, "line") + ", " + vpcli::Counted(st.ticks, "tick") + ", " + mb +
      ", " + vpcli::Counted(static_cast<unsigned long long>(std::max(0LL, bins)), "bin");
  if (st.threads > 0) {
    std::fprintf(stderr,
                 "volprofile: %s\n"
                 "  read, parse and sum %.3f s on %s, build %.3f s, output %.3f s;"
                 " %.2f M ticks/s\n",
                 head.c_str(), st.ingest,
                 vpcli::Counted(static_cast<unsigned long long>(st.threads), "thread").c_str(),
                 st.library, st.output,
                 static_cast<double>(st.ticks) / 1e6 / (st.ingest + st.library + st.output));
    for (const std::string& c : st.columns) std::fprintf(stderr, "  %s\n", c.c_str());
    for (const std::string& c : st.sums) std::fprintf(stderr, "  %s\n", c.c_str());
    return;
  }
  const double total = st.read + st.parse + st.library + st.output;
  std::fprintf(stderr,
               "volprofile: %s\n"
               "  read %.3f s, parse %.3f s, library %.3f s, output %.3f s\n"
               "  parse %.1f%%, library %.1f%% of %.3f s; %.2f M ticks/s\n",
               head.c_str(), st.read, st.parse, st.library, st.output, 100.0 * st.parse / total,
               100.0 * st.library / total, total, static_cast<double>(st.ticks) / 1e6 / total);
  for (const std::string& c : st.columns) std::fprintf(stderr, "  %s\n", c.c_str());
}

// The batch path (the default) where it applies: not the series of --anchor,
// the levels, nor the VWAP's bands of --summary and the chart, which come from
// the trades one by one (--developing sums each step's price^2 x volume, from
// which its bands follow).
bool UsesBatch(const vpcli::Options& opt) {
  return opt.batch && (opt.developing > 0 || opt.vwap_bands.empty()) && !opt.anchor.given() &&
         !opt.levels;
}

vpcli::BatchOutcome ReadBatch(vpcli::Options& opt, vpcli::RunInputs& inputs, Stats& st,
                              Progress& progress, std::uint64_t& skipped,
                              std::vector<std::string>& first_errors,
                              const vpcli::BatchTradeSink* trades = nullptr,
                              const vpcli::BatchFootprint* footprint = nullptr) {
  // With --price-scale auto, the scale found from the start of the inputs.
  const auto found = [&](int digits, const std::string&) { SayFoundScale(digits, progress); };
  vpcli::BatchOutcome out;
  try {
    out = vpcli::RunBatch(
        opt, inputs, opt.threads > 0 ? opt.threads : vpcli::DefaultThreads(),
        opt.chunk_size > 0 ? opt.chunk_size : vpcli::kBatchChunk, found,
        [&](const std::string& label, std::uint64_t bytes, std::uint64_t ticks) {
          st.bytes = bytes;
          st.ticks = ticks;
          progress.Update(label, st);
        },
        trades, footprint);
  } catch (const vpcli::InputError&) {
    throw;
  } catch (const Fatal&) {
    throw;
  } catch (const vpcli::StoreError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::runtime_error& e) {
    throw Fatal(e.what());
  }
  const vpcli::BatchStats& b = out.stats;
  st.lines = b.lines;
  st.ticks = b.ticks;
  st.bytes = b.bytes;
  st.side = b.side;
  st.columns = b.columns;
  st.threads = b.threads;
  st.ingest = b.ingest;
  st.library = b.build;
  st.sums = b.sums;
  skipped = b.skipped;
  first_errors = b.first_errors;
  return out;
}

[[noreturn]] void NoTicks(const vpcli::Options& opt, const std::string& what) {
  std::string names;
  for (const std::string& in : opt.inputs)
    names += (names.empty() ? "" : ", ") + (in == "-" ? "<stdin>" : in);
  throw Fatal(what + names);
}

// "no ticks inside ... in ": the filters the run was given, and only those.
std::string NoneKept(const vpcli::Options& opt) {
  const bool range = opt.from || opt.to;
  return std::string("no ticks inside ") + (range ? "--from/--to" : "") +
         (range && opt.session ? " and " : "") + (opt.session ? "the --session window" : "") +
         (range || opt.session ? "" : "the time range") + " in ";
}

// --tpo: the letter profiles of the periods, their volumes from the
// periods' profiles (already in rows), in the output format.
// exact: the periods' totals are the batch path's exact sums, which the
// letter profiles' volumes are then too.
int WriteTpo(const vpcli::Options& opt, Outputs& outputs, const vpcli::TpoBuilder& tpo,
             const std::vector<vpcli::PeriodProfile>& periods, Stats& st, Clock::time_point t1,
             bool exact) {
  const vpcli::Zone& zone = opt.reader.zone;
  std::map<vpcli::TimeNs, const CSessionArray*> volumes;
  for (const vpcli::PeriodProfile& p : periods) volumes[p.period.start] = p.view.profile;
  std::vector<vpcli::TpoProfile> profiles;
  try {
    profiles = tpo.Finish(volumes);
  } catch (const vpcli::TpoTooLarge& e) {
    throw Fatal("--tpo: the letter profile of the period from " +
                vpcli::FormatTime(e.profile_start(), zone) + ": " + e.what());
  }
  if (exact) {
    std::map<vpcli::TimeNs, double> totals;
    for (const vpcli::PeriodProfile& p : periods) totals[p.period.start] = p.view.totals.volume;
    for (vpcli::TpoProfile& p : profiles) {
      const auto it = totals.find(p.period.start);
      if (it != totals.end()) p.volume = it->second;
    }
  }
  const Clock::time_point t2 = Clock::now();
  st.library += Seconds(t2 - t1);
  vpcli::TpoView view;
  view.profiles = &profiles;
  view.price_digits = opt.reader.price_digits;
  view.zone = &zone;
  view.rows = &tpo.options().rows;
  view.split = opt.split.value_or(vpcli::SplitRule{});
  view.period = opt.tpo;
  view.value_area = opt.value_area;
  view.ib = opt.ib;
  view.precision = opt.precision;
  view.title = InputTitle(opt);
  if (outputs.svg) outputs.files.Write(*outputs.svg, vpcli::RenderTpoSvg(view));
  if (outputs.html) {
    vpcli::HtmlInfo info;
    info.title = view.title;
    info.row_size = opt.row_size > 0 ? opt.row_size : 1;
    info.split = true;
    outputs.files.Write(*outputs.html, vpcli::RenderHtml(vpcli::HtmlTpoData(view, info)));
  }
  std::string out;
  switch (opt.format) {
    case vpcli::Format::table:
      out = opt.summary ? vpcli::RenderTpoSummaryTable(view) : vpcli::RenderTpoTable(view);
      break;
    case vpcli::Format::csv:
      out = opt.summary ? vpcli::RenderTpoSummaryCsv(view) : vpcli::RenderTpoCsv(view);
      break;
    case vpcli::Format::json:
      out = vpcli::RenderTpoJson(view, !opt.summary);
      break;
  }
  st.output = Seconds(Clock::now() - t2);
  if (opt.stats) {
    std::size_t rows = 0;
    for (const vpcli::TpoProfile& p : profiles) rows += p.rows.size();
    PrintStats(st, static_cast<long long>(rows));
    std::fprintf(stderr, "  letter profiles: %zu, %s\n", profiles.size(),
                 vpcli::Counted(rows, "row").c_str());
  }
  // The files first: if they cannot be put in place, nothing reaches standard output.
  outputs.files.Commit();
  if (!WriteAll(STDOUT_FILENO, out))
    throw Fatal(std::string("cannot write standard output: ") + std::strerror(errno));
  return 0;
}

// Standard output made in pieces and written once a piece is large, so that
// memory holds one piece at a time (the rows of --developing).
struct StreamedOutput {
  static constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::string text;  // not written yet
  // Writes text once it holds a piece, or whatever it holds when `all`.
  void Flush(bool all) { Flush(text, all); }
  static void Flush(std::string& text, bool all) {
    if (text.empty() || (!all && text.size() < kPiece)) return;
    if (!WriteAll(STDOUT_FILENO, text))
      throw Fatal(std::string("cannot write standard output: ") + std::strerror(errno));
    text.clear();
  }
};

// A run with times: the ticks of every input go to their periods; each
// period's profile gets the row options and the analysis of its own.
int RunTimed(vpcli::Options& opt, Outputs& outputs) {
  Stats st;
  Progress progress;
  std::uint64_t skipped = 0;
  std::vector<std::string> first_errors;
  vpcli::RunInputs inputs(opt);  // refuses stored profiles: they keep no times
  TimeSink sink(opt);
  CSessionArray unused;
  const bool batch = UsesBatch(opt);
  vpcli::BatchOutcome batched;
  if (batch) {
    batched = ReadBatch(opt, inputs, st, progress, skipped, first_errors);
  } else {
    for (std::size_t i = 0; i < opt.inputs.size(); ++i)
      ReadInput(*inputs.Take(i).file, opt, unused, st, progress, skipped, first_errors, &sink);
  }
  progress.Clear();
  ReportSkipped(skipped, first_errors);
  if (st.ticks == 0) NoTicks(opt, "no ticks read from ");
  if ((batch ? batched.stats.kept : sink.kept()) == 0) NoTicks(opt, NoneKept(opt));

  const Clock::time_point t0 = Clock::now();
  vpcli::PeriodCollector& collector = sink.collector();
  const vpcli::SeriesColumns columns(opt.vwap_bands, opt.anchor.given(), !opt.vwap_bands.empty());
  StreamedOutput developing;
  if (opt.developing > 0) {
    // Each row is written as it is made: a fine step over a long period
    // makes millions of them.
    const vpcli::DevelopingCsv csv(columns, opt.reader.zone, opt.reader.price_digits);
    developing.text = csv.Header();
    std::string period_start;
    vpcli::TimeNs shown = 0;
    const auto row = [&](const vpcli::Period& period, const vpcli::DevelopingRow& r) {
      if (period_start.empty() || period.start != shown) {
        period_start = vpcli::FormatTime(period.start, opt.reader.zone);
        shown = period.start;
      }
      csv.Append(developing.text, period_start, r);
      developing.Flush(false);
    };
    try {
      if (batch) {
        batched.developing->Rows(vpcli::RulesOf(opt), row, batched.profiles);
      } else {
        collector.Develop(vpcli::RulesOf(opt), row);
      }
    } catch (const vpcli::AnalysisError& e) {
      throw Fatal(e.what());
    }
  }
  // The VWAP series at each period's end, for --summary and the charts' bands
  // and anchored VWAP.
  std::vector<std::vector<vpcli::AnchorValue>> series;
  if (opt.developing == 0 && !batch &&
      (opt.summary || !opt.vwap_bands.empty() || opt.anchor.given()))
    series = collector.SeriesAtEnds();
  if (opt.levels) collector.FinishTouches();
  // Sized once: with many short periods, a vector grown by doubling would
  // hold two copies of them for a moment.
  std::vector<vpcli::PeriodProfile> periods;
  periods.reserve(batched.profiles.size() + collector.periods().size());
  std::vector<vpcli::ProfileAnalysis> analyses;
  if (opt.levels) analyses.reserve(collector.periods().size());
  long long bins = 0;
  for (vpcli::BatchProfile& p : batched.profiles) {
    periods.push_back(
        vpcli::PeriodProfile{p.period, Analyse(p.profile, opt, p.vwap, true, nullptr, &p.sums)});
    periods.back().view.side_split = periods.back().view.side_split || st.side;
    bins += p.profile.fnGetSize();
  }
  for (const auto& [start, state] : collector.periods()) {
    vpcli::ProfileAnalysis* const kept = opt.levels ? &analyses.emplace_back() : nullptr;
    periods.push_back(vpcli::PeriodProfile{
        state->period, Analyse(state->profile, opt, state->Vwap(), false, kept)});
    periods.back().view.side_split = periods.back().view.side_split || st.side;
    bins += state->profile.fnGetSize();
  }
  // Only the charts show a title, that of the first profile.
  if (!periods.empty()) periods.front().view.title = InputTitle(opt);
  std::vector<vpcli::Level> levels;
  double levels_search = 0;  // seconds
  if (opt.levels) {
    std::vector<vpcli::LevelSource> sources;
    std::size_t i = 0;
    for (const auto& [start, state] : collector.periods())
      sources.push_back({&state->profile, &analyses[i++], state->touches.get()});
    const Clock::time_point search = Clock::now();
    levels = vpcli::FindLevels(sources, opt.bucket_mode);
    levels_search = Seconds(Clock::now() - search);
    if (opt.naked_only) {
      levels.erase(std::remove_if(levels.begin(), levels.end(),
                                  [](const vpcli::Level& l) { return l.touched_at.has_value(); }),
                   levels.end());
    }
  }
  const Clock::time_point t1 = Clock::now();
  st.library += Seconds(t1 - t0);

  const vpcli::Zone& zone = opt.reader.zone;
  const vpcli::SplitRule split = opt.split.value_or(vpcli::SplitRule{});
  if (opt.tpo > 0)
    return WriteTpo(opt, outputs, batch ? *batched.tpo : sink.tpo(), periods, st, t1, batch);
  if (outputs.save) {
    if (opt.split) {
      vpcli::SavePeriodProfiles(periods, opt, outputs.files, *outputs.save);
    } else {
      vpcli::SaveProfile(*periods.front().view.profile, opt, outputs.files, *outputs.save);
    }
  }
  vpcli::PeriodsOverlay overlay;
  if (opt.levels) overlay.levels = &levels;
  if ((!opt.vwap_bands.empty() || opt.anchor.given()) && !series.empty()) {
    overlay.series = &series;
    overlay.bands = opt.vwap_bands;
    overlay.anchor = vpcli::AnchorWords(opt.anchor, zone);
  }
  // Without --split the charts name the anchored VWAP beside the profile's.
  for (std::size_t i = 0; opt.anchor.given() && i < periods.size() && i < series.size(); ++i) {
    if (series[i].empty() || !std::isfinite(series[i].front().vwap)) continue;
    vpcli::ProfileView at = periods[i].view;
    at.vwap = series[i].front().vwap;
    periods[i].view.anchored_vwap = overlay.anchor + " " + vpcli::VwapText(at);
  }
  if (outputs.svg) {
    outputs.files.Write(*outputs.svg, opt.split ? vpcli::RenderPeriodsSvg(periods, split, zone,
                                                                          InputTitle(opt), overlay)
                                                : vpcli::RenderSvg(periods.front().view));
  }
  if (outputs.html) {
    std::vector<const vpcli::ProfileSums*> sums;
    for (const vpcli::BatchProfile& p : batched.profiles) sums.push_back(&p.sums);
    WriteHtml(opt, outputs, periods, opt.split ? &overlay : nullptr,
              batch ? std::optional<double>(vpcli::ProfileSums::Volume(sums)) : std::nullopt);
  }
  std::string out;
  if (opt.developing > 0) {
    out = std::move(developing.text);
  } else if (opt.levels) {
    std::vector<vpcli::Period> starts;
    for (const vpcli::PeriodProfile& p : periods) starts.push_back(p.period);
    const int digits = opt.reader.price_digits;
    out = opt.format == vpcli::Format::csv ? vpcli::RenderLevelsCsv(levels, starts, zone, digits)
          : opt.format == vpcli::Format::json
              ? vpcli::RenderLevelsJson(levels, starts, zone, digits)
              : vpcli::RenderLevelsTable(levels, starts, zone, digits);
  } else if (opt.summary) {
    std::vector<vpcli::SummaryItem> items;
    for (std::size_t i = 0; i < periods.size(); ++i) {
      const vpcli::PeriodProfile& p = periods[i];
      items.push_back(
          {&p.view, opt.split ? &p.period : nullptr, i < series.size() ? &series[i] : nullptr});
    }
    out = RenderSummary(items, opt, columns);
  } else if (!opt.split) {
    out = RenderProfile(periods.front().view, opt.format);
  }
  // The files first: if they cannot be put in place, nothing reaches standard output.
  outputs.files.Commit();
  // The profiles of each period are written as they are made, in pieces.
  if (opt.developing == 0 && !opt.levels && !opt.summary && opt.split) {
    out =
        RenderPeriods(periods, opt, [](std::string& text) { StreamedOutput::Flush(text, false); });
  }
  if (!WriteAll(STDOUT_FILENO, out))
    throw Fatal(std::string("cannot write standard output: ") + std::strerror(errno));
  st.output = Seconds(Clock::now() - t1);
  if (opt.stats) PrintStats(st, bins);
  if (opt.stats && opt.levels) {
    std::fprintf(stderr, "  levels: %zu over %s, found in %.6f s\n", levels.size(),
                 vpcli::Counted(periods.size(), "period").c_str(), levels_search);
  }
  return 0;
}

// The trades of a footprint run: each gets its side (from the file, or by
// the tick test over every trade read) and, when kept, goes into its bar.
class FootprintSink final : public TickSink {
 public:
  explicit FootprintSink(const vpcli::Options& opt)
      : opt_(opt),
        clock_(opt.reader.zone, opt.footprint, opt.split.value_or(vpcli::SplitRule{}), opt.session,
               opt.from, opt.to) {}

  void Take(const std::vector<vpcli::Tick>& ticks, const std::string& label) override {
    for (const vpcli::Tick& t : ticks)
      TakeOne(t.time, t.price, t.volume, vpcli::Decimal{0, -1, false}, t.side, t.line, label);
  }
  // The trades of the batch path, which parses chunks in parallel; they come
  // in input order, so the footprint is the per-tick path's.
  void TakeBatch(const std::vector<vpcli::BatchTrade>& trades, const vpcli::TickReader& reader,
                 std::uint64_t line_base) {
    for (const vpcli::BatchTrade& t : trades)
      TakeOne(t.time, t.price, t.volume, t.exact, t.side, line_base + t.line, reader.label());
  }

  // A chunk's footprint from the batch path, in input order.
  void TakeChunk(vpcli::FootprintBuilder&& chunk) {
    if (!builder_) builder_.emplace(Options());
    builder_->Merge(std::move(chunk));
  }

  // The rules of the footprint. The rows are known with the first ticks:
  // --row-size is read at the price scale, which --price-scale auto finds
  // before any tick comes.
  vpcli::FootprintOptions Options() const {
    return vpcli::FootprintOptions{opt_.row_size > 0  ? vpcli::RowRule::Uniform(opt_.row_size)
                                   : opt_.bucket_mode ? vpcli::RowRule::Buckets()
                                                      : vpcli::RowRule::Uniform(1),
                                   opt_.imbalance_ratio, opt_.imbalance_min, opt_.stacked};
  }

  // Made with the first ticks: call only once some were taken.
  const vpcli::FootprintBuilder& builder() const noexcept { return *builder_; }
  const vpcli::TickTest& tick_test() const noexcept { return tick_test_; }

 private:
  void TakeOne(vpcli::TimeNs time, std::int32_t price, double volume, vpcli::Decimal exact,
               std::int8_t side_code, std::uint64_t line, const std::string& label) {
    if (!builder_) builder_.emplace(Options());
    vpcli::TradeSide side = static_cast<vpcli::TradeSide>(side_code);
    if (opt_.infer_side) {
      side = tick_test_.Classify(price);
    } else if (side == vpcli::TradeSide::none) {
      throw vpcli::InputError(
          label +
          ": --footprint needs the side of each trade: a side column (side, "
          "is_buyer_maker, aggressor, taker_side, or --side-col) or --infer-side tick");
    }
    vpcli::Period bar;
    vpcli::TimeNs period_start = 0;
    bool kept = false;
    try {
      kept = clock_.Place(time, bar, period_start);
    } catch (const vpcli::TimeRangeError& e) {
      throw vpcli::InputError(label + ":" + std::to_string(line) + ": " + e.what());
    }
    if (kept)
      builder_->Add(bar, period_start, vpcli::FootprintTrade{time, price, volume, side, exact});
  }

  const vpcli::Options& opt_;
  vpcli::BarClock clock_;
  std::optional<vpcli::FootprintBuilder> builder_;
  vpcli::TickTest tick_test_;
};

int RunFootprint(vpcli::Options& opt, Outputs& outputs) {
  Stats st;
  Progress progress;
  std::uint64_t skipped = 0;
  std::vector<std::string> first_errors;
  vpcli::RunInputs inputs(opt);  // refuses stored profiles: they keep no times
  FootprintSink sink(opt);
  if (UsesBatch(opt) && opt.infer_side) {
    // The tick test needs every trade before: the trades are taken one
    // chunk after the other, in input order.
    const vpcli::BatchTradeSink take =
        [&](const std::vector<vpcli::BatchTrade>& trades, const vpcli::TickReader& reader,
            std::uint64_t line_base) { sink.TakeBatch(trades, reader, line_base); };
    ReadBatch(opt, inputs, st, progress, skipped, first_errors, &take);
  } else if (UsesBatch(opt)) {
    // Each chunk's footprint is built by a worker; they merge in input order.
    const vpcli::BatchFootprint footprint{
        [&] {
          return vpcli::FootprintPlan{sink.Options(), opt.footprint,
                                      opt.split.value_or(vpcli::SplitRule{})};
        },
        [&](vpcli::FootprintBuilder&& chunk) { sink.TakeChunk(std::move(chunk)); }};
    ReadBatch(opt, inputs, st, progress, skipped, first_errors, nullptr, &footprint);
  } else {
    CSessionArray unused;
    for (std::size_t i = 0; i < opt.inputs.size(); ++i)
      ReadInput(*inputs.Take(i).file, opt, unused, st, progress, skipped, first_errors, &sink);
  }
  progress.Clear();
  ReportSkipped(skipped, first_errors);
  if (st.ticks == 0) NoTicks(opt, "no ticks read from ");
  if (sink.builder().trades() == 0) NoTicks(opt, NoneKept(opt));

  const Clock::time_point t0 = Clock::now();
  const vpcli::Footprint fp = sink.builder().Finish();
  const Clock::time_point t1 = Clock::now();
  st.library += Seconds(t1 - t0);
  vpcli::FootprintView view;
  view.footprint = &fp;
  view.price_digits = opt.reader.price_digits;
  view.zone = &opt.reader.zone;
  view.split = opt.split.has_value();
  view.precision = opt.precision;
  view.title = InputTitle(opt);
  if (outputs.svg) outputs.files.Write(*outputs.svg, vpcli::RenderFootprintSvg(view));
  if (outputs.html) {
    vpcli::HtmlInfo info;
    info.title = view.title;
    info.row_size = opt.row_size > 0 ? opt.row_size : 1;
    outputs.files.Write(*outputs.html, vpcli::RenderHtml(vpcli::HtmlFootprintData(view, info)));
  }
  std::string out;
  if (opt.summary) {
    switch (opt.format) {
      case vpcli::Format::table:
        out = vpcli::RenderFootprintSummaryTable(view);
        break;
      case vpcli::Format::csv:
        out = vpcli::RenderFootprintSummaryCsv(view);
        break;
      case vpcli::Format::json:
        out = vpcli::RenderFootprintJson(view, false);
        break;
    }
  } else {
    switch (opt.format) {
      case vpcli::Format::table:
        out = vpcli::RenderFootprintTable(view);
        break;
      case vpcli::Format::csv:
        out = vpcli::RenderFootprintCsv(view);
        break;
      case vpcli::Format::json:
        out = vpcli::RenderFootprintJson(view);
        break;
    }
  }
  st.output = Seconds(Clock::now() - t1);
  if (opt.stats) {
    PrintStats(st, static_cast<long long>(fp.cells.size()));
    const std::string sums =
        sink.builder().exact()
            ? "exact decimal sums at " + std::to_string(sink.builder().exact_digits()) + " decimals"
        : UsesBatch(opt) ? "double sums in input order (a volume that is not a plain decimal, "
                           "or an exact sum beyond 128 bits)"
                         : "double sums in input order (--per-tick)";
    std::fprintf(stderr, "  footprint: %s, %s, %s; %s\n",
                 vpcli::Counted(fp.bars.size(), "bar").c_str(),
                 vpcli::Counted(fp.cells.size(), "cell").c_str(),
                 vpcli::Counted(fp.zones.size(), "stacked zone").c_str(), sums.c_str());
    if (opt.infer_side) {
      const vpcli::TickTest& tt = sink.tick_test();
      std::fprintf(stderr, "  sides by the tick test: %llu buy, %llu sell, %llu unclassified\n",
                   static_cast<unsigned long long>(tt.buys()),
                   static_cast<unsigned long long>(tt.sells()),
                   static_cast<unsigned long long>(tt.unclassified()));
    }
  }
  // The files first: if they cannot be put in place, nothing reaches standard output.
  outputs.files.Commit();
  if (!WriteAll(STDOUT_FILENO, out))
    throw Fatal(std::string("cannot write standard output: ") + std::strerror(errno));
  return 0;
}

// The followed or served file is read as text, line by line as it grows: a
// compressed file or a stored profile (told by its first bytes, as any
// input's) is refused for what it is, before its bytes are taken for lines.
void RefuseFollowedBinary(const vpcli::Options& opt, const std::string& label,
                          std::string_view head) {
  const vpcli::InputFormat format = vpcli::SniffFormat(head.substr(0, vpcli::kSniffBytes));
  std::string what;
  if (format != vpcli::InputFormat::text) {
    what = std::string(vpcli::FormatName(format)) + "-compressed";
  } else if (volprofile::is_stored_profile(head.data(), head.size())) {
    what = "a stored profile";
  } else {
    return;
  }
  const char* option = opt.follow ? "--follow" : "--serve";
  throw Fatal(label + " is " + what + ", but " + option + " reads a file of trades as text" +
              (opt.follow ? " as it grows" : "") + "; give it without " + option +
              " (which reads it as any input)");
}

// --follow and --serve: SIGINT and SIGTERM end the run once the outputs are
// written once more.
volatile std::sig_atomic_t g_stop = 0;
extern "C" void OnStopSignal(int /*signal*/) { g_stop = 1; }

// The standard output of a run's profiles (not --developing, not --footprint).
std::string ProfilesText(const vpcli::Options& opt,
                         const std::vector<vpcli::PeriodProfile>& periods) {
  if (opt.summary) {
    std::vector<vpcli::SummaryItem> items;
    for (const vpcli::PeriodProfile& p : periods)
      items.push_back({&p.view, opt.split ? &p.period : nullptr});
    return RenderSummary(items, opt, vpcli::SeriesColumns());
  }
  if (!opt.split) return RenderProfile(periods.front().view, opt.format);
  return RenderPeriods(periods, opt);
}

// A followed file: its trades go through the per-tick path into one profile,
// or with the time options into their periods (the latest stays open, the
// earlier ones are done), and are read again from the start of the file
// after a truncation, or from the new file after a rotation. Every --refresh
// at most, when trades came: the server's update, and the output files
// written again. At the end (SIGINT, SIGTERM; without --follow the file's
// end for the files, the signal for the server) the outputs once more, and
// standard output.
int RunFollow(vpcli::Options& opt) {
  struct sigaction sa = {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Claimed and checked before anything is read; written anew each time.
  { Outputs check(opt); }
  vpcli::FollowedFile file(opt.inputs.front());
  const std::string label = file.path();
  std::unique_ptr<vpcli::PageServer> server;
  if (opt.serve) {
    try {
      server = std::make_unique<vpcli::PageServer>(*opt.serve,
                                                   std::chrono::milliseconds(opt.refresh_ms));
    } catch (const vpcli::ServeError& e) {
      throw Fatal(e.what());
    }
    if (!server->loopback()) {
      std::fprintf(stderr,
                   "volprofile: warning: --serve %s listens beyond this machine: whoever can "
                   "reach it can read the profile\n",
                   opt.serve->host.c_str());
    }
    std::fprintf(stderr, "volprofile: serving %s\n", server->url().c_str());
  }

  Stats st;
  Progress progress;
  std::uint64_t skipped = 0;
  std::vector<std::string> first_errors;
  std::optional<TimeSink> sink;
  if (opt.uses_time()) sink.emplace(opt);
  CSessionArray composite;
  auto reader = std::make_unique<vpcli::TickReader>(opt.reader, label, skipped);
  // The configuration of the readers of the files after a truncation or a
  // rotation: the first file's header names, so that a file without one is
  // read by the same columns (and a header line it has is passed over).
  vpcli::ReaderConfig next_config = opt.reader;
  std::string first_line;
  bool first_line_done = false;
  const auto note_first_line = [&](std::string_view bytes) {
    const std::size_t nl = bytes.find('\n');
    first_line.append(bytes.substr(0, nl));
    first_line_done = nl != std::string_view::npos || first_line.size() > 65536;
  };
  const auto carry_header = [&] {
    if (!next_config.column_names.empty() || opt.reader.no_header || !reader->columns_known())
      return;
    const vpcli::TickReader::Columns c = reader->columns();
    std::vector<std::string> names;
    std::string_view rest(first_line);
    if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    while (!rest.empty() || names.empty()) {
      if (c.separator == vpcli::kBlankRuns) {
        const std::size_t start = rest.find_first_not_of(" \t");
        rest.remove_prefix(start == std::string_view::npos ? rest.size() : start);
        if (rest.empty()) break;
      }
      const std::size_t cut =
          c.separator == vpcli::kBlankRuns ? rest.find_first_of(" \t") : rest.find(c.separator);
      std::string_view name = rest.substr(0, cut);
      while (!name.empty() && (name.front() == ' ' || name.front() == '"')) name.remove_prefix(1);
      while (!name.empty() && (name.back() == ' ' || name.back() == '"')) name.remove_suffix(1);
      names.emplace_back(name);
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
    const auto price = static_cast<std::size_t>(c.price);
    if (c.price >= 0 && price < names.size() && !vpcli::LooksNumeric(names[price])) {
      next_config.column_names = std::move(names);
      next_config.names_if_headerless = true;
    }
  };
  std::vector<vpcli::Tick> ticks;
  bool changed = true;  // the first update and files come at once, even empty
  const auto take = [&] {
    TakeFoundScale(opt, *reader, label, progress);
    if (sink) {
      sink->Take(ticks, label);
    } else {
      AddTicks(ticks, opt, composite, st, label);
    }
    st.ticks += ticks.size();
    changed = changed || !ticks.empty();
    ticks.clear();
  };
  const auto end_reader = [&] {
    reader->Finish(ticks);
    take();
    st.side = st.side || reader->side_used();
    TakeErrors(*reader, skipped, first_errors);
  };

  // The profiles as the outputs show them, each analysed on a copy so that
  // the growing ones stay as the ticks made them.
  std::vector<std::unique_ptr<CSessionArray>> copies;
  const auto snapshot = [&] {
    copies.clear();
    std::vector<vpcli::PeriodProfile> periods;
    const auto add = [&](const vpcli::Period& period, const CSessionArray& p, double vwap) {
      copies.push_back(std::make_unique<CSessionArray>(p));
      periods.push_back(vpcli::PeriodProfile{period, Analyse(*copies.back(), opt, vwap)});
      periods.back().view.side_split =
          periods.back().view.side_split || st.side || reader->side_used();
      periods.back().view.title = InputTitle(opt);
    };
    if (!sink) {
      add(vpcli::Period{}, composite, st.vwap.Vwap());
    } else {
      for (const auto& [start, state] : sink->collector().periods())
        add(state->period, state->profile, state->Vwap());
    }
    return periods;
  };
  const bool files = !opt.save_path.empty() || !opt.svg_path.empty() || !opt.html_path.empty();
  const auto write_files = [&](const std::vector<vpcli::PeriodProfile>& periods) {
    if (!files || periods.empty()) return;
    Outputs outputs(opt);
    if (outputs.save) {
      if (opt.split) {
        vpcli::SavePeriodProfiles(periods, opt, outputs.files, *outputs.save);
      } else {
        vpcli::SaveProfile(*periods.front().view.profile, opt, outputs.files, *outputs.save);
      }
    }
    if (outputs.svg) {
      outputs.files.Write(
          *outputs.svg,
          opt.split ? vpcli::RenderPeriodsSvg(periods, opt.split.value_or(vpcli::SplitRule{}),
                                              opt.reader.zone, InputTitle(opt))
                    : vpcli::RenderSvg(periods.front().view));
    }
    if (outputs.html) WriteHtml(opt, outputs, periods);
    outputs.files.Commit();
  };
  const auto update = [&] {
    const std::vector<vpcli::PeriodProfile> periods = snapshot();
    if (server) {
      vpcli::HtmlInfo info = PageInfo(opt, periods);
      info.live = true;
      server->Publish(vpcli::HtmlData(periods, info));
    }
    if (opt.follow) write_files(periods);
    changed = false;
  };

  // NUL bytes where a line would start: the hole before the writer's next
  // line after a copy-and-truncate rotation; passed over, and said.
  vpcli::NulRuns holes;
  const auto say_holes = [&] {
    const std::uint64_t n = holes.TakePassed();
    if (n == 0) return;
    std::fprintf(stderr,
                 "volprofile: %s: passed over %llu NUL byte%s where a line would start (a writer "
                 "that went on at its offset after the file was truncated, as copy-and-truncate "
                 "rotation leaves it)\n",
                 label.c_str(), static_cast<unsigned long long>(n), n == 1 ? "" : "s");
  };
  const auto feed = [&](std::string_view bytes) {
    holes.Pass(bytes, [&](std::string_view piece) {
      say_holes();
      reader->Feed(piece, ticks);
    });
  };

  constexpr std::size_t kChunk = 1 << 20;
  std::unique_ptr<char[]> buf(new char[kChunk]);
  bool at_end = false;  // without --follow: the file was read to its end
  Clock::time_point last_update = Clock::now() - std::chrono::hours(1);
  while (g_stop == 0) {
    const std::size_t got = at_end ? 0 : file.Read(buf.get(), kChunk);
    if (got > 0) {
      if (st.bytes == 0) RefuseFollowedBinary(opt, label, std::string_view(buf.get(), got));
      if (!first_line_done) note_first_line(std::string_view(buf.get(), got));
      feed(std::string_view(buf.get(), got));
      st.bytes += got;
      take();
      if (got == kChunk) continue;  // more is there already
    } else if (!opt.follow) {
      if (!at_end) {
        end_reader();
        at_end = true;
        write_files(snapshot());
      }
    } else {
      reader->SettleScale(ticks);
      take();
      const vpcli::FollowedFile::Change change = file.Check();
      if (change == vpcli::FollowedFile::Change::removed) {
        std::fprintf(stderr,
                     "volprofile: %s: removed; reading on the file it named until a new one "
                     "takes its path\n",
                     label.c_str());
      } else if (change != vpcli::FollowedFile::Change::none) {
        // A line the truncation cut off before its end never ends: what
        // follows is the new start of the file.
        const std::size_t cut =
            change == vpcli::FollowedFile::Change::truncated ? reader->DropPartialLine() : 0;
        end_reader();
        carry_header();
        next_config.price_digits = opt.reader.price_digits;
        next_config.scale_origin = opt.reader.scale_origin;
        say_holes();
        reader = std::make_unique<vpcli::TickReader>(next_config, label, skipped);
        holes.Restart();
        const std::string dropped =
            cut == 0 ? std::string()
                     : "; the unfinished line before the truncation (" + std::to_string(cut) +
                           (cut == 1 ? " byte" : " bytes") + ") is not read";
        std::fprintf(stderr, "volprofile: %s: %s%s\n", label.c_str(),
                     change == vpcli::FollowedFile::Change::truncated
                         ? "truncated; reading it again from its start"
                         : "replaced by a new file (rotated); reading that from its start",
                     dropped.c_str());
        continue;
      }
    }
    const Clock::time_point now = Clock::now();
    if (changed && now - last_update >= std::chrono::milliseconds(opt.refresh_ms)) {
      update();
      last_update = now;
    }
    if (!opt.follow && !server && at_end) break;
    // Polling: a signal ends the wait at once.
    poll(nullptr, 0, got > 0 ? 0 : 50);
  }
  // What the file holds by now, to its end.
  if (opt.follow) {
    for (std::size_t got; (got = file.Read(buf.get(), kChunk)) > 0;) {
      feed(std::string_view(buf.get(), got));
      take();
    }
  }
  say_holes();
  if (opt.follow) {
    // A line without its end is still being written: not a trade yet.
    const std::size_t cut = reader->DropPartialLine();
    if (cut > 0) {
      std::fprintf(stderr, "volprofile: %s: the unfinished last line (%zu %s) is not read\n",
                   label.c_str(), cut, cut == 1 ? "byte" : "bytes");
    }
  }
  if (!at_end) end_reader();
  ReportSkipped(skipped, first_errors);
  const std::vector<vpcli::PeriodProfile> periods = snapshot();
  if (periods.empty()) NoTicks(opt, NoneKept(opt));
  if (server) {
    vpcli::HtmlInfo info = PageInfo(opt, periods);
    info.live = true;
    server->Publish(vpcli::HtmlData(periods, info));
  }
  write_files(periods);
  const std::string out = ProfilesText(opt, periods);
  if (!WriteAll(STDOUT_FILENO, out))
    throw Fatal(std::string("cannot write standard output: ") + std::strerror(errno));
  return 0;
}

int Run(vpcli::Options& opt) {
  if (opt.follow || opt.serve) return RunFollow(opt);
  // Every output is claimed (and refused, if it is an input) before anything is read.
  Outputs outputs(opt);
  if (opt.footprint > 0) return RunFootprint(opt, outputs);
  if (opt.uses_time()) return RunTimed(opt, outputs);
  Stats st;
  Progress progress;
  std::uint64_t skipped = 0;
  std::vector<std::string> first_errors;

  // Each input is opened once; the stored profiles among the files are read
  // and checked before any ticks.
  vpcli::RunInputs inputs(opt);
  const auto read_one = [&](std::size_t i, CSessionArray& into) {
    vpcli::RunInput in = inputs.Take(i);
    if (!in.stored) {
      ReadInput(*in.file, opt, into, st, progress, skipped, first_errors);
      return;
    }
    into = std::move(*in.stored);
    // The bins stand in for the ticks in the traded VWAP.
    for (int k = 0; k < into.fnGetSize(); ++k) {
      const CSession& bin = into.fnGetSessionByPrice(k);
      st.vwap.Add(bin.m_lPrice, bin.m_dVolume);
    }
  };
  CSessionArray composite;
  const bool batch = UsesBatch(opt);
  double batch_vwap = 0;
  vpcli::ProfileSums batch_sums;
  if (batch) {
    vpcli::BatchOutcome out = ReadBatch(opt, inputs, st, progress, skipped, first_errors);
    if (!out.profiles.empty()) {
      composite = std::move(out.profiles.front().profile);
      batch_vwap = out.profiles.front().vwap;
      batch_sums = std::move(out.profiles.front().sums);
    }
  }
  for (std::size_t i = 0; i < opt.inputs.size() && !batch; ++i) {
    if (opt.inputs.size() == 1) {
      read_one(i, composite);
      break;
    }
    CSessionArray one;
    read_one(i, one);
    const Clock::time_point t0 = Clock::now();
    if (opt.bucket_mode) {
      // By bucket, so that the bins of one bucket merge whatever file they came from.
      for (int k = 0; k < one.fnGetSize(); ++k) {
        if (composite.fnAddRangeVerT(one.fnGetSessionByPrice(k)) == 0) {
          throw Fatal("cannot add the profile of '" + opt.inputs[i] +
                      "' (out of memory, or a bin's volume would become NaN)");
        }
      }
    } else if (composite.fnAppendArray(one) == 0) {
      throw Fatal("cannot append the profile of '" + opt.inputs[i] +
                  "' (out of memory, or a bin's volume would become NaN)");
    }
    st.library += Seconds(Clock::now() - t0);
  }
  progress.Clear();
  ReportSkipped(skipped, first_errors);
  if (st.ticks == 0 && !inputs.any_stored()) NoTicks(opt, "no ticks read from ");

  const Clock::time_point t0 = Clock::now();
  vpcli::ProfileView view = Analyse(composite, opt, batch ? batch_vwap : st.vwap.Vwap(), batch,
                                    nullptr, batch ? &batch_sums : nullptr);
  view.side_split = view.side_split || st.side;
  const Clock::time_point t1 = Clock::now();
  st.library += Seconds(t1 - t0);
  view.title = InputTitle(opt);
  const vpcli::SeriesColumns columns(opt.vwap_bands, false, !opt.vwap_bands.empty());
  std::vector<vpcli::AnchorValue> series(1);
  series[0].vwap = st.vwap.Vwap();
  series[0].sd = st.vwap.Sd();

  if (outputs.save) vpcli::SaveProfile(composite, opt, outputs.files, *outputs.save);
  if (outputs.svg) outputs.files.Write(*outputs.svg, vpcli::RenderSvg(view));
  if (outputs.html) WriteHtml(opt, outputs, {vpcli::PeriodProfile{vpcli::Period{}, view}});
  const std::string out =
      opt.summary ? RenderSummary({{&view, nullptr, batch ? nullptr : &series}}, opt, columns)
                  : RenderProfile(view, opt.format);
  st.output = Seconds(Clock::now() - t1);
  if (opt.stats) PrintStats(st, composite.fnGetSize());
  // The files first: if they cannot be put in place, nothing reaches standard output.
  outputs.files.Commit();
  if (!WriteAll(STDOUT_FILENO, out))
    throw Fatal(std::string("cannot write standard output: ") + std::strerror(errno));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Blocks of 4 MiB and more are mapped from the system and given back to it
  // when freed. The allocator would otherwise raise that threshold as such
  // blocks are freed, and the tables the batch path's workers make for each
  // chunk would stay with the process, in each thread's arena, while the
  // profiles are built from their merged sums.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
#endif
  vpcli::Options opt;
  try {
    opt = vpcli::ParseOptions(argc, argv);
  } catch (const vpcli::UsageError& e) {
    std::fprintf(stderr, "volprofile: %s\nTry 'volprofile --help'.\n", e.what());
    return 2;
  }
  if (opt.help) return WriteAll(STDOUT_FILENO, vpcli::kUsage) ? 0 : 2;
  if (opt.version)
    return WriteAll(STDOUT_FILENO, "volprofile " VOLPROFILE_VERSION_STRING "\n") ? 0 : 2;
  try {
    return Run(opt);
  } catch (const vpcli::InputError& e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (const Fatal& e) {
    std::fprintf(stderr, "volprofile: %s\n", e.what());
  } catch (const vpcli::StoreError& e) {
    std::fprintf(stderr, "volprofile: %s\n", e.what());
  } catch (const vpcli::OutputError& e) {
    std::fprintf(stderr, "volprofile: %s\n", e.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "volprofile: out of memory\n");
  }
  return 2;
}
