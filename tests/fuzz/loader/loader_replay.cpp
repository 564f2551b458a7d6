// Replays inputs through the loader fuzz target's body without libFuzzer:
//   volprofile_fuzz_loader_replay FILE_OR_DIRECTORY...
#include "loader_body.h"
#include "support/replay.h"

int main(int argc, char** argv) {
  return vptest::ReplayCorpus(argc, argv, vpfuzz_loader::RunOne,
                              " through the stored-profile loader");
}
