// The parser fuzz body, shared by the libFuzzer target and the replay test.
#ifndef VOLPROFILE_TESTS_TOOLS_PARSE_FUZZ_H
#define VOLPROFILE_TESTS_TOOLS_PARSE_FUZZ_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vptest {

// Reads the bytes as a trades file (the first two bytes pick the reader's
// options and the chunk size) and checks what must hold for any
// input. Returns an empty string, or a description of the first violation.
std::string FuzzTradesFile(const std::uint8_t* data, std::size_t size);

}  // namespace vptest

#endif  // VOLPROFILE_TESTS_TOOLS_PARSE_FUZZ_H
