// Tick and range ingestion, and re-ranking a slot in the volume index.
#include <cmath>
#include <cstring>

#include "session_array/ops.h"
#include "volprofile/session_array.h"

int CSessionArray::fnAddTick(std::int32_t lPrice, double dVolume, double dAccumA, double dAccumB) {
  if (m_order.bRangesOrdered) {
    // The lookup's descent also finds where a new bin goes: before the first
    // bin whose range ends at or above the price, as fnFindPricePos answers
    // when no bin holds it.
    const auto s = Ops::LookupHigh(*this, lPrice);
    if (s.leaf != nullptr) {
      if (s.off < s.leaf->n && s.leaf->e[s.off].m_lLow <= lPrice)
        return Ops::AddQuantities(*this, s.leaf->e[s.off].nSlot, dVolume, dAccumA, dAccumB);
      return Ops::InsertNewBin(*this, CSession(lPrice, lPrice, lPrice, dVolume, dAccumA, dAccumB),
                               s);
    }
  }
  int nPriceIdx = -1;
  if (fnIsPriceRangeAvailInArray(lPrice, nPriceIdx))
    return Ops::AddQuantities(*this, m_aryPriceIdx[nPriceIdx], dVolume, dAccumA, dAccumB);
  return Ops::AddNewBin(*this, CSession(lPrice, lPrice, lPrice, dVolume, dAccumA, dAccumB));
}

int CSessionArray::fnAddTickVerT(std::int32_t lPrice, double dVolume, double dAccumA,
                                 double dAccumB) {
  if (m_order.bPricesAscend && m_aryPriceIdx.GetSize() > 0) {
    // With one bin in the bucket the search finds that one, with none it
    // finds none (fnFindPriceIdxVerT); two or more take the search's replay.
    const std::int32_t spread = fnFindSpreadVerT(lPrice);
    const std::int64_t lower = static_cast<std::int64_t>(lPrice / spread) * spread;
    const std::int64_t upper = lower + spread;
    const auto s = Ops::LookupPrice(*this, lower);
    if (s.leaf != nullptr) {
      if (s.off == s.leaf->n || s.leaf->e[s.off].m_lPrice >= upper)
        return Ops::AddNewBin(*this, CSession(lPrice, lPrice, lPrice, dVolume, dAccumA, dAccumB));
      const Ops::PriceEntry* next = nullptr;
      if (s.off + 1 < s.leaf->n) {
        next = &s.leaf->e[s.off + 1];
      } else if (s.leaf->next != nullptr) {
        next = &static_cast<const Ops::PriceLeaf*>(s.leaf->next)->e[0];
      }
      if (next == nullptr || next->m_lPrice >= upper)
        return Ops::AddQuantities(*this, s.leaf->e[s.off].nSlot, dVolume, dAccumA, dAccumB);
    }
  }
  int nPriceIdx = -1;
  if (fnIsPriceRangeAvailInArrayVerT(lPrice, nPriceIdx))
    return Ops::AddQuantities(*this, m_aryPriceIdx[nPriceIdx], dVolume, dAccumA, dAccumB);
  return Ops::AddNewBin(*this, CSession(lPrice, lPrice, lPrice, dVolume, dAccumA, dAccumB));
}

// Replace behaves exactly like add.
int CSessionArray::fnReplaceTick(std::int32_t lPrice, double dVolume, double dAccumA,
                                 double dAccumB) {
  return fnAddTick(lPrice, dVolume, dAccumA, dAccumB);
}

int CSessionArray::fnReplaceTickVerT(std::int32_t lPrice, double dVolume, double dAccumA,
                                     double dAccumB) {
  return fnAddTickVerT(lPrice, dVolume, dAccumA, dAccumB);
}

int CSessionArray::fnAddRange(CSession sessNew) {
  int nPriceIdx = -1;
  if (fnIsPriceRangeAvailInArray(sessNew.m_lPrice, nPriceIdx))
    return fnAddVolumeIntoData(nPriceIdx, sessNew);
  return Ops::AddNewBin(*this, sessNew);
}

