#include "output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace vpcli {
namespace {

// The directory part of a path ("." for a bare name), without a trailing slash.
std::string DirName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool Writable(const std::string& path, int how) {
  return faccessat(AT_FDCWD, path.c_str(), how, AT_EACCESS) == 0;
}

// A name beside `target` that no other file has: TARGET.volprofile-partial.PID.N.
std::string TemporaryName(const std::string& target) {
  static unsigned counter = 0;
  return target + ".volprofile-partial." + std::to_string(getpid()) + "." +
         std::to_string(counter++);
}

// Writes all of `bytes` to fd; false with errno set when it could not.
bool WriteFd(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Makes a new file holding `bytes`, at a fresh temporary name beside `path`
// when `temporary`, else at `path` itself; with `like`, it takes that file's
// owner (where the system lets it) and mode. Returns its path. Throws
// std::system_error, leaving no file.
std::string WriteNewFile(const std::string& path, std::string_view bytes, const struct stat* like,
                         bool temporary) {
  std::string at;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    at = temporary ? TemporaryName(path) : path;
    fd = open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || !temporary || attempt > 100))
      throw std::system_error(errno, std::generic_category());
  }
  bool ok = WriteFd(fd, bytes);
  if (ok && like != nullptr) {
    // The owner first, as a change of owner clears set-id bits. Only root
    // gives a file away, so for anyone else a failure keeps their own.
    if (fchown(fd, like->st_uid, like->st_gid) != 0) errno = 0;
    ok = fchmod(fd, like->st_mode & 07777) == 0;
  }
  const int saved = errno;
  if (close(fd) != 0 && ok) ok = false;
  if (!ok) {
    const int why = saved != 0 ? saved : errno;
    unlink(at.c_str());
    throw std::system_error(why, std::generic_category());
  }
  return at;
}

std::string ErrnoText(int e) { return std::strerror(e); }

}  // namespace

OutputFiles::OutputFiles(const std::vector<std::string>& inputs) {
  for (const std::string& in : inputs) {
    struct stat st {};
    const bool is_stdin = in == "-";
    if ((is_stdin ? fstat(STDIN_FILENO, &st) : stat(in.c_str(), &st)) != 0) continue;
    // Pipes, FIFOs and devices are not compared: writing one replaces nothing.
    if (S_ISREG(st.st_mode)) inputs_.push_back({st.st_dev, st.st_ino, is_stdin ? "<stdin>" : in});
  }
}

OutputFiles::~OutputFiles() {
  if (committed_) return;
  for (const Entry& e : entries_) {
    if (e.committed || e.temp.empty()) continue;
    if (e.kind == Kind::directory) {
      std::error_code ec;
      std::filesystem::remove_all(e.temp, ec);
    } else {
      unlink(e.temp.c_str());
    }
  }
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) rmdir(it->c_str());
}

