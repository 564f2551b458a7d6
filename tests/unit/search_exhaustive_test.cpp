// Every search of the container against the probing searches written out
// step by step below, on every small shape of index: runs of equal volumes
// at every position and length up to 64 bins, several bins in one bucket,
// ranges that hold other prices, touch or overlap, reference prices out of
// order, and volume indexes out of order. Whatever the container keeps to
// answer faster, its answers must be the probing searches' answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/internals.h"
#include "support/invariants.h"

namespace {

using Ints = std::vector<std::int32_t>;

// ---- the probing searches -------------------------------------------------------
// They read the bins in index order (bin i stands at position i) and return
// {result, position}.

struct Answer {
  int result, pos;
  bool operator==(const Answer& o) const { return result == o.result && pos == o.pos; }
};

bool Holds(const CSession& b, std::int32_t p) { return b.m_lLow <= p && p <= b.m_lHigh; }

Answer ProbePriceIdx(const std::vector<CSession>& bins, std::int32_t p) {
  const int count = static_cast<int>(bins.size());
  if (count <= 0) return {0, -1};
  int lo = 0;
  int hi = count - 1;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    const CSession& b = bins[static_cast<std::size_t>(mid)];
    if (p > b.m_lHigh) {
      lo = mid;
    } else if (p < b.m_lLow) {
      hi = mid;
    } else {
      return {1, mid};
    }
  }
  for (int r = lo; r <= hi; ++r) {
    if (Holds(bins[static_cast<std::size_t>(r)], p)) return {1, r};
  }
  return {0, -1};
}

// The insertion position of a new bin at p. When a probe, or a bin of the
// final window, holds p, no position keeps the ranges apart; the bin then goes
// before the first bin whose reference price is above p (found by bisection,
// as the container does).
int ProbePricePos(const std::vector<CSession>& bins, std::int32_t p) {
  const int count = static_cast<int>(bins.size());
  if (count <= 0) return 0;
  if (p < bins.front().m_lLow) return 0;
  if (p > bins.back().m_lHigh) return count;
  int lo = 0;
  int hi = count - 1;
  bool holder = false;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    const CSession& b = bins[static_cast<std::size_t>(mid)];
    if (p > b.m_lHigh) {
      lo = mid;
    } else if (p < b.m_lLow) {
      hi = mid;
    } else {
      holder = true;
      break;
    }
  }
  const CSession& l = bins[static_cast<std::size_t>(lo)];
  const CSession& h = bins[static_cast<std::size_t>(hi)];
  if (!holder && !Holds(l, p) && !Holds(h, p)) {
    if (p < l.m_lLow) return lo;
    if (p > h.m_lHigh) return hi + 1;
    return lo + 1;
  }
  lo = 0;
  hi = count;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (bins[static_cast<std::size_t>(mid)].m_lPrice <= p) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

std::int64_t Spread(std::int64_t p) {
  std::int64_t s = 1;
  while (p >= 50000) {
    p /= 10;
    s *= 10;
  }
  return p < 10000 ? s : 5 * s;
}

Answer ProbePriceIdxVerT(const std::vector<CSession>& bins, std::int32_t p) {
  const std::int64_t s = Spread(p);
  const std::int64_t low = p / s * s;
  const auto in = [&](int i) {
    const std::int64_t q = bins[static_cast<std::size_t>(i)].m_lPrice;
    return low <= q && q < low + s;
  };
  const int count = static_cast<int>(bins.size());
  if (count <= 0) return {0, -1};
  int lo = 0;
  int hi = count - 1;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (bins[static_cast<std::size_t>(mid)].m_lPrice < low) {
      lo = mid;
    } else if (in(mid)) {
      return {1, mid};
    } else {
      hi = mid;
    }
  }
  for (int r = lo; r <= hi; ++r) {
    if (in(r)) return {1, r};
  }
  return {0, -1};
}

int ProbeVolumePos(const std::vector<double>& vol, double d) {
  const int n = static_cast<int>(vol.size());
  const auto v = [&](int i) { return vol[static_cast<std::size_t>(i)]; };
  if (n <= 0 || d > v(0)) return 0;
  if (d < v(n - 1)) return n;
  if (n == 1) return 0;
  int lo = 0;
  int hi = n - 1;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (d > v(mid)) {
      hi = mid;
    } else if (d < v(mid)) {
      lo = mid;
    } else {
      return mid;
    }
  }
  if (d >= v(lo)) return lo;
  if (d <= v(hi)) return hi + 1;
  return lo + 1;
}

