/*
 * Draws one operation at a time from the input bytes and applies it at once, stopping at the end
 * of the bytes, at the cap or at the first mismatch.
 */
#include "fuzz_body.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/harness.h"

namespace vpfuzz {

namespace {
// Enough for long sequences, bounded so one input cannot run for seconds.
constexpr std::size_t kMaxOps = 2000;
}  // namespace

void RunOne(const std::uint8_t* data, std::size_t size) {
  vpmodel::ByteSource src(data, size);
  vpmodel::Generator gen(src);
  vpmodel::World world(gen.IllFormed());
  std::vector<vpmodel::Op> ops;
  while (!src.Exhausted() && ops.size() < kMaxOps) {
    // The generator looks at the world's present contents, so each operation must be applied
    // before the next is drawn.
    ops.push_back(gen.Next(world));
    const std::string diff = world.Apply(ops.back());
    if (diff.empty()) continue;
    std::fprintf(stderr, "MISMATCH at operation %zu: %s\n", ops.size() - 1, diff.c_str());
    const std::vector<vpmodel::Op> small = vpmodel::Minimize(ops, gen.IllFormed());
    std::fprintf(stderr, "shortest failing sequence found (%zu operations):\n", small.size());
    for (const vpmodel::Op& op : small)
      std::fprintf(stderr, "  %s\n", vpmodel::Describe(op).c_str());
    std::abort();
  }
}

}  // namespace vpfuzz
