// A file read as it grows, as `tail -f` reads it, across truncation and
// rotation by rename: the bytes are read from an open descriptor; at its end
// Check looks at the path again and tells what became of the file.
#ifndef VOLPROFILE_TOOLS_FOLLOW_H
#define VOLPROFILE_TOOLS_FOLLOW_H

#include <sys/types.h>

#include <cstddef>
#include <string>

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

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_FOLLOW_H
