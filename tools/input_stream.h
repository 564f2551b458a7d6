// The bytes of one input file or standard input, decompressed on the fly
// when its first bytes announce gzip or zstd. The format goes by those magic
// bytes, never by the file name, so a pipe can carry any of them.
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
InputFormat SniffFormat(std::string_view head) noexcept;

// "text", "gzip", "zstd".
const char* FormatName(InputFormat format) noexcept;

class InputStream {
 public:
  // Reads the first bytes of `fd` (not closed here) to tell its format.
  // `label` names the input in messages. Throws InputError when the input
  // cannot be read.
  InputStream(int fd, std::string label);
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  InputFormat format() const noexcept;

  // Fills `buf` with up to `size` bytes of the input's text (decompressed
  // when compressed); returns 0 at the end, once every compressed stream was
  // complete. Throws InputError on a read error and on a truncated or
  // corrupt compressed stream, naming the input.
  std::size_t Read(char* buf, std::size_t size);

  // Bytes read from the file so far (compressed ones for compressed input).
  std::uint64_t raw_bytes() const noexcept;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_INPUT_STREAM_H
