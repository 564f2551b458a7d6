/*
 * Reads a regular file through an open descriptor and tells when the path or the file has changed
 * under it. Read moves offset_ on by what it hands out; Check, called once Read gave 0, compares
 * offset_ and the remembered device and inode with the current state. Check may swap the
 * descriptor or seek it back, and then sets offset_ to 0, so that the next Read starts at the
 * first byte.
 */
#include "follow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "tick_reader.h"

namespace vpcli {

FollowedFile::FollowedFile(std::string path) : path_(std::move(path)) {
  fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0)
    throw InputError(path_ + ": cannot open: " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) {
    // The destructor does not run when a constructor throws.
    close(fd_);
    throw InputError(path_ + ": not a regular file; --follow and --serve read a file of trades");
  }
  dev_ = st.st_dev;
  ino_ = st.st_ino;
}

FollowedFile::~FollowedFile() {
  if (fd_ >= 0) close(fd_);
}

std::size_t FollowedFile::Read(char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = read(fd_, buf, size);
    if (n >= 0) {
      offset_ += n;
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) throw InputError(path_ + ": read error: " + std::strerror(errno));
  }
}

FollowedFile::Change FollowedFile::Check() {
  struct stat now {};
  const bool named = stat(path_.c_str(), &now) == 0;
  if (!named) {
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
    if (missing_since_ms_ < 0) missing_since_ms_ = ms;
    // Missing first at 5000 ms: a Check at 5400 says none, one at 6000 says removed, later ones
    // none until the path names a file again.
    if (!removed_said_ && ms - missing_since_ms_ >= kRemovedAfterMs) {
      removed_said_ = true;
      return Change::removed;
    }
  } else {
    missing_since_ms_ = -1;
    removed_said_ = false;
  }
  if (named && (now.st_dev != dev_ || now.st_ino != ino_)) {
    // Renamed away and a new file in its place. What was still written to
    // the old one is read first; the switch comes once it is read to its end.
    struct stat old {};
    // With 300 bytes read and 340 in the old file, the switch waits for the last 40.
    if (fstat(fd_, &old) == 0 && old.st_size > offset_) return Change::none;
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) return Change::none;  // gone again: tried at the next end
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return Change::none;
    }
    close(fd_);
    fd_ = fd;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    offset_ = 0;
    return Change::rotated;
  }
  struct stat open_file {};
  if (fstat(fd_, &open_file) == 0 && open_file.st_size < offset_) {
    if (lseek(fd_, 0, SEEK_SET) != 0)
      throw InputError(path_ + ": cannot read it again: " + std::strerror(errno));
    offset_ = 0;
    return Change::truncated;
  }
  return Change::none;
}

}  // namespace vpcli
