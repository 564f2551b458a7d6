// Instruction counts per operation of the benchmark workloads, for callgrind.
// Only the measured loop runs instrumented (valgrind --tool=callgrind
// --instr-atstart=no); set-up runs through the public operations, so the
// same program builds against any version of the library.
//
//   op_costs PHASE [N]     N bins (default 100000)
//
// PHASE: stream (W1 ticks into an N-bin profile, per tick), stream-lots (the
// same with whole-lot volumes, W1q), stream-ties (W1t: two thirds of the
// pre-filled bins at 1 lot), build (N new bins from empty, per bin), shrink
// (the profile the W1 stream ends with, shrunk to 50 bins, per absorbed bin),
// append (an N-bin profile into another that shares half of its prices, per
// incoming bin), read and iterate (that profile read in full by position and
// through ByPrice(), W4 and W4i, per read). Prints the number of units
// measured, which the caller divides the instruction total by.
//
//   op_costs one-bin [N]   heap held by N profiles of one bin each, built by
//                          a tick and copied, in bytes per profile (glibc's
//                          count of bytes in use, chunk headers included)
#include <malloc.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "volprofile/session_array.h"
#include "workloads.h"

namespace {

using vpbench::Tick;

// The workload seeds of the benchmark suite (bench_main.cpp), so the inputs
// are the ones its table reports.
enum class W { k1, k1q, k1b, k2, k3, k4, k4i, k5, k1t };
std::uint64_t Seed(W w, int n) {
  return std::uint64_t{0x9e3779b97f4a7c15} ^ (static_cast<std::uint64_t>(w) << 40) ^
         static_cast<std::uint64_t>(n);
}

void AddAll(CSessionArray& a, const std::vector<Tick>& ticks) {
  for (const Tick& t : ticks) a.fnAddTick(t.price, t.volume, t.a, t.b);
}

std::size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Heap bytes per profile of one bin beyond the container object itself: n
// of them built by a tick, then n copies of one of them.
int OneBin(int n) {
  std::vector<std::unique_ptr<CSessionArray>> built;
  std::vector<std::unique_ptr<CSessionArray>> copies;
  built.reserve(static_cast<std::size_t>(n));
  copies.reserve(static_cast<std::size_t>(n));
  const std::size_t start = HeapInUse();
  for (int i = 0; i < n; ++i) built.push_back(std::make_unique<CSessionArray>());
  const std::size_t objects = HeapInUse() - start;
  for (auto& a : built) a->fnAddTick(100, 1.0, 0.5, 0.5);
  const std::size_t ticked = HeapInUse() - start - objects;
  for (int i = 0; i < n; ++i) copies.push_back(std::make_unique<CSessionArray>(*built[0]));
  const std::size_t copied = HeapInUse() - start - 2 * objects - ticked;
  const auto per = [n](std::size_t bytes) { return static_cast<double>(bytes) / n; };
  std::printf("one-bin n=%d object=%.0f built-by-a-tick=%.0f copy=%.0f bytes per profile\n", n,
              per(objects), per(ticked), per(copied));
  return 0;
}

// A full read in price order through iteration where the library has it
// (ByPrice()), else by position.
template <class A>
auto ReadInOrder(const A& a, int) -> decltype(a.ByPrice().begin(), double()) {
  double s = 0;
  for (const CSession& bin : a.ByPrice()) s += bin.m_dVolume;
  return s;
}
template <class A>
double ReadInOrder(const A& a, long) {
  double s = 0;
  for (int i = 0; i < a.fnGetSize(); ++i) s += a.fnGetSessionByPrice(i).m_dVolume;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: op_costs stream|stream-lots|stream-ties|build|shrink|append|read|iterate"
                 "|one-bin [N]\n");
    return 2;
  }
  const std::string phase = argv[1];
  const int n = argc > 2 ? std::atoi(argv[2]) : 100000;
  if (phase == "one-bin") return OneBin(n);
  CSessionArray a;
  long units = 0;
  double sink = 0;
  if (phase == "stream" || phase == "stream-lots" || phase == "stream-ties" || phase == "shrink" ||
      phase == "read" || phase == "iterate") {
    const bool lots = phase == "stream-lots";
    const bool ties = phase == "stream-ties";
    const vpbench::StreamInput in = vpbench::MakeStream(n,
                                                        lots   ? vpbench::Volumes::kWholeLots
                                                        : ties ? vpbench::Volumes::kOneLotHeavy
                                                               : vpbench::Volumes::kHeavyTailed,
                                                        false,
                                                        Seed(lots   ? W::k1q
                                                             : ties ? W::k1t
                                                                    : W::k1,
                                                             n));
    AddAll(a, in.prefill);
    if (phase == "read" || phase == "iterate") {
      AddAll(a, in.ticks);
      double s = 0;
      CALLGRIND_START_INSTRUMENTATION;
      for (int i = 0; i < 10 && i < a.fnGetSize(); ++i) s += a.fnGetSessionByVolume(i).m_dVolume;
      if (phase == "read") {
        for (int i = 0; i < a.fnGetSize(); ++i) s += a.fnGetSessionByPrice(i).m_dVolume;
      } else {
        s += ReadInOrder(a, 0);
      }
      CALLGRIND_STOP_INSTRUMENTATION;
      sink += s;
      units = 1;
    } else if (phase == "shrink") {
      AddAll(a, in.ticks);
      const int before = a.fnGetSize();
      CALLGRIND_START_INSTRUMENTATION;
      a.fnShrink(vpbench::kShrinkTarget);
      CALLGRIND_STOP_INSTRUMENTATION;
      units = before - a.fnGetSize();
    } else {
      CALLGRIND_START_INSTRUMENTATION;
      AddAll(a, in.ticks);
      CALLGRIND_STOP_INSTRUMENTATION;
      units = static_cast<long>(in.ticks.size());
    }
  } else if (phase == "build") {
    const std::vector<Tick> in = vpbench::MakeBuild(n, Seed(W::k2, n));
    CALLGRIND_START_INSTRUMENTATION;
    AddAll(a, in);
    CALLGRIND_STOP_INSTRUMENTATION;
    units = static_cast<long>(in.size());
  } else if (phase == "append") {
    const vpbench::AppendInput in = vpbench::MakeAppend(n, Seed(W::k5, n));
    CSessionArray other;
    AddAll(a, in.into);
    AddAll(other, in.other);
    CALLGRIND_START_INSTRUMENTATION;
    a.fnAppendArray(other);
    CALLGRIND_STOP_INSTRUMENTATION;
    units = other.fnGetSize();
  } else {
    std::fprintf(stderr, "op_costs: unknown phase '%s'\n", phase.c_str());
    return 2;
  }
  for (int i = 0; i < a.fnGetSize(); ++i) sink += a.fnGetSessionByPrice(i).m_dVolume;
  std::printf("%s n=%d units=%ld bins=%d checksum=%.17g\n", phase.c_str(), n, units, a.fnGetSize(),
              sink);
  return 0;
}
