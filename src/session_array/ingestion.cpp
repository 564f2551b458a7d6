// Tick and range ingestion: a new bin, or the quantities added into a bin
// and its volume entry re-ranked.
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

#include "session_array/ops.h"
#include "session_array/price_queries.h"
#include "session_array/volume_queries.h"
#include "volprofile/session_array.h"

using volprofile::detail::PriceQueries;
using volprofile::detail::VolumeQueries;

int CSessionArray::fnAddTick(std::int32_t lPrice, double dVolume, double dAccumA, double dAccumB) {
  if (m_order.bRangesOrdered) {
    // The lookup's descent also finds where a new bin goes: before the first
    // bin whose range ends at or above the price, as fnFindPricePos answers
    // when no bin holds it.
    const auto s = PriceQueries::LookupHigh(m_aryPriceIdx, lPrice);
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
    const auto s = PriceQueries::LookupPrice(m_aryPriceIdx, lower);
    if (s.leaf != nullptr) {
      if (s.off == s.leaf->n || s.leaf->e[s.off].m_lPrice >= upper)
        return Ops::AddNewBin(*this, CSession(lPrice, lPrice, lPrice, dVolume, dAccumA, dAccumB));
      const Ops::PriceEntry* next = s.After();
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
                                     PricePos at) noexcept {
  const double d = sessNew.m_dVolume;
  if (std::isnan(d)) return 0;
  // Where the volume goes: the place fnFindVolumePos gives it.
  VolumePos vat =
      a.m_order.bVolOrdered
          ? VolumeQueries::Destination(a.m_aryVolIdx, d, VolumePos{}, d)
          : VolumeOps::At(a.m_aryVolIdx, VolumeQueries::InsertionPos(a.m_aryVolIdx, false, d));
  if (!SecureRoom(a, 1, &at, &vat)) return 0;
  const int nSlot = a.m_arySession.GetSize();
  a.m_arySession.Add(sessNew);
  a.m_aryValid.Add(1);
  const PriceEntry key = KeyOf(sessNew, nSlot);
  // Against the neighbours the new entry will have: the entries before its
  // place and at it (none in an empty index).
  if (a.m_order.bRangesOrdered || a.m_order.bPricesAscend) {
    const bool none = at.leaf->n == 0;
    CheckOrderAround<PriceEntry>(a, key, none || at.IsFirst() ? nullptr : &*at.Prev(),
                                 none || at.off == at.leaf->n ? nullptr : &*at);
  }
  PriceOps::Insert(a.m_aryPriceIdx, at, key, true);
  VolumeOps::Insert(a.m_aryVolIdx, vat, VolumeEntry{d, nSlot}, true);
  return 1;
}

bool CSessionArray::Ops::SecureRoom(CSessionArray& a, int k, PricePos* price,
                                    VolumePos* volume) noexcept {
  const int nSize = a.m_arySession.GetSize();
  if (k == 1 && price != nullptr && nSize < a.m_arySession.GetCapacity() &&
      nSize < a.m_aryValid.GetCapacity() && PriceOps::Ready(a.m_aryPriceIdx, *price, nSize + 1) &&
      VolumeOps::Ready(a.m_aryVolIdx, *volume, nSize + 1)) {
    // Everything is there already (most new bins).
    SetIndexCapacities(a, a.m_aryPriceIdx.GetSize() + 1);
    return true;
  }
  const std::int64_t slots = std::int64_t{nSize} + k;
  if (slots > std::numeric_limits<int>::max()) return false;
  const int nSlots = static_cast<int>(slots);
  const auto room = [](const auto& array, int n) {
    return volprofile::detail::StepwiseCapacity(array.GetCapacity(), n);
  };
  try {
    auto storage = a.m_arySession.PrepareGrowth(room(a.m_arySession, nSlots));
    auto flags = a.m_aryValid.PrepareGrowth(room(a.m_aryValid, nSlots));
    // What the trees secure is installed at once, but nothing of it is
    // observable: the storage and the flags grow only once all of it is there.
    PriceOps::Secure(a.m_aryPriceIdx, k, nSlots, price);
    VolumeOps::Secure(a.m_aryVolIdx, k, nSlots, volume);
    a.m_arySession.Commit(storage);
    a.m_aryValid.Commit(flags);
  } catch (const std::bad_alloc&) {
    PriceOps::DropEmptyRoot(a.m_aryPriceIdx);
    VolumeOps::DropEmptyRoot(a.m_aryVolIdx);
    return false;
  }
  SetIndexCapacities(a, a.m_aryPriceIdx.GetSize() + k);
  return true;
}

void CSessionArray::Ops::SetIndexCapacities(CSessionArray& a, int nLive) noexcept {
  const auto room = [](const auto& array, int n) {
    return volprofile::detail::StepwiseCapacity(array.GetCapacity(), n);
  };
  PriceOps::SetCapacity(a.m_aryPriceIdx, room(a.m_aryPriceIdx, nLive));
  VolumeOps::SetCapacity(a.m_aryVolIdx, room(a.m_aryVolIdx, nLive));
}

bool CSessionArray::Ops::SecureMove(CSessionArray& a, VolumePos* to) noexcept {
  // A root leaf sized to its content only gives up what a move takes.
  if (to == nullptr ? VolumeOps::SmallRoot(a.m_aryVolIdx) : VolumeOps::Ready(a.m_aryVolIdx, *to, 0))
    return true;
  try {
    VolumeOps::Secure(a.m_aryVolIdx, 1, 0, to);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The result is the index that inserting nSlot at the position found for
// dNew and then removing its old entry would give.
int CSessionArray::Ops::ReRank(CSessionArray& a, int nSlot, double dOld, double dNew) noexcept {
  volprofile::detail::VolumeIndex& t = a.m_aryVolIdx;
  VolumePos from;
  VolumePos to;
  if (a.m_order.bVolOrdered && VolumeOps::PlaceOf(t, nSlot) != nullptr &&
      a.m_arySession[nSlot].m_dVolume == dOld) {
    // From the slot's own entry, which the search counts with its old volume.
    from = VolumeOps::Find(t, nSlot);
    to = VolumeQueries::Destination(t, dNew, from, dOld);
  } else {
    int nFrom = -1;
    if (!a.fnFindVolumeIdx(dOld, nFrom, nSlot)) return 0;
    int nBefore = -1;
    if (!a.fnFindVolumePos(dNew, nBefore)) return 0;
    from = VolumeOps::At(t, nFrom);
    to = VolumeOps::At(t, nBefore);
  }
  // Only an insertion into another leaf needs memory.
  if (to.leaf != from.leaf && !SecureMove(a, &to)) return 0;
  VolumeOps::Move(t, from, to, VolumeEntry{dNew, nSlot});
  return 1;
}
