#include "loader_body.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "support/invariants.h"
#include "volprofile/store.h"

namespace vpfuzz_loader {

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "loader fuzz: %s\n", what.c_str());
  std::abort();
}

void Check(const std::string& bytes) {
  volprofile::profile_info info;
  CSessionArray loaded;
  try {
    loaded = volprofile::load_bytes(bytes.data(), bytes.size(), &info);
  } catch (const volprofile::format_error&) {
    // Refused; the stream loader must refuse a byte string with no bytes
    // after the profile too.
    std::istringstream in(bytes);
    try {
      volprofile::load(in);
    } catch (const volprofile::format_error&) {
      return;
    }
    if (in.peek() == std::char_traits<char>::eof())
      Fail("the stream loader took what load_bytes refused");
    return;
  }
  // Prices may fall along the price index of a stored profile, as ranges
  // given with their price outside them make them fall in a container.
  constexpr auto kAsPlaced = vptest::PriceOrder::kAsPlaced;
  const std::string broken = vptest::CheckInvariants(loaded, kAsPlaced);
  if (!broken.empty()) Fail("a loaded profile breaks an invariant: " + broken);
  if (volprofile::save_bytes(loaded, info) != bytes)
    Fail("saving the loaded profile gives other bytes");
  std::istringstream in(bytes);
  volprofile::profile_info again;
  const CSessionArray streamed = volprofile::load(in, &again);
  if (volprofile::save_bytes(streamed, again) != bytes)
    Fail("the stream loader read another profile");
  // Whatever its ranges, a loaded container works like any other: its
  // operations keep every invariant.
  CSessionArray twice(loaded);
  loaded.fnAddTick(0, 1.0, 0, 0);
  loaded.fnAddTickVerT(10003, 2.0, 0, 0);
  loaded.fnAddRange(CSession(5, 1, 9, 1.0, 0, 0));
  loaded.fnAppendArray(twice);
  loaded.fnShrink(3);
  loaded.fnSortByVolumeEx();
  const std::string after = vptest::CheckInvariants(loaded, kAsPlaced);
  if (!after.empty()) Fail("a loaded profile broke an invariant when used: " + after);
}

}  // namespace

void RunOne(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  Check(bytes);
  // Random bytes almost never carry right checksums, so the same input runs
  // again with both checksums made right, to reach the checks behind them.
  if (size >= 36) {
    const auto seal = [&](std::size_t at, std::size_t n) {
      const auto crc =
          static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), n));
      for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(crc >> (8 * i));
    };
    seal(28, 28);
    seal(size - 4, size - 4);
    Check(bytes);
  }
}

}  // namespace vpfuzz_loader
