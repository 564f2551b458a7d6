// The container's private steps on its two index trees, shared by the
// operation files.
#ifndef VOLPROFILE_SRC_SESSION_ARRAY_OPS_H
#define VOLPROFILE_SRC_SESSION_ARRAY_OPS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>

#include "session_array/grow_array.h"
#include "session_array/index_tree.h"
#include "volprofile/session_array.h"

// A condition whose outcome a branch predictor cannot guess: the compiler
// then selects a value with a conditional move rather than a jump.
#if defined(__clang__)
#define VOLPROFILE_UNPREDICTABLE(c) __builtin_unpredictable(c)
#elif defined(__GNUC__)
#define VOLPROFILE_UNPREDICTABLE(c) __builtin_expect_with_probability((c), 1, 0.5)
#else
#define VOLPROFILE_UNPREDICTABLE(c) (c)
#endif

namespace volprofile {
namespace detail {

// The volume searches' steps, written once over comparisons of the sought
// volume d with the volume at a position. Literal compares with the keys;
// Replay answers from two counts in an ordered index without NaN, where the
// volumes above d fill [0, above) and those equal to it [above, atLeast), so
// every comparison is decided by where its position lies.
struct LiteralVolumes {
  const VolumeIndex& idx;
  double d;
  double At(int i) const noexcept { return idx.EntryAt(i).m_dVolume; }
  bool Gt(int i) const noexcept { return d > At(i); }
  bool Lt(int i) const noexcept { return d < At(i); }
  bool Ge(int i) const noexcept { return d >= At(i); }
  bool Le(int i) const noexcept { return d <= At(i); }
  bool Eq(int i) const noexcept { return At(i) == d; }
};
struct ReplayedVolumes {
  int above;
  int atLeast;
  bool Gt(int i) const noexcept { return i >= atLeast; }
  bool Lt(int i) const noexcept { return i < above; }
  bool Ge(int i) const noexcept { return i >= above; }
  bool Le(int i) const noexcept { return i < atLeast; }
  bool Eq(int i) const noexcept { return above <= i && i < atLeast; }
};

// Insertion position of d among n volumes: among equal volumes the entry
// lands where the bisection meets the run.
template <class C>
int VolumePosSteps(int n, const C& c) noexcept {
  if (n <= 0 || c.Gt(0)) return 0;
  if (c.Lt(n - 1)) return n;
  if (n == 1) return 0;
  int lo = 0;
  int hi = n - 1;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    // Written so that the bounds move without a jump: only the end of the
    // loop is a branch whose outcome is hard to predict.
    const bool gt = c.Gt(mid);
    const bool lt = c.Lt(mid);
    if (!(gt | lt)) return mid;
    hi = VOLPROFILE_UNPREDICTABLE(gt) ? mid : hi;
    lo = VOLPROFILE_UNPREDICTABLE(lt) ? mid : lo;
  }
  if (c.Ge(lo)) return lo;
  if (c.Le(hi)) return hi + 1;
  return lo + 1;
}

// Position of nSlot sought under d: bisection to the run of d, then a scan
// of that run (or of the final window); -1 when the slot is not met.
template <class C>
int VolumeIdxSteps(const VolumeIndex& idx, const C& c, int nSlot) noexcept {
  const int n = idx.GetSize();
  if (n < 1) return -1;
  int lo = 0;
  int hi = n - 1;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (c.Gt(mid)) {
      hi = mid;
    } else if (c.Lt(mid)) {
      lo = mid;
    } else {
      if (idx[mid] == nSlot) return mid;
      lo = mid;
      while (lo >= 1 && c.Eq(lo - 1)) --lo;
      hi = mid;
      while (hi + 1 < n && c.Eq(hi + 1)) ++hi;
      break;
    }
  }
  for (int r = lo; r <= hi; ++r) {
    if (idx[r] == nSlot) return r;
  }
  return -1;
}

}  // namespace detail
}  // namespace volprofile

