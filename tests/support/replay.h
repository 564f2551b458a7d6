// The plain main of a fuzz target's corpus replay, shared by every target:
//   NAME FILE_OR_DIRECTORY...
// Every regular file named, or in a directory named (one level deep), is one
// input; the inputs run through the target's body in name order.
#ifndef VOLPROFILE_TESTS_SUPPORT_REPLAY_H
#define VOLPROFILE_TESTS_SUPPORT_REPLAY_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

namespace vptest {

// Returns main's exit status: 0 once every input has run (the body aborts on
// a fault), 2 when an argument names nothing or none is given. The closing
// line is "N inputs replayed" followed by `outcome`.
inline int ReplayCorpus(int argc, char** argv, void (*run_one)(const std::uint8_t*, std::size_t),
                        const char* outcome) {
  namespace fs = std::filesystem;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path p(argv[i]);
    if (fs::is_directory(p)) {
      for (const auto& e : fs::directory_iterator(p))
        if (e.is_regular_file()) inputs.push_back(e.path());
    } else if (fs::is_regular_file(p)) {
      inputs.push_back(p);
    } else {
      std::cerr << "no such input: " << p << "\n";
      return 2;
    }
  }
  if (inputs.empty()) {
    std::cerr << "usage: " << argv[0] << " FILE_OR_DIRECTORY...\n";
    return 2;
  }
  std::sort(inputs.begin(), inputs.end());
  for (const fs::path& p : inputs) {
    std::ifstream in(p, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::cerr << "replaying " << p.filename().string() << " (" << bytes.size() << " bytes)\n";
    run_one(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::cout << inputs.size() << " inputs replayed" << outcome << "\n";
  return 0;
}

}  // namespace vptest

#endif  // VOLPROFILE_TESTS_SUPPORT_REPLAY_H