Answer ProbeVolumeIdx(const std::vector<double>& vol, const Ints& slots, double d, int slot) {
  const int n = static_cast<int>(vol.size());
  const auto v = [&](int i) { return vol[static_cast<std::size_t>(i)]; };
  if (n < 1) return {0, -1};
  int lo = 0;
  int hi = n - 1;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (d > v(mid)) {
      hi = mid;
    } else if (d < v(mid)) {
      lo = mid;
    } else {
      if (slots[static_cast<std::size_t>(mid)] == slot) return {1, mid};
      lo = mid;
      while (lo >= 1 && v(lo - 1) == d) --lo;
      hi = mid;
      while (hi + 1 < n && v(hi + 1) == d) ++hi;
      break;
    }
  }
  for (int r = lo; r <= hi; ++r) {
    if (slots[static_cast<std::size_t>(r)] == slot) return {1, r};
  }
  return {0, -1};
}

// ---- states ----------------------------------------------------------------------

class Probe : public vptest::Inspect {
 public:
  using CSessionArray::RestoreState;
};

// A container whose live bins are `by_price` in price order and whose volume
// index lists them in the order `vol_order` (positions into by_price). The
// slots are a fixed scramble of the positions, and one more slot, absorbed,
// holds a copy of the first bin, so that a slot outside the indexes can be
// sought.
struct State {
  std::vector<CSession> by_price;  // bin at each price position
  std::vector<double> vol;         // volume at each volume position
  Ints vol_slots;                  // slot at each volume position
  int absorbed_slot = -1;
  Probe a;
};

void Build(State& st, const std::vector<CSession>& by_price, const Ints& vol_order) {
  const int n = static_cast<int>(by_price.size());
  Ints slot_of(static_cast<std::size_t>(n));
  std::iota(slot_of.begin(), slot_of.end(), 0);
  std::mt19937 rng(static_cast<unsigned>(n));
  std::shuffle(slot_of.begin(), slot_of.end(), rng);
  std::vector<CSession> storage(static_cast<std::size_t>(n) + 1);
  Ints valid(static_cast<std::size_t>(n) + 1, 1);
  Ints price_idx, vol_idx;
  for (int i = 0; i < n; ++i) {
    storage[static_cast<std::size_t>(slot_of[static_cast<std::size_t>(i)])] =
        by_price[static_cast<std::size_t>(i)];
    price_idx.push_back(slot_of[static_cast<std::size_t>(i)]);
  }
  st.absorbed_slot = n;
  if (n > 0) storage[static_cast<std::size_t>(n)] = by_price.front();
  valid[static_cast<std::size_t>(n)] = 0;
  st.by_price = by_price;
  st.vol.clear();
  st.vol_slots.clear();
  for (std::int32_t i : vol_order) {
    vol_idx.push_back(slot_of[static_cast<std::size_t>(i)]);
    st.vol.push_back(by_price[static_cast<std::size_t>(i)].m_dVolume);
    st.vol_slots.push_back(slot_of[static_cast<std::size_t>(i)]);
  }
  st.a.RestoreState(storage.data(), valid.data(), n + 1, price_idx.data(), vol_idx.data(), n);
}

constexpr int kSentinel = 12345;

std::string Mismatch(const char* what, double arg, int slot, Answer got, Answer want) {
  std::ostringstream out;
  out.precision(17);
  out << what << "(" << arg;
  if (slot != kSentinel) out << ", slot " << slot;
  out << ") gave " << got.result << " at " << got.pos << ", the probing search " << want.result
      << " at " << want.pos;
  return out.str();
}

