// Writing a profile's whole state to bytes and reading it back (the layout is
// in docs/format.md). Every multi-byte field is little-endian whatever the
// host's byte order; the loader validates everything before it builds the
// container, so a refused file changes nothing.
#include "volprofile/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

namespace volprofile {

format_error::format_error(const std::string& what) : std::runtime_error(what) {}
format_error::~format_error() = default;

namespace {

// ---- layout ----------------------------------------------------------------
constexpr std::size_t kOffVersion = 8;
constexpr std::size_t kOffMode = 12;
constexpr std::size_t kOffScale = 16;
constexpr std::size_t kOffSlots = 20;
constexpr std::size_t kOffLive = 24;
// The header checksum covers the 28 bytes before this offset, so it leaves out itself and
// everything after the header.
constexpr std::size_t kOffHeaderCrc = 28;
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kSlotRecord = 3 * 4 + 3 * 8;  // price, high, low; volume, a, b
constexpr std::size_t kFlagSize = 1;
constexpr std::size_t kIndexEntry = 4;
constexpr std::size_t kTrailerSize = 4;  // crc32 of everything before it

// Computed in 64 bits: with both counts below 2^31 the sum stays under 2^37 and cannot wrap. For 3
// slots of which 2 are live it gives 32 + 3 * 37 + 2 * 2 * 4 + 4 = 163 bytes. Both indexes hold
// one entry per live slot, hence the factor 2.
std::uint64_t TotalSize(std::uint64_t slots, std::uint64_t live) {
  return kHeaderSize + slots * (kSlotRecord + kFlagSize) + 2 * live * kIndexEntry + kTrailerSize;
}

// Shifts pick the bytes by value, so neither the host's byte order nor the alignment of p matters:
// 0x01020304 is stored as 04 03 02 01.
void Put32(unsigned char* p, std::uint32_t v) noexcept {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}
void Put64(unsigned char* p, std::uint64_t v) noexcept {
  Put32(p, static_cast<std::uint32_t>(v));
  Put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}
void PutI32(unsigned char* p, std::int32_t v) noexcept { Put32(p, static_cast<std::uint32_t>(v)); }
// Copies the bit pattern instead of converting the value, so a negative zero or an infinity comes
// back exactly as it was.
void PutF64(unsigned char* p, double v) noexcept {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  Put64(p, bits);
}
// Each byte is widened to unsigned before the shift; left as a promoted int, a top byte of 0x80 or
// more would be shifted into the sign bit.
std::uint32_t Get32(const unsigned char* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t Get64(const unsigned char* p) noexcept {
  return static_cast<std::uint64_t>(Get32(p)) | static_cast<std::uint64_t>(Get32(p + 4)) << 32;
}
std::int32_t GetI32(const unsigned char* p) noexcept { return static_cast<std::int32_t>(Get32(p)); }
double GetF64(const unsigned char* p) noexcept {
  const std::uint64_t bits = Get64(p);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// crc32_z takes its length as a size_t, so a profile of more than 4 GiB is still summed in one
// call. The inner call with Z_NULL yields zlib's starting value.
std::uint32_t Crc(const unsigned char* p, std::size_t n) noexcept {
  return static_cast<std::uint32_t>(crc32_z(crc32_z(0L, Z_NULL, 0), p, n));
}

std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(v));
  return text;
}

[[noreturn]] void Refuse(const std::string& what) { throw format_error(what); }

// An expected size of 0 means the total is not known yet, because the header itself was cut short;
// a real total is never below 36.
[[noreturn]] void Truncated(std::uint64_t at, std::uint64_t expected) {
  std::string what = "truncated at byte " + std::to_string(at);
  if (expected > 0) what += " (the profile has " + std::to_string(expected) + " bytes)";
  Refuse(what);
}

[[noreturn]] void FollowedBy(std::uint64_t total, const std::string& more) {
  Refuse("the profile's " + std::to_string(total) + " bytes are followed by " + more);
}

// The protected state of any container, read and set through a derived class.
struct Access : CSessionArray {
  // Naming the member through Access satisfies the protected access check, while the resulting
  // pointer to member belongs to CSessionArray and so applies to any container, not just to Access
  // objects. The accessors return references into the container, so nothing is copied.
  static const volprofile::detail::GrowArray<CSession>& Bins(const CSessionArray& a) {
    return a.*(&Access::m_arySession);
  }
  static const volprofile::detail::GrowArray<std::int32_t>& Valid(const CSessionArray& a) {
    return a.*(&Access::m_aryValid);
  }
  static const volprofile::detail::PriceIndex& PriceIdx(const CSessionArray& a) {
    return a.*(&Access::m_aryPriceIdx);
  }
  static const volprofile::detail::VolumeIndex& VolIdx(const CSessionArray& a) {
    return a.*(&Access::m_aryVolIdx);
  }
  static void Restore(CSessionArray& a, const CSession* pBins, const std::int32_t* pValid,
                      int nSlots, const std::int32_t* pPriceIdx, const std::int32_t* pVolIdx,
                      int nLive) {
    (a.*(&Access::RestoreState))(pBins, pValid, nSlots, pPriceIdx, pVolIdx, nLive);
  }
};

// Rejects the same scale and modes that CheckHeader refuses, so no file is written that could not
// be loaded. The error is invalid_argument because the fault lies in the caller's argument, not in
// stored bytes.
void CheckInfo(const profile_info& info) {
  if (info.price_scale == 0)
    throw std::invalid_argument("volprofile::save: price_scale must be at least 1");
  if (info.mode != price_mode::range && info.mode != price_mode::bucket)
    throw std::invalid_argument("volprofile::save: the price mode is neither range nor bucket");
}

// ---- writing ---------------------------------------------------------------

std::string Encode(const CSessionArray& profile, const profile_info& info) {
  CheckInfo(info);
  const auto& bins = Access::Bins(profile);
  const auto& valid = Access::Valid(profile);
  const auto& price_idx = Access::PriceIdx(profile);
  const auto& vol_idx = Access::VolIdx(profile);
  const int slots = bins.GetSize();
  // The price index supplies the live count for both indexes; the volume index is read for the
  // same number of entries and must therefore be equally long.
  const int live = price_idx.GetSize();
  const std::uint64_t total =
      TotalSize(static_cast<std::uint64_t>(slots), static_cast<std::uint64_t>(live));
  // Can only be true where size_t is narrower than 64 bits; there the cast below would cut the
  // size and the writes would overrun the string.
  if (total > std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
  std::string out(static_cast<std::size_t>(total), '\0');
  auto* const base = reinterpret_cast<unsigned char*>(&out[0]);

  std::memcpy(base, kProfileMagic, kProfileMagicSize);
  Put32(base + kOffVersion, kProfileFormatVersion);
  Put32(base + kOffMode, static_cast<std::uint32_t>(info.mode));
  Put32(base + kOffScale, info.price_scale);
  Put32(base + kOffSlots, static_cast<std::uint32_t>(slots));
  Put32(base + kOffLive, static_cast<std::uint32_t>(live));
  // Must follow the writes of all the header fields, since it sums the bytes they have just
  // filled.
  Put32(base + kOffHeaderCrc, Crc(base, kOffHeaderCrc));

  // From here p walks the body in file order: slot records, flags, price index, volume index,
  // checksum. Decode reads in the same order, so a change to one needs the same change in the
  // other.
  unsigned char* p = base + kHeaderSize;
  for (int s = 0; s < slots; ++s, p += kSlotRecord) {
    const CSession& bin = bins[s];
    PutI32(p, bin.m_lPrice);
    PutI32(p + 4, bin.m_lHigh);
    PutI32(p + 8, bin.m_lLow);
    PutF64(p + 12, bin.m_dVolume);
    PutF64(p + 20, bin.m_dAccumA);
    PutF64(p + 28, bin.m_dAccumB);
  }
  // Absorbed slots are written too, with flag 0: the index entries are slot numbers, and dropping
  // a slot would shift the ones after it.
  for (int s = 0; s < slots; ++s) *p++ = static_cast<unsigned char>(valid[s]);
  for (int i = 0; i < live; ++i, p += kIndexEntry) PutI32(p, price_idx[i]);
  for (int i = 0; i < live; ++i, p += kIndexEntry) PutI32(p, vol_idx[i]);
  // By now p stands 4 bytes before the end, so the sum takes in the whole file so far, including
  // the header's own checksum.
  Put32(p, Crc(base, static_cast<std::size_t>(p - base)));
  return out;
}

// ---- reading ---------------------------------------------------------------

struct Header {
  profile_info info;
  std::uint32_t slots = 0;
  std::uint32_t live = 0;
  // Size of the whole profile in bytes, derived from the two counts and not stored in the file; it
  // stays 0 until the header has passed every check.
  std::uint64_t total = 0;
};

// Checks the first n bytes of a profile as far as they go, and the header
// once all of it is there; *complete tells whether it was. Refuses what is
// wrong in the bytes given; a shortfall is left to the caller, who knows
// whether more bytes may follow.
Header CheckHeader(const unsigned char* p, std::size_t n, bool* complete) {
  *complete = false;
  // Needs its own test: comparing zero bytes below would succeed, and empty input would pass for a
  // profile cut short.
  if (n == 0) Refuse("not a profile file (it is empty)");
  // Compares only as many bytes as there are, so a short input that starts correctly counts as
  // truncated, while one that differs is refused as foreign.
  if (std::memcmp(p, kProfileMagic, std::min(n, kProfileMagicSize)) != 0)
    Refuse("not a profile file (the first bytes are not those of a stored profile)");
  Header h;
  if (n < kOffVersion + 4) return h;
  // Checked before the header checksum and as soon as 12 bytes are there, so a file of another
  // version is reported as such even if the rest of its header is laid out differently.
  const std::uint32_t version = Get32(p + kOffVersion);
  if (version != kProfileFormatVersion) {
    Refuse("unsupported format version " + std::to_string(version) +
           " (this library reads version " + std::to_string(kProfileFormatVersion) + ")");
  }
  if (n < kHeaderSize) return h;
  const std::uint32_t stored = Get32(p + kOffHeaderCrc);
  const std::uint32_t computed = Crc(p, kOffHeaderCrc);
  // The mode, scale and counts are interpreted only after this match, so a damaged count is
  // reported as a checksum error and never used to compute a size.
  if (stored != computed)
    Refuse("header checksum mismatch (stored " + Hex(stored) + ", computed " + Hex(computed) + ")");
  const std::uint32_t mode = Get32(p + kOffMode);
  if (mode > 1) Refuse("unknown price mode " + std::to_string(mode) + " (0 range, 1 bucket)");
  h.info.mode = static_cast<price_mode>(mode);
  h.info.price_scale = Get32(p + kOffScale);
  if (h.info.price_scale == 0) Refuse("price scale 0 (it must be at least 1)");
  h.slots = Get32(p + kOffSlots);
  h.live = Get32(p + kOffLive);
  // Decode hands the counts to the container as int. The next check keeps live at or below slots,
  // so this one limit covers both.
  const auto max_slots = static_cast<std::uint32_t>(std::numeric_limits<int>::max());
  if (h.slots > max_slots)
    Refuse("slot count " + std::to_string(h.slots) + " is beyond what a profile holds");
  if (h.live > h.slots) {
    Refuse("the header gives " + std::to_string(h.live) + " bins but only " +
           std::to_string(h.slots) + " slots");
  }
  h.total = TotalSize(h.slots, h.live);
  *complete = true;
  return h;
}

// Builds the container from a whole, checksummed profile after checking on
// the stored arrays what every container the library builds keeps.
CSessionArray Decode(const unsigned char* base, const Header& h) {
  const std::size_t body = static_cast<std::size_t>(h.total - kTrailerSize);
  const std::uint32_t stored = Get32(base + body);
  const std::uint32_t computed = Crc(base, body);
  if (stored != computed)
    Refuse("checksum mismatch (stored " + Hex(stored) + ", computed " + Hex(computed) + ")");

  const auto slots = static_cast<std::size_t>(h.slots);
  const auto live = static_cast<std::size_t>(h.live);
  std::vector<CSession> bins(slots);
  std::vector<std::int32_t> valid(slots);
  std::vector<std::int32_t> price_idx(live), vol_idx(live);
  const unsigned char* p = base + kHeaderSize;
  for (std::size_t s = 0; s < slots; ++s, p += kSlotRecord) {
    bins[s] = CSession(GetI32(p), GetI32(p + 4), GetI32(p + 8), GetF64(p + 12), GetF64(p + 20),
                       GetF64(p + 28));
  }
  std::size_t flagged = 0;
  for (std::size_t s = 0; s < slots; ++s) {
    const unsigned char flag = *p++;
    if (flag > 1)
      Refuse("slot " + std::to_string(s) + " has flag " + std::to_string(flag) + " (0 or 1)");
    valid[s] = flag;
    flagged += flag;
  }
  if (flagged != live) {
    Refuse(std::to_string(flagged) + " slots are flagged live but the indexes have " +
           std::to_string(live) + " entries");
  }
  // Each index must list every live slot once: with as many entries as live
  // slots, that holds when no entry is absorbed, out of range or repeated.
  std::vector<unsigned char> seen(slots);
  const auto read_index = [&](std::vector<std::int32_t>& idx, const char* name) {
    std::fill(seen.begin(), seen.end(), 0);
    for (std::size_t i = 0; i < live; ++i, p += kIndexEntry) {
      const std::uint32_t s = Get32(p);
      if (s >= slots || valid[s] == 0 || seen[s] != 0) {
        const std::string where = std::string(name) + " index entry " + std::to_string(i) +
                                  " is slot " + std::to_string(s);
        if (s >= slots) Refuse(where + ", beyond the " + std::to_string(slots) + " slots");
        if (valid[s] == 0) Refuse(where + ", which is absorbed");
        Refuse(where + ", which it already lists: not a permutation of the live slots");
      }
      seen[s] = 1;
      idx[i] = static_cast<std::int32_t>(s);
    }
  };
  read_index(price_idx, "price");
  read_index(vol_idx, "volume");
  // The price index is taken in the order stored: reference prices may fall
  // along it where a range was added whose price lies outside it (or whose
  // low is above its high), and the container recomputes its order flags
  // from the state. Volumes never rise along the volume index, whatever the
  // ranges.
  for (std::size_t i = 0; i < live; ++i) {
    const double v = bins[static_cast<std::size_t>(vol_idx[i])].m_dVolume;
    if (std::isnan(v)) Refuse("slot " + std::to_string(vol_idx[i]) + " has a NaN volume");
    if (i > 0 && bins[static_cast<std::size_t>(vol_idx[i - 1])].m_dVolume < v)
      Refuse("volumes rise along the volume index at entry " + std::to_string(i));
  }

  CSessionArray profile;
  Access::Restore(profile, bins.data(), valid.data(), static_cast<int>(slots), price_idx.data(),
                  vol_idx.data(), static_cast<int>(live));
  return profile;
}

CSessionArray LoadExact(const unsigned char* p, std::size_t n, profile_info* info) {
  bool complete = false;
  const Header h = CheckHeader(p, n, &complete);
  if (!complete) Truncated(n, 0);
  if (n < h.total) Truncated(n, h.total);
  if (n > h.total) FollowedBy(h.total, std::to_string(n - h.total) + " more");
  CSessionArray profile = Decode(p, h);
  if (info != nullptr) *info = h.info;
  return profile;
}

// Reads up to n more bytes onto buf; returns false when the stream ended first.
bool ReadMore(std::istream& in, std::vector<unsigned char>& buf, std::size_t n) {
  // In pieces, so that a header claiming a huge profile costs memory only as
  // its bytes actually arrive: larger pieces mean fewer reads, smaller ones
  // less memory committed ahead of the bytes.
  constexpr std::size_t kPiece = std::size_t{1} << 22;
  while (n > 0) {
    // A request for 10 MiB is read as 4, 4 and 2 MiB.
    const std::size_t want = std::min(n, kPiece);
    const std::size_t at = buf.size();
    buf.resize(at + want);
    in.read(reinterpret_cast<char*>(buf.data() + at), static_cast<std::streamsize>(want));
    const auto got = static_cast<std::size_t>(in.gcount());
    // Trims the buffer to the bytes that really arrived, so its size is the exact position that a
    // truncation message reports.
    buf.resize(at + got);
    if (got < want) return false;
    n -= got;
  }
  return true;
}

// The error of a failed save to path: "cannot write 'PATH': " and the
// system's reason for error.
std::system_error WriteError(const std::string& path, int error, const char* what = "") {
  return std::system_error(error, std::generic_category(), "cannot write '" + path + "'" + what);
}

// Writes all of bytes to fd; false with errno set when it could not.
bool WriteAll(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Where a save to a path lands: a regular file (symlinks followed to it) or
// a missing path is replaced by renaming a temporary file beside it; a
// character device or a FIFO is written in place.
struct SaveTarget {
  std::string path;
  bool in_place = false;
  bool exists = false;  // a regular file that the save replaces
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

SaveTarget ResolveSaveTarget(const std::string& path) {
  SaveTarget t;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw WriteError(path, EISDIR);
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
      t.path = path;
      t.in_place = true;
      return t;
    }
    if (S_ISBLK(st.st_mode)) throw WriteError(path, ENOTSUP, " (a block device)");
    if (!S_ISREG(st.st_mode))
      throw WriteError(path, ENOTSUP, " (neither a file, a character device nor a FIFO)");
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) throw WriteError(path, errno);
    t.path = real;
    std::free(real);
    t.exists = true;
    t.mode = st.st_mode;
    t.uid = st.st_uid;
    t.gid = st.st_gid;
    return t;
  }
  if (errno != ENOENT) throw WriteError(path, errno);
  // Missing, or a symlink whose target is: the file is made where the last
  // link points, so the link stays a link.
  t.path = path;
  for (int hop = 0;; ++hop) {
    struct stat link {};
    if (lstat(t.path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
    if (hop == 40) throw WriteError(path, ELOOP);
    std::vector<char> buf(PATH_MAX);
    const ssize_t n = readlink(t.path.c_str(), buf.data(), buf.size());
    if (n < 0) throw WriteError(path, errno);
    const std::string to(buf.data(), static_cast<std::size_t>(n));
    t.path = !to.empty() && to[0] == '/' ? to : DirectoryOf(t.path) + "/" + to;
  }
  return t;
}

// The error of a failed system call on a file, with its errno.
std::system_error SystemError(const char* verb, const std::string& path) {
  return std::system_error(errno, std::generic_category(),
                           std::string("cannot ") + verb + " '" + path + "'");
}

struct FdCloser {
  int fd;
  ~FdCloser() { close(fd); }
};

// Reads up to n bytes into p; fewer only at the end of the file.
std::size_t ReadSome(int fd, const std::string& path, unsigned char* p, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw SystemError("read", path);
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// Reads up to n more bytes onto buf, in pieces as ReadMore does; false when
// the file ended first.
bool ReadFd(int fd, const std::string& path, std::vector<unsigned char>& buf, std::size_t n) {
  constexpr std::size_t kPiece = std::size_t{1} << 22;
  while (n > 0) {
    const std::size_t want = std::min(n, kPiece);
    const std::size_t at = buf.size();
    buf.resize(at + want);
    const std::size_t got = ReadSome(fd, path, buf.data() + at, want);
    buf.resize(at + got);
    if (got < want) return false;
    n -= got;
  }
  return true;
}

}  // namespace

// Looks at the magic alone, so true does not mean that the profile will load. The length is tested
// first, so a shorter input is never read.
bool is_stored_profile(const void* data, std::size_t n) noexcept {
  return n >= kProfileMagicSize && std::memcmp(data, kProfileMagic, kProfileMagicSize) == 0;
}

std::string save_bytes(const CSessionArray& profile, const profile_info& info) {
  return Encode(profile, info);
}

void save(const CSessionArray& profile, std::ostream& out, const profile_info& info) {
  // Encoding finishes before the first write, so an invalid info throws with the stream untouched.
  const std::string bytes = Encode(profile, info);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out)
    throw std::ios_base::failure("volprofile::save: the stream refused the profile's bytes");
}

void save(const CSessionArray& profile, const std::string& path, const profile_info& info) {
  const std::string bytes = Encode(profile, info);
  const SaveTarget target = ResolveSaveTarget(path);
  if (target.in_place) {
    // A character device or a FIFO is written as it is: renaming a file
    // over it would put a regular file in its place.
    const int fd = open(target.path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw WriteError(path, errno);
    const bool ok = WriteAll(fd, bytes);
    const int why = errno;
    if (close(fd) != 0 && ok) throw WriteError(path, errno);
    if (!ok) throw WriteError(path, why);
    return;
  }
  static std::atomic<unsigned> counter{0};
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    tmp = target.path + ".volprofile-partial." + std::to_string(getpid()) + "." +
          std::to_string(counter++);
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt > 100)) throw WriteError(path, errno);
  }
  bool ok = WriteAll(fd, bytes);
  if (ok && target.exists) {
    // The replacement keeps the owner where the system lets it (only root
    // gives a file away) and the mode; the owner first, as a change of owner
    // clears set-id bits.
    if (fchown(fd, target.uid, target.gid) != 0) errno = 0;
    ok = fchmod(fd, target.mode & 07777) == 0;
  }
  int why = ok ? 0 : errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    why = errno;
  }
  if (ok && std::rename(tmp.c_str(), target.path.c_str()) != 0) {
    ok = false;
    why = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    throw WriteError(path, why);
  }
}

