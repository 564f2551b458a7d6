// Shrinking by volume: pass after pass, the bin fnGetSmallVolume picks is
// absorbed into the neighbour IntoNext picks, with the result
// fnShrinkNextSession or fnShrinkPrevSession gives. While the volume index
// is in order a pass finds its entries from the slot records and the end of
// the volume index (TreePass); where the merged volume equals a volume in
// the index or the order does not hold, it takes the protected steps
// (Stepwise). Small profiles shrink on flat copies of both orders (Flat).
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <vector>

#include "session_array/ops.h"
#include "session_array/volume_queries.h"
#include "volprofile/session_array.h"

namespace {

// From this many bins on, a pass fetches what the next passes read into the
// cache ahead (FetchAhead). Below it the bins and leaves mostly stay in a
// core's own cache and fetching costs more than it saves
// (docs/performance.md).
constexpr int kFetchAheadFrom = 20000;

// Up to this many bins (four full leaves) a shrink runs on flat copies of
// both orders, loaded into the trees at the end: a pass costs a few list and
// array updates instead of erasures and an insertion in two trees, while the
// entries a merged volume passes over stay few (docs/performance.md). With
// tiny test nodes it is 16, so most small shrinks still use the trees.
constexpr int kFlatShrinkMax = 4 * volprofile::detail::kLeafMax;
// The copies cost a step per slot (absorbed ones included) and per bin, where
// a pass saves several hundred: they are taken for at least an eighth of
// kFlatShrinkMax passes, and for at most 128 slots per pass (a profile shrunk
// again and again keeps its absorbed slots).
constexpr std::int64_t kFlatPassesMin = kFlatShrinkMax / 8;
constexpr std::int64_t kFlatSlotsPerPass = 128;

using volprofile::detail::VolumeEntry;

// The survivor's range stretches towards the absorbed bin (its low, or its
// high), as fnShrinkNextSession and fnShrinkPrevSession stretch it; it takes
// the merged volume and the quantities add up.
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

class CSessionArray::Ops::Shrinking {
 public:
  explicit Shrinking(CSessionArray& a) noexcept : a_(a) {}
  // Absorbed bins leave tree nodes spare; only what one change needs is kept.
  ~Shrinking() {
    PriceOps::TrimSpares(a_.m_aryPriceIdx);
    VolumeOps::TrimSpares(a_.m_aryVolIdx);
  }
  Shrinking(const Shrinking&) = delete;
  Shrinking& operator=(const Shrinking&) = delete;

  int Run(int nTargetSize) noexcept {
    // In 64 bits: a target near INT32_MIN must not wrap the pass count.
    const std::int64_t passes = static_cast<std::int64_t>(a_.fnGetSize()) - nTargetSize;
    for (std::int64_t pass = 0; pass < passes; ++pass) {
      const std::int64_t remaining = passes - pass;
      const int n = a_.fnGetSize();
      if (a_.m_order.bVolOrdered && n >= 3 && n <= kFlatShrinkMax && remaining >= kFlatPassesMin &&
          remaining * kFlatSlotsPerPass >= a_.m_arySession.GetSize())
        return FlatPasses(remaining);
      // A merge that fails ends the shrink: reporting success with bins left
      // over would hide the failure.
      const int done = a_.m_order.bVolOrdered ? TreePass() : -1;
      if (done == 0 || (done < 0 && Stepwise() == 0)) return 0;
    }
    return 1;
  }

 private:
  // The absorbed bin at drop of the volume index, at price of the price
  // index, between before and after there.
  struct Pick {
    VolumePos drop;
    PricePos price, before, after;
  };

  // Into the nearer neighbour by price; at equal distances into the larger
  // volume; at equal volumes towards the nearer end of the profile. Price
  // differences in 64 bits, so bins at the ends of the 32-bit range compare
  // correctly.
  bool IntoNext(std::int32_t lPrev, std::int32_t lDrop, std::int32_t lNext, int nPrevSlot,
                int nNextSlot) const noexcept {
    const std::int64_t dNext = std::int64_t{lNext} - lDrop;
    const std::int64_t dPrev = std::int64_t{lDrop} - lPrev;
    if (dNext != dPrev) return dNext < dPrev;
    const double vNext = a_.m_arySession[nNextSlot].m_dVolume;
    const double vPrev = a_.m_arySession[nPrevSlot].m_dVolume;
    const PriceLeaf* head = PriceOps::Head(a_.m_aryPriceIdx);
    const PriceLeaf* tail = PriceOps::Tail(a_.m_aryPriceIdx);
    const std::int64_t dTop = std::int64_t{tail->e[tail->n - 1].m_lPrice} - lDrop;
    const std::int64_t dBottom = std::int64_t{lDrop} - head->e[0].m_lPrice;
    return vNext > vPrev || (vNext == vPrev && dTop < dBottom);
  }

