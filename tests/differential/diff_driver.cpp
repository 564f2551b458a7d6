// One seeded script of container operations, run against whichever build of
// the library this program is linked with. Two builds given the same
// arguments must print the same lines: one per step, with the operation, its
// results and out-parameters, what the readers return, and (at checkpoints)
// a hash of the four arrays of all three containers (storage bit for bit,
// flags, both index orders). tests/differential/run compares two builds.
//
//   diff_driver --seed=S [--mode=short|long] [--max-bins=N] [--capacities]
//               [--unordered] [--every-step-from=K] [--stop-at=K] [--dump-at=K]
//
// Checkpoints: every step while the three containers hold at most 512 slots
// together, else every (slots / 512)-th step, and from --every-step-from on
// every step. --capacities adds the capacities of the four arrays to the
// hash. --dump-at prints the whole state after that step and stops.
// --unordered also sorts ranges across runs of different volumes now and
// then, which breaks the volume order, so that the searches and moves for an
// unordered volume index run (for two builds that both sort such ranges the
// same way, as every build since the counted trees does).
//
// Only operations that both the library before the counted trees and every
// later version offer are used (public ones, and the protected ones through a
// derived class); the equal-volume sort of a range is called on real runs
// only, since a sort across runs was changed on purpose since then.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "volprofile/session_array.h"

namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Copying the bytes keeps apart values that == treats as equal, such as 0.0 and -0.0, and gives
// NaN a printable and hashable form. Reading the double through an integer pointer would be
// undefined behaviour.
std::uint64_t Bits(double d) {
  std::uint64_t u = 0;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

// Order-dependent 64-bit hash of a stream of words.
struct Hash {
  std::uint64_t h = 0x243f6a8885a308d3ULL;
  // Each word is scrambled first and then folded into h, which is multiplied after every fold. The
  // position of a word in the stream therefore matters, and callers must feed the words in a fixed
  // order.
  void Add(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    h = (h ^ x ^ (x >> 31)) * 0x100000001b3ULL + 0x7f4a7c15ULL;
  }
  // Feeds the fields one by one rather than the raw object, so padding bytes cannot reach the
  // hash. The casts to 32 bits stop sign extension: a price of -1 fills only the lower half of the
  // word and leaves the upper half to m_lHigh.
  void Add(const CSession& b) {
    Add(static_cast<std::uint32_t>(b.m_lPrice) |
        (std::uint64_t{static_cast<std::uint32_t>(b.m_lHigh)} << 32));
    Add(static_cast<std::uint32_t>(b.m_lLow));
    Add(Bits(b.m_dVolume));
    Add(Bits(b.m_dAccumA));
    Add(Bits(b.m_dAccumB));
  }
};

// The container with its protected operations and arrays in reach.
class Box : public CSessionArray {
 public:
  using CSessionArray::operator=;

  using CSessionArray::Clear;
  using CSessionArray::DoShrinkByVolume;
  using CSessionArray::fnAddNewSessionIntoData;
  using CSessionArray::fnAddVolumeIntoData;
  using CSessionArray::fnCombineData;
  using CSessionArray::fnCopyData;
  using CSessionArray::fnFindPrevNextByPrice;
  using CSessionArray::fnFindPriceIdx;
  using CSessionArray::fnFindPriceIdxVerT;
  using CSessionArray::fnFindPricePos;
  using CSessionArray::fnFindSameVolumeIdxRange;
  using CSessionArray::fnFindSpreadVerT;
  using CSessionArray::fnFindVolumeIdx;
  using CSessionArray::fnFindVolumePos;
  using CSessionArray::fnGetSmallVolume;
  using CSessionArray::fnIsPriceRangeAvailInArray;
  using CSessionArray::fnIsPriceRangeAvailInArrayVerT;
  using CSessionArray::fnMergeSessionIntoData;
  using CSessionArray::fnReplaceVolumeIntoData;
  using CSessionArray::fnShrinkNextSession;
  using CSessionArray::fnShrinkPrevSession;
  using CSessionArray::fnShrinkSession;
  using CSessionArray::fnSortVolIdxbyPrice;

  // Counts storage slots, which can differ from the number of bins in the price order; Dump prints
  // the two separately.
  int Slots() const { return m_arySession.GetSize(); }
  const CSession& Slot(int s) const { return m_arySession[s]; }
  std::int32_t PriceSlot(int i) const { return m_aryPriceIdx[i]; }
  std::int32_t VolSlot(int i) const { return m_aryVolIdx[i]; }
  // Walks the volume order from the front and returns -1 for a slot that is not in it. The cost
  // grows with the number of bins, so it suits the small containers of the mixed sequences, not a
  // per-tick call on a grown one.
  int VolPosOf(std::int32_t slot) const {
    int i = 0;
    for (std::int32_t s : m_aryVolIdx) {
      if (s == slot) return i;
      ++i;
    }
    return -1;
  }

  // Each array is preceded by its size. Without that, an element moved from the end of one array
  // to the start of the next could leave the stream of words unchanged.
  void HashInto(Hash& h, bool capacities) const {
    h.Add(static_cast<std::uint64_t>(m_arySession.GetSize()));
    for (int s = 0; s < m_arySession.GetSize(); ++s) h.Add(m_arySession[s]);
    h.Add(static_cast<std::uint64_t>(m_aryValid.GetSize()));
    for (int s = 0; s < m_aryValid.GetSize(); ++s) h.Add(static_cast<std::uint32_t>(m_aryValid[s]));
    h.Add(static_cast<std::uint64_t>(m_aryPriceIdx.GetSize()));
    for (std::int32_t s : m_aryPriceIdx) h.Add(static_cast<std::uint32_t>(s));
    h.Add(static_cast<std::uint64_t>(m_aryVolIdx.GetSize()));
    for (std::int32_t s : m_aryVolIdx) h.Add(static_cast<std::uint32_t>(s));
    if (capacities) {
      h.Add(static_cast<std::uint64_t>(m_arySession.GetCapacity()));
      h.Add(static_cast<std::uint64_t>(m_aryValid.GetCapacity()));
      h.Add(static_cast<std::uint64_t>(m_aryPriceIdx.GetCapacity()));
      h.Add(static_cast<std::uint64_t>(m_aryVolIdx.GetCapacity()));
    }
  }

  // Volumes and accumulators are printed with %a, which is exact, so two dumps that differ in the
  // last bit of a double also differ as text.
  void Dump(std::FILE* out, const char* name, bool capacities) const {
    std::fprintf(out, "%s slots %d live %d\n", name, m_arySession.GetSize(),
                 m_aryPriceIdx.GetSize());
    if (capacities) {
      std::fprintf(out, "%s capacities %d %d %d %d\n", name, m_arySession.GetCapacity(),
                   m_aryValid.GetCapacity(), m_aryPriceIdx.GetCapacity(),
                   m_aryVolIdx.GetCapacity());
    }
    for (int s = 0; s < m_arySession.GetSize(); ++s) {
      const CSession& b = m_arySession[s];
      std::fprintf(out, "%s slot %d flag %d price %d high %d low %d volume %a a %a b %a\n", name, s,
                   m_aryValid[s], b.m_lPrice, b.m_lHigh, b.m_lLow, b.m_dVolume, b.m_dAccumA,
                   b.m_dAccumB);
    }
    int i = 0;
    for (std::int32_t s : m_aryPriceIdx)
      std::fprintf(out, "%s price position %d slot %d\n", name, i++, s);
    i = 0;
    for (std::int32_t s : m_aryVolIdx)
      std::fprintf(out, "%s volume position %d slot %d\n", name, i++, s);
  }
};

struct Options {
  std::uint64_t seed = 1;
  bool long_mode = false;
  int max_bins = 0;  // 0: the mode's default
  bool capacities = false;
  bool unordered = false;
  // A negative value switches off this option and the two below it. Steps are numbered from 1, so
  // 0 here hashes every step, and a stop at 0 ends the run after the first step.
  long every_step_from = -1;
  long stop_at = -1;
  long dump_at = -1;
};

class Script {
 public:
  // The containers sit behind pointers because the copy step replaces whole objects with newly
  // constructed ones.
  explicit Script(const Options& o) : opt_(o), rng_(o.seed) {
    for (auto& c : box_) c = std::make_unique<Box>();
  }

  void Run() {
    // Several rounds of small mixed sequences, each followed by growth to the
    // next size: 1k, 10k, ... up to the largest.
    const int max_bins = opt_.max_bins > 0 ? opt_.max_bins : (opt_.long_mode ? 1000000 : 20000);
    const long chaos = opt_.long_mode ? 300000 : 20000;
    int last = 0;
    // With the short default of 20000 the sizes are 1000, 10000 and then 20000 from the block
    // after the loop. The break leaves once another factor of ten would pass the maximum, which
    // also keeps n from overflowing. A maximum below 1000 skips the loop and grows once, to that
    // size.
    for (int n = 1000; n <= max_bins; n *= 10) {
      Chaos(chaos);
      Grow(n);
      last = n;
      if (n > max_bins / 10) break;
    }
    if (last != max_bins) {
      Chaos(chaos);
      Grow(max_bins);
    }
    Chaos(chaos);
  }

 private:
  // ---- choices ---------------------------------------------------------------
  std::uint64_t U() { return rng_(); }
  // For n of zero or less this returns 0 without consuming a draw, so an empty container shifts
  // the random sequence compared with a filled one. Taking the remainder gives the same choices on
  // every platform, as the output of mt19937_64 is fixed by the standard.
  int Below(int n) { return n <= 0 ? 0 : static_cast<int>(U() % static_cast<std::uint64_t>(n)); }
  // The argument is in thousandths: Chance(500) is an even choice and Chance(1) one in a thousand.
  bool Chance(int per_mille) { return Below(1000) < per_mille; }

  // Picks one to three anchors, with repeats possible. Few anchors mean that prices collide often,
  // so ticks merge into existing bins instead of mostly adding new ones.
  void NewAnchors() {
    static const std::int32_t kAnchors[] = {0,        -1,        1000,      10000,      50000,
                                            100000,   500000,    1000000,   5000000,    10000000,
                                            50000000, 100000000, 500000000, 1000000000, 2147000000,
                                            kMin + 7, kMax - 7,  -123456};
    anchors_.clear();
    const int k = 1 + Below(3);
    for (int i = 0; i < k; ++i)
      anchors_.push_back(kAnchors[Below(static_cast<int>(std::size(kAnchors)))]);
    // About one anchor set in ten allows malformed ranges. The flag holds until the next set is
    // drawn, so the other sequences run on well-formed ranges alone.
    ill_formed_ = Chance(100);
  }
  std::int32_t Price() {
    // Around an anchor, over a few buckets of the anchor's spread.
    const std::int64_t a =
        anchors_[static_cast<std::size_t>(Below(static_cast<int>(anchors_.size())))];
    std::int64_t s = 1;
    // The step between prices grows with the anchor. For 1000000, q drops to 10000 while s rises
    // to 100, then s becomes 500, so prices lie up to 30 steps of 250 either side. Anchors below
    // 10000, negative ones included, keep a step of 1.
    std::int64_t q = std::max<std::int64_t>(a, 0);
    for (; q >= 50000; q /= 10) s *= 10;
    if (q >= 10000) s *= 5;
    // Computed in 64 bits and clamped afterwards, since anchors near either end of the 32-bit
    // range would overflow. Prices past the end pile up on kMin or kMax.
    const std::int64_t p =
        a + (static_cast<std::int64_t>(Below(61)) - 30) * std::max<std::int64_t>(1, s / 2);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(p, kMin, kMax));
  }
  double Volume() {
    const int k = Below(1000);
    // More than half of the volumes are whole numbers from 0 to 5, so bins with equal volumes, and
    // ties in the volume order, are common.
    if (k < 550) return static_cast<double>(Below(6));
    if (k < 600) return -0.0;
    if (k < 680) return -static_cast<double>(1 + Below(4));
    // A heavy tail starting at 0.1. The random part is below 1, so the base of the power never
    // reaches 0 and the result stays finite, at most about 4.3e9.
    if (k < 900) return 0.1 * std::pow(1.0 - static_cast<double>(U() >> 11) * 0x1p-53, -1.0 / 1.5);
    if (k < 930) return Chance(500) ? kInf : -kInf;
    // Two of these with the same sign add up to more than a double can hold, so a merge overflows
    // to infinity.
    if (k < 950) return Chance(500) ? 1e308 : -1e308;
    // One to three times the smallest positive double.
    if (k < 970) return 4.9e-324 * (1 + Below(3));
    // The nearest double above 5, a volume the first branch often gives, so an ordering that
    // compares with a tolerance would show up.
    if (k < 980) return std::nextafter(5.0, 6.0);
    if (k < 990) return kInf - kInf;  // NaN, refused
    return static_cast<double>(Below(100000)) * 0.25;
  }
  // Four in five are small multiples of 0.125, which add without rounding. The rest are zero or
  // negative whole numbers, NaN and infinities.
  double Quantity() {
    const int k = Below(100);
    if (k < 80) return static_cast<double>(Below(1000)) * 0.125;
    if (k < 90) return -static_cast<double>(Below(10));
    if (k < 95) return kInf - kInf;
    return Chance(500) ? kInf : -kInf;
  }
  CSession Range() {
    const std::int32_t p = Price();
    std::int32_t lo = p;
    std::int32_t hi = p;
    if (Chance(400)) {
      // One width in four can reach 199, the others stay below 5. With p = 100, w1 = 4 and w2 = 3
      // the range is 96..103. The ends are computed in 64 bits so that they stop at the limits
      // instead of wrapping.
      const std::int64_t w1 = Below(4) == 0 ? Below(200) : Below(5);
      const std::int64_t w2 = Below(4) == 0 ? Below(200) : Below(5);
      lo = static_cast<std::int32_t>(std::max<std::int64_t>(kMin, std::int64_t{p} - w1));
      hi = static_cast<std::int32_t>(std::min<std::int64_t>(kMax, std::int64_t{p} + w2));
    }
    // Swapping gives a low above the high, unless both are equal, in which case nothing changes.
    if (ill_formed_ && Chance(150)) std::swap(lo, hi);
    // Moves the low one to nine above the price, so the price lies outside its own range while low
    // and high stay in order. At kMax there is no room and the low stays at the price.
    if (ill_formed_ && Chance(100)) {
      lo = static_cast<std::int32_t>(std::min<std::int64_t>(kMax, std::int64_t{p} + 1 + Below(9)));
      hi = std::max(hi, lo);
    }
    return CSession(p, hi, lo, Volume(), Quantity(), Quantity());
  }
  // Two in a hundred slots are just outside the storage, one on each side. An empty container
  // gives slot 0 at best, which is outside as well.
  int Slot(const Box& b) {
    const int k = Below(100);
    if (k == 0) return -1;
    if (k == 1) return b.Slots();
    return Below(std::max(1, b.Slots()));
  }

  // ---- output ----------------------------------------------------------------
  void Line(const char* op, const std::string& results) {
    ++step_;
    const bool dump = step_ == opt_.dump_at;
    long slots = 0;
    for (const auto& c : box_) slots += c->Slots();
    // Spreads the cost of hashing: up to 1023 slots every step is hashed, with 5120 slots every
    // tenth. The slot count comes from the library, so builds that store differently may also
    // print hashes at different steps.
    const long every = std::max<long>(1, slots / 512);
    const bool check =
        dump || step_ % every == 0 || (opt_.every_step_from >= 0 && step_ >= opt_.every_step_from);
    // With a dump step set, earlier steps still run but print nothing, so the dump shows the state
    // the full script reaches.
    if (opt_.dump_at < 0 || dump) {
      std::printf("%ld %s %s", step_, op, results.c_str());
      if (check) {
        Hash h;
        for (const auto& c : box_) c->HashInto(h, opt_.capacities);
        std::printf(" #%016llx", static_cast<unsigned long long>(h.h));
      }
      std::printf("\n");
    }
    if (dump) {
      for (int i = 0; i < 3; ++i) {
        const char name[] = {'c', static_cast<char>('0' + i), '\0'};
        box_[static_cast<std::size_t>(i)]->Dump(stdout, name, opt_.capacities);
      }
    }
    // Exits from deep inside the script, so main never prints its closing line; a run that lacks
    // it was cut short.
    if ((opt_.stop_at >= 0 && step_ >= opt_.stop_at) || dump) {
      std::fflush(stdout);
      std::exit(0);
    }
  }

  static void Put(std::string& out, long long v) { out += ' ' + std::to_string(v); }
  static void PutD(std::string& out, double d) {
    char buf[24];
    // A space, 16 hex digits and the terminator take 18 of the 24 bytes.
    std::snprintf(buf, sizeof buf, " %016llx", static_cast<unsigned long long>(Bits(d)));
    out += buf;
  }
  static void PutBin(std::string& out, const CSession& b) {
    Put(out, b.m_lPrice);
    Put(out, b.m_lHigh);
    Put(out, b.m_lLow);
    PutD(out, b.m_dVolume);
    PutD(out, b.m_dAccumA);
    PutD(out, b.m_dAccumB);
  }
  // What the readers show of container c: size, largest volume and the bins
  // at both ends and at one more position of both orders.
  void PutReaders(std::string& out, const Box& c) {
    const int n = c.fnGetSize();
    Put(out, n);
    PutD(out, c.fnGetMaxVolume());
    if (n == 0) return;
    // The third position costs one draw, and only when the container has bins. With a single bin
    // all three positions are 0.
    for (int pos : {0, n - 1, Below(n)}) {
      PutBin(out, c.fnGetSessionByPrice(pos));
      PutBin(out, c.fnGetSessionByVolume(pos));
    }
  }

  // ---- the mixed sequences ------------------------------------------------------
  void Chaos(long steps) {
    NewAnchors();
    for (long i = 0; i < steps; ++i) {
      // Anchors change about once in 500 steps, long enough for bins to gather around them.
      if (Chance(2)) NewAnchors();
      OneOp();
    }
  }

  void OneOp() {
    // Appends between the containers would let them grow without bound: the
    // mixed sequences keep each below a few thousand slots.
    for (int i = 0; i < 3; ++i) {
      if (box_[static_cast<std::size_t>(i)]->Slots() > 4000) {
        box_[static_cast<std::size_t>(i)]->fnRemoveAll();
        return Line("trim", " c" + std::to_string(i));
      }
    }
    const int t = Below(3);
    Box& c = *box_[static_cast<std::size_t>(t)];
    std::string r = " c" + std::to_string(t);
    const int k = Below(1000);
    const int n = c.fnGetSize();
    if (k < 380) {
      const std::int32_t p = Price();
      const double v = Volume();
      const double a = Quantity();
      const double b = Quantity();
      const int which = Below(4);
      int got = 0;
      switch (which) {
        case 0:
          got = c.fnAddTick(p, v, a, b);
          break;
        case 1:
          got = c.fnAddTickVerT(p, v, a, b);
          break;
        case 2:
          got = c.fnReplaceTick(p, v, a, b);
          break;
        default:
          got = c.fnReplaceTickVerT(p, v, a, b);
          break;
      }
      Put(r, which);
      Put(r, got);
      PutReaders(r, c);
      return Line("tick", r);
    }
    if (k < 500) {
      const CSession s = Range();
      const int which = Below(4);
      int got = 0;
      switch (which) {
        case 0:
          got = c.fnAddRange(s);
          break;
        case 1:
          got = c.fnAddRangeVerT(s);
          break;
        case 2:
          got = c.fnReplaceRange(s);
          break;
        default:
          got = c.fnReplaceRangeVerT(s);
          break;
      }
      Put(r, which);
      Put(r, got);
      PutReaders(r, c);
      return Line("range", r);
    }
    if (k < 505) {
      // A burst of ticks of one volume at distinct prices: runs longer than
      // any fixed sort buffer.
      const int count = 300 + Below(120);
      const double v = static_cast<double>(1 + Below(3));
      const std::int32_t base = Price();
      int ok = 0;
      for (int i = 0; i < count; ++i) {
        ok += c.fnAddTick(static_cast<std::int32_t>(
                              std::clamp<std::int64_t>(std::int64_t{base} + 3 * i, kMin, kMax)),
                          v, 1.0, 0.0);
      }
      Put(r, ok);
      PutReaders(r, c);
      return Line("burst", r);
    }
    if (k < 535) {
      const int o = Below(4);  // 3: itself
      const Box& other = o == 3 ? c : *box_[static_cast<std::size_t>(o)];
      const bool combine = Chance(300);
      Put(r, o);
      Put(r, combine ? c.fnCombineData(other) : c.fnAppendArray(other));
      PutReaders(r, c);
      return Line(combine ? "combine" : "append", r);
    }
    if (k < 555) {
      const int o = Below(3);
      Box& other = *box_[static_cast<std::size_t>(o)];
      const int which = Below(5);
      Put(r, o);
      Put(r, which);
      switch (which) {
        case 0:
          c = other;
          break;
        case 1:
          Put(r, c.fnCopyData(other));
          break;
        case 2:
          box_[static_cast<std::size_t>(t)] = std::make_unique<Box>(other);
          break;
        case 3:
          if (o != t) {
            Box moved(std::move(other));
            c = std::move(moved);
          }
          break;
        default:
          if (o != t) box_[static_cast<std::size_t>(t)] = std::make_unique<Box>(std::move(other));
          break;
      }
      PutReaders(r, *box_[static_cast<std::size_t>(t)]);
      PutReaders(r, *box_[static_cast<std::size_t>(o)]);
      return Line("copy", r);
    }
    if (k < 558) {
      if (Chance(500)) {
        c.fnRemoveAll();
      } else {
        c.Clear();
      }
      PutReaders(r, c);
      return Line("clear", r);
    }
    if (k < 575) {
      Put(r, c.fnSortByVolumeEx());
      c.fnDumpByVol();
      c.fnDumpByPrice();
      PutReaders(r, c);
      return Line("sort", r);
    }
    if (k < 600) {
      static const int kTargets[] = {0, 1, 2, -1, kMin, kMax};
      int target = Chance(300) ? kTargets[Below(6)] : n - Below(std::max(1, n / 3 + 1));
      if (Chance(100)) target = n + Below(3);
      const bool direct = Chance(250);
      Put(r, target);
      Put(r, direct ? c.DoShrinkByVolume(target) : c.fnShrink(target));
      PutReaders(r, c);
      return Line(direct ? "doshrink" : "shrink", r);
    }
    if (k < 800) return Search(c, r);
    if (k < 860) {
      const CSession s = Range();
      const int which = Below(4);
      Put(r, which);
      if (which == 0 || n == 0) {
        Put(r, c.fnAddNewSessionIntoData(s));
      } else {
        const int pos = Below(n);
        Put(r, pos);
        if (which == 1) Put(r, c.fnAddVolumeIntoData(pos, s));
        if (which == 2) Put(r, c.fnReplaceVolumeIntoData(pos, s));
        if (which == 3) Put(r, c.fnMergeSessionIntoData(s, pos));
      }
      PutReaders(r, c);
      return Line("protected-add", r);
    }
    if (k < 880) {
      // A real run of equal volumes, found by the run search itself.
      if (n == 0) return Line("run", r);
      const int start = Below(n);
      int end = Chance(800) ? n - 1 : start + Below(n - start);
      const int found = c.fnFindSameVolumeIdxRange(start, end);
      Put(r, start);
      Put(r, found);
      Put(r, end);
      if (found) {
        const int first = start + Below(end - start + 1);
        const int last = first + Below(end - first + 1);
        Put(r, c.fnSortVolIdxbyPrice(first, last));
      }
      if (opt_.unordered && Chance(250)) {
        const int last = start + Below(n - start);
        Put(r, last);
        Put(r, c.fnSortVolIdxbyPrice(start, last));
      }
      PutReaders(r, c);
      return Line("run", r);
    }
    if (k < 900) {
      int vol_idx = kMin, slot = kMin;
      Put(r, c.fnGetSmallVolume(vol_idx, slot));
      Put(r, vol_idx);
      Put(r, slot);
      int prev = kMin, next = kMin, pos = kMin;
      const int s = Chance(500) && slot != kMin ? slot : Slot(c);
      Put(r, c.fnFindPrevNextByPrice(s, prev, next, pos));
      Put(r, prev);
      Put(r, next);
      Put(r, pos);
      return Line("neighbours", r);
    }
    if (k < 930) return Absorb(c, r);
    // Readers, including positions outside the container.
    const int pos = Chance(100) ? (Chance(500) ? -1 : n) : Below(std::max(1, n));
    for (int reader = 0; reader < 4; ++reader) {
      try {
        const CSession& b = reader == 0   ? c.fnGetSession(pos, 0)
                            : reader == 1 ? c.fnGetSession(pos, Chance(500) ? 1 : -1)
                            : reader == 2 ? c.fnGetSessionByPrice(pos)
                                          : c.fnGetSessionByVolume(pos);
        PutBin(r, b);
      } catch (const std::out_of_range&) {
        r += " throws";
      }
    }
    PutReaders(r, c);
    return Line("read", r);
  }

  void Search(Box& c, std::string& r) {
    const int which = Below(9);
    Put(r, which);
    // A marker that shows up in the output when a search leaves it alone. Case 5 takes no
    // out-parameter, so it prints 777 each time.
    int out = 777;
    int got = 0;
    const std::int32_t p = Chance(100) ? (Chance(500) ? kMin : kMax) : Price();
    switch (which) {
      case 0:
        got = c.fnFindPriceIdx(p, out);
        break;
      case 1:
        got = c.fnIsPriceRangeAvailInArray(p, out);
        break;
      case 2:
        got = c.fnFindPricePos(p, out);
        break;
      case 3:
        got = c.fnFindPriceIdxVerT(p, out);
        break;
      case 4:
        got = c.fnIsPriceRangeAvailInArrayVerT(p, out);
        break;
      case 5:
        got = c.fnFindSpreadVerT(p);
        break;
      case 6: {
        double v = Volume();
        // Six in ten searches use a volume that is present, since a random one would often miss.
        if (c.fnGetSize() > 0 && Chance(600))
          v = c.fnGetSessionByVolume(Below(c.fnGetSize())).m_dVolume;
        got = c.fnFindVolumePos(v, out);
        PutD(r, v);
        break;
      }
      default: {
        // A slot under its own volume (every caller's case), or under another.
        const int s = Slot(c);
        double v = Volume();
        // Choices 7 and 8 share this branch: 7 takes the volume stored in the slot if the slot
        // exists, 8 keeps the random one.
        if (which == 7 && s >= 0 && s < c.Slots()) v = c.Slot(s).m_dVolume;
        got = c.fnFindVolumeIdx(v, out, s);
        Put(r, s);
        PutD(r, v);
        break;
      }
    }
    Put(r, p);
    Put(r, got);
    Put(r, out);
    Line("search", r);
  }

  // A bin and one of its price neighbours, with the guarantees a shrink gives
  // (current positions, the survivor's stored volume), or a survivor volume
  // under which the slot search fails, which must change nothing.
  void Absorb(Box& c, std::string& r) {
    const int n = c.fnGetSize();
    if (n < 2) return Line("absorb", r);
    const int drop_pos = Below(n);
    bool into_next = Chance(500);
    // The last bin has no next neighbour and the first no previous one, so the ends override the
    // random direction. With five bins, dropping position 0 keeps 1, and dropping 4 keeps 3.
    if (drop_pos == n - 1) into_next = false;
    if (drop_pos == 0) into_next = true;
    const int keep_pos = into_next ? drop_pos + 1 : drop_pos - 1;
    const int keep_slot = c.PriceSlot(keep_pos);
    const int drop_slot = c.PriceSlot(drop_pos);
    const int drop_vol = c.VolPosOf(drop_slot);
    // Both bins are copied, because the call below changes the storage that Slot refers into.
    CSession keep = c.Slot(keep_slot);
    const CSession drop = c.Slot(drop_slot);
    if (Chance(150)) {
      const double v = Volume();
      int where = kMin;
      const int found = c.fnFindVolumeIdx(v, where, keep_slot);
      Put(r, found);
      Put(r, where);
      // The drawn volume replaces the stored one only after a search with it has failed, which
      // holds the call to one of the two cases described above.
      if (!found) keep.m_dVolume = v;
    }
    const int which = Below(3);
    Put(r, drop_pos);
    Put(r, into_next);
    Put(r, which);
    // One in three goes to the general operation; the others use the one that matches the
    // direction chosen above, since the neighbour must lie on that side.
    if (which == 0) {
      Put(r, c.fnShrinkSession(keep, drop, keep_slot, drop_slot, drop_pos, drop_vol));
    } else if (into_next) {
      Put(r, c.fnShrinkNextSession(keep, drop, keep_slot, drop_slot, drop_pos, drop_vol));
    } else {
      Put(r, c.fnShrinkPrevSession(keep, drop, keep_slot, drop_slot, drop_pos, drop_vol));
    }
    PutReaders(r, c);
    Line("absorb", r);
  }

  // ---- growth to n bins and the workloads on it ----------------------------------
  void Grow(int n) {
    Box& c = *box_[0];
    c.fnRemoveAll();
    {
      std::string r = " c0";
      PutReaders(r, c);
      Line("grow-start", r);
    }
    // n distinct prices in random order, heavy-tailed or whole-lot volumes.
    const bool lots = Chance(500);
    std::vector<std::int32_t> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    // How shuffle, and normal_distribution further down, turn draws into results is left to the
    // standard library, so both programs must use the same one to follow the same script.
    std::shuffle(order.begin(), order.end(), rng_);
    const std::int32_t base = 1000000;
    for (std::int32_t i : order) {
      const double v =
          lots ? static_cast<double>(1 + Below(3)) : 0.1 + static_cast<double>(Below(1000)) * 0.01;
      std::string r = " c0";
      // Only even offsets are used, which leaves a free price between any two bins. The stream
      // below uses those gaps to insert new bins.
      Put(r, c.fnAddTick(base + 2 * i, v, 1.0, 0.5));
      Put(r, c.fnGetSize());
      Line("grow", r);
    }
    // A stream on a mean-reverting walk, one tick in a thousand between two
    // prices; readers now and then.
    const long ticks = opt_.long_mode ? 4L * n : std::min<long>(4L * n, 200000);
    double x = n / 2.0;
    std::normal_distribution<double> normal;
    for (long i = 0; i < ticks; ++i) {
      // Each tick moves by a normal step and is pulled back by 0.002 of its distance from the
      // middle. For n = 10000 the step is about 5 and the walk stays mostly within a few hundred
      // bins of 5000, so a small group takes nearly all the volume.
      x += std::max(1.0, n / 2000.0) * normal(rng_) - 0.002 * (x - n / 2.0);
      // Keeps the rounded value a valid index from 0 to n - 1.
      x = std::clamp(x, 0.0, n - 1.0);
      const std::int32_t p =
          base + 2 * static_cast<std::int32_t>(std::lround(x)) + (Chance(1) ? 1 : 0);
      const double v =
          lots ? static_cast<double>(1 + Below(2))
               : 0.1 * std::pow(1.0 - static_cast<double>(U() >> 11) * 0x1p-53, -1.0 / 1.5);
      std::string r = " c0";
      Put(r, c.fnAddTick(p, v, v * 0.5, 0.5));
      if (i % 4096 == 0) PutReaders(r, c);
      Line("stream", r);
    }
    // Bucket mode on another container, up to 60k buckets above 10000.
    {
      Box& b = *box_[2];
      b.fnRemoveAll();
      const long bt = std::min<long>(ticks, 200000);
      for (long i = 0; i < bt; ++i) {
        // Prices start where buckets begin and lie 7 apart: 1000 bins reach 16993, and the cap of
        // 60000 keeps the highest at 429993.
        const std::int32_t p = 10000 + static_cast<std::int32_t>(Below(std::min(n, 60000)) * 7);
        std::string r = " c2";
        Put(r, b.fnAddTickVerT(p, static_cast<double>(1 + Below(3)), 1.0, 1.0));
        if (i % 4096 == 0) PutReaders(r, b);
        Line("bucket-stream", r);
      }
    }
    // A shrunk copy appended back (merges into widened ranges, new bins),
    // the equal-volume sort, a self-append, and a shrink of the whole.
    {
      *box_[1] = c;
      std::string r = " c1";
      // Halves the copy but asks for no fewer than 50 bins, which matters only when the maximum is
      // set below 100.
      Put(r, box_[1]->fnShrink(std::max(50, n / 2)));
      PutReaders(r, *box_[1]);
      Line("grow-shrink-copy", r);
    }
    {
      std::string r = " c0";
      Put(r, c.fnAppendArray(*box_[1]));
      PutReaders(r, c);
      Line("grow-append", r);
    }
    {
      std::string r = " c0";
      Put(r, c.fnSortByVolumeEx());
      PutReaders(r, c);
      Line("grow-sort", r);
    }
    // The short mode skips this for more than 100000 bins, a size reached only by raising the
    // maximum.
    if (opt_.long_mode || n <= 100000) {
      std::string r = " c0";
      Put(r, c.fnAppendArray(c));
      PutReaders(r, c);
      Line("grow-self-append", r);
    }
    {
      std::string r = " c0";
      Put(r, c.fnShrink(std::max(50, n / 4)));
      PutReaders(r, c);
      Line("grow-shrink", r);
    }
    // Back to small containers for the mixed sequences.
    if (n > 2000) {
      for (auto& b : box_) b->fnRemoveAll();
      Line("grow-end", "");
    }
  }

  Options opt_;
  std::mt19937_64 rng_;
  // In the growth part 0 is the container that grows, 1 its shrunk copy and 2 the one in bucket
  // mode; the mixed sequences treat them alike.
  std::unique_ptr<Box> box_[3];
  std::vector<std::int32_t> anchors_;
  bool ill_formed_ = false;
  long step_ = 0;
};