// Every range and bucket search at each price of `prices`; empty when all agree.
std::string CheckPriceSearches(State& st, const std::vector<std::int32_t>& prices) {
  for (std::int32_t p : prices) {
    Answer got{0, kSentinel};
    got.result = st.a.fnFindPriceIdx(p, got.pos);
    Answer want = ProbePriceIdx(st.by_price, p);
    if (!(got == want)) return Mismatch("fnFindPriceIdx", p, kSentinel, got, want);
    got = {0, kSentinel};
    got.result = st.a.fnIsPriceRangeAvailInArray(p, got.pos);
    if (st.by_price.empty()) want = {0, kSentinel};  // not written on an empty index
    if (!(got == want)) return Mismatch("fnIsPriceRangeAvailInArray", p, kSentinel, got, want);
    got = {0, kSentinel};
    got.result = st.a.fnFindPricePos(p, got.pos);
    want = {1, ProbePricePos(st.by_price, p)};
    if (!(got == want)) return Mismatch("fnFindPricePos", p, kSentinel, got, want);
    got = {0, kSentinel};
    got.result = st.a.fnFindPriceIdxVerT(p, got.pos);
    want = ProbePriceIdxVerT(st.by_price, p);
    if (!(got == want)) return Mismatch("fnFindPriceIdxVerT", p, kSentinel, got, want);
    got = {0, kSentinel};
    got.result = st.a.fnIsPriceRangeAvailInArrayVerT(p, got.pos);
    if (st.by_price.empty()) want = {0, kSentinel};
    if (!(got == want)) return Mismatch("fnIsPriceRangeAvailInArrayVerT", p, kSentinel, got, want);
  }
  return {};
}

// fnFindVolumePos for each of `volumes`; fnFindVolumeIdx for every slot under
// its own volume, and for every slot (the absorbed one too) under each of
// `volumes`.
std::string CheckVolumeSearches(State& st, const std::vector<double>& volumes) {
  for (double d : volumes) {
    Answer got{0, kSentinel};
    got.result = st.a.fnFindVolumePos(d, got.pos);
    const Answer want{1, ProbeVolumePos(st.vol, d)};
    if (!(got == want)) return Mismatch("fnFindVolumePos", d, kSentinel, got, want);
  }
  const int n = static_cast<int>(st.vol.size());
  for (int slot = 0; slot <= n; ++slot) {
    std::vector<double> sought = volumes;
    if (slot < n) sought.push_back(st.a.Slot(slot).m_dVolume);
    for (double d : sought) {
      Answer got{0, kSentinel};
      got.result = st.a.fnFindVolumeIdx(d, got.pos, slot);
      const Answer want = ProbeVolumeIdx(st.vol, st.vol_slots, d, slot);
      if (!(got == want)) return Mismatch("fnFindVolumeIdx", d, slot, got, want);
    }
  }
  return {};
}

std::string Describe(const std::vector<double>& vol) {
  std::ostringstream out;
  out << "volumes along the index:";
  for (double v : vol) out << ' ' << v;
  return out.str();
}

// ---- volume index: one run of equal volumes, every position and length ---------

// n bins; the volume positions s..s+len-1 share one volume, the others are
// distinct: even volumes 2(n - i) with the run at 2(n - s), so the odd volumes
// fall between two stored ones. Bins stand in price order by volume position.
std::vector<CSession> RunOfVolumes(int n, int s, int len) {
  std::vector<CSession> bins;
  for (int i = 0; i < n; ++i) {
    const int rank = i >= s && i < s + len ? s : i;
    const auto price = static_cast<std::int32_t>(100 + 10 * i);
    bins.emplace_back(price, price, price, 2.0 * (n - rank), 0.0, 0.0);
  }
  return bins;
}

Ints Identity(int n) {
  Ints out(static_cast<std::size_t>(n));
  std::iota(out.begin(), out.end(), 0);
  return out;
}

TEST(SearchExhaustive, VolumeRunsAtEveryPositionAndLength) {
  for (int n = 0; n <= 64; ++n) {
    for (int s = 0; s < std::max(n, 1); ++s) {
      for (int len = n == 0 ? 0 : 1; s + len <= n; ++len) {
        State st;
        Build(st, RunOfVolumes(n, s, len), Identity(n));
        ASSERT_INVARIANTS(st.a);
        // Every stored volume, every one between, above and below, when small;
        // else the run's volume, its neighbours' and the volumes just beside it.
        std::vector<double> volumes;
        if (n <= 16) {
          for (int v = 0; v <= 2 * n + 1; ++v) volumes.push_back(v);
        } else {
          const double run = 2.0 * (n - s);
          volumes = {run, run - 1, run + 1, run - 2, run + 2, 0.0, 2.0 * n + 1};
        }
        ASSERT_EQ(CheckVolumeSearches(st, volumes), "")
            << "n " << n << ", run at " << s << " of length " << len;
        if (n == 0) break;
      }
    }
  }
}

