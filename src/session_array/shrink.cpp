// Shrinking by volume: the smallest interior bin is absorbed by a price
// neighbour, pass after pass, until the target size is reached.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "session_array/ops.h"
#include "volprofile/session_array.h"

int CSessionArray::fnShrink(int nTargetSize) {
  if (fnGetSize() < nTargetSize) return 1;
  return DoShrinkByVolume(nTargetSize);
}

namespace {

using volprofile::detail::Leaf;
using volprofile::detail::PriceEntry;
using volprofile::detail::PriceOps;
using volprofile::detail::VolumeEntry;
using volprofile::detail::VolumeOps;
using PriceLeaf = Leaf<PriceEntry>;
using VolumeLeaf = Leaf<VolumeEntry>;

// Absorbed bins leave tree nodes spare; at the end of a shrink only what one
// change needs is kept.
template <class Trim>
struct TrimOnExit {
  Trim trim;
  ~TrimOnExit() { trim(); }
};
template <class Trim>
TrimOnExit(Trim) -> TrimOnExit<Trim>;

// From this many bins on, a pass fetches what the next passes read into the
// cache ahead (FetchAhead in DoShrinkByVolume). Below it the bins and leaves
// mostly stay in a core's own cache and fetching costs more than it saves.
// Measured on the W3 workload of the benchmark (the profile the W1 stream
// ends with, copied and shrunk to 50 bins), median ns per absorbed bin of
// interleaved runs without and with fetching: 266 and 315 at 10k bins, 359
// and 363 at 20k, 414 and 387 at 30k, 542 and 471 at 100k, 1541 and 837 at 1M.
constexpr int kFetchAheadFrom = 20000;

// Up to this many bins (four full leaves, 256) a shrink runs its passes on
// flat copies of the two orders and loads both trees from them at the end: a
// pass then costs a few list and array updates instead of erasures and an
// insertion in two trees, while the entries a merged volume passes over stay
// few. Measured on the W3 workload (the profile the W1 stream ends with,
// copied and shrunk to 50 bins), median ns per absorbed bin: 53 with the
// trees and 32 flat at 100 bins (182 bins shrunk); at 1k bins (2091 shrunk)
// 71 with the trees only, 68 flat from 256 bins on, 66 from 512, 86 from 1024.
// With the test build's tiny nodes it is 16, so that the tests still run
// most small shrinks through the trees.
constexpr int kFlatShrinkMax = 4 * volprofile::detail::kLeafMax;
// The copies cost one step per slot (absorbed slots included) and per bin to
// set up, and the load one per bin, where a pass saves several hundred: they
// are taken only for at least an eighth of kFlatShrinkMax passes, and not
// when the storage holds more than 128 slots per pass (a profile shrunk again
// and again keeps its absorbed slots).
constexpr std::int64_t kFlatPassesMin = kFlatShrinkMax / 8;
constexpr std::int64_t kFlatSlotsPerPass = 128;

// The volume search's comparisons on a flat copy of the volume index.
struct FlatVolumes {
  const VolumeEntry* e;
  double d;
  bool Gt(int i) const noexcept { return d > e[i].m_dVolume; }
  bool Lt(int i) const noexcept { return d < e[i].m_dVolume; }
  bool Ge(int i) const noexcept { return d >= e[i].m_dVolume; }
  bool Le(int i) const noexcept { return d <= e[i].m_dVolume; }
};

// A place in a leaf.
template <class Entry>
struct InLeaf {
  Leaf<Entry>* leaf;
  int off;
};

// The places before and after (l, off) along the index; a null leaf beyond
// either end.
template <class Entry>
InLeaf<Entry> Before(Leaf<Entry>* l, int off) noexcept {
  if (off > 0) return {l, off - 1};
  auto* p = static_cast<Leaf<Entry>*>(l->prev);
  return {p, p != nullptr ? p->n - 1 : 0};
}
template <class Entry>
InLeaf<Entry> After(Leaf<Entry>* l, int off) noexcept {
  if (off + 1 < l->n) return {l, off + 1};
  return {static_cast<Leaf<Entry>*>(l->next), 0};
}
template <class Entry>
const Entry* EntryAt(const InLeaf<Entry>& at) noexcept {
  return at.leaf != nullptr ? &at.leaf->e[at.off] : nullptr;
}

// The first offset in [lo, hi) of an ordered volume leaf whose volume is not
// above d (hi when none).
int FirstAtMost(const VolumeLeaf* l, int lo, int hi, double d) noexcept {
  return VolumeOps::FirstIn(l, lo, hi, [d](double v) { return v <= d; });
}

// Offset of slot's entry, stored under volume d, in an ordered volume leaf:
// within the run of d.
int VolumeOffset(const VolumeLeaf* l, int slot, double d) noexcept {
  int off = FirstAtMost(l, 0, l->n, d);
  while (l->e[off].nSlot != slot) ++off;
  return off;
}

// Offset of slot's entry, whose reference price is price, in a price leaf:
// from the first entry not below that price while the prices ascend, else
// from the leaf's first entry.
int PriceOffset(const PriceLeaf* l, int slot, std::int32_t price, bool ascend) noexcept {
  int off = 0;
  if (ascend) {
    int hi = l->n;
    while (off < hi) {
      const int mid = (off + hi) / 2;
      if (l->e[mid].m_lPrice >= price) {
        hi = mid;
      } else {
        off = mid + 1;
      }
    }
  }
  while (l->e[off].nSlot != slot) ++off;
  return off;
}

// The survivor's range stretches towards the absorbed bin (its low when
// it is the next-higher neighbour, its high when the next-lower), as
// fnShrinkNextSession and fnShrinkPrevSession stretch it; the volume becomes
// the merged one and the quantities add up.
void Absorb(CSession& keep, const CSession& drop, bool next, double dMerged) noexcept {
  if (next) {
    if (keep.m_lLow >= drop.m_lLow) keep.m_lLow = drop.m_lLow;
  } else {
    if (keep.m_lHigh <= drop.m_lHigh) keep.m_lHigh = drop.m_lHigh;
  }
  keep.m_dVolume = dMerged;
  keep.m_dAccumA += drop.m_dAccumA;
  keep.m_dAccumB += drop.m_dAccumB;
}

}  // namespace