CSessionArray load_bytes(const void* data, std::size_t n, profile_info* info) {
  return LoadExact(static_cast<const unsigned char*>(data), n, info);
}

// Takes exactly one profile's bytes from the stream and leaves whatever follows unread, unlike the
// loads from memory or a path, which refuse extra bytes.
CSessionArray load(std::istream& in, profile_info* info) {
  std::vector<unsigned char> buf;
  bool complete = false;
  const bool whole_header = ReadMore(in, buf, kHeaderSize);
  // Runs before the test for a short header, so that a few foreign bytes are refused as not a
  // profile and not as a truncated one.
  const Header h = CheckHeader(buf.data(), buf.size(), &complete);
  if (!whole_header || !complete) Truncated(buf.size(), 0);
  // Cannot go below zero: a checked total includes the header and the 4-byte trailer.
  if (!ReadMore(in, buf, static_cast<std::size_t>(h.total - kHeaderSize)))
    Truncated(buf.size(), h.total);
  CSessionArray profile = Decode(buf.data(), h);
  if (info != nullptr) *info = h.info;
  return profile;
}

CSessionArray load(const std::string& path, profile_info* info) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw SystemError("open", path);
  const FdCloser closer{fd};
  try {
    // The header first, checked as soon as its bytes are in: a file that is
    // not a profile costs at most its first 32 bytes (/dev/zero: the magic).
    std::vector<unsigned char> buf;
    const bool whole_header = ReadFd(fd, path, buf, kHeaderSize);
    bool complete = false;
    const Header h = CheckHeader(buf.data(), buf.size(), &complete);
    if (!whole_header || !complete) Truncated(buf.size(), 0);
    // Then as many bytes as the header's counts give, and no more: a regular
    // file's size tells at once whether they are all there.
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      const auto size = static_cast<std::uint64_t>(st.st_size);
      if (size < h.total) Truncated(size, h.total);
      if (size > h.total) FollowedBy(h.total, std::to_string(size - h.total) + " more");
      buf.reserve(static_cast<std::size_t>(h.total));
    }
    if (!ReadFd(fd, path, buf, static_cast<std::size_t>(h.total - kHeaderSize)))
      Truncated(buf.size(), h.total);
    unsigned char extra = 0;
    if (ReadSome(fd, path, &extra, 1) != 0) FollowedBy(h.total, "more");
    CSessionArray profile = Decode(buf.data(), h);
    if (info != nullptr) *info = h.info;
    return profile;
  } catch (const format_error& e) {
    throw format_error(path + ": " + e.what());
  }
}

}  // namespace volprofile
