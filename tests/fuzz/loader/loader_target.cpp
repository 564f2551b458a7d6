// libFuzzer entry point of the stored-profile loader (-DVOLPROFILE_FUZZ=ON, clang).
#include <cstddef>
#include <cstdint>

#include "loader_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vpfuzz_loader::RunOne(data, size);
  return 0;
}