struct CSessionArray::Ops {
  using PriceEntry = volprofile::detail::PriceEntry;
  using VolumeEntry = volprofile::detail::VolumeEntry;
  using PriceOps = volprofile::detail::PriceOps;
  using VolumeOps = volprofile::detail::VolumeOps;
  using PriceLeaf = volprofile::detail::Leaf<PriceEntry>;
  using VolumeLeaf = volprofile::detail::Leaf<VolumeEntry>;
  using PriceSep = volprofile::detail::PriceTraits::Sep;

  static PriceEntry KeyOf(const CSession& bin, int nSlot) noexcept {
    return {bin.m_lLow, bin.m_lHigh, bin.m_lPrice, nSlot};
  }
  static const PriceEntry& PriceAt(const CSessionArray& a, int nPos) noexcept {
    return a.m_aryPriceIdx.EntryAt(nPos);
  }
  static double VolumeAt(const CSessionArray& a, int nPos) noexcept {
    return a.m_aryVolIdx.EntryAt(nPos).m_dVolume;
  }

  // ---- descents on ordered keys ----------------------------------------------
  // With ordered disjoint ranges: the first entry whose m_lHigh >= lPrice.
  template <bool kRank = true>
  static volprofile::detail::Spot<PriceEntry> FirstHighAtLeast(const CSessionArray& a,
                                                               std::int32_t lPrice) noexcept {
    return PriceOps::First<kRank>(a.m_aryPriceIdx,
                                  [lPrice](const PriceSep& s) { return s.m_lHigh >= lPrice; });
  }
  // FirstHighAtLeast<false> for ingestion: from the leaf where the last
  // lookup ended when the answer must lie there, which it mostly does for
  // streamed ticks (benchmark rows W1, W1q: a descent per tick otherwise).
  // With ordered disjoint ranges every bin before that leaf ends below its
  // first low, so a price from that low to the leaf's last high is answered
  // within the leaf.
  static volprofile::detail::Spot<PriceEntry> LookupHigh(CSessionArray& a,
                                                         std::int32_t lPrice) noexcept {
    PriceLeaf* f = PriceOps::Finger(a.m_aryPriceIdx);
    const auto pred = [lPrice](const PriceSep& s) { return s.m_lHigh >= lPrice; };
    const auto holds = [lPrice](const PriceLeaf* l) {
      return l->e[0].m_lLow <= lPrice && lPrice <= l->e[l->n - 1].m_lHigh;
    };
    volprofile::detail::Spot<PriceEntry> s{nullptr, 0, 0};
    if (f != nullptr && holds(f)) {
      s = {f, Near(a, f, pred), 0};
    } else if (f != nullptr && f->next != nullptr && holds(AsPriceLeaf(f->next))) {
      // A neighbour of the finger leaf: the walk of the price has left it
      // (row W1 at n = 100k, where a step crosses about a leaf).
      s = PriceOps::FirstIn(AsPriceLeaf(f->next), pred);
    } else if (f != nullptr && f->prev != nullptr && holds(AsPriceLeaf(f->prev))) {
      s = PriceOps::FirstIn(AsPriceLeaf(f->prev), pred);
    } else {
      s = PriceOps::First<false>(a.m_aryPriceIdx, pred);
    }
    PriceOps::SetFinger(a.m_aryPriceIdx, s.leaf, s.off);
    return s;
  }
  static PriceLeaf* AsPriceLeaf(volprofile::detail::LeafLinks* l) noexcept {
    return static_cast<PriceLeaf*>(l);
  }
  // The same for the first reference price >= lKey, while they ascend (W1b).
  static volprofile::detail::Spot<PriceEntry> LookupPrice(CSessionArray& a,
                                                          std::int64_t lKey) noexcept {
    PriceLeaf* f = PriceOps::Finger(a.m_aryPriceIdx);
    const auto pred = [lKey](const PriceSep& s) { return s.m_lPrice >= lKey; };
    const auto s = f != nullptr && f->e[0].m_lPrice < lKey && lKey <= f->e[f->n - 1].m_lPrice
                       ? volprofile::detail::Spot<PriceEntry>{f, Near(a, f, pred), 0}
                       : PriceOps::First<false>(a.m_aryPriceIdx, pred);
    PriceOps::SetFinger(a.m_aryPriceIdx, s.leaf, s.off);
    return s;
  }
  // The answer of pred in the finger leaf f, looked for from the offset of
  // the last lookup: the next tick of a stream mostly trades a few bins away.
  template <class Pred>
  static int Near(const CSessionArray& a, const PriceLeaf* f, Pred pred) noexcept {
    const int start = std::min(PriceOps::FingerOffset(a.m_aryPriceIdx), f->n - 1);
    return PriceOps::FirstNear(f, 0, f->n, start, pred);
  }
  // With ascending reference prices: the first position whose m_lPrice >= lKey.
  static int FirstPriceAtLeast(const CSessionArray& a, std::int64_t lKey) noexcept {
    return PriceOps::First(a.m_aryPriceIdx,
                           [lKey](const PriceSep& s) { return s.m_lPrice >= lKey; })
        .pos;
  }
  // With an ordered volume index: the first entry whose volume <= d, and
  // the first whose volume < d.
  template <bool kRank = true>
  static volprofile::detail::Spot<VolumeEntry> FirstVolumeAtMost(const CSessionArray& a,
                                                                 double d) noexcept {
    return VolumeOps::First<kRank>(a.m_aryVolIdx, [d](double v) { return v <= d; });
  }
  static bool IsTie(const volprofile::detail::Spot<VolumeEntry>& s, double d) noexcept {
    return s.leaf != nullptr && s.off < s.leaf->n && s.leaf->e[s.off].m_dVolume == d;
  }
  static int FirstVolumeBelow(const CSessionArray& a, double d) noexcept {
    return VolumeOps::First(a.m_aryVolIdx, [d](double v) { return v < d; }).pos;
  }
  // Counts of volumes above d and at or above d; d not NaN, index ordered.
  static volprofile::detail::ReplayedVolumes CountVolumes(const CSessionArray& a,
                                                          double d) noexcept {
    volprofile::detail::ReplayedVolumes c{0, 0};
    VolumeOps::First2(
        a.m_aryVolIdx, [d](double v) { return v <= d; }, [d](double v) { return v < d; }, c.above,
        c.atLeast);
    return c;
  }
  // fnFindVolumePos's answer.
  static int VolumePos(const CSessionArray& a, double d) noexcept {
    const int n = a.m_aryVolIdx.GetSize();
    if (a.m_order.bVolOrdered && !std::isnan(d)) {
      const volprofile::detail::ReplayedVolumes c = CountVolumes(a, d);
      // Without an equal volume the bisection ends at the one place that
      // keeps the order (docs/design.md).
      if (c.above == c.atLeast) return c.above;
      return volprofile::detail::VolumePosSteps(n, c);
    }
    return volprofile::detail::VolumePosSteps(n,
                                              volprofile::detail::LiteralVolumes{a.m_aryVolIdx, d});
  }