int CSessionArray::fnAddRangeVerT(CSession sessNew) {
  int nPriceIdx = -1;
  if (fnIsPriceRangeAvailInArrayVerT(sessNew.m_lPrice, nPriceIdx))
    return fnAddVolumeIntoData(nPriceIdx, sessNew);
  return Ops::AddNewBin(*this, sessNew);
}

int CSessionArray::fnReplaceRange(CSession sessNew) { return fnAddRange(sessNew); }

int CSessionArray::fnReplaceRangeVerT(CSession sessNew) { return fnAddRangeVerT(sessNew); }

// The volume and the two quantities are added into the stored bin in place;
// its prices stay.
int CSessionArray::fnAddVolumeIntoData(int nPriceIdx, CSession sessAdd) {
  return Ops::AddQuantities(*this, m_aryPriceIdx[nPriceIdx], sessAdd.m_dVolume, sessAdd.m_dAccumA,
                            sessAdd.m_dAccumB);
}

int CSessionArray::fnReplaceVolumeIntoData(int nPriceIdx, CSession sessAdd) {
  return fnAddVolumeIntoData(nPriceIdx, sessAdd);
}

int CSessionArray::fnAddNewSessionIntoData(CSession sessNew) {
  return Ops::AddNewBin(*this, sessNew);
}

int CSessionArray::Ops::AddQuantities(CSessionArray& a, int nSlot, double dVolume, double dAccumA,
                                      double dAccumB) noexcept {
  CSession& stored = a.m_arySession[nSlot];
  const double dOld = stored.m_dVolume;
  const double dNew = dOld + dVolume;
  // A NaN volume would break the order every volume search rests on.
  if (std::isnan(dNew)) return 0;
  if (!ReRank(a, nSlot, dOld, dNew)) return 0;
  stored.m_dVolume = dNew;
  stored.m_dAccumA += dAccumA;
  stored.m_dAccumB += dAccumB;
  return 1;
}

int CSessionArray::Ops::AddNewBin(CSessionArray& a, const CSession& sessNew) noexcept {
  if (std::isnan(sessNew.m_dVolume)) return 0;
  int nPricePos = -1;
  if (!a.fnFindPricePos(sessNew.m_lPrice, nPricePos)) return 0;
  return InsertNewBin(a, sessNew, PriceOps::At(a.m_aryPriceIdx, nPricePos));
}

int CSessionArray::Ops::InsertNewBin(CSessionArray& a, const CSession& sessNew,
                                     volprofile::detail::Spot<PriceEntry> at) noexcept {
  const double d = sessNew.m_dVolume;
  if (std::isnan(d)) return 0;
  // Where the volume goes: without an equal volume before the first one
  // not above it, else where the search's replay puts it.
  volprofile::detail::Spot<VolumeEntry> vat{nullptr, 0, 0};
  bool bySpot = false;
  int nVolPos = -1;
  if (a.m_order.bVolOrdered) {
    vat = FirstVolumeAtMost<false>(a, d);
    bySpot = !IsTie(vat, d);
  }
  if (!bySpot) nVolPos = VolumePos(a, d);
  if (!SecureRoom(a, 1)) return 0;
  const int nSlot = a.m_arySession.GetSize();
  a.m_arySession.Add(sessNew);
  a.m_aryValid.Add(1);
  const PriceEntry key = KeyOf(sessNew, nSlot);
  CheckNewPriceEntry(a, at, key);
  PriceOps::Insert(a.m_aryPriceIdx, at.leaf, at.off, key);
  if (bySpot) {
    VolumeOps::Insert(a.m_aryVolIdx, vat.leaf, vat.off, VolumeEntry{d, nSlot});
  } else {
    InsertAt(a.m_aryVolIdx, nVolPos, VolumeEntry{d, nSlot});
  }
  return 1;
}