// Matches a prefix that includes the equals sign and points value at the rest of the same
// argument, without copying. On a mismatch value is left as it was, so the next test can reuse it.
bool Arg(const char* a, const char* name, const char** value) {
  const std::size_t len = std::strlen(name);
  if (std::strncmp(a, name, len) != 0) return false;
  *value = a + len;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const char* v = nullptr;
    if (Arg(argv[i], "--seed=", &v)) {
      o.seed = std::strtoull(v, nullptr, 10);
    } else if (Arg(argv[i], "--mode=", &v)) {
      o.long_mode = std::strcmp(v, "long") == 0;
    } else if (Arg(argv[i], "--max-bins=", &v)) {
      o.max_bins = std::atoi(v);
    } else if (std::strcmp(argv[i], "--capacities") == 0) {
      o.capacities = true;
    } else if (std::strcmp(argv[i], "--unordered") == 0) {
      o.unordered = true;
    } else if (Arg(argv[i], "--every-step-from=", &v)) {
      o.every_step_from = std::atol(v);
    } else if (Arg(argv[i], "--stop-at=", &v)) {
      o.stop_at = std::atol(v);
    } else if (Arg(argv[i], "--dump-at=", &v)) {
      o.dump_at = std::atol(v);
    } else {
      std::fprintf(stderr, "diff_driver: unknown argument '%s'\n", argv[i]);
      return 2;
    }
  }
  Script(o).Run();
  std::printf("end\n");
  return 0;
}