  // ---- order upkeep --------------------------------------------------------
  // Clears the order flags when the price entry at (l, off) breaks the order
  // with itself or a neighbour.
  static void CheckPriceOrder(CSessionArray& a, const PriceLeaf* l, int off) noexcept {
    if (!a.m_order.bRangesOrdered && !a.m_order.bPricesAscend) return;
    const PriceEntry& e = l->e[off];
    const PriceEntry* prev = nullptr;
    const PriceEntry* next = nullptr;
    if (off > 0) {
      prev = &l->e[off - 1];
    } else if (l->prev != nullptr) {
      const auto* pl = static_cast<const PriceLeaf*>(l->prev);
      prev = &pl->e[pl->n - 1];
    }
    if (off + 1 < l->n) {
      next = &l->e[off + 1];
    } else if (l->next != nullptr) {
      next = &static_cast<const PriceLeaf*>(l->next)->e[0];
    }
    CheckOrderAround(a, e, prev, next);
  }
  // Clears the order flags when entry e, between prev and next (either
  // null at an end), breaks the order with itself or one of them.
  static void CheckOrderAround(CSessionArray& a, const PriceEntry& e, const PriceEntry* prev,
                               const PriceEntry* next) noexcept {
    if (e.m_lLow > e.m_lHigh) a.m_order.bRangesOrdered = false;
    if (prev != nullptr) {
      if (prev->m_lHigh >= e.m_lLow) a.m_order.bRangesOrdered = false;
      if (prev->m_lPrice > e.m_lPrice) a.m_order.bPricesAscend = false;
    }
    if (next != nullptr) {
      if (e.m_lHigh >= next->m_lLow) a.m_order.bRangesOrdered = false;
      if (e.m_lPrice > next->m_lPrice) a.m_order.bPricesAscend = false;
    }
  }
  // Sets the flags from the whole state.
  static void ComputeOrder(CSessionArray& a) noexcept;

