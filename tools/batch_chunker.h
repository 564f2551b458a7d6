// Cutting a text into chunks of whole lines for the batch path. The cuts
// depend only on the text and the chunk size, never on how the bytes arrive
// (a file, a pipe, a decompressor) or on the number of threads: chunk k holds
// the lines that begin in bytes [k * size, (k + 1) * size) of the text.
// Chunks with no such line are not produced. A quoted field cannot hold a
// line end, so cutting after a '\n' never splits a field.
#ifndef VOLPROFILE_TOOLS_BATCH_CHUNKER_H
#define VOLPROFILE_TOOLS_BATCH_CHUNKER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace vpcli {

// A growable byte buffer that does not clear what it grows into.
class ByteBuffer {
 public:
  char* data() noexcept { return data_.get(); }
  const char* data() const noexcept { return data_.get(); }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  void clear() noexcept { size_ = 0; }
  // Makes room for at least n more bytes after size().
  void Reserve(std::size_t n);
  void Resize(std::size_t n);  // n <= capacity()
  void Append(const char* p, std::size_t n);
  std::string_view view() const noexcept { return {data_.get(), size_}; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0, capacity_ = 0;
};

class ChunkCutter {
 public:
  // Reads up to n bytes into the buffer, returning 0 at the end of the text.
  using ReadFn = std::function<std::size_t(char*, std::size_t)>;

  // max_line: a line longer than this cannot be whole in a chunk; the cut
  // then ends inside it, which the reader of the chunk reports.
  ChunkCutter(std::size_t chunk_size, std::size_t max_line, ReadFn read);

  // The next chunk into out (replacing its contents): true while there is
  // one. offset is where it begins in the text; the chunk ends just after a
  // '\n', at the end of the text, or (cut_in_line) inside a line longer than
  // max_line, after which no chunk follows.
  bool Next(ByteBuffer& out, std::uint64_t& offset, bool& cut_in_line);

  // Bytes of the text read so far.
  std::uint64_t bytes_read() const noexcept { return read_total_; }

 private:
  // One read onto buf of at least want bytes (and kLookahead), or of what
  // the text still has; false at its end.
  bool Fill(ByteBuffer& buf, std::size_t want);

  // The smallest read, and the reads past the end of a chunk's range.
  static constexpr std::size_t kLookahead = std::size_t{1} << 12;

  std::size_t size_;
  std::size_t max_line_;
  ReadFn read_;
  ByteBuffer carry_;        // bytes read past the end of the last chunk
  std::uint64_t next_ = 0;  // text offset of carry_'s first byte
  std::uint64_t read_total_ = 0;
  bool end_ = false;   // the text has ended
  bool done_ = false;  // no chunk follows
};

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_BATCH_CHUNKER_H
