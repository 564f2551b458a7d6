// Stored profiles: a CSessionArray written to a byte stream or a file and
// read back, in the format docs/format.md describes.
//
// What is stored is the container's whole state: every storage slot (live and
// absorbed), the flags, and both indexes in their exact order (ties in the
// volume index included), together with the price scale and the matching mode
// the profile was built with. Loading gives a container equal to the saved one
// in every observable respect, and the next bin it creates takes the same slot
// number the saved one's would.
//
// The loader checks everything before it builds anything: the magic bytes, the
// format version, the header, the length, a crc32 over the whole, and the
// container's invariants. A file that fails any check loads nothing and
// raises format_error saying what is wrong.
#ifndef VOLPROFILE_STORE_H
#define VOLPROFILE_STORE_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>

#include "volprofile/export.h"
#include "volprofile/session_array.h"

namespace volprofile {

// How the bins of a stored profile were matched to prices: by range (fnAddTick
// and the other operations without a suffix) or by bucket (the VerT
// operations). The library does not use it; it travels with the profile so
// that whoever merges stored profiles can refuse to mix modes.
enum class price_mode : std::uint32_t { range = 0, bucket = 1 };

// What a stored profile says about how its prices were made: integer prices
// are real prices times price_scale (1 for prices that are whole numbers
// already; the command's --price-scale), and the matching mode.
struct profile_info {
  std::uint32_t price_scale = 1;
  price_mode mode = price_mode::range;
};

// Raised by the loader for bytes that are not a valid stored profile. what()
// names the fault: not a profile file, unsupported version, truncated at byte
// N, checksum mismatch, or the invariant that the contents break.
class VOLPROFILE_EXPORT format_error : public std::runtime_error {
 public:
  explicit format_error(const std::string& what);
  ~format_error() override;
  format_error(const format_error&) = default;
  format_error& operator=(const format_error&) = default;
};

// The first bytes of every stored profile.
inline constexpr std::size_t kProfileMagicSize = 8;
inline constexpr unsigned char kProfileMagic[kProfileMagicSize] = {0x89, 'V',  'P',  'F',
                                                                   '\r', '\n', 0x1A, '\n'};
// The format version this library writes (and the only one it reads).
inline constexpr std::uint32_t kProfileFormatVersion = 1;

// True when the n bytes at data begin with the magic bytes (n >= 8).
VOLPROFILE_EXPORT bool is_stored_profile(const void* data, std::size_t n) noexcept;

// Writes the profile and info to out. Throws std::invalid_argument for a
// price_scale of 0 or a mode that is neither range nor bucket, and
// std::ios_base::failure when the stream refuses the bytes.
VOLPROFILE_EXPORT void save(const CSessionArray& profile, std::ostream& out,
                            const profile_info& info = {});
// Writes to a file. A regular file or a missing path is replaced atomically:
// the bytes go to a temporary file beside it (PATH.volprofile-partial.PID.N),
// which is then renamed over it, so a failed or killed save leaves the old
// file whole (a killed one may leave that temporary file). A symlink is
// followed and its target replaced; the replaced file's mode is kept. A
// character device or a FIFO is written in place; a directory, a block
// device or a socket is refused. Throws std::system_error (a
// std::runtime_error, with the errno) naming the path and the reason.
VOLPROFILE_EXPORT void save(const CSessionArray& profile, const std::string& path,
                            const profile_info& info = {});

// Reads one stored profile from in, leaving the stream just after its last
// byte. info, when given, receives the price scale and mode. Throws
// format_error for anything but a valid stored profile (nothing is read into
// any container then), std::bad_alloc when memory runs out.
VOLPROFILE_EXPORT CSessionArray load(std::istream& in, profile_info* info = nullptr);
// Reads a file that holds exactly one stored profile (bytes after it are an
// error). The header is checked as soon as its bytes are in, and no more is
// read than its counts give (and one byte to tell a longer file), so a file
// that is not a profile, /dev/zero or a pipe without end included, costs at
// most its first bytes. Throws std::system_error (a std::runtime_error, with
// the errno) when the file cannot be opened or read.
VOLPROFILE_EXPORT CSessionArray load(const std::string& path, profile_info* info = nullptr);
// The same two steps in memory: the bytes of a stored profile, and the
// profile stored in exactly the n bytes at data (bytes after it are an error).
VOLPROFILE_EXPORT std::string save_bytes(const CSessionArray& profile,
                                         const profile_info& info = {});
VOLPROFILE_EXPORT CSessionArray load_bytes(const void* data, std::size_t n,
                                           profile_info* info = nullptr);

}  // namespace volprofile

#endif  // VOLPROFILE_STORE_H