  // ---- changes -------------------------------------------------------------
  // Storage, flags, capacities and tree nodes for k new bins, the
  // capacities as adding them one at a time would leave them. Every
  // allocation is made before anything changes: false when memory ran out,
  // with every capacity as it was.
  static bool SecureRoom(CSessionArray& a, int k) noexcept {
    const int nSize = a.m_arySession.GetSize();
    if (k == 1 && nSize < a.m_arySession.GetCapacity() && nSize < a.m_aryValid.GetCapacity() &&
        nSize < PriceOps::PlaceCapacity(a.m_aryPriceIdx) &&
        nSize < VolumeOps::PlaceCapacity(a.m_aryVolIdx) &&
        PriceOps::HasSpareForOne(a.m_aryPriceIdx) && VolumeOps::HasSpareForOne(a.m_aryVolIdx)) {
      // Everything is there already (most new bins: rows W2, W5).
      SetIndexCapacities(a, a.m_aryPriceIdx.GetSize() + 1);
      return true;
    }
    const std::int64_t slots = std::int64_t{nSize} + k;
    if (slots > std::numeric_limits<int>::max()) return false;
    const int nSlots = static_cast<int>(slots);
    const int nLive = a.m_aryPriceIdx.GetSize() + k;
    const auto room = [](const auto& array, int n) {
      return volprofile::detail::StepwiseCapacity(array.GetCapacity(), n);
    };
    try {
      auto storage = a.m_arySession.PrepareGrowth(room(a.m_arySession, nSlots));
      auto flags = a.m_aryValid.PrepareGrowth(room(a.m_aryValid, nSlots));
      if (k > 1 || !PriceOps::HasSpareForOne(a.m_aryPriceIdx) ||
          PriceOps::PlaceCapacity(a.m_aryPriceIdx) < nSlots)
        PriceOps::ReserveFor(a.m_aryPriceIdx, k, nSlots);
      if (k > 1 || !VolumeOps::HasSpareForOne(a.m_aryVolIdx) ||
          VolumeOps::PlaceCapacity(a.m_aryVolIdx) < nSlots)
        VolumeOps::ReserveFor(a.m_aryVolIdx, k, nSlots);
      a.m_arySession.Commit(storage);
      a.m_aryValid.Commit(flags);
    } catch (const std::bad_alloc&) {
      return false;
    }
    SetIndexCapacities(a, nLive);
    return true;
  }
  // The indexes' capacities for nLive entries, as adding them one at a time
  // would leave them.
  static void SetIndexCapacities(CSessionArray& a, int nLive) noexcept {
    const auto room = [](const auto& array, int n) {
      return volprofile::detail::StepwiseCapacity(array.GetCapacity(), n);
    };
    PriceOps::SetCapacity(a.m_aryPriceIdx, room(a.m_aryPriceIdx, nLive));
    VolumeOps::SetCapacity(a.m_aryVolIdx, room(a.m_aryVolIdx, nLive));
  }
  // Tree nodes for moving one volume entry; false when memory ran out.
  static bool SecureMove(CSessionArray& a) noexcept {
    return VolumeOps::HasSpareForOne(a.m_aryVolIdx) || SecureMoveSlow(a);
  }
  static bool SecureMoveSlow(CSessionArray& a) noexcept;

