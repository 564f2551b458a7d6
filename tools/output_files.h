// The output files of one run (--save, --svg and the like), put in place
// together: each is claimed before anything is read, written to a temporary
// file beside its target while the run goes on, and renamed over its target
// only once every output is complete, so a run that fails replaces none.
//
// Where an output lands:
// - a regular file or a missing path: replaced atomically by a rename, the
//   mode of the file it replaces kept; a symlink is followed and its target
//   replaced (the link stays);
// - a character device or a FIFO (/dev/null, /dev/stdout, >(gzip > x.gz)):
//   written in place at Commit, nothing renamed; so is a file that is this
//   process's standard output, written through it;
// - a directory, a block device or a socket: refused.
// A run killed while writing may leave `NAME.volprofile-partial.PID.N`
// beside NAME (a directory: `DIR.volprofile-partial.PID.N`), an unfinished
// copy that is safe to delete; NAME itself is whole, old or new.
#ifndef VOLPROFILE_TOOLS_OUTPUT_FILES_H
#define VOLPROFILE_TOOLS_OUTPUT_FILES_H

#include <sys/types.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vpcli {

// An output that is refused or cannot be written; the message begins with
// the option ("--svg: cannot write 'x.svg': Permission denied").
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class OutputFiles {
 public:
  using Id = std::size_t;

  // `inputs` are the run's inputs ("-": standard input): an output that is
  // the same file as one of them (by device and inode, so through symlinks
  // and hard links too) is refused.
  explicit OutputFiles(const std::vector<std::string>& inputs);
  // Removes every temporary file and directory of a run that did not commit.
  ~OutputFiles();
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // Claims the file `path` for `option`, before anything is read. Refused
  // (OutputError): an input of the run, a file claimed already, a directory,
  // a block device or socket, a file that is not writable or whose directory
  // is missing or not writable.
  Id Claim(const std::string& option, const std::string& path);
  // Claims a directory for files named later (--save DIR with --split); one
  // that is missing is made at Commit, with its missing parents. Refused: a
  // path that is not a directory, or not writable.
  Id ClaimDirectory(const std::string& option, const std::string& path);

  // Writes the whole contents of a claimed file: to its temporary file, or
  // kept for Commit when it is written in place.
  void Write(Id file, std::string_view bytes);
  // Writes the file `name` in a claimed directory; refused like a Claim when
  // that file is an input or claimed already.
  void Write(Id directory, const std::string& name, std::string_view bytes);

  // Puts every output in place: first those written in place, then each
  // temporary file (or directory) renamed over its target. On a failure,
  // throws OutputError naming the output and the ones written before it;
  // those not reached stay as they were.
  void Commit();

 private:
  enum class Kind { file, in_place, to_stdout, directory };
  struct Entry {
    std::string option;
    std::string path;    // as given, for messages
    std::string target;  // where it lands, symlinks followed
    Kind kind = Kind::file;
    bool exists = false;
    mode_t mode = 0;  // of the file it replaces
    uid_t uid = 0;
    gid_t gid = 0;
    dev_t dev = 0;  // of an existing target
    ino_t ino = 0;
    std::string temp;   // the temporary file, or directory (for a missing one)
    std::string bytes;  // kept for an output written in place
    bool written = false;
    bool committed = false;
    std::vector<Id> files;  // a directory that exists: its files, entries of their own
  };

  Id Add(Entry entry);
  Entry Resolve(const std::string& option, const std::string& path) const;
  void MakeTemporaryDirectory(Entry& dir);
  std::string Done() const;  // the outputs committed so far, for messages

  struct FileId {
    dev_t dev;
    ino_t ino;
    std::string path;
  };
  std::vector<FileId> inputs_;  // the regular files among the inputs
  std::vector<Entry> entries_;
  std::vector<std::string> made_;  // parents made for a missing directory, outermost first
  bool committed_ = false;
};

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_OUTPUT_FILES_H
