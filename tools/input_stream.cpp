#include "input_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tick_reader.h"
#include "volprofile/store.h"

namespace vpcli {
namespace {

struct Magic {
  std::string_view bytes;
  InputFormat format;
};

constexpr Magic kMagic[] = {
    {std::string_view("\x1f\x8b", 2), InputFormat::gzip},
    {std::string_view("\x28\xb5\x2f\xfd", 4), InputFormat::zstd},
};

constexpr std::size_t kRawBuffer = std::size_t{1} << 18;
// Reads of plain text at least this large skip the buffer.
constexpr std::size_t kDirectRead = std::size_t{1} << 12;

// A skippable zstd frame: 0x184D2A50 to 0x184D2A5F, little-endian. pzstd
// begins its output with one (it holds the sizes of the frames that follow).
bool SkippableZstd(std::string_view head) noexcept {
  return head.size() >= 4 && (static_cast<unsigned char>(head[0]) & 0xf0) == 0x50 &&
         head.substr(1, 3) == std::string_view("\x2a\x4d\x18", 3);
}

// 2147483648 -> "2 GiB", 3221225472 -> "3 GiB", 1610612736 -> "1.5 GiB".
std::string SizeText(unsigned long long bytes) {
  const char* unit = "MiB";
  double value = static_cast<double>(bytes) / (1024.0 * 1024.0);
  if (value >= 1024) {
    value /= 1024;
    unit = "GiB";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.4g %s", value, unit);
  return text;
}

}  // namespace

InputFormat SniffFormat(std::string_view head) noexcept {
  for (const Magic& m : kMagic) {
    if (head.substr(0, m.bytes.size()) == m.bytes) return m.format;
  }
  if (SkippableZstd(head)) return InputFormat::zstd;
  return InputFormat::text;
}

const char* FormatName(InputFormat format) noexcept {
  switch (format) {
    case InputFormat::gzip:
      return "gzip";
    case InputFormat::zstd:
      return "zstd";
    case InputFormat::text:
      break;
  }
  return "text";
}

struct InputStream::Impl {
  int fd;
  std::string label;
  InputFormat format = InputFormat::text;
  std::vector<char> raw = std::vector<char>(kRawBuffer);
  std::size_t raw_at = 0;   // next unused byte of raw
  std::size_t raw_end = 0;  // end of the bytes read into raw
  bool file_end = false;
  std::uint64_t raw_total = 0;
  bool done = false;  // the decoder has returned everything
  // The first bytes of the contents, decoded to tell a stored profile and
  // handed out by Read before anything else.
  char head[volprofile::kProfileMagicSize] = {};
  std::size_t head_size = 0;
  std::size_t head_at = 0;

  // Zeroed because inflateInit2 reads the allocator fields, where null selects zlib's defaults.
  z_stream z{};
  bool z_open = false;
  bool z_in_member = false;  // inside a gzip member that has not ended

  ZSTD_DCtx* zstd = nullptr;
  bool zstd_in_frame = false;  // a zstd frame is not complete yet

  ~Impl() {
    if (z_open) inflateEnd(&z);
    ZSTD_freeDCtx(zstd);
  }

  [[noreturn]] void Fail(const std::string& what) const { throw InputError(label + ": " + what); }

