// The body of the fuzz target, an ordinary function so that a plain main can
// replay a corpus through it without libFuzzer.
#ifndef VOLPROFILE_TESTS_FUZZ_FUZZ_BODY_H
#define VOLPROFILE_TESTS_FUZZ_FUZZ_BODY_H

#include <cstddef>
#include <cstdint>

namespace vpfuzz {

// Decodes the bytes into a sequence of operations on three containers, runs
// each on the library and on the plain model, and checks after every
// operation that the invariants hold and that both agree. On a difference it
// prints the shortest failing sequence it can find and aborts.
void RunOne(const std::uint8_t* data, std::size_t size);

}  // namespace vpfuzz

#endif  // VOLPROFILE_TESTS_FUZZ_FUZZ_BODY_H
