#include "profile_input.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>
#include <streambuf>

namespace vpcli {

namespace {

std::string Describe(const volprofile::profile_info& info) {
  return "--price-scale " + std::to_string(info.price_scale) + " --mode " +
         (info.mode == volprofile::price_mode::bucket ? "bucket" : "range");
}

bool Same(const volprofile::profile_info& a, const volprofile::profile_info& b) {
  return a.price_scale == b.price_scale && a.mode == b.mode;
}

// The scales --price-scale takes: the command prints prices as exact
// decimals, so only powers of ten (the module writes no others).
bool IsReadableScale(std::uint32_t scale) {
  for (std::uint64_t k = 1; k <= 1000000000U; k *= 10) {
    if (scale == k) return true;
  }
  return false;
}

}  // namespace

volprofile::profile_info RunInfo(const Options& opt) {
  volprofile::profile_info info;
  info.price_scale = 1;
  // Built by whole-number steps, so it compares exactly in Same: 2 digits give 1, 10, 100, and 0
  // digits leave 1.
  for (int d = 0; d < opt.reader.price_digits; ++d) info.price_scale *= 10;
  info.mode = opt.bucket_mode ? volprofile::price_mode::bucket : volprofile::price_mode::range;
  return info;
}

namespace {

// The contents of an input as a std::istream, for the library's loader.
class ContentsBuf : public std::streambuf {
 public:
  explicit ContentsBuf(InputStream& in) : in_(in) {}
  std::uint64_t taken() const noexcept {
    return taken_ - static_cast<std::uint64_t>(egptr() - gptr());
  }

 protected:
  int_type underflow() override {
    const std::size_t got = in_.Read(buf_, sizeof buf_);
    if (got == 0) return traits_type::eof();
    taken_ += got;
    setg(buf_, buf_, buf_ + got);
    return traits_type::to_int_type(buf_[0]);
  }