// The same runs with the volume order broken (two neighbours swapped) or a NaN
// volume at some position, as direct writes of a derived class can leave it:
// the searches must still answer as the probing searches do.
TEST(SearchExhaustive, VolumeIndexOutOfOrder) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  for (int n = 2; n <= 16; ++n) {
    for (int s = 0; s < n; ++s) {
      for (int len = 1; s + len <= n; ++len) {
        for (int d = 0; d < n; ++d) {
          for (bool nan : {false, true}) {
            if (!nan && d + 1 >= n) continue;
            std::vector<CSession> bins = RunOfVolumes(n, s, len);
            Ints order = Identity(n);
            if (nan) {
              bins[static_cast<std::size_t>(d)].m_dVolume = kNaN;
            } else {
              std::swap(order[static_cast<std::size_t>(d)], order[static_cast<std::size_t>(d) + 1]);
            }
            State st;
            Build(st, bins, order);
            const std::string broken = vptest::CheckInvariants(st.a);
            // Swapping two equal volumes keeps the order.
            if (!broken.empty()) {
              ASSERT_TRUE(broken.rfind("volume order broken", 0) == 0 ||
                          broken.find("NaN volume") != std::string::npos)
                  << broken;
            }
            std::vector<double> volumes;
            for (int v = 0; v <= 2 * n + 1; ++v) volumes.push_back(v);
            volumes.push_back(kNaN);
            ASSERT_EQ(CheckVolumeSearches(st, volumes), "")
                << "n " << n << ", run at " << s << " of length " << len << ", "
                << (nan ? "NaN at " : "swap at ") << d << "; " << Describe(st.vol);
          }
        }
      }
    }
  }
}

// ---- price index ------------------------------------------------------------------

// The prices worth asking about: each bin's bounds and reference price, the
// prices just beside the bounds, and prices beyond both ends.
std::vector<std::int32_t> PricesAround(const std::vector<CSession>& bins) {
  std::vector<std::int32_t> out = {-5, 0, std::numeric_limits<std::int32_t>::max()};
  for (const CSession& b : bins) {
    for (std::int32_t p : {b.m_lLow, b.m_lHigh}) {
      out.push_back(p - 1);
      out.push_back(p);
      out.push_back(p + 1);
    }
    out.push_back(b.m_lPrice);
  }
  if (!bins.empty()) out.push_back(bins.back().m_lHigh + 1000);
  return out;
}

enum class RunKind {
  kWide,         // ranges that hold other prices, apart from their neighbours
  kTouching,     // each range ends where the next begins
  kOverlapping,  // each range reaches into the next
  kPricesDown,   // apart, but reference prices descend along the run
};

// n bins at centres 100, 200, ...; the bins at positions s..s+len-1 get the
// run's kind of range, the others a single price. The reference price lies at
// the low end, the centre or the high end of its range, by position (at the
// centre in touching and overlapping runs, so that reference prices ascend).
std::vector<CSession> RunOfRanges(int n, int s, int len, RunKind kind) {
  std::vector<CSession> bins;
  for (int i = 0; i < n; ++i) {
    const auto c = static_cast<std::int32_t>(100 * (i + 1));
    std::int32_t lo = c;
    std::int32_t hi = c;
    const bool in_run = i >= s && i < s + len;
    if (in_run) {
      switch (kind) {
        case RunKind::kWide:
          lo = c - 40, hi = c + 30;
          break;
        case RunKind::kTouching:
          lo = c - 50, hi = c + 50;
          break;
        case RunKind::kOverlapping:
          lo = c - 70, hi = c + 60;
          break;
        case RunKind::kPricesDown:
          lo = c - 40, hi = c + 40;
          break;
      }
    }
    std::int32_t price = i % 3 == 0 ? lo : i % 3 == 1 ? c : hi;
    if (in_run && (kind == RunKind::kTouching || kind == RunKind::kOverlapping)) price = c;
    // The run's centres in reverse: bin s takes the centre of bin s + len - 1.
    if (in_run && kind == RunKind::kPricesDown)
      price = static_cast<std::int32_t>(100 * (2 * s + len - i));
    bins.emplace_back(price, hi, lo, 1.0 + i % 5, 0.0, 0.0);
  }
  return bins;
}

