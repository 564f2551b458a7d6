// The body of the stored-profile loader's fuzz target, an ordinary function
// so that a plain main can replay a corpus through it without libFuzzer.
#ifndef VOLPROFILE_TESTS_FUZZ_LOADER_BODY_H
#define VOLPROFILE_TESTS_FUZZ_LOADER_BODY_H

#include <cstddef>
#include <cstdint>

namespace vpfuzz_loader {

// Loads the bytes as a stored profile. Either the loader refuses them with
// volprofile::format_error, or it returns a container that holds every
// invariant, saves back to exactly the same bytes, and loads the same from a
// stream. Anything else (another exception, a crash, a difference) aborts.
void RunOne(const std::uint8_t* data, std::size_t size);

}  // namespace vpfuzz_loader

#endif  // VOLPROFILE_TESTS_FUZZ_LOADER_BODY_H