  // One pass through the protected steps; their result.
  int Stepwise() noexcept {
    int nVolIdx = -1;
    int nSlot = -1;
    if (!a_.fnGetSmallVolume(nVolIdx, nSlot)) return 0;
    int nPrevSlot = -1;
    int nNextSlot = -1;
    int nPriceIdx = -1;
    if (!a_.fnFindPrevNextByPrice(nSlot, nPrevSlot, nNextSlot, nPriceIdx)) return 0;
    const auto& bins = a_.m_arySession;
    return IntoNext(bins[nPrevSlot].m_lPrice, bins[nSlot].m_lPrice, bins[nNextSlot].m_lPrice,
                    nPrevSlot, nNextSlot)
               ? a_.fnShrinkNextSession(bins[nNextSlot], bins[nSlot], nNextSlot, nSlot, nPriceIdx,
                                        nVolIdx)
               : a_.fnShrinkPrevSession(bins[nPrevSlot], bins[nSlot], nPrevSlot, nSlot, nPriceIdx,
                                        nVolIdx);
  }

  // The place of live slot's price entry: in its leaf from the first entry
  // not below its price while the prices ascend, else from the leaf's first.
  PricePos PriceFind(int nSlot) const noexcept {
    const std::int32_t price = a_.m_arySession[nSlot].m_lPrice;
    const PriceLeaf* l = PriceOps::LeafOf(a_.m_aryPriceIdx, nSlot);
    const int from =
        a_.m_order.bPricesAscend
            ? PriceOps::FirstIn(l, 0, l->n,
                                [price](const volprofile::detail::PriceTraits::Sep& s) {
                                  return s.m_lPrice >= price;
                                })
            : 0;
    return PriceOps::Find(a_.m_aryPriceIdx, nSlot, from);
  }

  // The bin fnGetSmallVolume picks: the last entry of the volume index that
  // is neither the lowest- nor the highest-priced bin, with its price
  // neighbours; false when there is none.
  bool PickDrop(Pick& p) const noexcept {
    const PriceLeaf* head = PriceOps::Head(a_.m_aryPriceIdx);
    const PriceLeaf* tail = PriceOps::Tail(a_.m_aryPriceIdx);
    if (head == nullptr) return false;
    const std::int32_t lowest = head->e[0].nSlot;
    const std::int32_t highest = tail->e[tail->n - 1].nSlot;
    VolumeLeaf* last = VolumeOps::Tail(a_.m_aryVolIdx);
    p.drop = {last, last->n - 1};
    while (p.drop->nSlot == lowest || p.drop->nSlot == highest) {
      if (p.drop.IsFirst()) return false;
      p.drop = p.drop.Prev();
    }
    p.price = PriceFind(p.drop->nSlot);
    // Both neighbours are there: the bin is neither end.
    p.before = p.price.Prev();
    p.after = p.price.Next();
    return true;
  }

  // The next passes mostly absorb the entries just before this one: what
  // they read is fetched ahead, a stage per pass (the bin and price record
  // four passes ahead, the price leaf three, the neighbours' bins and volume
  // records two, the survivor's volume leaf one).
  void FetchAhead(VolumePos at) const noexcept {
#if defined(__GNUC__)
    int c[4];
    for (int i = 0; i < 4; ++i) {
      if (at.IsFirst()) return;
      at = at.Prev();
      c[i] = at->nSlot;
    }
    const auto& price = a_.m_aryPriceIdx;
    const auto& volume = a_.m_aryVolIdx;
    const auto& bins = a_.m_arySession;
    const auto fetchLeaf = [](const void* p, std::size_t bytes) {
      for (std::size_t b = 0; b < bytes; b += 64)
        __builtin_prefetch(static_cast<const char*>(p) + b);
    };
    __builtin_prefetch(PriceOps::PlaceAddress(price, c[3]));
    __builtin_prefetch(&bins[c[3]]);
    fetchLeaf(PriceOps::LeafOf(price, c[2]), sizeof(PriceLeaf));
    const PricePos p1 = PriceFind(c[1]);
    for (const PriceEntry* e : {p1.Before(), p1.After()}) {
      if (e == nullptr) continue;
      __builtin_prefetch(&bins[e->nSlot]);
      __builtin_prefetch(VolumeOps::PlaceAddress(volume, e->nSlot));
    }
    const PricePos p0 = PriceFind(c[0]);
    const PriceEntry* ep = p0.Before();
    const PriceEntry* en = p0.After();
    if (ep != nullptr && en != nullptr) {
      // The nearer neighbour by price (the other one at equal distances).
      const std::int32_t drop = bins[c[0]].m_lPrice;
      const bool up = std::int64_t{en->m_lPrice} - drop < std::int64_t{drop} - ep->m_lPrice;
      fetchLeaf(VolumeOps::LeafOf(volume, up ? en->nSlot : ep->nSlot), sizeof(VolumeLeaf));
    }
#else
    static_cast<void>(at);
#endif
  }

