#include "profile_input.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <istream>
#include <streambuf>
#include <system_error>

namespace vpcli {

namespace {

std::string Describe(const volprofile::profile_info& info) {
  return "--price-scale " + std::to_string(info.price_scale) + " --mode " +
         (info.mode == volprofile::price_mode::bucket ? "bucket" : "range");
}

bool Same(const volprofile::profile_info& a, const volprofile::profile_info& b) {
  return a.price_scale == b.price_scale && a.mode == b.mode;
}

}  // namespace

volprofile::profile_info RunInfo(const Options& opt) {
  volprofile::profile_info info;
  info.price_scale = 1;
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

}  // namespace

CSessionArray StoredInputs::Load(InputFile& in) {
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
  if (count_++ == 0) {
    first_ = label;
    first_info_ = info;
    const volprofile::profile_info run = RunInfo(opt_);
    if (!Same(info, run)) {
      throw StoreError(label + " was stored with " + Describe(info) + ", but this run reads with " +
                       Describe(run) + ": give the same --price-scale and --mode");
    }
  } else if (!Same(info, first_info_)) {
    throw StoreError("cannot merge " + first_ + " (stored with " + Describe(first_info_) +
                     ") and " + label + " (stored with " + Describe(info) +
                     "): profiles of different price scales or modes do not merge");
  }
  return profile;
}

void SaveProfile(const CSessionArray& profile, const Options& opt, const std::string& path) {
  try {
    volprofile::save(profile, path, RunInfo(opt));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw StoreError(std::string("--save: ") + e.what());
  }
}

std::string PeriodFileName(const Period& period, SplitRule split, const Zone& zone) {
  if (split.kind != SplitRule::Kind::steps) return FormatDate(period.start, zone) + ".vpf";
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
                        const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir)) {
    throw StoreError("--save: cannot make the directory '" + dir + "'" +
                     (ec ? ": " + ec.message() : ""));
  }
  const SplitRule split = opt.split.value_or(SplitRule{});
  for (const PeriodProfile& p : periods) {
    SaveProfile(*p.view.profile, opt, dir + "/" + PeriodFileName(p.period, split, opt.reader.zone));
  }
}

}  // namespace vpcli