 private:
  InputStream& in_;
  char buf_[1 << 16];
  std::uint64_t taken_ = 0;
};

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return (path == "-" ? fstat(STDIN_FILENO, &st) : stat(path.c_str(), &st)) == 0 &&
         S_ISREG(st.st_mode);
}

// Every input of a run that is a regular file is held open from the start
// until its turn: room for them all, as far as the hard limit allows.
void RaiseOpenFileLimit(std::size_t inputs) {
  struct rlimit lim {};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  const rlim_t want = static_cast<rlim_t>(inputs) + 64;
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < want) {
    lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? want : std::min(want, lim.rlim_max);
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace

RunInputs::RunInputs(Options& opt) : opt_(opt), ahead_(opt.inputs.size()) {
  RaiseOpenFileLimit(opt.inputs.size());
  // Only regular files are opened ahead: a FIFO's open waits for its writer,
  // and a pipe's bytes cannot be read twice.
  for (std::size_t i = 0; i < opt.inputs.size(); ++i) {
    if (!IsRegularFile(opt.inputs[i])) continue;
    auto file = std::make_unique<InputFile>(opt.inputs[i]);
    if (!file->seekable()) continue;  // opened at its turn after all
    if (file->stream().stored_profile()) {
      ahead_[i].stored = Load(*file);
    } else {
      file->Rewind();
      ahead_[i].file = std::move(file);
    }
  }
  if (stored_count_ > 0) CheckAgainstRun();
}

RunInput RunInputs::Take(std::size_t index) {
  RunInput in = std::move(ahead_[index]);
  if (in.stored || in.file) return in;
  in.file = std::make_unique<InputFile>(opt_.inputs[index]);
  if (in.file->stream().stored_profile()) {
    in.stored = Load(*in.file);
    in.file.reset();
    if (!run_checked_) CheckAgainstRun();
  }
  return in;
}

CSessionArray RunInputs::Load(InputFile& in) {
  const std::string& label = in.label();
  if (opt_.uses_time()) {
    throw StoreError(label +
                     " is a stored profile, which keeps no times: it cannot be read with "
                     "--split, --session, --from, --to, --developing or --footprint");
  }
  volprofile::profile_info info;
  CSessionArray profile;
  try {
    ContentsBuf buf(in.stream());
    std::istream stream(&buf);
    // A read error or a broken compressed stream keeps its own message.
    stream.exceptions(std::ios::badbit);
    profile = volprofile::load(stream, &info);
    const std::uint64_t size = buf.taken();
    if (stream.peek() != std::char_traits<char>::eof()) {
      throw StoreError(label + ": the profile's " + std::to_string(size) +
                       " bytes are followed by more");
    }
  } catch (const volprofile::format_error& e) {
    throw StoreError(label + ": " + e.what());
  }
  if (!IsReadableScale(info.price_scale)) {
    throw StoreError(label + " was stored with price scale " + std::to_string(info.price_scale) +
                     ", which the command cannot read: it prints prices as decimals, so it "
                     "takes only --price-scale 1, 10, 100, ..., 1000000000");
  }
  if (stored_count_++ == 0) {
    first_ = label;
    first_info_ = info;
  } else if (!Same(info, first_info_)) {
    throw StoreError("cannot merge " + first_ + " (stored with " + Describe(first_info_) +
                     ") and " + label + " (stored with " + Describe(info) +
                     "): profiles of different price scales or modes do not merge");
  }
  return profile;
}

void RunInputs::CheckAgainstRun() {
  run_checked_ = true;
  if (opt_.reader.price_digits == kAutoPriceDigits) {
    int digits = 0;
    std::uint64_t scale = 1;
    // Load took only powers of ten up to 10^9.
    while (scale < first_info_.price_scale && digits < kMaxScaleDigits) {
      scale *= 10;
      ++digits;
    }
    try {
      SetPriceDigits(opt_, digits, "of the stored profile " + first_);
      opt_.reader.scale_stored = true;
    } catch (const UsageError& e) {
      throw StoreError(e.what());
    }
  }
  const volprofile::profile_info run = RunInfo(opt_);
  if (!Same(first_info_, run)) {
    const bool found =
        !opt_.reader.scale_origin.empty() && first_info_.price_scale != run.price_scale;
    const std::string origin = found ? " (the scale " + opt_.reader.scale_origin + ")" : "";
    throw StoreError(first_ + " was stored with " + Describe(first_info_) +
                     ", but this run reads with " + Describe(run) + origin +
                     ": give the same --price-scale and --mode");
  }
}

void SaveProfile(const CSessionArray& profile, const Options& opt, OutputFiles& files,
                 OutputFiles::Id file) {
  files.Write(file, volprofile::save_bytes(profile, RunInfo(opt)));
}

std::string PeriodFileName(const Period& period, SplitRule split, const Zone& zone) {
  // A window of 18:00-17:00 starts on the evening before its day.
  if (split.kind != SplitRule::Kind::steps) return FormatDay(period.day) + ".vpf";
  // 2024-06-11T09:30:00-04:00 -> 2024-06-11T0930-0400: no colons, and the
  // offset keeps the two hours of a clock set back apart.
  const std::string t = FormatTime(period.start, zone);
  std::string name = t.substr(0, 11) + t.substr(11, 2) + t.substr(14, 2);
  std::size_t zone_at = 16;
  while (zone_at < t.size() && t[zone_at] != 'Z' && t[zone_at] != '+' && t[zone_at] != '-')
    ++zone_at;
  for (std::size_t k = zone_at; k < t.size(); ++k) {
    if (t[k] != ':') name += t[k];
  }
  return name + ".vpf";
}

void SavePeriodProfiles(const std::vector<PeriodProfile>& periods, const Options& opt,
                        OutputFiles& files, OutputFiles::Id dir) {
  const SplitRule split = opt.split.value_or(SplitRule{});
  for (const PeriodProfile& p : periods) {
    files.Write(dir, PeriodFileName(p.period, split, opt.reader.zone),
                volprofile::save_bytes(*p.view.profile, RunInfo(opt)));
  }
}

}  // namespace vpcli