  // One pass on the trees: 1 when it absorbed a bin, 0 when it cannot (no
  // interior bin, a NaN merged volume, memory), -1 when it must take the
  // protected steps (the merged volume equals a volume in the index).
  int TreePass() noexcept {
    Pick p;
    if (!PickDrop(p)) return 0;
    if (a_.m_aryPriceIdx.GetSize() >= kFetchAheadFrom) FetchAhead(p.drop);
    const int nDropSlot = p.drop->nSlot;
    CSession& drop = a_.m_arySession[nDropSlot];
    const bool next = IntoNext(p.before->m_lPrice, drop.m_lPrice, p.after->m_lPrice,
                               p.before->nSlot, p.after->nSlot);
    const PricePos kp = next ? p.after : p.before;
    const int nKeepSlot = kp->nSlot;
    CSession& keep = a_.m_arySession[nKeepSlot];
    const double dKeep = keep.m_dVolume;
    const double dMerged = drop.m_dVolume + dKeep;
    if (std::isnan(dMerged)) return 0;
    // A merged volume equal to either stale one ties with it, and where it
    // goes then depends on positions: the protected steps work it out.
    if (dMerged == dKeep || dMerged == drop.m_dVolume) return -1;
    // The volume index: the merged entry where it keeps the order (no volume
    // equals it, so that place is the one the search gives), both stale
    // entries gone. Only an insertion into another leaf needs memory,
    // secured before the pass changes anything.
    auto& volume = a_.m_aryVolIdx;
    const VolumePos k = VolumeOps::Find(volume, nKeepSlot);
    volprofile::detail::VolumePlace w =
        volprofile::detail::VolumeQueries::Where(volume, dMerged, k, dKeep);
    if (w.tie) return -1;
    if (w.at.leaf != k.leaf && !SecureMove(a_, &w.at)) return 0;
    VolumeOps::Move(volume, k, w.at, VolumeEntry{dMerged, nKeepSlot});
    VolumeOps::Erase(volume, VolumeOps::Find(volume, nDropSlot));
    VolumeOps::Forget(volume, nDropSlot);

    Absorb(keep, drop, next, dMerged);
    a_.m_aryValid[nDropSlot] = 0;

    // The price index: the survivor's new keys, checked against its
    // neighbours once the absorbed entry is gone, then that entry erased.
    const PriceEntry key = KeyOf(keep, nKeepSlot);
    if (a_.m_order.bRangesOrdered || a_.m_order.bPricesAscend)
      CheckOrderAround<PriceEntry>(a_, key, next ? &*p.before : kp.Before(),
                                   next ? kp.After() : &*p.after);
    PriceOps::Rekey(a_.m_aryPriceIdx, kp, key);
    PriceOps::Erase(a_.m_aryPriceIdx, p.price);
    PriceOps::Forget(a_.m_aryPriceIdx, nDropSlot);
    return 1;
  }

  int FlatPasses(std::int64_t remaining) noexcept;
  class Flat;