void CSessionArray::Ops::CheckNewPriceEntry(CSessionArray& a,
                                            const volprofile::detail::Spot<PriceEntry>& at,
                                            const PriceEntry& key) noexcept {
  if (!a.m_order.bRangesOrdered && !a.m_order.bPricesAscend) return;
  const PriceLeaf* l = at.leaf;
  const PriceEntry* prev = nullptr;
  const PriceEntry* next = nullptr;
  if (l != nullptr) {  // else the first bin, without neighbours
    if (at.off > 0) {
      prev = &l->e[at.off - 1];
    } else if (l->prev != nullptr) {
      const auto* pl = static_cast<const PriceLeaf*>(l->prev);
      prev = &pl->e[pl->n - 1];
    }
    if (at.off < l->n) {
      next = &l->e[at.off];
    } else if (l->next != nullptr) {
      next = &static_cast<const PriceLeaf*>(l->next)->e[0];
    }
  }
  CheckOrderAround(a, key, prev, next);
}

void CSessionArray::Ops::MoveVolume(CSessionArray& a, int nFrom, int nBefore, double dNew,
                                    int nSlot) noexcept {
  volprofile::detail::VolumeIndex& t = a.m_aryVolIdx;
  const int nTo = nBefore <= nFrom ? nBefore : nBefore - 1;
  if (nTo == nFrom) {
    const auto s = VolumeOps::At(t, nFrom);
    VolumeOps::Rekey(t, s.leaf, s.off, VolumeEntry{dNew, nSlot});
    return;
  }
  const auto at = VolumeOps::At(t, nBefore);
  VolumeOps::Insert(t, at.leaf, at.off, VolumeEntry{dNew, nSlot});
  const auto old = VolumeOps::At(t, nBefore <= nFrom ? nFrom + 1 : nFrom);
  VolumeOps::Erase(t, old.leaf, old.off);
  // While both entries stood, a split may have recorded the old one's leaf.
  const auto now = VolumeOps::At(t, nTo);
  // nTo is below the tree's size, so At found a leaf.
  // NOLINTNEXTLINE(clang-analyzer-core.NonNullParamChecker)
  VolumeOps::Note(t, now.leaf->e[now.off], now.leaf, now.off);
}

void CSessionArray::Ops::MoveTo(CSessionArray& a, VolumeLeaf* from, int off, double dNew,
                                VolumeLeaf* l, int at) noexcept {
  if (l == from) {
    VolumeOps::Shift(a.m_aryVolIdx, from, off, at <= off ? at : at - 1,
                     VolumeEntry{dNew, from->e[off].nSlot});
    return;
  }
  // Another leaf: the old entry stays where it is while the new one goes in.
  volprofile::detail::VolumeIndex& t = a.m_aryVolIdx;
  VolumeOps::Insert(t, l, at, VolumeEntry{dNew, from->e[off].nSlot});
  VolumeOps::Erase(t, from, off);
}

int CSessionArray::Ops::MoveIntoRun(CSessionArray& a, VolumeLeaf* from, int off, double dNew,
                                    volprofile::detail::Spot<VolumeEntry> run) noexcept {
  volprofile::detail::VolumeIndex& t = a.m_aryVolIdx;
  // The run's end: the first volume below dNew, read in the run's leaf
  // when the run ends there, else counted by a descent. The old entry
  // counts with its old volume, as the search sees it.
  int k = run.off;
  while (k < run.leaf->n && run.leaf->e[k].m_dVolume == dNew) ++k;
  const int atLeast = k < run.leaf->n ? run.pos + k - run.off : FirstVolumeBelow(a, dNew);
  const int nBefore = volprofile::detail::VolumePosSteps(
      t.GetSize(), volprofile::detail::ReplayedVolumes{run.pos, atLeast});
  const int start = run.pos - run.off;
  if (nBefore >= start && nBefore <= start + run.leaf->n) {
    MoveTo(a, from, off, dNew, run.leaf, nBefore - start);
  } else {
    const auto at = VolumeOps::At(t, nBefore);
    MoveTo(a, from, off, dNew, at.leaf, at.off);
  }
  return 1;
}