// Each pass absorbs the bin fnGetSmallVolume picks into the neighbour the
// rule below picks, with the result fnShrinkNextSession or
// fnShrinkPrevSession gives. While the volume index is in order, a pass
// finds its entries from the leaf records and the end of the volume index
// instead of handing positions from step to step; where the merged volume
// equals a volume in the index (the two stale entries included) or the order
// does not hold, the pass takes those steps as they are.
int CSessionArray::DoShrinkByVolume(int nTargetSize) {
  if (fnGetSize() < nTargetSize) return 0;
  const TrimOnExit trim{[this] {
    PriceOps::TrimSpares(m_aryPriceIdx);
    VolumeOps::TrimSpares(m_aryVolIdx);
  }};
  // Into the nearer neighbour by price; at equal distances into the larger
  // volume; at equal volumes towards the nearer end of the profile. Price
  // differences in 64 bits, so bins at the ends of the 32-bit range compare
  // correctly.
  const auto intoNext = [this](std::int32_t lPrev, std::int32_t lDrop, std::int32_t lNext,
                               int nPrevSlot, int nNextSlot) {
    const std::int64_t dNext = std::int64_t{lNext} - lDrop;
    const std::int64_t dPrev = std::int64_t{lDrop} - lPrev;
    if (dNext != dPrev) return dNext < dPrev;
    const double vNext = m_arySession[nNextSlot].m_dVolume;
    const double vPrev = m_arySession[nPrevSlot].m_dVolume;
    const PriceLeaf* head = PriceOps::Head(m_aryPriceIdx);
    const PriceLeaf* tail = PriceOps::Tail(m_aryPriceIdx);
    const std::int64_t dTop = std::int64_t{tail->e[tail->n - 1].m_lPrice} - lDrop;
    const std::int64_t dBottom = std::int64_t{lDrop} - head->e[0].m_lPrice;
    return vNext > vPrev || (vNext == vPrev && dTop < dBottom);
  };
  // One pass through the protected steps.
  const auto stepwise = [this, &intoNext]() -> int {
    int nVolIdx = -1;
    int nSlot = -1;
    if (!fnGetSmallVolume(nVolIdx, nSlot)) return 0;
    int nPrevSlot = -1;
    int nNextSlot = -1;
    int nPriceIdx = -1;
    if (!fnFindPrevNextByPrice(nSlot, nPrevSlot, nNextSlot, nPriceIdx)) return 0;
    const CSession& drop = m_arySession[nSlot];
    return intoNext(m_arySession[nPrevSlot].m_lPrice, drop.m_lPrice,
                    m_arySession[nNextSlot].m_lPrice, nPrevSlot, nNextSlot)
               ? fnShrinkNextSession(m_arySession[nNextSlot], m_arySession[nSlot], nNextSlot, nSlot,
                                     nPriceIdx, nVolIdx)
               : fnShrinkPrevSession(m_arySession[nPrevSlot], m_arySession[nSlot], nPrevSlot, nSlot,
                                     nPriceIdx, nVolIdx);
  };
  // The next passes mostly absorb the entries just before this one in the
  // volume index. What they read is fetched into the cache ahead, a stage
  // per pass: the bin and price-leaf record four passes ahead, the price
  // leaf three, the neighbours' bins and volume-leaf records two, the
  // survivor's volume leaf one.
  const auto FetchAhead = [this](VolumeLeaf* l, int off) {
#if defined(__GNUC__)
    int c[4];
    InLeaf<VolumeEntry> at{l, off};
    for (int i = 0; i < 4; ++i) {
      at = Before(at.leaf, at.off);
      if (at.leaf == nullptr) return;
      c[i] = at.leaf->e[at.off].nSlot;
    }
    const auto fetchLeaf = [](const void* p, std::size_t bytes) {
      for (std::size_t b = 0; b < bytes; b += 64)
        __builtin_prefetch(static_cast<const char*>(p) + b);
    };
    __builtin_prefetch(PriceOps::PlaceAddress(m_aryPriceIdx, c[3]));
    __builtin_prefetch(&m_arySession[c[3]]);
    fetchLeaf(PriceOps::LeafOf(m_aryPriceIdx, c[2]), sizeof(PriceLeaf));
    {
      PriceLeaf* pl = PriceOps::LeafOf(m_aryPriceIdx, c[1]);
      const int po = PriceOffset(pl, c[1], m_arySession[c[1]].m_lPrice, m_order.bPricesAscend);
      const InLeaf<PriceEntry> b = Before(pl, po);
      const InLeaf<PriceEntry> a = After(pl, po);
      if (b.leaf != nullptr) {
        __builtin_prefetch(&m_arySession[b.leaf->e[b.off].nSlot]);
        __builtin_prefetch(VolumeOps::PlaceAddress(m_aryVolIdx, b.leaf->e[b.off].nSlot));
      }
      if (a.leaf != nullptr) {
        __builtin_prefetch(&m_arySession[a.leaf->e[a.off].nSlot]);
        __builtin_prefetch(VolumeOps::PlaceAddress(m_aryVolIdx, a.leaf->e[a.off].nSlot));
      }
    }
    {
      PriceLeaf* pl = PriceOps::LeafOf(m_aryPriceIdx, c[0]);
      const CSession& bin = m_arySession[c[0]];
      const int po = PriceOffset(pl, c[0], bin.m_lPrice, m_order.bPricesAscend);
      const InLeaf<PriceEntry> b = Before(pl, po);
      const InLeaf<PriceEntry> a = After(pl, po);
      if (b.leaf != nullptr && a.leaf != nullptr) {
        const PriceEntry& ep = b.leaf->e[b.off];
        const PriceEntry& en = a.leaf->e[a.off];
        // The nearer neighbour by price (the other one at equal distances).
        const bool up =
            std::int64_t{en.m_lPrice} - bin.m_lPrice < std::int64_t{bin.m_lPrice} - ep.m_lPrice;
        fetchLeaf(VolumeOps::LeafOf(m_aryVolIdx, up ? en.nSlot : ep.nSlot), sizeof(VolumeLeaf));
      }
    }
#else
    static_cast<void>(l);
    static_cast<void>(off);
#endif
  };
  // The remaining passes on flat copies: the volume index as an array with
  // each slot's position, the price index as a list of neighbours. Each pass
  // answers as the protected steps do (the volume search runs as written,
  // on the array with both stale entries in it); the trees are loaded from
  // the copies when the passes end, also when one fails. Memory for all of
  // it is secured before the first pass.
  const auto flatPasses = [this, &intoNext](std::int64_t remaining) -> int {
    const int nLive = fnGetSize();
    const auto nSlots = static_cast<std::size_t>(m_arySession.GetSize());
    std::vector<VolumeEntry> vol;
    std::vector<int> pos;
    std::vector<int> lower;
    std::vector<int> upper;
    try {
      vol.reserve(static_cast<std::size_t>(nLive));
      pos.resize(nSlots);
      lower.resize(nSlots);
      upper.resize(nSlots);
      PriceOps::ReserveToReload(m_aryPriceIdx, nLive);
      VolumeOps::ReserveToReload(m_aryVolIdx, nLive);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    for (const VolumeLeaf* l = VolumeOps::Head(m_aryVolIdx); l != nullptr;
         l = static_cast<const VolumeLeaf*>(l->next)) {
      for (int k = 0; k < l->n; ++k) {
        pos[static_cast<std::size_t>(l->e[k].nSlot)] = static_cast<int>(vol.size());
        vol.push_back(l->e[k]);
      }
    }
    int first = -1;
    int last = -1;
    for (const PriceLeaf* l = PriceOps::Head(m_aryPriceIdx); l != nullptr;
         l = static_cast<const PriceLeaf*>(l->next)) {
      for (int k = 0; k < l->n; ++k) {
        const int slot = l->e[k].nSlot;
        lower[static_cast<std::size_t>(slot)] = last;
        if (last >= 0) upper[static_cast<std::size_t>(last)] = slot;
        if (first < 0) first = slot;
        last = slot;
      }
    }
    if (first < 0) return 0;  // cannot happen: the caller has three bins or more
    upper[static_cast<std::size_t>(last)] = -1;
    const int lowest = first;
    const int highest = last;
    const auto at = [](std::vector<int>& v, int slot) -> int& {
      return v[static_cast<std::size_t>(slot)];
    };
    const auto moveTo = [&vol, &pos](int to, int from) {
      vol[static_cast<std::size_t>(to)] = vol[static_cast<std::size_t>(from)];
      pos[static_cast<std::size_t>(vol[static_cast<std::size_t>(to)].nSlot)] = to;
    };
    int result = 1;
    for (std::int64_t pass = 0; pass < remaining; ++pass) {
      const int n = static_cast<int>(vol.size());
      int d = n - 1;
      while (d >= 0 && (vol[static_cast<std::size_t>(d)].nSlot == lowest ||
                        vol[static_cast<std::size_t>(d)].nSlot == highest))
        --d;
      if (d < 0) {
        result = 0;
        break;
      }
      const int nDropSlot = vol[static_cast<std::size_t>(d)].nSlot;
      const int nPrevSlot = at(lower, nDropSlot);
      const int nNextSlot = at(upper, nDropSlot);
      CSession& drop = m_arySession[nDropSlot];
      const bool next = intoNext(m_arySession[nPrevSlot].m_lPrice, drop.m_lPrice,
                                 m_arySession[nNextSlot].m_lPrice, nPrevSlot, nNextSlot);
      const int nKeepSlot = next ? nNextSlot : nPrevSlot;
      CSession& keep = m_arySession[nKeepSlot];
      const double dMerged = drop.m_dVolume + keep.m_dVolume;
      if (std::isnan(dMerged)) {
        result = 0;
        break;
      }
      // Both stale entries out, the merged one in where inserting it before
      // nBefore with both still present would have put it.
      const int k = at(pos, nKeepSlot);
      const int nBefore = volprofile::detail::VolumePosSteps(n, FlatVolumes{vol.data(), dMerged});
      const int nTo = nBefore - (k < nBefore ? 1 : 0) - (d < nBefore ? 1 : 0);
      for (int i = d; i + 1 < n; ++i) moveTo(i, i + 1);
      vol.pop_back();
      const int from = k > d ? k - 1 : k;
      for (int i = from; i > nTo; --i) moveTo(i, i - 1);
      for (int i = from; i < nTo; ++i) moveTo(i, i + 1);
      vol[static_cast<std::size_t>(nTo)] = VolumeEntry{dMerged, nKeepSlot};
      at(pos, nKeepSlot) = nTo;

      Absorb(keep, drop, next, dMerged);
      m_aryValid[nDropSlot] = 0;
      at(upper, nPrevSlot) = nNextSlot;
      at(lower, nNextSlot) = nPrevSlot;
      PriceOps::Forget(m_aryPriceIdx, nDropSlot);
      VolumeOps::Forget(m_aryVolIdx, nDropSlot);
      // The survivor's new range against its neighbours, as the price index
      // will hold them.
      if (m_order.bRangesOrdered || m_order.bPricesAscend) {
        const int lo = at(lower, nKeepSlot);
        const int hi = at(upper, nKeepSlot);
        if (keep.m_lLow > keep.m_lHigh) m_order.bRangesOrdered = false;
        if (lo >= 0) {
          if (m_arySession[lo].m_lHigh >= keep.m_lLow) m_order.bRangesOrdered = false;
          if (m_arySession[lo].m_lPrice > keep.m_lPrice) m_order.bPricesAscend = false;
        }
        if (hi >= 0) {
          if (keep.m_lHigh >= m_arySession[hi].m_lLow) m_order.bRangesOrdered = false;
          if (keep.m_lPrice > m_arySession[hi].m_lPrice) m_order.bPricesAscend = false;
        }
      }
    }
    PriceOps::Recycle(m_aryPriceIdx);
    VolumeOps::Recycle(m_aryVolIdx);
    const int nLeft = static_cast<int>(vol.size());
    int slot = lowest;
    PriceOps::Load(m_aryPriceIdx, nLeft, [&](int) {
      const int s = slot;
      slot = at(upper, s);
      return Ops::KeyOf(m_arySession[s], s);
    });
    VolumeOps::Load(m_aryVolIdx, nLeft, [&vol](int i) { return vol[static_cast<std::size_t>(i)]; });
    return result;
  };
  // In 64 bits: a target near INT32_MIN must not wrap the pass count.
  const std::int64_t passes = static_cast<std::int64_t>(fnGetSize()) - nTargetSize;
  for (std::int64_t pass = 0; pass < passes; ++pass) {
    const std::int64_t remaining = passes - pass;
    if (m_order.bVolOrdered && fnGetSize() >= 3 && fnGetSize() <= kFlatShrinkMax &&
        remaining >= kFlatPassesMin && remaining * kFlatSlotsPerPass >= m_arySession.GetSize())
      return flatPasses(remaining);

    // A merge that fails ends the shrink: reporting success with bins left
    // over would hide the failure.
    if (!m_order.bVolOrdered) {
      if (!stepwise()) return 0;
      continue;
    }
    // The absorbed bin: the last entry of the volume index that is neither
    // the lowest- nor the highest-priced bin.
    PriceLeaf* const head = PriceOps::Head(m_aryPriceIdx);
    PriceLeaf* const tail = PriceOps::Tail(m_aryPriceIdx);
    if (head == nullptr) return 0;
    const std::int32_t lowest = head->e[0].nSlot;
    const std::int32_t highest = tail->e[tail->n - 1].nSlot;
    VolumeLeaf* dl = VolumeOps::Tail(m_aryVolIdx);
    int doff = dl->n - 1;
    while (dl->e[doff].nSlot == lowest || dl->e[doff].nSlot == highest) {
      if (doff == 0) {
        dl = static_cast<VolumeLeaf*>(dl->prev);
        if (dl == nullptr) return 0;
        doff = dl->n;
      }
      --doff;
    }
    const int nDropSlot = dl->e[doff].nSlot;
    CSession& drop = m_arySession[nDropSlot];
    if (m_aryPriceIdx.GetSize() >= kFetchAheadFrom) FetchAhead(dl, doff);
    // Its price neighbours, both present since it is neither end.
    PriceLeaf* const pl = PriceOps::LeafOf(m_aryPriceIdx, nDropSlot);
    const int poff = PriceOffset(pl, nDropSlot, drop.m_lPrice, m_order.bPricesAscend);
    const InLeaf<PriceEntry> before = Before(pl, poff);
    const InLeaf<PriceEntry> after = After(pl, poff);
    if (before.leaf == nullptr || after.leaf == nullptr) return 0;  // cannot happen
    const PriceEntry& ePrev = before.leaf->e[before.off];
    const PriceEntry& eNext = after.leaf->e[after.off];
    const bool next =
        intoNext(ePrev.m_lPrice, drop.m_lPrice, eNext.m_lPrice, ePrev.nSlot, eNext.nSlot);
    const InLeaf<PriceEntry> kp = next ? after : before;
    const int nKeepSlot = kp.leaf->e[kp.off].nSlot;
    CSession& keep = m_arySession[nKeepSlot];
    const double dKeep = keep.m_dVolume;
    const double dMerged = drop.m_dVolume + dKeep;
    if (std::isnan(dMerged)) return 0;
    // A merged volume equal to either stale one ties with it, and where it
    // goes then depends on positions: the protected steps work it out.
    if (dMerged == dKeep || dMerged == drop.m_dVolume) {
      if (!stepwise()) return 0;
      continue;
    }

    // Where the merged entry goes: the first entry not above dMerged, looked
    // for in the survivor's leaf when it must lie there (a larger volume moves
    // towards the leaf's first entry, a smaller one towards its last), else
    // by a descent. An equal volume there means a tie: the protected steps.
    VolumeLeaf* const kl = VolumeOps::LeafOf(m_aryVolIdx, nKeepSlot);
    const int koff = VolumeOffset(kl, nKeepSlot, dKeep);
    volprofile::detail::Spot<VolumeEntry> at{nullptr, 0, 0};
    if (dMerged > dKeep
            ? (kl == VolumeOps::Head(m_aryVolIdx) || kl->e[0].m_dVolume > dMerged)
            : (kl == VolumeOps::Tail(m_aryVolIdx) || kl->e[kl->n - 1].m_dVolume < dMerged)) {
      const int j = dMerged > dKeep ? FirstAtMost(kl, 0, koff, dMerged)
                                    : FirstAtMost(kl, koff + 1, kl->n, dMerged);
      at = {kl, j, 0};
    } else {
      at = VolumeOps::First<false>(m_aryVolIdx, [dMerged](double v) { return v <= dMerged; });
      if (at.leaf == nullptr) return 0;  // cannot happen: the survivor's entry is there
    }
    if (at.off < at.leaf->n && at.leaf->e[at.off].m_dVolume == dMerged) {
      if (!stepwise()) return 0;
      continue;
    }
    // The volume index: the merged entry where it keeps the order (no volume
    // equals it, so that place is the one the search gives), both stale
    // entries gone.
    const double dDrop = drop.m_dVolume;
    if (at.leaf == kl) {
      const int to = at.off <= koff ? at.off : at.off - 1;
      VolumeOps::Shift(m_aryVolIdx, kl, koff, to, VolumeEntry{dMerged, kl->e[koff].nSlot});
      // The absorbed entry moves with the entries the shift passes over.
      if (dl == kl && to <= doff && doff < koff) ++doff;
      if (dl == kl && koff < doff && doff <= to) --doff;
    } else {
      // The survivor's leaf is another one, so the insertion leaves it as it
      // is; the absorbed entry is found again from its record. Only an
      // insertion needs nodes, secured before the pass changes anything.
      if (!VolumeOps::HasSpareForOne(m_aryVolIdx) && !Ops::SecureMove(*this)) return 0;
      VolumeOps::Insert(m_aryVolIdx, at.leaf, at.off, VolumeEntry{dMerged, nKeepSlot});
      VolumeOps::Erase(m_aryVolIdx, kl, koff);
      dl = VolumeOps::LeafOf(m_aryVolIdx, nDropSlot);
      doff = VolumeOffset(dl, nDropSlot, dDrop);
    }
    VolumeOps::Erase(m_aryVolIdx, dl, doff);
    VolumeOps::Forget(m_aryVolIdx, nDropSlot);

    Absorb(keep, drop, next, dMerged);
    m_aryValid[nDropSlot] = 0;

    // The price index: the survivor's new keys, checked against its
    // neighbours once the absorbed entry is gone, then that entry erased.
    const PriceEntry key = Ops::KeyOf(keep, nKeepSlot);
    if (m_order.bRangesOrdered || m_order.bPricesAscend) {
      const PriceEntry* lower = next ? EntryAt(before) : EntryAt(Before(kp.leaf, kp.off));
      const PriceEntry* upper = next ? EntryAt(After(kp.leaf, kp.off)) : EntryAt(after);
      if (key.m_lLow > key.m_lHigh) m_order.bRangesOrdered = false;
      if (lower != nullptr) {
        if (lower->m_lHigh >= key.m_lLow) m_order.bRangesOrdered = false;
        if (lower->m_lPrice > key.m_lPrice) m_order.bPricesAscend = false;
      }
      if (upper != nullptr) {
        if (key.m_lHigh >= upper->m_lLow) m_order.bRangesOrdered = false;
        if (key.m_lPrice > upper->m_lPrice) m_order.bPricesAscend = false;
      }
    }
    PriceOps::Rekey(m_aryPriceIdx, kp.leaf, kp.off, key);
    PriceOps::Erase(m_aryPriceIdx, pl, poff);
    PriceOps::Forget(m_aryPriceIdx, nDropSlot);
  }
  return 1;
}

// Walks the volume index from its smallest volume up and picks the first bin
// that is neither the lowest- nor the highest-priced; 0 when none qualifies.
int CSessionArray::fnGetSmallVolume(int& nVolIdx, int& nSlot) {
  if (fnGetSize() == 0) return 0;
  const auto* head = Ops::PriceOps::Head(m_aryPriceIdx);
  const auto* tail = Ops::PriceOps::Tail(m_aryPriceIdx);
  const std::int32_t lowest = head->e[0].nSlot;
  const std::int32_t highest = tail->e[tail->n - 1].nSlot;
  int i = m_aryVolIdx.GetSize() - 1;
  for (const auto* l = Ops::VolumeOps::Tail(m_aryVolIdx); l != nullptr;
       l = static_cast<const Ops::VolumeLeaf*>(l->prev)) {
    for (int k = l->n - 1; k >= 0; --k, --i) {
      nVolIdx = i;
      nSlot = l->e[k].nSlot;
      if (nSlot != lowest && nSlot != highest) return 1;
    }
  }
  return 0;
}

// Price neighbours of the live slot nSlot, found at the position that holds
// nSlot itself (the range lookup of its own price, or else a scan of the
// price index, finds that one position: a slot stands there once). 0 with
// nPriceIdx = -1 when the slot is not in it.
int CSessionArray::fnFindPrevNextByPrice(int nSlot, int& nPrevSlot, int& nNextSlot,
                                         int& nPriceIdx) {
  if (nSlot < 0 || nSlot >= m_arySession.GetSize()) return 0;
  const auto* l = Ops::PriceOps::PlaceOf(m_aryPriceIdx, nSlot);
  if (l == nullptr) {
    nPriceIdx = -1;
    return 0;
  }
  const int off = Ops::PriceOps::OffsetOf(l, nSlot);
  nPriceIdx = Ops::PriceOps::Start(l) + off;
  nPrevSlot = nSlot;
  nNextSlot = nSlot;
  if (off > 0) {
    nPrevSlot = l->e[off - 1].nSlot;
  } else if (l->prev != nullptr) {
    const auto* p = static_cast<const Ops::PriceLeaf*>(l->prev);
    nPrevSlot = p->e[p->n - 1].nSlot;
  }
  if (off + 1 < l->n) {
    nNextSlot = l->e[off + 1].nSlot;
  } else if (l->next != nullptr) {
    nNextSlot = static_cast<const Ops::PriceLeaf*>(l->next)->e[0].nSlot;
  }
  return 1;
}