  CSessionArray& a_;
};

// The copies the flat passes work on: the volume index as an array with
// each slot's position in it, the price index as a list of neighbours. Each
// pass answers as the protected steps do (the volume search runs as written,
// on the array with both stale entries in it).
class CSessionArray::Ops::Shrinking::Flat {
 public:
  // Copies both orders and secures the nodes for loading the trees back;
  // false when memory ran out.
  bool Take(CSessionArray& a) noexcept {
    const int nLive = a.fnGetSize();
    const int nSlots = a.m_arySession.GetSize();
    try {
      vol_.reserve(static_cast<std::size_t>(nLive));
      pos_.resize(static_cast<std::size_t>(nSlots));
      lower_.resize(static_cast<std::size_t>(nSlots));
      upper_.resize(static_cast<std::size_t>(nSlots));
      PriceOps::ReserveToReload(a.m_aryPriceIdx, nLive);
      VolumeOps::ReserveToReload(a.m_aryVolIdx, nLive);
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (VolumePos at{VolumeOps::Head(a.m_aryVolIdx), 0}; at.leaf != nullptr && at.off < at.leaf->n;
         at = at.Next()) {
      Pos(at->nSlot) = static_cast<int>(vol_.size());
      vol_.push_back(*at);
    }
    int last = -1;
    for (PricePos at{PriceOps::Head(a.m_aryPriceIdx), 0}; at.leaf != nullptr && at.off < at.leaf->n;
         at = at.Next()) {
      const int slot = at->nSlot;
      Lower(slot) = last;
      if (last >= 0) Upper(last) = slot;
      if (lowest_ < 0) lowest_ = slot;
      last = slot;
    }
    Upper(last) = -1;
    highest_ = last;
    return true;
  }

  // One pass; false when its merge cannot be made (no interior bin, or a
  // NaN merged volume).
  bool Pass(Shrinking& s, CSessionArray& a) noexcept {
    const int n = static_cast<int>(vol_.size());
    int d = n - 1;
    while (d >= 0 && (Vol(d).nSlot == lowest_ || Vol(d).nSlot == highest_)) --d;
    if (d < 0) return false;
    const int nDropSlot = Vol(d).nSlot;
    const int nPrevSlot = Lower(nDropSlot);
    const int nNextSlot = Upper(nDropSlot);
    CSession& drop = a.m_arySession[nDropSlot];
    const bool next = s.IntoNext(a.m_arySession[nPrevSlot].m_lPrice, drop.m_lPrice,
                                 a.m_arySession[nNextSlot].m_lPrice, nPrevSlot, nNextSlot);
    const int nKeepSlot = next ? nNextSlot : nPrevSlot;
    CSession& keep = a.m_arySession[nKeepSlot];
    const double dMerged = drop.m_dVolume + keep.m_dVolume;
    if (std::isnan(dMerged)) return false;
    // Both stale entries out, the merged one in where inserting it before
    // nBefore with both still present would have put it.
    const int k = Pos(nKeepSlot);
    const VolumeEntry* e = vol_.data();
    const int nBefore = volprofile::detail::VolumePosSteps(
        n, volprofile::detail::Literal([e](int i) { return e[i].m_dVolume; }, dMerged));
    const int nTo = nBefore - (k < nBefore ? 1 : 0) - (d < nBefore ? 1 : 0);
    for (int i = d; i + 1 < n; ++i) MoveTo(i, i + 1);
    vol_.pop_back();
    const int from = k > d ? k - 1 : k;
    for (int i = from; i > nTo; --i) MoveTo(i, i - 1);
    for (int i = from; i < nTo; ++i) MoveTo(i, i + 1);
    vol_[static_cast<std::size_t>(nTo)] = VolumeEntry{dMerged, nKeepSlot};
    Pos(nKeepSlot) = nTo;

    Absorb(keep, drop, next, dMerged);
    a.m_aryValid[nDropSlot] = 0;
    Upper(nPrevSlot) = nNextSlot;
    Lower(nNextSlot) = nPrevSlot;
    PriceOps::Forget(a.m_aryPriceIdx, nDropSlot);
    VolumeOps::Forget(a.m_aryVolIdx, nDropSlot);
    // The survivor's new range against its neighbours, as the price index
    // will hold them.
    const int lo = Lower(nKeepSlot);
    const int hi = Upper(nKeepSlot);
    if (a.m_order.bRangesOrdered || a.m_order.bPricesAscend)
      CheckOrderAround<CSession>(a, keep, lo >= 0 ? &a.m_arySession[lo] : nullptr,
                                 hi >= 0 ? &a.m_arySession[hi] : nullptr);
    return true;
  }

  // Loads both trees from the copies, on their own nodes.
  void LoadBack(CSessionArray& a) noexcept {
    PriceOps::Recycle(a.m_aryPriceIdx);
    VolumeOps::Recycle(a.m_aryVolIdx);
    const int nLeft = static_cast<int>(vol_.size());
    int slot = lowest_;
    PriceOps::Load(a.m_aryPriceIdx, nLeft, [&](int) {
      const int s = slot;
      slot = Upper(s);
      return KeyOf(a.m_arySession[s], s);
    });
    VolumeOps::Load(a.m_aryVolIdx, nLeft,
                    [this](int i) { return vol_[static_cast<std::size_t>(i)]; });
  }

 private:
  const VolumeEntry& Vol(int i) const noexcept { return vol_[static_cast<std::size_t>(i)]; }
  int& Pos(int slot) noexcept { return pos_[static_cast<std::size_t>(slot)]; }
  int& Lower(int slot) noexcept { return lower_[static_cast<std::size_t>(slot)]; }
  int& Upper(int slot) noexcept { return upper_[static_cast<std::size_t>(slot)]; }
  void MoveTo(int to, int from) noexcept {
    vol_[static_cast<std::size_t>(to)] = vol_[static_cast<std::size_t>(from)];
    Pos(Vol(to).nSlot) = to;
  }

  std::vector<VolumeEntry> vol_;  // the volume index
  std::vector<int> pos_;          // per slot, its position in vol_
  std::vector<int> lower_;        // per slot, the next-lower slot by price (-1: none)
  std::vector<int> upper_;        // per slot, the next-higher slot by price (-1: none)
  int lowest_ = -1;               // the end slots by price, never absorbed
  int highest_ = -1;
};

// The remaining passes on the flat copies; the trees are loaded from them
// when the passes end, also when one fails. Memory for all of it is
// secured before the first pass.
int CSessionArray::Ops::Shrinking::FlatPasses(std::int64_t remaining) noexcept {
  Flat flat;
  if (!flat.Take(a_)) return 0;
  int result = 1;
  for (std::int64_t pass = 0; pass < remaining; ++pass) {
    if (!flat.Pass(*this, a_)) {
      result = 0;
      break;
    }
  }
  flat.LoadBack(a_);
  return result;
}

int CSessionArray::fnShrink(int nTargetSize) {
  if (fnGetSize() < nTargetSize) return 1;
  return DoShrinkByVolume(nTargetSize);
}

int CSessionArray::DoShrinkByVolume(int nTargetSize) {
  if (fnGetSize() < nTargetSize) return 0;
  return Ops::Shrinking(*this).Run(nTargetSize);
}

// Walks the volume index from its smallest volume up and picks the first bin
// that is neither the lowest- nor the highest-priced; 0 when none qualifies.
int CSessionArray::fnGetSmallVolume(int& nVolIdx, int& nSlot) {
  if (fnGetSize() == 0) return 0;
  const auto* head = Ops::PriceOps::Head(m_aryPriceIdx);
  const auto* tail = Ops::PriceOps::Tail(m_aryPriceIdx);
  const std::int32_t lowest = head->e[0].nSlot;
  const std::int32_t highest = tail->e[tail->n - 1].nSlot;
  auto* last = Ops::VolumeOps::Tail(m_aryVolIdx);
  nVolIdx = m_aryVolIdx.GetSize() - 1;
  for (Ops::VolumePos at{last, last->n - 1};; at = at.Prev(), --nVolIdx) {
    nSlot = at->nSlot;
    if (nSlot != lowest && nSlot != highest) return 1;
    if (at.IsFirst()) return 0;
  }
}

// Price neighbours of the live slot nSlot, found at the position that holds
// nSlot itself (the range lookup of its own price, or else a scan of the
// price index, finds that one position: a slot stands there once). 0 with
// nPriceIdx = -1 when the slot is not in it.
int CSessionArray::fnFindPrevNextByPrice(int nSlot, int& nPrevSlot, int& nNextSlot,
                                         int& nPriceIdx) {
  if (nSlot < 0 || nSlot >= m_arySession.GetSize()) return 0;
  if (Ops::PriceOps::PlaceOf(m_aryPriceIdx, nSlot) == nullptr) {
    nPriceIdx = -1;
    return 0;
  }
  const Ops::PricePos at = Ops::PriceOps::Find(m_aryPriceIdx, nSlot);
  nPriceIdx = Ops::PriceOps::Start(at.leaf) + at.off;
  const Ops::PriceEntry* before = at.Before();
  const Ops::PriceEntry* after = at.After();
  nPrevSlot = before != nullptr ? before->nSlot : nSlot;
  nNextSlot = after != nullptr ? after->nSlot : nSlot;
  return 1;
}
