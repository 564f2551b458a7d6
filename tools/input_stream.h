// The bytes of one input file or standard input, decompressed on the fly
// when its first bytes announce gzip or zstd. The format goes by those magic
// bytes, never by the file name, so a pipe can carry any of them. Each input
// is opened once and read once from its start, so pipes, FIFOs, character
// devices and process substitutions read like files.
#ifndef VOLPROFILE_TOOLS_INPUT_STREAM_H
#define VOLPROFILE_TOOLS_INPUT_STREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vpcli {

// Input formats told apart by their first bytes. Another format is added by
// a value here, a row in the magic table of SniffFormat, and (for a format
// that Read should decode) a decoder in input_stream.cpp.
enum class InputFormat { text, gzip, zstd };

// The most leading bytes SniffFormat looks at.
inline constexpr std::size_t kSniffBytes = 4;

// The format whose magic bytes begin `head`; text when none does. `head`
// holds the first kSniffBytes bytes of the input, or all of a shorter one.
// A zstd input may begin with a skippable frame (as pzstd writes).
InputFormat SniffFormat(std::string_view head) noexcept;

// "text", "gzip", "zstd".
const char* FormatName(InputFormat format) noexcept;

// The largest zstd window the reader takes: what `zstd --long=31` writes, the
// largest zstd makes. A frame's decoder holds up to its window in memory.
inline constexpr int kZstdWindowLogMax = 31;

class InputStream {
 public:
  // Reads the first bytes of `fd` (not closed here) to tell its format, and
  // the first bytes of its contents (decompressed) to tell a stored profile.
  // `label` names the input in messages. Throws InputError when the input
  // cannot be read or its compressed stream is broken.
  InputStream(int fd, std::string label);
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  InputFormat format() const noexcept;

  // True when the contents (after decompression) begin with the magic bytes
  // of a stored profile.
  bool stored_profile() const noexcept;

  // Fills `buf` with up to `size` bytes of the input's contents (decompressed
  // when compressed), the first ones included; returns 0 at the end, once
  // every compressed stream was complete. Throws InputError on a read error
  // and on a truncated or corrupt compressed stream, naming the input.
  std::size_t Read(char* buf, std::size_t size);

  // Bytes read from the file so far (compressed ones for compressed input).
  std::uint64_t raw_bytes() const noexcept;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// One input of a run, opened once: a path, or "-" for standard input.
class InputFile {
 public:
  // Opens the path. Throws InputError naming it when it cannot be opened.
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // The name in messages: the path, "<stdin>" for "-".
  const std::string& label() const noexcept { return label_; }
  int fd() const noexcept { return fd_; }
  // A regular file: its bytes can be read again from where they began.
  bool seekable() const noexcept { return seekable_; }

  // The stream of its bytes, made at the first call, which reads the first
  // bytes (InputStream); throws InputError as InputStream does.
  InputStream& stream();

  // Drops the stream and goes back to the first byte, so that the next
  // stream() reads everything again: a look ahead at a seekable input then
  // keeps nothing but the descriptor.
  void Rewind();

 private:
  bool owned_;  // opened here (not standard input), so closed here
  std::string label_;
  int fd_ = -1;
  bool seekable_ = false;
  long long start_ = 0;  // the offset of the first byte (standard input may not start at 0)
  std::unique_ptr<InputStream> stream_;
};

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_INPUT_STREAM_H
