#include "batch_chunker.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vpcli {

void ByteBuffer::Reserve(std::size_t n) {
  if (capacity_ - size_ >= n) return;
  const std::size_t want = std::max(size_ + n, capacity_ + capacity_ / 2);
  std::unique_ptr<char[]> grown(new char[want]);
  if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
  data_ = std::move(grown);
  capacity_ = want;
}

void ByteBuffer::Resize(std::size_t n) { size_ = n; }

void ByteBuffer::Append(const char* p, std::size_t n) {
  Reserve(n);
  if (n > 0) std::memcpy(data_.get() + size_, p, n);
  size_ += n;
}

ChunkCutter::ChunkCutter(std::size_t chunk_size, std::size_t max_line, ReadFn read)
    : size_(std::max<std::size_t>(chunk_size, 1)), max_line_(max_line), read_(std::move(read)) {}

bool ChunkCutter::Fill(ByteBuffer& buf, std::size_t want) {
  if (end_) return false;
  // Reads of at least a few KiB, so that small wants do not mean small reads.
  const std::size_t n = std::max(want, kLookahead);
  buf.Reserve(n);
  const std::size_t got = read_(buf.data() + buf.size(), n);
  if (got == 0) {
    end_ = true;
    return false;
  }
  buf.Resize(buf.size() + got);
  read_total_ += got;
  return true;
}

bool ChunkCutter::Next(ByteBuffer& out, std::uint64_t& offset, bool& cut_in_line) {
  cut_in_line = false;
  if (done_) return false;
  out.clear();
  out.Append(carry_.data(), carry_.size());
  carry_.clear();
  offset = next_;
  // The chunk of the line that begins at offset ends at the first '\n' at
  // or after the last byte of that chunk's range.
  const std::uint64_t k = offset / size_;
  const auto last = static_cast<std::size_t>((k + 1) * size_ - 1 - offset);
  // The range is read in reads as large as it is, and what lies past it in
  // small ones, so that little is read ahead to be copied into the next
  // chunk.
  while (out.size() <= last && Fill(out, last + 1 - out.size())) {
  }
  if (out.size() == 0) {
    done_ = true;
    return false;
  }
  std::size_t from = last;
  std::size_t end = 0;
  for (;;) {
    if (out.size() > from) {
      const void* nl = std::memchr(out.data() + from, '\n', out.size() - from);
      if (nl != nullptr) {
        end = static_cast<std::size_t>(static_cast<const char*>(nl) - out.data()) + 1;
        break;
      }
      from = out.size();
    }
    if (out.size() > last + max_line_ + 1) {
      // The line holding the range's last byte is longer than any line
      // taken: the chunk ends inside it, and the run stops there.
      end = out.size();
      cut_in_line = true;
      done_ = true;
      break;
    }
    if (!Fill(out, kLookahead)) {
      end = out.size();
      done_ = true;
      break;
    }
  }
  carry_.Append(out.data() + end, out.size() - end);
  out.Resize(end);
  next_ = offset + end;
  if (end_ && carry_.size() == 0) done_ = true;
  return true;
}

}  // namespace vpcli