  // Reads more of the file into raw after its unused bytes; false at the
  // end of the file.
  bool Fill() {
    if (file_end) return false;
    // A read needs free room behind raw_end, since a request for zero bytes returns 0 and would
    // pass for the end of the file. Callers therefore come with raw empty or holding fewer than
    // kSniffBytes bytes.
    if (raw_at == raw_end) {
      raw_at = raw_end = 0;
    } else if (raw_end == raw.size()) {
      std::memmove(raw.data(), raw.data() + raw_at, raw_end - raw_at);
      raw_end -= raw_at;
      raw_at = 0;
    }
    ssize_t got;
    do {
      got = ::read(fd, raw.data() + raw_end, raw.size() - raw_end);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
      throw InputError("volprofile: cannot read '" + label + "': " + std::strerror(errno));
    if (got == 0) {
      file_end = true;
      return false;
    }
    raw_end += static_cast<std::size_t>(got);
    raw_total += static_cast<std::uint64_t>(got);
    return true;
  }

  std::size_t ReadText(char* buf, std::size_t size) {
    // A read of a few KiB or more goes straight into buf when nothing is
    // buffered: the kernel's copy is then the only one.
    if (raw_at == raw_end && size >= kDirectRead) return ReadDirect(buf, size);
    if (raw_at == raw_end && !Fill()) return 0;
    const std::size_t n = std::min(size, raw_end - raw_at);
    std::memcpy(buf, raw.data() + raw_at, n);
    raw_at += n;
    return n;
  }

  std::size_t ReadDirect(char* buf, std::size_t size) {
    if (file_end) return 0;
    ssize_t got;
    do {
      got = ::read(fd, buf, size);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
      throw InputError("volprofile: cannot read '" + label + "': " + std::strerror(errno));
    if (got == 0) {
      file_end = true;
      return 0;
    }
    raw_total += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }

  std::size_t ReadGzip(char* buf, std::size_t size) {
    if (!z_open) {
      // 15 + 16: a gzip wrapper (not zlib's own), the largest window.
      if (inflateInit2(&z, 15 + 16) != Z_OK) Fail("cannot start the gzip decoder (out of memory)");
      z_open = true;
      z_in_member = true;
    }
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
    const uInt room = z.avail_out;
    while (z.avail_out > 0) {
      if (raw_at == raw_end) Fill();
      const bool input_end = raw_at == raw_end && file_end;
      // A finished member is handled one round later, because only the refill above shows whether
      // another follows or the input is over.
      if (!z_in_member) {
        if (input_end) {
          done = true;
          break;
        }
        // Members written one after the other read as one stream, as gzip
        // itself reads them.
        if (inflateReset(&z) != Z_OK) Fail("cannot restart the gzip decoder");
        z_in_member = true;
      }
      z.next_in = reinterpret_cast<Bytef*>(raw.data() + raw_at);
      z.avail_in = static_cast<uInt>(raw_end - raw_at);
      const uInt out_before = z.avail_out;
      const int r = inflate(&z, Z_NO_FLUSH);
      // zlib counts avail_in down as it consumes: with raw_end 1000 and 300 bytes left over,
      // raw_at becomes 700.
      raw_at = raw_end - z.avail_in;
      if (r == Z_STREAM_END) {
        z_in_member = false;
      } else if (r == Z_MEM_ERROR) {
        Fail("out of memory in the gzip decoder");
      } else if (r != Z_OK && r != Z_BUF_ERROR) {
        Fail(std::string("corrupt gzip stream (") + (z.msg != nullptr ? z.msg : "invalid data") +
             ")");
      } else if (input_end && z.avail_out == out_before) {
        // No input left and nothing more to give: the member is cut off.
        Fail("truncated gzip stream (the input ends inside it)");
      }
    }
    return room - z.avail_out;
  }

  std::size_t ReadZstd(char* buf, std::size_t size) {
    if (zstd == nullptr) {
      zstd = ZSTD_createDCtx();
      if (zstd == nullptr) Fail("cannot start the zstd decoder (out of memory)");
      ZSTD_DCtx_setParameter(zstd, ZSTD_d_windowLogMax, kZstdWindowLogMax);
    }
    ZSTD_outBuffer out{buf, size, 0};
    while (out.pos < out.size) {
      if (raw_at == raw_end) Fill();
      const bool input_end = raw_at == raw_end && file_end;
      if (input_end && !zstd_in_frame) {
        done = true;
        break;
      }
      ZSTD_inBuffer in{raw.data() + raw_at, raw_end - raw_at, 0};
      const std::size_t out_before = out.pos;
      const std::size_t r = ZSTD_decompressStream(zstd, &out, &in);
      raw_at += in.pos;
      if (ZSTD_isError(r)) {
        if (ZSTD_getErrorCode(r) == ZSTD_error_frameParameter_windowTooLarge)
          Fail(WindowTooLarge(in.src, in.size));
        Fail(std::string("corrupt zstd stream (") + ZSTD_getErrorName(r) + ")");
      }
      // 0: a frame is complete and flushed; anything else, more is to come.
      zstd_in_frame = r != 0;
      if (input_end && out.pos == out_before && zstd_in_frame) {
        Fail("truncated zstd stream (the input ends inside it)");
      }
    }
    return out.pos;
  }

  // The message for a frame whose window is beyond kZstdWindowLogMax; `at`
  // holds the bytes handed to the decoder, which begin with the frame.
  static std::string WindowTooLarge(const void* at, std::size_t n) {
    const std::string limit = SizeText(1ULL << kZstdWindowLogMax);
    const unsigned long long window = ZstdWindow(static_cast<const unsigned char*>(at), n);
    if (window > 0) {
      return "zstd stream needs a window of " + SizeText(window) + ", more than the " + limit +
             " this reader takes";
    }
    return "zstd stream needs a window larger than the " + limit + " this reader takes";
  }

  // The window size a zstd frame header declares (RFC 8878, 3.1.1.1); 0 when
  // the n bytes at p do not hold one.
  static unsigned long long ZstdWindow(const unsigned char* p, std::size_t n) {
    if (n < 6 || std::memcmp(p, "\x28\xb5\x2f\xfd", 4) != 0) return 0;
    const unsigned descriptor = p[4];
    if ((descriptor & 0x20) == 0) {  // a window descriptor byte follows
      const unsigned exponent = p[5] >> 3, mantissa = p[5] & 7u;
      if (exponent > 31) return 0;
      const unsigned long long base = 1ULL << (10 + exponent);
      return base + base / 8 * mantissa;
    }
    // A single segment: the window is the frame's content size.
    static constexpr std::size_t kDictionaryBytes[] = {0, 1, 2, 4};
    static constexpr std::size_t kSizeBytes[] = {1, 2, 4, 8};
    const std::size_t at = 5 + kDictionaryBytes[descriptor & 3u];
    const std::size_t size_bytes = kSizeBytes[descriptor >> 6];
    if (n < at + size_bytes) return 0;
    unsigned long long size = 0;
    for (std::size_t k = size_bytes; k-- > 0;) size = size << 8 | p[at + k];
    return size_bytes == 2 ? size + 256 : size;
  }

  // The next bytes of the contents from the decoder of the input's format.
  std::size_t Decode(char* buf, std::size_t size) {
    switch (format) {
      case InputFormat::gzip:
        return ReadGzip(buf, size);
      case InputFormat::zstd:
        return ReadZstd(buf, size);
      case InputFormat::text:
        break;
    }
    return ReadText(buf, size);
  }
};

InputStream::InputStream(int fd, std::string label) : impl_(std::make_unique<Impl>()) {
  impl_->fd = fd;
  impl_->label = std::move(label);
  while (impl_->raw_end < kSniffBytes && impl_->Fill()) {
  }
  impl_->format = SniffFormat(std::string_view(impl_->raw.data(), impl_->raw_end));
  Impl& s = *impl_;
  while (s.head_size < sizeof s.head && !s.done) {
    const std::size_t got = s.Decode(s.head + s.head_size, sizeof s.head - s.head_size);
    if (got == 0) break;
    s.head_size += got;
  }
}

InputStream::~InputStream() = default;

InputFormat InputStream::format() const noexcept { return impl_->format; }

// Runs ahead of the decoded output, since it counts bytes still waiting in raw, including those
// read by the constructor.
std::uint64_t InputStream::raw_bytes() const noexcept { return impl_->raw_total; }

bool InputStream::stored_profile() const noexcept {
  return volprofile::is_stored_profile(impl_->head, impl_->head_size);
}

std::size_t InputStream::Read(char* buf, std::size_t size) {
  Impl& s = *impl_;
  if (size == 0) return 0;
  if (s.head_at < s.head_size) {
    const std::size_t n = std::min(size, s.head_size - s.head_at);
    std::memcpy(buf, s.head + s.head_at, n);
    s.head_at += n;
    return n;
  }
  if (s.done) return 0;
  return s.Decode(buf, size);
}

InputFile::InputFile(const std::string& path)
    : owned_(path != "-"), label_(owned_ ? path : "<stdin>") {
  fd_ = owned_ ? open(path.c_str(), O_RDONLY | O_CLOEXEC) : STDIN_FILENO;
  if (fd_ < 0) throw InputError("volprofile: cannot open '" + path + "': " + std::strerror(errno));
  struct stat st {};
  if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    seekable_ = at >= 0;
    start_ = at;
  }
}

InputFile::~InputFile() {
  stream_.reset();
  if (owned_) close(fd_);
}

InputStream& InputFile::stream() {
  if (!stream_) stream_ = std::make_unique<InputStream>(fd_, label_);
  return *stream_;
}

void InputFile::Rewind() {
  stream_.reset();
  if (!seekable_ || lseek(fd_, static_cast<off_t>(start_), SEEK_SET) < 0)
    throw InputError("volprofile: cannot read '" + label_ + "' again from its start");
}

}  // namespace vpcli
