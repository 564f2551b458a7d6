// OutputFiles, the command's output transaction: claims refused before
// anything is written, nothing visible before Commit, everything taken back
// when a run ends without it, and a Commit that fails midway saying what it
// had written.
#include "output_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class Outputs : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("volprofile_outputs_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string At(const std::string& name) const { return (dir_ / name).string(); }
  // Every path under the directory, relative and sorted.
  std::vector<std::string> Tree() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir_))
      names.push_back(e.path().lexically_relative(dir_).string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The message of the OutputError that f throws, or "" when it throws none.
  static std::string Refusal(const std::function<void()>& f) {
    try {
      f();
    } catch (const vpcli::OutputError& e) {
      return e.what();
    }
    return "";
  }

  fs::path dir_;
};

TEST_F(Outputs, ClaimsThatWouldReplaceAnInputOrAnotherOutputAreRefused) {
  Write(At("in.csv"), "1,2\n");
  fs::create_symlink("in.csv", At("link.csv"));
  fs::create_hard_link(At("in.csv"), At("hard.csv"));
  fs::create_directories(At("dir"));
  Write(At("file"), "x");
  vpcli::OutputFiles files({At("in.csv"), "-"});
  const auto claim = [&](const std::string& option, const std::string& path) {
    return Refusal([&] { files.Claim(option, path); });
  };
  const std::string same =
      "' is the same file as the input '" + At("in.csv") + "'; an output never replaces an input";
  EXPECT_EQ(claim("--svg", At("in.csv")), "--svg: '" + At("in.csv") + same);
  EXPECT_EQ(claim("--svg", At("link.csv")), "--svg: '" + At("link.csv") + same);
  EXPECT_EQ(claim("--save", At("hard.csv")), "--save: '" + At("hard.csv") + same);
  EXPECT_EQ(claim("--save", At("dir")), "--save: cannot write '" + At("dir") + "': Is a directory");
  EXPECT_EQ(claim("--svg", At("no/x.svg")),
            "--svg: cannot write '" + At("no/x.svg") + "': No such file or directory");
  EXPECT_EQ(claim("--svg", At("file/x.svg")),
            "--svg: cannot write '" + At("file/x.svg") + "': Not a directory");
  EXPECT_EQ(
      Refusal([&] { files.ClaimDirectory("--save", At("file")); }),
      "--save: cannot make the directory '" + At("file") + "': it exists and is not a directory");
  // One file claimed twice, by another name too, would lose the first output.
  EXPECT_EQ(claim("--save", At("out.vpf")), "");
  EXPECT_EQ(claim("--svg", At("out.vpf")),
            "--svg: '" + At("out.vpf") + "' is the --save output '" + At("out.vpf") + "' as well");
  fs::create_symlink("out.vpf", At("out-link"));
  EXPECT_EQ(claim("--svg", At("out-link")),
            "--svg: '" + At("out-link") + "' is the --save output '" + At("out.vpf") + "' as well");
  // Devices are written in place, one output after the other.
  EXPECT_EQ(claim("--save", "/dev/null"), "");
  EXPECT_EQ(claim("--svg", "/dev/null"), "");
  // Nothing was written by any of it.
  EXPECT_EQ(Tree(), (std::vector<std::string>{"dir", "file", "hard.csv", "in.csv", "link.csv",
                                              "out-link"}));
}

TEST_F(Outputs, NothingIsReplacedBeforeCommitAndARunWithoutOneLeavesNoTrace) {
  Write(At("keep.vpf"), "old");
  fs::permissions(At("keep.vpf"), fs::perms(0600));
  {
    vpcli::OutputFiles files({});
    const auto keep = files.Claim("--save", At("keep.vpf"));
    const auto chart = files.Claim("--svg", At("chart.svg"));
    const auto days = files.ClaimDirectory("--save", At("a/b/days"));
    files.Write(keep, "new");
    files.Write(chart, "<svg/>");
    files.Write(days, "2024-06-11.vpf", "day");
    // Written, not yet in place: the old file is whole, the rest is hidden
    // under names that say what they are.
    EXPECT_EQ(Read(At("keep.vpf")), "old");
    for (const std::string& name : Tree()) {
      const bool target = name == "keep.vpf" || name == "a" || name == "a/b";
      EXPECT_TRUE(target || name.find(".volprofile-partial.") != std::string::npos) << name;
    }
    // The run ends without Commit (an error): all of it goes.
  }
  EXPECT_EQ(Tree(), (std::vector<std::string>{"keep.vpf"}));
  EXPECT_EQ(Read(At("keep.vpf")), "old");

  vpcli::OutputFiles files({});
  const auto keep = files.Claim("--save", At("keep.vpf"));
  const auto days = files.ClaimDirectory("--save", At("a/b/days"));
  files.Write(keep, "new");
  files.Write(days, "2024-06-11.vpf", "day");
  files.Commit();
  EXPECT_EQ(Read(At("keep.vpf")), "new");
  EXPECT_EQ(fs::status(At("keep.vpf")).permissions(), fs::perms(0600));
  EXPECT_EQ(Read(At("a/b/days/2024-06-11.vpf")), "day");
  EXPECT_EQ(Tree(), (std::vector<std::string>{"a", "a/b", "a/b/days", "a/b/days/2024-06-11.vpf",
                                              "keep.vpf"}));
}

