// Replays fuzz inputs through the fuzz target's body without libFuzzer:
//   volprofile_fuzz_replay FILE_OR_DIRECTORY...
#include "fuzz_body.h"
#include "support/replay.h"

int main(int argc, char** argv) {
  return vptest::ReplayCorpus(argc, argv, vpfuzz::RunOne, ", library and model agree");
}
