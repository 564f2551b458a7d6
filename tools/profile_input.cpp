#include "profile_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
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
  for (int d = 0; d < opt.reader.price_digits; ++d) info.price_scale *= 10;
  info.mode = opt.bucket_mode ? volprofile::price_mode::bucket : volprofile::price_mode::range;
  return info;
}

bool IsStoredProfile(const std::string& path) {
  if (path == "-") return false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // the reader reports what is wrong with it
  unsigned char head[volprofile::kProfileMagicSize];
  std::size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  return volprofile::is_stored_profile(head, got);
}

std::map<std::size_t, CSessionArray> LoadStoredInputs(Options& opt) {
  std::map<std::size_t, CSessionArray> stored;
  const bool auto_scale = opt.reader.price_digits == kAutoPriceDigits;
  volprofile::profile_info run = RunInfo(opt);
  std::size_t first = 0;
  volprofile::profile_info first_info;
  for (std::size_t i = 0; i < opt.inputs.size(); ++i) {
    const std::string& path = opt.inputs[i];
    if (!IsStoredProfile(path)) continue;
    if (opt.uses_time()) {
      throw StoreError(path +
                       " is a stored profile, which keeps no times: it cannot be read with "
                       "--split, --session, --from, --to or --developing");
    }
    volprofile::profile_info info;
    try {
      stored.emplace(i, volprofile::load(path, &info));
    } catch (const volprofile::format_error& e) {
      throw StoreError(e.what());
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::runtime_error& e) {
      throw StoreError(e.what());
    }
    if (!IsReadableScale(info.price_scale)) {
      throw StoreError(path + " was stored with price scale " + std::to_string(info.price_scale) +
                       ", which the command cannot read: it prints prices as decimals, so it "
                       "takes only --price-scale 1, 10, 100, ..., 1000000000");
    }
    if (stored.size() == 1) {
      first = i;
      first_info = info;
    } else if (!Same(info, first_info)) {
      throw StoreError("cannot merge " + opt.inputs[first] + " (stored with " +
                       Describe(first_info) + ") and " + path + " (stored with " + Describe(info) +
                       "): profiles of different price scales or modes do not merge");
    }
  }
  if (!stored.empty() && auto_scale) {
    int digits = 0;
    std::uint64_t scale = 1;
    while (scale < first_info.price_scale && digits < kMaxScaleDigits) {
      scale *= 10;
      ++digits;
    }
    if (scale != first_info.price_scale) {
      throw StoreError(opt.inputs[first] + " was stored with price scale " +
                       std::to_string(first_info.price_scale) +
                       ", which the command cannot read (it reads powers of ten up to 10^9)");
    }
    run.price_scale = first_info.price_scale;
    try {
      SetPriceDigits(opt, digits, "of the stored profile " + opt.inputs[first]);
    } catch (const UsageError& e) {
      throw StoreError(e.what());
    }
  }
  if (!stored.empty() && !Same(first_info, run)) {
    throw StoreError(opt.inputs[first] + " was stored with " + Describe(first_info) +
                     ", but this run reads with " + Describe(run) +
                     ": give the same --price-scale and --mode");
  }
  return stored;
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
