// Speed of stored profiles and of merging them:
//
//   volprofile_store_bench [google-benchmark flags]
//
//   save/<n>, load/<n>    save_bytes and load_bytes of a profile of n bins;
//                         items_per_second counts bins. copy/<n> copies the
//                         same bytes with memcpy: the floor any format has;
//                         copy_construct/<n> copies the container, the
//                         floor of any way to obtain one.
//   merge/<n>             appends 64 daily profiles of about n bins each
//                         into a composite, as a weekly or monthly composite is
//                         built; items_per_second counts profiles merged.
//
// Profiles are built once per size outside the timed region. Run with
// --benchmark_repetitions=N --benchmark_report_aggregates_only=true for medians.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "volprofile/session_array.h"
#include "volprofile/store.h"

namespace {

// A day of trading around a drifting price: about n distinct prices, volumes
// from a heavy-tailed distribution, buy and sell split.
CSessionArray Day(int n, std::uint64_t seed, std::int32_t centre) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> price(0.0, n / 6.0);
  std::exponential_distribution<double> size(0.01);
  CSessionArray day;
  while (day.fnGetSize() < n) {
    const auto p = static_cast<std::int32_t>(centre + price(rng));
    const double v = std::floor(1 + size(rng));
    day.fnAddTick(p, v, (rng() & 1) != 0 ? v : 0, (rng() & 1) != 0 ? 0 : v);
  }
  return day;
}

const CSessionArray& Profile(int n) {
  static std::map<int, std::unique_ptr<CSessionArray>> cache;
  auto& p = cache[n];
  if (!p) p = std::make_unique<CSessionArray>(Day(n, 42, 1000000));
  return *p;
}

constexpr int kDays = 64;
const std::vector<CSessionArray>& Days(int n) {
  static std::map<int, std::vector<CSessionArray>> cache;
  auto& days = cache[n];
  if (days.empty()) {
    for (int d = 0; d < kDays; ++d) {
      days.push_back(Day(n, 1000 + static_cast<std::uint64_t>(d), 1000000 + (d % 8) * n / 16));
    }
  }
  return days;
}

void BM_Save(benchmark::State& state) {
  const CSessionArray& p = Profile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string bytes = volprofile::save_bytes(p, {100, volprofile::price_mode::range});
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * p.fnGetSize());
}

void BM_Load(benchmark::State& state) {
  const CSessionArray& p = Profile(static_cast<int>(state.range(0)));
  const std::string bytes = volprofile::save_bytes(p);
  for (auto _ : state) {
    CSessionArray loaded = volprofile::load_bytes(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(&loaded);
  }
  state.SetItemsProcessed(state.iterations() * p.fnGetSize());
}

void BM_Copy(benchmark::State& state) {
  const CSessionArray& p = Profile(static_cast<int>(state.range(0)));
  const std::string bytes = volprofile::save_bytes(p);
  for (auto _ : state) {
    std::string copy(bytes.size(), '\0');
    std::memcpy(&copy[0], bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * p.fnGetSize());
}

void BM_CopyConstruct(benchmark::State& state) {
  const CSessionArray& p = Profile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    CSessionArray copy(p);
    benchmark::DoNotOptimize(&copy);
  }
  state.SetItemsProcessed(state.iterations() * p.fnGetSize());
}

void BM_Merge(benchmark::State& state) {
  const std::vector<CSessionArray>& days = Days(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    CSessionArray composite;
    for (const CSessionArray& d : days) composite.fnAppendArray(d);
    benchmark::DoNotOptimize(&composite);
  }
  state.SetItemsProcessed(state.iterations() * kDays);
}

BENCHMARK(BM_Save)->Name("save")->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Load)->Name("load")->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Copy)->Name("copy")->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyConstruct)
    ->Name("copy_construct")
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Merge)->Name("merge")->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