  // Inserts e before position nPos.
  template <class Entry>
  static void InsertAt(volprofile::detail::IndexTree<Entry>& t, int nPos, const Entry& e) noexcept {
    using Ops = volprofile::detail::TreeOps<
        std::conditional_t<std::is_same<Entry, PriceEntry>::value, volprofile::detail::PriceTraits,
                           volprofile::detail::VolumeTraits>>;
    const auto s = Ops::At(t, nPos);
    Ops::Insert(t, s.leaf, s.off, e);
  }
  // The volume index as inserting (dNew, nSlot) before position nBefore and
  // then removing the old entry at nFrom would leave it.
  static void MoveVolume(CSessionArray& a, int nFrom, int nBefore, double dNew, int nSlot) noexcept;
  // Moves live slot nSlot's volume entry from the place of dOld to the place
  // fnFindVolumePos gives dNew (dNew not NaN). 0 when the slot is not found
  // under dOld or memory ran out; then nothing changed.
  static int ReRank(CSessionArray& a, int nSlot, double dOld, double dNew) noexcept;
  // ReRank's last step: the entry at offset off of leaf from goes, with
  // dNew as its volume, before the entry at offset at of leaf l (at == n:
  // after l's last entry).
  static void MoveTo(CSessionArray& a, VolumeLeaf* from, int off, double dNew, VolumeLeaf* l,
                     int at) noexcept;
  // The same into the run of entries equal to dNew that starts at run
  // (leaf, offset and position), where the search's replay puts it.
  static int MoveIntoRun(CSessionArray& a, VolumeLeaf* from, int off, double dNew,
                         volprofile::detail::Spot<VolumeEntry> run) noexcept;
  // Creates a bin; 0 for a NaN volume or when memory ran out.
  static int AddNewBin(CSessionArray& a, const CSession& sessNew) noexcept;
  // The same with the price index entry going before the spot given.
  static int InsertNewBin(CSessionArray& a, const CSession& sessNew,
                          volprofile::detail::Spot<PriceEntry> at) noexcept;
  // Clears the order flags when key, entering before the spot, would break
  // the order with itself or its neighbours there.
  static void CheckNewPriceEntry(CSessionArray& a, const volprofile::detail::Spot<PriceEntry>& at,
                                 const PriceEntry& key) noexcept;
  // Adds the quantities into the bin at a price position.
  static int AddQuantities(CSessionArray& a, int nSlot, double dVolume, double dAccumA,
                           double dAccumB) noexcept;
  // fnMergeSessionIntoData on the entry at (l, off) of the price index.
  static int MergeAt(CSessionArray& a, const CSession& sessAdd, PriceLeaf* l, int off) noexcept;
  // The walk of an append; 1, 0 (a bin refused) or -1 (memory).
  static int Combine(CSessionArray& a, const CSessionArray& other) noexcept;
  // Loads both trees of an empty container from entries in index order.
  template <class GetPrice, class GetVolume>
  static void LoadTrees(CSessionArray& a, int nLive, int nSlots, GetPrice price, GetVolume volume);
};

template <class GetPrice, class GetVolume>
void CSessionArray::Ops::LoadTrees(CSessionArray& a, int nLive, int nSlots, GetPrice price,
                                   GetVolume volume) {
  PriceOps::ReserveToLoad(a.m_aryPriceIdx, nLive, nSlots);
  VolumeOps::ReserveToLoad(a.m_aryVolIdx, nLive, nSlots);
  PriceOps::Load(a.m_aryPriceIdx, nLive, price);
  VolumeOps::Load(a.m_aryVolIdx, nLive, volume);
  PriceOps::SetCapacity(a.m_aryPriceIdx, nLive);
  VolumeOps::SetCapacity(a.m_aryVolIdx, nLive);
  ComputeOrder(a);
}

#endif  // VOLPROFILE_SRC_SESSION_ARRAY_OPS_H
