// Seeded random comparison of CSessionArray against the plain model.
//
//   volprofile_model_test [--shard I --shards N] [--require-paths]
//
// Environment:
//   VOLPROFILE_MODEL_OPS  total number of operations (default 1000000)
//   VOLPROFILE_SEED       run only the sequence with this seed (as printed on
//                         a failure) and report it in full
//   VOLPROFILE_SEED_BASE  base of the sequence seeds (default fixed, so CI runs
//                         are reproducible; set it to explore other sequences)
//
// Each sequence starts from three empty containers and runs a few dozen to a
// few hundred operations. After every operation the whole state of all three
// containers is compared with the model. On a difference the driver prints
// the sequence seed, the first differing operation and the shortest failing
// subsequence it can find by removing operations.
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "model/harness.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VPMODEL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VPMODEL_ASAN 1
#endif
#ifdef VPMODEL_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

char g_context[160] = "";
volatile long g_op_index = -1;

void WriteContext() {
  char buf[256];
  const int n =
      std::snprintf(buf, sizeof buf, "\nvolprofile_model_test: died %s at operation %ld\n",
                    g_context, static_cast<long>(g_op_index));
  if (n > 0) {
    const ssize_t ignored = write(2, buf, static_cast<std::size_t>(n));
    (void)ignored;
  }
}

struct sigaction g_old[32];

void OnSignal(int sig) {
  WriteContext();
  sigaction(sig, &g_old[sig], nullptr);  // let the previous handler (or the default) finish
}

void InstallCrashContext() {
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, &g_old[sig]);
  }
#ifdef VPMODEL_ASAN
  __sanitizer_set_death_callback(WriteContext);
#endif
}

std::uint64_t SplitMix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return std::strtoull(v, nullptr, 0);
}

// Runs one sequence; returns the number of operations run, or -1 on failure
// (after printing the report).
long RunSequence(std::uint64_t seed, const char* argv0) {
  vpmodel::RandomSource src(seed);
  vpmodel::Generator gen(src);
  const long length = 20 + static_cast<long>(src.Below(400));
  vpmodel::World world(gen.IllFormed());
  std::vector<vpmodel::Op> ops;
  std::snprintf(g_context, sizeof g_context, "in sequence VOLPROFILE_SEED=%llu",
                static_cast<unsigned long long>(seed));
  for (long i = 0; i < length; ++i) {
    g_op_index = i;
    ops.push_back(gen.Next(world));
    const std::string diff = world.Apply(ops.back());
    if (diff.empty()) continue;
    std::cout << "MISMATCH in sequence seed " << seed << " at operation " << i << ":\n  " << diff
              << "\n";
    const std::vector<vpmodel::Op> small = vpmodel::Minimize(ops, gen.IllFormed());
    std::string last;
    vpmodel::RunOps(small, &last, gen.IllFormed());
    std::cout << "shortest failing sequence found (" << small.size() << " of " << ops.size()
              << " operations; raw positions are taken modulo the size when they run):\n";
    for (const vpmodel::Op& op : small) std::cout << "  " << vpmodel::Describe(op) << "\n";
    std::cout << "  -> " << last << "\n";
    std::cout << "reproduce with: VOLPROFILE_SEED=" << seed << " " << argv0 << "\n";
    return -1;
  }
  return length;
}

bool ReportPaths(bool require) {
  const vpmodel::PathCounts& c = vpmodel::Counts();
  const struct {
    const char* name;
    long count;
  } paths[] = {
      {"NaN refused", c.nan_refused},
      {"re-rank with P > K", c.rerank_after},
      {"re-rank with P = K + 1", c.rerank_stay},
      {"new bin inside another bin's range", c.price_pos_holder},
      {"new bin placed by the probes", c.price_pos_gap},
      {"slot search over a run of equal volumes", c.vol_idx_run_scan},
      {"self-append", c.self_append},
      {"append creating bins", c.append_new_bins},
      {"append merging bins", c.append_merges},
      {"sort of a run longer than 320", c.long_run_sorted},
      {"shrink passes", c.shrink_passes},
      {"shrink ending with 0", c.shrink_stopped},
      {"shrink to a negative target", c.shrink_neg_target},
      {"absorbed into next", c.shrink_into_next},
      {"absorbed into prev", c.shrink_into_prev},
      {"neighbour chosen by volume or place", c.shrink_equal_rows},
      {"neighbour lookup searching for its slot", c.prev_next_fallback},
      {"top bucket", c.bucket_top},
      {"absorption refused for a stale volume", c.absorb_refused},
      {"placement before an ill-formed range", c.price_pos_before_lo},
      {"re-rank in an unordered volume index", c.rerank_unordered},
      {"shrink pass in an unordered volume index", c.shrink_unordered},
  };
  bool ok = true;
  std::cout << "paths reached:";
  for (const auto& p : paths) {
    std::cout << "\n  " << p.name << ": " << p.count;
    if (p.count == 0) ok = false;
  }
  const auto& ops = vpmodel::OpCounts();
  for (std::size_t k = 0; k < ops.size(); ++k) {
    if (ops[k] == 0) {
      std::cout << "\n  operation never run: " << vpmodel::KindName(static_cast<vpmodel::Kind>(k));
      ok = false;
    }
  }
  std::cout << "\n";
  if (require && !ok)
    std::cout << "FAIL: some paths were never reached; raise VOLPROFILE_MODEL_OPS\n";
  return ok || !require;
}

}  // namespace

int main(int argc, char** argv) {
  InstallCrashContext();
  long shard = 0;
  long shards = 1;
  bool require_paths = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--shard" && i + 1 < argc) {
      shard = std::atol(argv[++i]);
    } else if (a == "--shards" && i + 1 < argc) {
      shards = std::atol(argv[++i]);
    } else if (a == "--require-paths") {
      require_paths = true;
    } else {
      std::cerr << "usage: " << argv[0] << " [--shard I --shards N] [--require-paths]\n";
      return 2;
    }
  }
  if (shards < 1 || shard < 0 || shard >= shards) {
    std::cerr << "bad shard\n";
    return 2;
  }

  if (const char* s = std::getenv("VOLPROFILE_SEED"); s != nullptr && *s != '\0') {
    const std::uint64_t seed = std::strtoull(s, nullptr, 0);
    const long n = RunSequence(seed, argv[0]);
    if (n < 0) return 1;
    std::cout << "sequence " << seed << ": " << n << " operations agree with the model\n";
    return 0;
  }

  const std::uint64_t total =
      EnvNumber("VOLPROFILE_MODEL_OPS", 1000000) / static_cast<std::uint64_t>(shards);
  const std::uint64_t base = EnvNumber("VOLPROFILE_SEED_BASE", 20261222);
  std::uint64_t done = 0;
  long sequences = 0;
  for (std::uint64_t j = static_cast<std::uint64_t>(shard); done < total;
       j += static_cast<std::uint64_t>(shards)) {
    const long n = RunSequence(SplitMix(base * 1000003u + j), argv[0]);
    if (n < 0) return 1;
    done += static_cast<std::uint64_t>(n);
    ++sequences;
  }
  std::cout << "shard " << shard << "/" << shards << ": " << done << " operations in " << sequences
            << " sequences agree with the model\n";
  return ReportPaths(require_paths) ? 0 : 1;
}
