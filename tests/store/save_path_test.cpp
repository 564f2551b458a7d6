// volprofile::save(profile, path): what each kind of path becomes. A regular
// file or a missing path is replaced by a rename, through symlinks to their
// target and keeping the mode; a FIFO or a character device is written in
// place; a directory is refused; a save killed midway leaves the old file
// whole and at most a temporary file named for what it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/invariants.h"
#include "volprofile/store.h"

namespace {

namespace fs = std::filesystem;

CSessionArray Profile(int bins) {
  CSessionArray a;
  for (int i = 0; i < bins; ++i) a.fnAddTick(1000 + 3 * i, 1.0 + i % 4, 0.5, 0.5);
  EXPECT_INVARIANTS(a);
  return a;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class SavePath : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("volprofile_save_path_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string At(const std::string& name) const { return (dir_ / name).string(); }
  // The names in the directory, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(SavePath, FilesAreReplacedThroughSymlinksKeepingTheirMode) {
  const CSessionArray profile = Profile(40);
  const std::string bytes = volprofile::save_bytes(profile);
  // (what is at the path before, the path saved to, the file that must hold
  // the profile afterwards, the mode it must have)
  const struct Case {
    const char* name;
    std::function<void(SavePath&)> before;
    const char* save_to;
    const char* holds;
    fs::perms mode;
  } cases[] = {
      {"missing", [](SavePath&) {}, "p.vpf", "p.vpf", fs::perms(0644)},
      {"a file of mode 0600",
       [](SavePath& t) {
         Write(t.At("p.vpf"), "old");
         fs::permissions(t.At("p.vpf"), fs::perms(0600));
       },
       "p.vpf", "p.vpf", fs::perms(0600)},
      {"a symlink to a file",
       [](SavePath& t) {
         Write(t.At("target.vpf"), "old");
         fs::permissions(t.At("target.vpf"), fs::perms(0640));
         fs::create_symlink("target.vpf", t.At("p.vpf"));
       },
       "p.vpf", "target.vpf", fs::perms(0640)},
      {"a chain of symlinks, one absolute",
       [](SavePath& t) {
         fs::create_directories(t.At("sub"));
         Write(t.At("sub/target.vpf"), "old");
         fs::create_symlink(t.At("sub/link2"), t.At("p.vpf"));
         fs::create_symlink("target.vpf", t.At("sub/link2"));
       },
       "p.vpf", "sub/target.vpf", fs::perms(0644)},
      {"a symlink to a missing file",
       [](SavePath& t) { fs::create_symlink("new.vpf", t.At("p.vpf")); }, "p.vpf", "new.vpf",
       fs::perms(0644)},
  };
  const mode_t mask = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    c.before(*this);
    const bool was_link = fs::is_symlink(At(c.save_to));
    volprofile::save(profile, At(c.save_to));
    EXPECT_TRUE(Read(At(c.holds)) == bytes) << "the profile is in " << c.holds;
    EXPECT_EQ(fs::status(At(c.holds)).permissions(), c.mode);
    EXPECT_EQ(fs::is_symlink(At(c.save_to)), was_link) << "a link stays a link";
    const CSessionArray loaded = volprofile::load(At(c.save_to));
    EXPECT_INVARIANTS(loaded);
    EXPECT_EQ(loaded.fnGetSize(), profile.fnGetSize());
    for (const std::string& name : Names())
      EXPECT_EQ(name.find(".volprofile-partial."), std::string::npos) << name;
  }
  umask(mask);
}

TEST_F(SavePath, DevicesAndFifosAreWrittenInPlaceAndDirectoriesRefused) {
  const CSessionArray profile = Profile(10);
  const std::string bytes = volprofile::save_bytes(profile);
  // A FIFO gets the bytes through itself and stays a FIFO.
  ASSERT_EQ(mkfifo(At("fifo").c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] { got = Read(At("fifo")); });
  volprofile::save(profile, At("fifo"));
  reader.join();
  EXPECT_TRUE(got == bytes) << got.size() << " bytes through the FIFO";
  EXPECT_TRUE(fs::is_fifo(At("fifo")));
  // So does a character device, also through a symlink.
  fs::create_symlink("/dev/null", At("null"));
  volprofile::save(profile, At("null"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_symlink(At("null")));
  // A directory is refused and stays as it was.
  fs::create_directories(At("d"));
  try {
    volprofile::save(profile, At("d"));
    ADD_FAILURE() << "saved over a directory";
  } catch (const std::system_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write '" + At("d") + "': Is a directory");
    EXPECT_EQ(e.code().value(), EISDIR);
  }
  EXPECT_TRUE(fs::is_directory(At("d")));
  EXPECT_EQ(Names(), (std::vector<std::string>{"d", "fifo", "null"}));
}

// A save killed while it writes (here by the file size limit, whose signal
// ends the process) leaves the old file whole and its unfinished copy under a
// name that says what it is.
TEST_F(SavePath, ASaveKilledMidwayLeavesTheOldFileWhole) {
  const CSessionArray old_profile = Profile(5);
  volprofile::save(old_profile, At("p.vpf"));
  const std::string old_bytes = Read(At("p.vpf"));
  const CSessionArray big = Profile(5000);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_DFL);
    struct rlimit lim {};
    lim.rlim_cur = lim.rlim_max = 4096;
    setrlimit(RLIMIT_FSIZE, &lim);
    try {
      volprofile::save(big, At("p.vpf"));
    } catch (...) {
    }
    _exit(0);  // not reached: the write past the limit ends the process
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  EXPECT_TRUE(Read(At("p.vpf")) == old_bytes) << "the old file is whole";
  const CSessionArray loaded = volprofile::load(At("p.vpf"));
  EXPECT_INVARIANTS(loaded);
  EXPECT_EQ(loaded.fnGetSize(), 5);
  const std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "p.vpf");
  EXPECT_EQ(names[1].rfind("p.vpf.volprofile-partial." + std::to_string(child) + ".", 0), 0u)
      << names[1];
}

}  // namespace
