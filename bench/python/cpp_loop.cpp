// The C++ baseline for bench_add_ticks.py: times the plain fnAddTick loop
// over the ticks in a file, the loop Profile.add_ticks runs.
//
//   volprofile_py_bench_loop TICKS [ROUNDS] [--bucket]
//
// TICKS holds an int64 count n, then n int32 prices, then three columns of n
// float64 (volume, a, b), native byte order. Each round fills a fresh profile
// and prints "ns <elapsed>" (the first round also warms up the heap, as the
// Python side's earlier rounds do there); the last line is "taken <k> bins <n> volume <sum>"
// so the caller can check that both loops built the same profile.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "volprofile/session_array.h"

namespace {

template <class T>
bool ReadColumn(std::ifstream& in, std::vector<T>& out, std::int64_t n) {
  out.resize(static_cast<std::size_t>(n));
  in.read(reinterpret_cast<char*>(out.data()),
          static_cast<std::streamsize>(n) * static_cast<std::streamsize>(sizeof(T)));
  return static_cast<bool>(in);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TICKS [ROUNDS] [--bucket]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
  const bool bucket = argc > 3 && std::strcmp(argv[3], "--bucket") == 0;
  std::ifstream in(argv[1], std::ios::binary);
  std::int64_t n = 0;
  in.read(reinterpret_cast<char*>(&n), sizeof n);
  std::vector<std::int32_t> prices;
  std::vector<double> volumes, a, b;
  if (!in || n < 0 || !ReadColumn(in, prices, n) || !ReadColumn(in, volumes, n) ||
      !ReadColumn(in, a, n) || !ReadColumn(in, b, n)) {
    std::fprintf(stderr, "%s: cannot read ticks from %s\n", argv[0], argv[1]);
    return 1;
  }
  const std::size_t count = prices.size();
  long long taken = 0;
  int bins = 0;
  double volume = 0.0;
  const auto fill = [&](CSessionArray& profile, auto add) {
    for (std::size_t i = 0; i < count; ++i)
      taken += (profile.*add)(prices[i], volumes[i], a[i], b[i]);
  };
  for (int r = 0; r < rounds; ++r) {
    CSessionArray profile;
    taken = 0;
    const auto start = std::chrono::steady_clock::now();
    if (bucket) {
      fill(profile, &CSessionArray::fnAddTickVerT);
    } else {
      fill(profile, &CSessionArray::fnAddTick);
    }
    const auto stop = std::chrono::steady_clock::now();
    std::printf("ns %lld\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count()));
    bins = profile.fnGetSize();
    volume = 0.0;
    for (int i = 0; i < bins; ++i) volume += profile.fnGetSessionByPrice(i).m_dVolume;
  }
  std::printf("taken %lld bins %d volume %.17g\n", taken, bins, volume);
  return 0;
}
