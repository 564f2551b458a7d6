// Benchmark of volprofile against the structures a user would pick instead.
//
//   volprofile_bench [google-benchmark flags] [--sizes=100,1000,...]
//                    [--workloads=W1,W2,...] [--reps=5] [--reps-large=1]
//   volprofile_bench --check [--sizes=...] [--workloads=...]
//
// Every benchmark is named <workload>/<implementation>/<n>; its
// items_per_second counts the workload's unit (ticks, bins, absorbed bins,
// full reads or incoming bins), so 1e9 / items_per_second is ns per unit.
// Inputs are generated once per size with a fixed seed, and every structure is
// built and copied outside the timed region (manual timing).
//
// --check runs every workload on every implementation and asserts that all of
// them end with the same bins in the same price order, the same volumes and
// the same volume order (the descending volumes read along the volume index),
// and for W4 and W4i the same read checksum.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "impls.h"
#include "workloads.h"

namespace vpbench {
namespace {

// New workloads go at the end: the enumerator is part of each input's seed.
enum class W { k1, k1q, k1b, k2, k3, k4, k4i, k5, k1t };
const char* Name(W w) {
  switch (w) {
    case W::k1:
      return "W1";
    case W::k1q:
      return "W1q";
    case W::k1t:
      return "W1t";
    case W::k1b:
      return "W1b";
    case W::k2:
      return "W2";
    case W::k3:
      return "W3";
    case W::k4:
      return "W4";
    case W::k4i:
      return "W4i";
    case W::k5:
      return "W5";
  }
  return "?";
}
const W kAll[] = {W::k1, W::k1q, W::k1t, W::k1b, W::k2, W::k3, W::k4, W::k4i, W::k5};

std::uint64_t Seed(W w, int n) {
  return std::uint64_t{0x9e3779b97f4a7c15} ^ (static_cast<std::uint64_t>(w) << 40) ^
         static_cast<std::uint64_t>(n);
}

// Inputs, generated once per (workload, size) and shared by all structures.
const StreamInput& Stream(W w, int n) {
  static std::map<std::pair<W, int>, std::unique_ptr<StreamInput>> cache;
  const W base = (w == W::k3 || w == W::k4 || w == W::k4i) ? W::k1 : w;
  auto& slot = cache[{base, n}];
  if (!slot) {
    const Volumes kind = base == W::k1q   ? Volumes::kWholeLots
                         : base == W::k1t ? Volumes::kOneLotHeavy
                                          : Volumes::kHeavyTailed;
    slot = std::make_unique<StreamInput>(MakeStream(n, kind, base == W::k1b, Seed(base, n)));
  }
  return *slot;
}
const std::vector<Tick>& Build(int n) {
  static std::map<int, std::vector<Tick>> cache;
  auto it = cache.find(n);
  if (it == cache.end()) it = cache.emplace(n, MakeBuild(n, Seed(W::k2, n))).first;
  return it->second;
}
const AppendInput& AppendIn(int n) {
  static std::map<int, AppendInput> cache;
  auto it = cache.find(n);
  if (it == cache.end()) it = cache.emplace(n, MakeAppend(n, Seed(W::k5, n))).first;
  return it->second;
}

bool Applies(W w, bool ordered, int n) {
  if (w == W::k1b && !BucketModeFits(n)) return false;
  if ((w == W::k3 || w == W::k4 || w == W::k4i) && !ordered) return false;  // needs an order
  return true;
}

template <class Impl>
void RunStream(Impl& x, const StreamInput& in, bool bucket) {
  if (bucket) {
    for (const Tick& t : in.ticks) x.AddBucket(t);
  } else {
    for (const Tick& t : in.ticks) x.Add(t);
  }
}

// The state a workload starts from, built once per structure and size; each
// iteration works on a copy.
template <class Impl>
const Impl& Prototype(W w, int n) {
  static std::map<std::pair<W, int>, std::unique_ptr<Impl>> cache;
  if (w == W::k4i) w = W::k4;  // the same profile, read another way
  auto& slot = cache[{w, n}];
  if (slot) return *slot;
  if (cache.size() > 2) {  // keep memory bounded: drop the other sizes
    for (auto& [k, v] : cache)
      if (k.second != n) v.reset();
  }
  slot = std::make_unique<Impl>();
  switch (w) {
    case W::k1:
    case W::k1q:
    case W::k1t:
    case W::k1b:
      slot->Prefill(Stream(w, n).prefill, w == W::k1b);
      break;
    case W::k3:
    case W::k4:
    case W::k4i: {
      const StreamInput& in = Stream(W::k1, n);
      slot->Prefill(in.prefill);
      RunStream(*slot, in, false);
      break;
    }
    case W::k5:
      slot->Prefill(AppendIn(n).into);
      break;
    case W::k2:
      break;
  }
  return *slot;
}
template <class Impl>
const Impl& AppendOther(int n) {
  static std::map<int, std::unique_ptr<Impl>> cache;
  auto& slot = cache[n];
  if (!slot) {
    slot = std::make_unique<Impl>();
    slot->Prefill(AppendIn(n).other);
  }
  return *slot;
}

// Runs workload w once on a fresh structure; returns the units done and the
// seconds the timed part took. The finished structure is left in *out.
template <class Impl>
std::pair<std::int64_t, double> RunOnce(W w, int n, std::unique_ptr<Impl>* out) {
  using Clock = std::chrono::steady_clock;
  auto x = std::make_unique<Impl>(w == W::k2 ? Impl() : Prototype<Impl>(w, n));
  std::int64_t units = 0;
  double volatile sink = 0;
  const Impl* other = w == W::k5 ? &AppendOther<Impl>(n) : nullptr;
  const bool streamed = w == W::k1 || w == W::k1q || w == W::k1t || w == W::k1b;
  const StreamInput* stream = streamed ? &Stream(w, n) : nullptr;
  const std::vector<Tick>* build = w == W::k2 ? &Build(n) : nullptr;
  const int before = x->Size();
  const auto t0 = Clock::now();
  switch (w) {
    case W::k1:
    case W::k1q:
    case W::k1t:
    case W::k1b:
      RunStream(*x, *stream, w == W::k1b);
      break;
    case W::k2:
      for (const Tick& t : *build) x->Add(t);
      break;
    case W::k3:
      x->Shrink(kShrinkTarget);
      break;
    case W::k4:
      sink = x->Read();
      break;
    case W::k4i:
      sink = x->ReadIter();
      break;
    case W::k5:
      x->Append(*other);
      break;
  }
  const auto t1 = Clock::now();
  (void)sink;
  switch (w) {
    case W::k1:
    case W::k1q:
    case W::k1t:
    case W::k1b:
      units = static_cast<std::int64_t>(stream->ticks.size());
      break;
    case W::k2:
      units = n;
      break;
    case W::k3:
      units = before - x->Size();
      break;
    case W::k4:
    case W::k4i:
      units = 1;
      break;
    case W::k5:
      units = n;
      break;
  }
  if (out != nullptr) *out = std::move(x);
  return {units, std::chrono::duration<double>(t1 - t0).count()};
}

template <class Impl>
void Bench(benchmark::State& state, W w, int n) {
  std::int64_t units = 0;
  for (auto _ : state) {
    std::unique_ptr<Impl> done;
    const auto [u, secs] = RunOnce<Impl>(w, n, &done);
    state.SetIterationTime(secs);
    units += u;
    state.PauseTiming();
    done.reset();  // destruction is not part of the workload
    state.ResumeTiming();
  }
  state.SetItemsProcessed(units);
}

struct Options {
  std::vector<int> sizes{100, 1000, 10000, 100000, 1000000};
  std::vector<W> workloads{std::begin(kAll), std::end(kAll)};
  int reps = 5;
  int reps_large = 1;  // for n >= 1M
  bool check = false;
};

template <class Impl>
void Register(const Options& o, W w, int n) {
  if (!Applies(w, Impl::kOrdered, n)) return;
  std::ostringstream name;
  name << Name(w) << '/' << Impl::kName << '/' << n;
  auto* b = benchmark::RegisterBenchmark(name.str().c_str(),
                                         [w, n](benchmark::State& s) { Bench<Impl>(s, w, n); });
  b->UseManualTime()
      ->Unit(benchmark::kMicrosecond)
      ->Repetitions(n >= 1000000 ? o.reps_large : o.reps);
  // Long workloads run one iteration per repetition; short ones repeat
  // within a repetition until 0.1 s of timed work.
  if (w == W::k1 || w == W::k1q || w == W::k1t || w == W::k1b || n >= 100000) {
    b->Iterations(1);
  } else {
    b->MinTime(0.1);
  }
}

template <class Impl>
std::tuple<std::vector<Bin>, std::vector<double>, double> Outcome(W w, int n) {
  std::unique_ptr<Impl> done;
  RunOnce<Impl>(w, n, &done);
  return {done->Bins(), done->VolumeOrder(), w == W::k4i ? done->ReadIter() : done->Read()};
}

template <class Impl>
bool CheckOne(W w, int n, const std::tuple<std::vector<Bin>, std::vector<double>, double>& ref) {
  if (!Applies(w, Impl::kOrdered, n)) return true;
  const auto got = Outcome<Impl>(w, n);
  bool ok = std::get<0>(got) == std::get<0>(ref) && std::get<1>(got) == std::get<1>(ref);
  if (Impl::kOrdered) ok = ok && std::get<2>(got) == std::get<2>(ref);
  std::printf("  %-16s %zu bins: %s\n", Impl::kName, std::get<0>(got).size(),
              ok ? "same" : "DIFFERENT");
  return ok;
}

int Check(const Options& o) {
  bool all = true;
  for (W w : o.workloads) {
    for (int n : o.sizes) {
      if (!Applies(w, true, n)) {
        std::printf("%s n=%d: not applicable\n", Name(w), n);
        continue;
      }
      std::printf("%s n=%d\n", Name(w), n);
      const auto ref = Outcome<VolprofileImpl>(w, n);
      std::printf("  %-16s %zu bins (reference)\n", VolprofileImpl::kName, std::get<0>(ref).size());
      all = CheckOne<StdMapImpl>(w, n, ref) && all;
      all = CheckOne<MultiIndexImpl>(w, n, ref) && all;
      all = CheckOne<AbslBtreeImpl>(w, n, ref) && all;
      all = CheckOne<FlatHashFloor>(w, n, ref) && all;
    }
  }
  std::printf(all ? "check: all implementations agree\n" : "check: MISMATCH\n");
  return all ? 0 : 1;
}

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  for (std::string item; std::getline(ss, item, ',');) out.push_back(item);
  return out;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* key) -> const char* {
      const std::string k = std::string("--") + key + "=";
      return a.rfind(k, 0) == 0 ? argv[i] + k.size() : nullptr;
    };
    if (a == "--check") {
      o.check = true;
    } else if (const char* v = value("sizes")) {
      o.sizes.clear();
      for (const auto& s : Split(v)) o.sizes.push_back(std::stoi(s));
    } else if (const char* v2 = value("workloads")) {
      o.workloads.clear();
      for (const auto& s : Split(v2))
        for (W w : kAll)
          if (s == Name(w)) o.workloads.push_back(w);
    } else if (const char* v3 = value("reps")) {
      o.reps = std::stoi(v3);
    } else if (const char* v4 = value("reps-large")) {
      o.reps_large = std::stoi(v4);
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      std::exit(2);
    }
  }
  return o;
}

}  // namespace
}  // namespace vpbench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const vpbench::Options o = vpbench::Parse(argc, argv);
  if (o.check) return vpbench::Check(o);
  for (vpbench::W w : o.workloads) {
    for (int n : o.sizes) {
      vpbench::Register<vpbench::VolprofileImpl>(o, w, n);
      vpbench::Register<vpbench::StdMapImpl>(o, w, n);
      vpbench::Register<vpbench::MultiIndexImpl>(o, w, n);
      vpbench::Register<vpbench::AbslBtreeImpl>(o, w, n);
      vpbench::Register<vpbench::FlatHashFloor>(o, w, n);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
