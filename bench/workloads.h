// Inputs of the benchmark workloads, generated once per size from a fixed
// seed, outside every timed region.
//
//   W1   stream: n bins pre-filled at distinct prices, then kTicks range-mode
//        ticks along a mean-reverting intraday walk with occasional jumps and
//        heavy-tailed volumes; about one tick in a thousand opens a new bin
//   W1q  W1 with whole-lot volumes (mostly 1 lot): long runs of equal volume
//   W1t  W1q pre-filled with two thirds of the bins at exactly 1 lot: most
//        bins tie, and the stream's whole lots re-rank into and out of runs
//   W1b  W1 in bucket mode at prices above 10000
//   W2   build: n ticks at n distinct prices in random order, empty start
//   W3   shrink: the profile W1 ends with, shrunk to 50 bins
//   W4   read: the 10 largest bins, then every bin in price order
//   W5   append: an n-bin profile into another n-bin profile that shares
//        half of its prices
#ifndef VOLPROFILE_BENCH_WORKLOADS_H
#define VOLPROFILE_BENCH_WORKLOADS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace vpbench {

inline constexpr int kTicks = 1'000'000;
inline constexpr int kShrinkTarget = 50;
inline constexpr std::int32_t kBase = 1'000'000;  // lowest range-mode price

struct Tick {
  std::int32_t price;
  double volume, a, b;
};

// One bin as every implementation reports it, in price order.
struct Bin {
  std::int32_t price, high, low;
  double volume, a, b;
  bool operator==(const Bin&) const = default;
};

// kOneLotHeavy: two thirds of the volumes exactly 1 lot, the rest whole lots
// above 1 (pre-fills only; its stream trades kWholeLots).
enum class Volumes { kHeavyTailed, kWholeLots, kOneLotHeavy };

class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}
  double Uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }
  double Normal() { return std::normal_distribution<double>(0.0, 1.0)(rng_); }
  std::uint64_t Below(std::uint64_t n) { return rng_() % n; }
  // Pareto with tail index 1.5, scaled to a typical trade of about 0.3.
  double HeavyTailed() { return 0.1 * std::pow(1.0 - Uniform(), -1.0 / 1.5); }
  double WholeLots() {
    const double u = Uniform();
    if (u < 0.7) return 1.0;
    return LotsAboveOne();
  }
  double LotsAboveOne() {
    return std::floor(std::min(1000.0, std::pow(1.0 - Uniform(), -1.0 / 1.2))) + 1.0;
  }
  double Volume(Volumes kind) {
    switch (kind) {
      case Volumes::kWholeLots:
        return WholeLots();
      case Volumes::kOneLotHeavy:
        return Uniform() < 2.0 / 3.0 ? 1.0 : LotsAboveOne();
      case Volumes::kHeavyTailed:
        break;
    }
    return HeavyTailed();
  }
  std::mt19937_64& rng() { return rng_; }

 private:
  std::mt19937_64 rng_;
};

// Positions 0..n-1 along a mean-reverting walk: small steps (their scale grows
// with n so that the walk visits a realistic share of the profile), a pull
// back to the day's centre, and rare jumps.
inline std::vector<int> Walk(Gen& g, int n, int count) {
  std::vector<int> out(static_cast<std::size_t>(count));
  const double centre = n / 2.0;
  const double sigma = std::max(1.0, n / 2000.0);
  double x = centre;
  for (int i = 0; i < count; ++i) {
    x += sigma * g.Normal() - 0.002 * (x - centre);
    if (g.Uniform() < 0.0005) x += (g.Uniform() - 0.5) * n / 5.0;
    x = std::clamp(x, 0.0, n - 1.0);
    out[static_cast<std::size_t>(i)] = static_cast<int>(std::lround(x));
  }
  return out;
}

// Lower bounds of consecutive buckets from 10000 upwards (bucket widths 5,
// then 10, 50, ...), as bucket mode defines them.
inline std::vector<std::int32_t> BucketBounds(int count, std::vector<std::int32_t>* widths) {
  std::vector<std::int32_t> out;
  std::int64_t p = 10000;
  while (static_cast<int>(out.size()) < count && p < 2'000'000'000) {
    std::int64_t s = 1;
    std::int64_t q = p;
    while (q >= 50000) {
      q /= 10;
      s *= 10;
    }
    s = q < 10000 ? s : 5 * s;
    out.push_back(static_cast<std::int32_t>(p));
    widths->push_back(static_cast<std::int32_t>(s));
    p += s;
  }
  return out;
}

// The number of distinct buckets above 10000 is finite (about 78000), so W1b
// exists only for n up to that.
inline bool BucketModeFits(int n) {
  std::vector<std::int32_t> w;
  return static_cast<int>(BucketBounds(n, &w).size()) == n;
}

struct StreamInput {
  std::vector<Tick> prefill;  // n ticks at n distinct prices (or buckets)
  std::vector<Tick> ticks;    // the timed stream
};

inline StreamInput MakeStream(int n, Volumes kind, bool bucket, std::uint64_t seed) {
  Gen g(seed);
  StreamInput in;
  std::vector<std::int32_t> widths;
  std::vector<std::int32_t> bounds;
  if (bucket) bounds = BucketBounds(n, &widths);
  auto price_at = [&](int i, bool odd) -> std::int32_t {
    if (bucket) {
      const auto k = static_cast<std::size_t>(i);
      return bounds[k] + static_cast<std::int32_t>(g.Below(static_cast<std::uint64_t>(widths[k])));
    }
    return kBase + 2 * i + (odd ? 1 : 0);
  };
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), g.rng());
  for (int i : order) in.prefill.push_back({price_at(i, false), g.Volume(kind), 1.0, 0.0});
  const Volumes stream = kind == Volumes::kOneLotHeavy ? Volumes::kWholeLots : kind;
  const std::vector<int> walk = Walk(g, n, kTicks);
  in.ticks.reserve(walk.size());
  for (int pos : walk) {
    // One tick in a thousand trades between two pre-filled prices.
    const bool odd = !bucket && g.Uniform() < 0.001;
    const double v = g.Volume(stream);
    in.ticks.push_back({price_at(pos, odd), v, v * g.Uniform(), 0.5});
  }
  return in;
}

inline std::vector<Tick> MakeBuild(int n, std::uint64_t seed) {
  Gen g(seed);
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), g.rng());
  std::vector<Tick> out;
  out.reserve(order.size());
  for (int i : order) out.push_back({kBase + 2 * i, g.HeavyTailed(), 1.0, 2.0});
  return out;
}

// Two profiles of n bins each; the second shares half of its prices with the
// first (even offsets) and brings the other half new (odd offsets).
struct AppendInput {
  std::vector<Tick> into, other;
};

inline AppendInput MakeAppend(int n, std::uint64_t seed) {
  Gen g(seed);
  AppendInput in;
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), g.rng());
  for (int i : order) in.into.push_back({kBase + 2 * i, g.HeavyTailed(), 1.0, 0.0});
  std::shuffle(order.begin(), order.end(), g.rng());
  for (int i : order) {
    const bool common = g.Uniform() < 0.5;
    in.other.push_back({kBase + 2 * i + (common ? 0 : 1), g.HeavyTailed(), 0.5, 0.5});
  }
  return in;
}

}  // namespace vpbench

#endif  // VOLPROFILE_BENCH_WORKLOADS_H