OutputFiles::Entry OutputFiles::Resolve(const std::string& option, const std::string& path) const {
  Entry e;
  e.option = option;
  e.path = path;
  const auto fail = [&](const std::string& why) -> OutputError {
    return OutputError(option + ": cannot write '" + path + "': " + why);
  };
  if (path.empty()) throw fail(ErrnoText(ENOENT));
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    e.exists = true;
    if (S_ISDIR(st.st_mode)) throw fail(ErrnoText(EISDIR));
    if (S_ISBLK(st.st_mode)) throw fail("a block device is not written");
    if (S_ISSOCK(st.st_mode)) throw fail("a socket cannot be written");
    for (const FileId& in : inputs_) {
      if (in.dev == st.st_dev && in.ino == st.st_ino) {
        throw OutputError(option + ": '" + path + "' is the same file as the input '" + in.path +
                          "'; an output never replaces an input");
      }
    }
    if (!Writable(path, W_OK)) throw fail(ErrnoText(errno));
    e.dev = st.st_dev;
    e.ino = st.st_ino;
    struct stat out {};
    if (fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino) {
      e.kind = Kind::to_stdout;  // written through the descriptor, in order with the rest
      e.target = path;
    } else if (!S_ISREG(st.st_mode)) {
      e.kind = Kind::in_place;  // a character device or a FIFO
      e.target = path;
    } else {
      char* real = realpath(path.c_str(), nullptr);
      if (real == nullptr) throw fail(ErrnoText(errno));
      e.target = real;
      std::free(real);
      e.mode = st.st_mode;
      e.uid = st.st_uid;
      e.gid = st.st_gid;
    }
  } else {
    if (errno != ENOENT) throw fail(ErrnoText(errno));
    // Missing, or a symlink to a missing file: the file is made where the
    // last link points.
    std::string at = path;
    for (int hop = 0;; ++hop) {
      struct stat link {};
      if (lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
      if (hop == 40) throw fail(ErrnoText(ELOOP));
      char buf[PATH_MAX];
      const ssize_t n = readlink(at.c_str(), buf, sizeof buf);
      if (n < 0) throw fail(ErrnoText(errno));
      const std::string to(buf, static_cast<std::size_t>(n));
      at = !to.empty() && to[0] == '/' ? to : Join(DirName(at), to);
    }
    const std::string base = BaseName(at);
    if (base.empty() || base == "." || base == "..") throw fail(ErrnoText(EISDIR));
    const std::string dir = DirName(at);
    char* real = realpath(dir.c_str(), nullptr);
    if (real == nullptr) throw fail(ErrnoText(errno));
    const std::string real_dir = real;
    std::free(real);
    if (!Writable(real_dir, W_OK | X_OK)) throw fail(ErrnoText(errno));
    e.target = Join(real_dir, base);
  }
  // Two outputs written in place (to /dev/null, to standard output) only
  // follow one another; two renamed over one file would lose the first.
  for (const Entry& other : entries_) {
    const bool same = e.kind == Kind::file && other.kind == Kind::file &&
                      (other.target == e.target ||
                       (e.exists && other.exists && other.dev == e.dev && other.ino == e.ino));
    if (same) {
      throw OutputError(option + ": '" + path + "' is the " + other.option + " output '" +
                        other.path + "' as well");
    }
  }
  return e;
}

OutputFiles::Id OutputFiles::Add(Entry entry) {
  entries_.push_back(std::move(entry));
  return entries_.size() - 1;
}

OutputFiles::Id OutputFiles::Claim(const std::string& option, const std::string& path) {
  return Add(Resolve(option, path));
}

OutputFiles::Id OutputFiles::ClaimDirectory(const std::string& option, const std::string& path) {
  Entry e;
  e.option = option;
  e.path = path;
  e.kind = Kind::directory;
  const auto fail = [&](const std::string& why) {
    return OutputError(option + ": cannot make the directory '" + path + "': " + why);
  };
  if (path.empty()) throw fail(ErrnoText(ENOENT));
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw fail("it exists and is not a directory");
    if (!Writable(path, W_OK | X_OK)) throw fail(ErrnoText(errno));
    e.exists = true;
    e.target = path;
  } else {
    if (errno != ENOENT) throw fail(ErrnoText(errno));
    // The nearest ancestor that exists must be a directory that takes more.
    std::string up = DirName(path);
    while (stat(up.c_str(), &st) != 0) {
      if (errno != ENOENT || up == "." || up == "/") throw fail(ErrnoText(errno));
      up = DirName(up);
    }
    if (!S_ISDIR(st.st_mode)) throw fail(ErrnoText(ENOTDIR));
    if (!Writable(up, W_OK | X_OK)) throw fail(ErrnoText(errno));
    e.target = path;
  }
  for (const Entry& other : entries_) {
    if (other.kind == Kind::directory && other.target == e.target)
      throw OutputError(option + ": '" + path + "' is the " + other.option + " output as well");
  }
  return Add(std::move(e));
}

void OutputFiles::Write(Id file, std::string_view bytes) {
  Entry& e = entries_.at(file);
  if (e.kind == Kind::in_place || e.kind == Kind::to_stdout) {
    e.bytes.assign(bytes);
    e.written = true;
    return;
  }
  try {
    struct stat like {};
    like.st_mode = e.mode;
    like.st_uid = e.uid;
    like.st_gid = e.gid;
    e.temp = WriteNewFile(e.target, bytes, e.exists ? &like : nullptr, true);
  } catch (const std::system_error& err) {
    throw OutputError(e.option + ": cannot write '" + e.path +
                      "': " + ErrnoText(err.code().value()));
  }
  e.written = true;
}

