// volprofile: builds a volume profile from files of trades and shows it as a
// table, CSV or JSON, and as an SVG chart.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "input_stream.h"
#include "options.h"
#include "render.h"
#include "tick_reader.h"
#include "volprofile/analysis.h"
#include "volprofile/session_array.h"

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
  bool side = false;                 // some input had a side column
  std::vector<std::string> columns;  // the columns each input was read from
};

// A progress line on standard error, only when it is a terminal, refreshed at
// most a few times a second and only once the input has taken a while.
class Progress {
 public:
  Progress() : enabled_(isatty(STDERR_FILENO) == 1), start_(Clock::now()), last_(start_) {}
  void Update(const std::string& label, const Stats& st) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (now - start_ < std::chrono::milliseconds(500) || now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    const double secs = Seconds(now - start_);
    std::fprintf(stderr, "\r\033[Kvolprofile: %s: %.1f MB read, %.2f M ticks, %.2f M ticks/s", label.c_str(),
                 static_cast<double>(st.bytes) / 1e6, static_cast<double>(st.ticks) / 1e6,
                 static_cast<double>(st.ticks) / 1e6 / secs);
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

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ > STDERR_FILENO) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads one input into profile, chunk by chunk: parse a chunk into ticks, then
// hand the ticks to the library, so the two costs can be timed apart.
void ReadInput(const std::string& path, const vpcli::Options& opt, CSessionArray& profile, Stats& st,
               Progress& progress, std::uint64_t& skipped, std::vector<std::string>& first_errors) {
  const bool is_stdin = path == "-";
  const std::string label = is_stdin ? "<stdin>" : path;
  Fd fd(is_stdin ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw Fatal("cannot open '" + path + "': " + std::strerror(errno));

  vpcli::TickReader reader(opt.reader, label, skipped);
  vpcli::InputStream in(fd.get(), label);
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
    if (eof) {
      reader.Finish(ticks);
    } else {
      reader.Feed(std::string_view(buf.get(), got), ticks);
    }
    Clock::time_point t2 = Clock::now();
    for (const vpcli::Tick& t : ticks) {
      const int ok = opt.bucket_mode ? profile.fnAddTickVerT(t.price, t.volume, t.a, t.b)
                                     : profile.fnAddTick(t.price, t.volume, t.a, t.b);
      if (ok == 0) throw Fatal(label + ":" + std::to_string(t.line) + ": the profile could not take the tick (out of memory)");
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
  if (!reader.columns_used().empty()) st.columns.push_back(reader.columns_used());
  skipped += reader.skipped();
  for (const std::string& e : reader.first_errors()) {
    if (first_errors.size() < vpcli::TickReader::kKeptErrors) first_errors.push_back(e);
  }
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

void WriteFile(const std::string& path, const std::string& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw Fatal("cannot write '" + path + "': " + std::strerror(errno));
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  const int saved = errno;
  if (std::fclose(f) != 0 || !ok) throw Fatal("cannot write '" + path + "': " + std::strerror(ok ? errno : saved));
}

int Run(const vpcli::Options& opt) {
  Stats st;
  Progress progress;
  std::uint64_t skipped = 0;
  std::vector<std::string> first_errors;

  CSessionArray composite;
  for (std::size_t i = 0; i < opt.inputs.size(); ++i) {
    if (opt.inputs.size() == 1) {
      ReadInput(opt.inputs[i], opt, composite, st, progress, skipped, first_errors);
      break;
    }
    CSessionArray one;
    ReadInput(opt.inputs[i], opt, one, st, progress, skipped, first_errors);
    const Clock::time_point t0 = Clock::now();
    if (composite.fnAppendArray(one) == 0) {
      throw Fatal("cannot append the profile of '" + opt.inputs[i] +
                  "' (out of memory, or a bin's volume would become NaN)");
    }
    st.library += Seconds(Clock::now() - t0);
  }
  progress.Clear();
  if (skipped > 0) {
    std::fprintf(stderr, "volprofile: skipped %llu bad line%s; the first:\n",
                 static_cast<unsigned long long>(skipped), skipped == 1 ? "" : "s");
    for (const std::string& e : first_errors) std::fprintf(stderr, "  %s\n", e.c_str());
  }
  if (st.ticks == 0) {
    std::string names;
    for (const std::string& in : opt.inputs) names += (names.empty() ? "" : ", ") + (in == "-" ? "<stdin>" : in);
    throw Fatal("no ticks read from " + names);
  }

  const Clock::time_point t0 = Clock::now();
  if (opt.rows > 0 && composite.fnShrink(opt.rows) == 0) {
    std::fprintf(stderr, "volprofile: the shrink to %d rows stopped at %d bins\n", opt.rows, composite.fnGetSize());
  }
  if (opt.sort_equal) composite.fnSortByVolumeEx();

  vpcli::ProfileView view;
  view.profile = &composite;
  view.price_digits = opt.reader.price_digits;
  view.by_volume = opt.by_volume;
  view.top = opt.top;
  view.side_split = st.side;
  view.value_area_fraction = opt.value_area;
  view.poc = volprofile::point_of_control(composite);
  view.value_area = volprofile::value_area(composite, opt.value_area);
  view.totals = volprofile::totals(composite);
  const Clock::time_point t1 = Clock::now();
  st.library += Seconds(t1 - t0);
  for (std::size_t i = 0; i < opt.inputs.size(); ++i) {
    const std::string& in = opt.inputs[i];
    const std::size_t slash = in.rfind('/');
    view.title += (i ? ", " : "") + (in == "-" ? std::string("standard input") : in.substr(slash + 1));
  }

  // The chart first: if it cannot be written, nothing reaches standard output.
  if (!opt.svg_path.empty()) WriteFile(opt.svg_path, vpcli::RenderSvg(view));
  std::string out;
  switch (opt.format) {
    case vpcli::Format::table: out = vpcli::RenderTable(view); break;
    case vpcli::Format::csv: out = vpcli::RenderCsv(view); break;
    case vpcli::Format::json: out = vpcli::RenderJson(view); break;
  }
  st.output = Seconds(Clock::now() - t1);
  if (opt.stats) {
    const double total = st.read + st.parse + st.library + st.output;
    std::fprintf(stderr,
                 "volprofile: %llu lines, %llu ticks, %.1f MB, %d bins\n"
                 "  read %.3f s, parse %.3f s, library %.3f s, output %.3f s\n"
                 "  parse %.1f%%, library %.1f%% of %.3f s; %.2f M ticks/s\n",
                 static_cast<unsigned long long>(st.lines), static_cast<unsigned long long>(st.ticks),
                 static_cast<double>(st.bytes) / 1e6, composite.fnGetSize(), st.read, st.parse, st.library,
                 st.output, 100.0 * st.parse / total, 100.0 * st.library / total, total,
                 static_cast<double>(st.ticks) / 1e6 / total);
    for (const std::string& c : st.columns) std::fprintf(stderr, "  %s\n", c.c_str());
  }
  if (!WriteAll(STDOUT_FILENO, out)) throw Fatal(std::string("cannot write standard output: ") + std::strerror(errno));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vpcli::Options opt;
  try {
    opt = vpcli::ParseOptions(argc, argv);
  } catch (const vpcli::UsageError& e) {
    std::fprintf(stderr, "volprofile: %s\nTry 'volprofile --help'.\n", e.what());
    return 2;
  }
  if (opt.help) return WriteAll(STDOUT_FILENO, vpcli::kUsage) ? 0 : 2;
  if (opt.version) return WriteAll(STDOUT_FILENO, "volprofile " VOLPROFILE_TOOL_VERSION "\n") ? 0 : 2;
  try {
    return Run(opt);
  } catch (const vpcli::InputError& e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (const Fatal& e) {
    std::fprintf(stderr, "volprofile: %s\n", e.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "volprofile: out of memory\n");
  }
  return 2;
}
