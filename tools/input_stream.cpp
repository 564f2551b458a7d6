/*
 * Turns a file descriptor into a stream of plain bytes, inflating gzip and zstd on the way. The
 * constructor buffers the first bytes and picks the format from them; they stay in the buffer, so
 * decoding starts at byte 0 without seeking and works on pipes. Each Read then goes to one of
 * three readers, which take bytes from the shared raw buffer and refill it only once it is empty.
 * Decoder state lives across calls, so a compressed stream may be split anywhere between reads.
 * Failures leave as InputError.
 */
#include "input_stream.h"

#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "tick_reader.h"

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

}  // namespace

InputFormat SniffFormat(std::string_view head) noexcept {
  for (const Magic& m : kMagic) {
    // substr clamps to the length of head, so input shorter than the magic compares unequal: a
    // lone 0x1f byte, or an empty file, is text.
    if (head.substr(0, m.bytes.size()) == m.bytes) return m.format;
  }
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

// The bytes from raw_at up to raw_end are read but unused, with raw_at <= raw_end <= raw.size() at
// all times. Each decoder is created on the first read that needs it.
struct InputStream::Impl {
  int fd;
  std::string label;
  InputFormat format = InputFormat::text;
  std::vector<char> raw = std::vector<char>(kRawBuffer);
  std::size_t raw_at = 0;   // next unused byte of raw
  std::size_t raw_end = 0;  // end of the bytes read into raw
  bool file_end = false;
  std::uint64_t raw_total = 0;
  // Set by the gzip and zstd readers only; plain text ends through file_end.
  bool done = false;  // the decoder has returned everything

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
    // Returns what is buffered instead of filling buf, so a short count is not the end; only 0 is.
    if (raw_at == raw_end && !Fill()) return 0;
    const std::size_t n = std::min(size, raw_end - raw_at);
    std::memcpy(buf, raw.data() + raw_at, n);
    raw_at += n;
    return n;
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
    }
    ZSTD_outBuffer out{buf, size, 0};
    while (out.pos < out.size) {
      if (raw_at == raw_end) Fill();
      const bool input_end = raw_at == raw_end && file_end;
      // Input may end only between frames. No reset is needed here, as ZSTD_decompressStream
      // starts the next frame by itself.
      if (input_end && !zstd_in_frame) {
        done = true;
        break;
      }
      ZSTD_inBuffer in{raw.data() + raw_at, raw_end - raw_at, 0};
      const std::size_t out_before = out.pos;
      const std::size_t r = ZSTD_decompressStream(zstd, &out, &in);
      raw_at += in.pos;
      if (ZSTD_isError(r)) Fail(std::string("corrupt zstd stream (") + ZSTD_getErrorName(r) + ")");
      // 0: a frame is complete and flushed; anything else, more is to come.
      zstd_in_frame = r != 0;
      // With the input used up, the decoder may still hold output, so only a round that yields
      // nothing means a cut.
      if (input_end && out.pos == out_before && zstd_in_frame) {
        Fail("truncated zstd stream (the input ends inside it)");
      }
    }
    return out.pos;
  }
};

InputStream::InputStream(int fd, std::string label) : impl_(std::make_unique<Impl>()) {
  impl_->fd = fd;
  impl_->label = std::move(label);
  // A pipe may deliver 1 byte and then 3, so one read may not be enough; input shorter than
  // kSniffBytes ends the loop through Fill.
  while (impl_->raw_end < kSniffBytes && impl_->Fill()) {
  }
  impl_->format = SniffFormat(std::string_view(impl_->raw.data(), impl_->raw_end));
}

InputStream::~InputStream() = default;

InputFormat InputStream::format() const noexcept { return impl_->format; }

// Runs ahead of the decoded output, since it counts bytes still waiting in raw, including those
// read by the constructor.
std::uint64_t InputStream::raw_bytes() const noexcept { return impl_->raw_total; }

std::size_t InputStream::Read(char* buf, std::size_t size) {
  Impl& s = *impl_;
  // A size of 0 gives the same result as the end, so callers must ask for at least one byte to
  // tell them apart.
  if (s.done || size == 0) return 0;
  switch (s.format) {
    case InputFormat::gzip:
      return s.ReadGzip(buf, size);
    case InputFormat::zstd:
      return s.ReadZstd(buf, size);
    case InputFormat::text:
      break;
  }
  return s.ReadText(buf, size);
}

}  // namespace vpcli