void OutputFiles::MakeTemporaryDirectory(Entry& dir) {
  // The missing parents first, outermost first, each remembered so that a
  // run that fails takes them away again.
  std::vector<std::string> missing;
  struct stat st {};
  for (std::string up = DirName(dir.target); stat(up.c_str(), &st) != 0; up = DirName(up)) {
    missing.push_back(up);
    if (up == "." || up == "/") break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) {
      throw OutputError(dir.option + ": cannot make the directory '" + *it +
                        "': " + ErrnoText(errno));
    }
    made_.push_back(*it);
  }
  for (int attempt = 0;; ++attempt) {
    const std::string temp = TemporaryName(dir.target);
    if (mkdir(temp.c_str(), 0777) == 0) {
      dir.temp = temp;
      return;
    }
    if (errno != EEXIST || attempt > 100) {
      throw OutputError(dir.option + ": cannot make the directory '" + dir.path +
                        "': " + ErrnoText(errno));
    }
  }
}

void OutputFiles::Write(Id directory, const std::string& name, std::string_view bytes) {
  if (entries_.at(directory).exists) {
    // Each file of a directory that exists replaces its own old copy.
    const Id file = Add(Resolve(entries_[directory].option, Join(entries_[directory].path, name)));
    entries_[directory].files.push_back(file);
    Write(file, bytes);
    return;
  }
  Entry& dir = entries_[directory];
  if (dir.temp.empty()) MakeTemporaryDirectory(dir);
  try {
    WriteNewFile(Join(dir.temp, name), bytes, nullptr, false);
  } catch (const std::system_error& err) {
    throw OutputError(dir.option + ": cannot write '" + Join(dir.path, name) +
                      "': " + ErrnoText(err.code().value()));
  }
  dir.written = true;
}

std::string OutputFiles::Done() const {
  std::string list;
  std::vector<bool> in_directory(entries_.size());
  for (const Entry& e : entries_) {
    for (const Id f : e.files) in_directory[f] = true;
  }
  for (Id i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    std::string item;
    if (e.kind == Kind::directory && e.exists) {
      std::size_t done = 0;
      for (const Id f : e.files) done += entries_[f].committed ? 1U : 0U;
      if (done > 0) {
        item = std::to_string(done) + " of the " + std::to_string(e.files.size()) + " files in '" +
               e.path + "'";
      }
    } else if (e.committed && !in_directory[i]) {
      item = "'" + e.path + "'";
    }
    if (!item.empty()) list += (list.empty() ? "" : ", ") + item + " (" + e.option + ")";
  }
  return list.empty() ? "; no other output was written" : "; written already: " + list;
}

void OutputFiles::Commit() {
  // What is written in place cannot be taken back, so it goes first: if it
  // fails, no file has been replaced yet.
  for (Entry& e : entries_) {
    if (!e.written || (e.kind != Kind::in_place && e.kind != Kind::to_stdout)) continue;
    const int fd =
        e.kind == Kind::to_stdout ? STDOUT_FILENO : open(e.target.c_str(), O_WRONLY | O_CLOEXEC);
    bool ok = fd >= 0 && WriteFd(fd, e.bytes);
    int why = errno;
    if (fd >= 0 && e.kind == Kind::in_place && close(fd) != 0 && ok) {
      ok = false;
      why = errno;
    }
    if (!ok) {
      throw OutputError(e.option + ": cannot write '" + e.path + "': " + ErrnoText(why) + Done());
    }
    e.committed = true;
  }
  for (Entry& e : entries_) {
    if (e.kind == Kind::in_place || e.kind == Kind::to_stdout) continue;
    if (e.kind == Kind::directory) {
      if (e.exists) continue;                         // its files are entries of their own
      if (e.temp.empty()) MakeTemporaryDirectory(e);  // no files: an empty directory
      if (rename(e.temp.c_str(), e.target.c_str()) != 0) {
        throw OutputError(e.option + ": cannot put the directory '" + e.path +
                          "' in place: " + ErrnoText(errno) + Done());
      }
    } else if (e.written) {
      if (rename(e.temp.c_str(), e.target.c_str()) != 0) {
        throw OutputError(e.option + ": cannot put '" + e.path + "' in place: " + ErrnoText(errno) +
                          Done());
      }
    } else {
      continue;
    }
    e.committed = true;
  }
  committed_ = true;
}

}  // namespace vpcli
