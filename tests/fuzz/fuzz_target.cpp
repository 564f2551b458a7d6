// libFuzzer entry point. Build with -DVOLPROFILE_FUZZ=ON and clang; see
// docs/reliability.md for how to run it.
#include <cstddef>
#include <cstdint>

#include "fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vpfuzz::RunOne(data, size);
  return 0;
}
