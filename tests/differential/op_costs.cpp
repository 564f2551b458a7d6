// Instruction counts per operation of the benchmark workloads, for callgrind.
// Only the measured loop runs instrumented (valgrind --tool=callgrind
// --instr-atstart=no); set-up runs through the public operations, so the
// same program builds against any version of the library.
//
//   op_costs PHASE [N]     N bins (default 100000)
//
// PHASE: stream (W1 ticks into an N-bin profile, per tick), stream-lots (the
// same with whole-lot volumes, per tick), build (N new bins from empty, per
// bin), shrink (the profile the W1 stream ends with, shrunk to 50 bins, per
// absorbed bin), append (an N-bin profile into another that shares half of
// its prices, per incoming bin). Prints the number of units measured, which
// the caller divides the instruction total by.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "volprofile/session_array.h"
#include "workloads.h"

namespace {

using vpbench::Tick;

// The workload seeds of the benchmark suite (bench_main.cpp), so the inputs
// are the ones its table reports.
enum class W { k1, k1q, k1b, k2, k3, k4, k5 };
std::uint64_t Seed(W w, int n) {
  return std::uint64_t{0x9e3779b97f4a7c15} ^ (static_cast<std::uint64_t>(w) << 40) ^
         static_cast<std::uint64_t>(n);
}

void AddAll(CSessionArray& a, const std::vector<Tick>& ticks) {
  for (const Tick& t : ticks) a.fnAddTick(t.price, t.volume, t.a, t.b);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: op_costs stream|stream-lots|build|shrink|append [N]\n");
    return 2;
  }
  const std::string phase = argv[1];
  const int n = argc > 2 ? std::atoi(argv[2]) : 100000;
  CSessionArray a;
  long units = 0;
  double sink = 0;
  if (phase == "stream" || phase == "stream-lots" || phase == "shrink") {
    const bool lots = phase == "stream-lots";
    const vpbench::StreamInput in =
        vpbench::MakeStream(n, lots ? vpbench::Volumes::kWholeLots : vpbench::Volumes::kHeavyTailed,
                            false, Seed(lots ? W::k1q : W::k1, n));
    AddAll(a, in.prefill);
    if (phase == "shrink") {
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
