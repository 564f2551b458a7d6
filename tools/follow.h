// A file read as it grows, as `tail -f` reads it, across truncation and
// rotation by rename: the bytes are read from an open descriptor; at its end
// Check looks at the path again and tells what became of the file.
#ifndef VOLPROFILE_TOOLS_FOLLOW_H
#define VOLPROFILE_TOOLS_FOLLOW_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace vpcli {

class FollowedFile {
 public:
  // Opens path; throws InputError ("FILE: cannot open: ...") when it cannot.
  explicit FollowedFile(std::string path);
  ~FollowedFile();
  FollowedFile(const FollowedFile&) = delete;
  FollowedFile& operator=(const FollowedFile&) = delete;

  // Reads up to size bytes of what the file holds now; 0 at its current end.
  std::size_t Read(char* buf, std::size_t size);

  enum class Change {
    none,       // the same file, not shorter than what was read
    truncated,  // the same file, now shorter: read again from its start
    rotated,    // the path names another file now: that one is open, from its start
    removed,    // the path has named no file for kRemovedAfter: the open file stays
  };
  // How long the path must be missing before Check says removed, so that
  // the moment between a rename and the new file says nothing.
  static constexpr int kRemovedAfterMs = 1000;
  // Call at the end of the file (Read gave 0). A path that is missing is no
  // change: the open file stays and is read on; removed is said once, when
  // it has been missing for kRemovedAfterMs. After truncated or rotated the
  // next Read gives the new bytes.
  Change Check();

  const std::string& path() const noexcept { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  off_t offset_ = 0;  // bytes read from the open file
  // When the path was first found missing (steady clock, ms), -1 while it
  // names a file; and whether removed was said for this absence.
  long long missing_since_ms_ = -1;
  bool removed_said_ = false;
};

// A copy-and-truncate rotation whose writer does not append (no O_APPEND)
// leaves the writer at its old offset: its next line lands there, and the
// file reads as NUL bytes up to it (a hole where the copied lines were).
// NulRuns passes over each run of NUL bytes that starts where a line would
// start and hands on the bytes around them; a NUL inside a line is handed
// on (the reader refuses it as before).
class NulRuns {
 public:
  // Calls feed(std::string_view) for each piece of bytes outside such runs.
  template <class Feed>
  void Pass(std::string_view bytes, const Feed& feed) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      if (line_start_ && bytes[i] == '\0') {
        const std::size_t end = bytes.find_first_not_of('\0', i);
        const std::size_t stop = end == std::string_view::npos ? bytes.size() : end;
        passed_ += stop - i;
        i = stop;
        continue;
      }
      const void* nul = std::memchr(bytes.data() + i, 0, bytes.size() - i);
      std::size_t cut =
          nul == nullptr ? bytes.size()
                         : static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data());
      // A NUL inside a line goes to the reader with its line's start.
      if (cut < bytes.size() && (cut == i || bytes[cut - 1] != '\n')) ++cut;
      feed(bytes.substr(i, cut - i));
      line_start_ = bytes[cut - 1] == '\n';
      i = cut;
    }
  }
  // The NUL bytes passed over since the last call.
  std::uint64_t TakePassed() noexcept { return std::exchange(passed_, 0); }
  // The bytes start a file again (after a truncation or a rotation).
  void Restart() noexcept { line_start_ = true; }

 private:
  bool line_start_ = true;
  std::uint64_t passed_ = 0;
};

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_FOLLOW_H