TEST(SearchExhaustive, RangeRunsAtEveryPositionAndLength) {
  struct Family {
    RunKind kind;
    int max_n;
    const char* name;
  };
  const Family families[] = {{RunKind::kWide, 40, "wide"},
                             {RunKind::kTouching, 24, "touching"},
                             {RunKind::kOverlapping, 24, "overlapping"},
                             {RunKind::kPricesDown, 16, "reference prices descending"}};
  for (const Family& f : families) {
    for (int n = 0; n <= f.max_n; ++n) {
      for (int s = 0; s < std::max(n, 1); ++s) {
        for (int len = n == 0 ? 0 : 1; s + len <= n; ++len) {
          const std::vector<CSession> bins = RunOfRanges(n, s, len, f.kind);
          State st;
          std::vector<std::int32_t> by_volume = Identity(n);
          std::stable_sort(by_volume.begin(), by_volume.end(), [&](int x, int y) {
            return bins[static_cast<std::size_t>(x)].m_dVolume >
                   bins[static_cast<std::size_t>(y)].m_dVolume;
          });
          Build(st, bins, by_volume);
          const std::string broken = vptest::CheckInvariants(st.a);
          if (f.kind != RunKind::kPricesDown || len < 2) {
            ASSERT_EQ(broken, "");
          } else {
            ASSERT_EQ(broken.rfind("price order broken", 0), 0u) << broken;
          }
          ASSERT_EQ(CheckPriceSearches(st, PricesAround(bins)), "")
              << f.name << ", n " << n << ", run at " << s << " of length " << len;
          if (n == 0) break;
        }
      }
    }
  }
}

// ---- buckets: several bins' reference prices in one bucket -----------------------

// n bins; positions s..s+len-1 lie in the bucket [700000, 700100) at 700000 +
// 1, 2, ...; the others lie in buckets of their own, an empty bucket between
// each two.
std::vector<CSession> RunInOneBucket(int n, int s, int len) {
  std::vector<CSession> bins;
  for (int i = 0; i < n; ++i) {
    std::int32_t p = 0;
    if (i < s) {
      p = 700000 - 200 * (s - i) + 13;
    } else if (i < s + len) {
      p = 700000 + 1 + (i - s);
    } else {
      p = 700100 + 200 * (i - s - len) + 100 + 29;
    }
    bins.emplace_back(p, p, p, 1.0 + i % 3, 0.0, 0.0);
  }
  return bins;
}

TEST(SearchExhaustive, BucketsHoldingSeveralBinsAtEveryPositionAndLength) {
  for (int n = 0; n <= 64; ++n) {
    for (int s = 0; s < std::max(n, 1); ++s) {
      for (int len = n == 0 ? 0 : 1; s + len <= n; ++len) {
        const std::vector<CSession> bins = RunInOneBucket(n, s, len);
        State st;
        Ints by_volume = Identity(n);
        std::stable_sort(by_volume.begin(), by_volume.end(), [&](int x, int y) {
          return bins[static_cast<std::size_t>(x)].m_dVolume >
                 bins[static_cast<std::size_t>(y)].m_dVolume;
        });
        Build(st, bins, by_volume);
        ASSERT_INVARIANTS(st.a);
        // Each bin's own price, the empty bucket above it, every price of the
        // shared bucket's edges and middle, and beyond both ends.
        std::vector<std::int32_t> prices = {700000, 700050, 700099, 700100, 699999, 5};
        for (const CSession& b : bins) {
          prices.push_back(b.m_lPrice);
          prices.push_back(b.m_lPrice + 100);
        }
        if (n > 0) prices.push_back(bins.front().m_lPrice - 100);
        ASSERT_EQ(CheckPriceSearches(st, prices), "")
            << "n " << n << ", bucket run at " << s << " of length " << len;
        if (n == 0) break;
      }
    }
  }
}

}  // namespace