TEST_F(Outputs, ADirectoryThatExistsGetsEachFileReplacedAndInputsInItRefused) {
  fs::create_directories(At("days"));
  Write(At("days/2024-06-10.vpf"), "old 10");
  Write(At("days/2024-06-11.vpf"), "old 11");
  vpcli::OutputFiles files({At("days/2024-06-10.vpf")});
  const auto days = files.ClaimDirectory("--save", At("days"));
  EXPECT_EQ(Refusal([&] { files.Write(days, "2024-06-10.vpf", "new"); }),
            "--save: '" + At("days") + "/2024-06-10.vpf' is the same file as the input '" +
                At("days/2024-06-10.vpf") + "'; an output never replaces an input");
  files.Write(days, "2024-06-11.vpf", "new 11");
  files.Write(days, "2024-06-12.vpf", "new 12");
  EXPECT_EQ(Read(At("days/2024-06-11.vpf")), "old 11");
  files.Commit();
  EXPECT_EQ(Read(At("days/2024-06-10.vpf")), "old 10");
  EXPECT_EQ(Read(At("days/2024-06-11.vpf")), "new 11");
  EXPECT_EQ(Read(At("days/2024-06-12.vpf")), "new 12");
  EXPECT_EQ(Tree().size(), 4u);
}

TEST_F(Outputs, FifosGetTheBytesInPlace) {
  ASSERT_EQ(mkfifo(At("fifo").c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] { got = Read(At("fifo")); });
  vpcli::OutputFiles files({});
  const auto fifo = files.Claim("--svg", At("fifo"));
  files.Write(fifo, "<svg/>");
  files.Commit();
  reader.join();
  EXPECT_EQ(got, "<svg/>");
  EXPECT_TRUE(fs::is_fifo(At("fifo")));
}

// A rename that fails (its directory moved away after the write) stops the
// commit: the message names that output and those already in place.
TEST_F(Outputs, ACommitThatFailsMidwaySaysWhatItWrote) {
  fs::create_directories(At("b"));
  Write(At("a.vpf"), "old a");
  vpcli::OutputFiles files({});
  const auto a = files.Claim("--save", At("a.vpf"));
  const auto c = files.Claim("--svg", At("b/c.svg"));
  const auto d = files.Claim("--html", At("d.html"));
  files.Write(a, "new a");
  files.Write(c, "new c");
  files.Write(d, "new d");
  fs::rename(At("b"), At("moved"));
  EXPECT_EQ(Refusal([&] { files.Commit(); }),
            "--svg: cannot put '" + At("b/c.svg") +
                "' in place: No such file or directory; written already: '" + At("a.vpf") +
                "' (--save)");
  EXPECT_EQ(Read(At("a.vpf")), "new a");
  EXPECT_FALSE(fs::exists(At("d.html")));

  // An output written in place goes first, so when it fails nothing was replaced.
  Write(At("e.vpf"), "old e");
  vpcli::OutputFiles more({});
  const auto e = more.Claim("--save", At("e.vpf"));
  const auto full = more.Claim("--svg", "/dev/full");
  more.Write(e, "new e");
  more.Write(full, "<svg/>");
  EXPECT_EQ(
      Refusal([&] { more.Commit(); }),
      "--svg: cannot write '/dev/full': No space left on device; no other output was written");
  EXPECT_EQ(Read(At("e.vpf")), "old e");
}

}  // namespace