// The result is the index that inserting nSlot at the position found for
// dNew and then removing its old entry would give.
int CSessionArray::Ops::ReRank(CSessionArray& a, int nSlot, double dOld, double dNew) noexcept {
  if (!SecureMove(a)) return 0;
  volprofile::detail::VolumeIndex& t = a.m_aryVolIdx;
  VolumeLeaf* from = a.m_order.bVolOrdered ? VolumeOps::PlaceOf(t, nSlot) : nullptr;
  if (from != nullptr && a.m_arySession[nSlot].m_dVolume == dOld) {
    // The slot's entry, from the offset recorded with it.
    const int off = VolumeOps::OffsetInLeaf(t, from, nSlot);
    // The first entry with a volume not above dNew (the old one counted with
    // its old volume, as the search sees it), looked for in the slot's own
    // leaf when the answer must lie there: a larger volume moves towards
    // the leaf's first entry, a smaller one towards its last.
    bool tie = false;
    if (dNew > dOld ? (from == VolumeOps::Head(t) || from->e[0].m_dVolume > dNew)
                    : (dNew < dOld &&
                       (from == VolumeOps::Tail(t) || from->e[from->n - 1].m_dVolume < dNew))) {
      // Looked for from the entry's own place: a tick mostly moves its bin
      // a few places (benchmark rows W1).
      const auto atMost = [dNew](double v) { return v <= dNew; };
      const int j = dNew > dOld ? VolumeOps::FirstNear(from, 0, off, off, atMost)
                                : VolumeOps::FirstNear(from, off + 1, from->n, off + 1, atMost);
      tie = j < from->n && from->e[j].m_dVolume == dNew;
      if (!tie) {
        // No equal volume: the one place that keeps the order.
        VolumeOps::Shift(t, from, off, j <= off ? j : j - 1, VolumeEntry{dNew, nSlot});
        return 1;
      }
      // The run of dNew starts at j in this leaf (benchmark rows W1q).
      return MoveIntoRun(a, from, off, dNew, {from, j, VolumeOps::Start(from) + j});
    }
    // The first volume not above dNew: in the leaf before when that one
    // starts above dNew (row W1 at n = 100k: a move mostly ends there),
    // else by a descent.
    volprofile::detail::Spot<VolumeEntry> s{nullptr, 0, 0};
    auto* prev = static_cast<VolumeLeaf*>(from->prev);
    if (dNew > dOld && prev != nullptr && prev->e[0].m_dVolume > dNew) {
      s = VolumeOps::FirstIn(prev, [dNew](double v) { return v <= dNew; });
      if (s.off == prev->n) s = {from, 0, 0};
    } else {
      s = FirstVolumeAtMost<false>(a, dNew);
    }
    if (s.leaf == nullptr) return 0;  // cannot happen: the slot's entry is there
    if (!IsTie(s, dNew)) {
      MoveTo(a, from, off, dNew, s.leaf, s.off);
      return 1;
    }
    // Equal volumes from an earlier leaf on: the replay of the search on the
    // run's bounds, both counted in one descent (reading the run along the
    // leaves from its first position was slower at n = 100k, row W1q).
    const int nBefore = volprofile::detail::VolumePosSteps(t.GetSize(), CountVolumes(a, dNew));
    const auto at = VolumeOps::At(t, nBefore);
    MoveTo(a, from, off, dNew, at.leaf, at.off);
    return 1;
  }
  int nFrom = -1;
  if (!a.fnFindVolumeIdx(dOld, nFrom, nSlot)) return 0;
  int nBefore = -1;
  if (!a.fnFindVolumePos(dNew, nBefore)) return 0;
  MoveVolume(a, nFrom, nBefore, dNew, nSlot);
  return 1;
}
