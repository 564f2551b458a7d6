// Tick and range ingestion, and re-ranking a slot in the volume index.
#include <cmath>
#include <cstring>

#include "session_array/ops.h"
#include "volprofile/session_array.h"

int CSessionArray::fnAddTick(std::int32_t lPrice, double dVolume, double dAccumA, double dAccumB) {
  int nPriceIdx = -1;
  if (fnIsPriceRangeAvailInArray(lPrice, nPriceIdx))
    return Ops::AddQuantities(*this, m_aryPriceIdx[nPriceIdx], dVolume, dAccumA, dAccumB);
  return Ops::AddNewBin(*this, CSession(lPrice, lPrice, lPrice, dVolume, dAccumA, dAccumB));
}

int CSessionArray::fnAddTickVerT(std::int32_t lPrice, double dVolume, double dAccumA,
                                 double dAccumB) {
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
  if (fnIsPriceRangeAvailInArray(sessNew.m_lPrice, nPriceIdx)) return fnAddVolumeIntoData(nPriceIdx, sessNew);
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

int CSessionArray::fnAddNewSessionIntoData(CSession sessNew) { return Ops::AddNewBin(*this, sessNew); }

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
  int nVolPos = -1;
  if (!a.fnFindVolumePos(sessNew.m_dVolume, nVolPos)) return 0;
  if (!SecureRoom(a, 1)) return 0;
  const int nSlot = a.m_arySession.GetSize();
  a.m_arySession.Add(sessNew);
  a.m_aryValid.Add(1);
  InsertAt(a.m_aryPriceIdx, nPricePos, KeyOf(sessNew, nSlot));
  InsertAt(a.m_aryVolIdx, nVolPos, VolumeEntry{sessNew.m_dVolume, nSlot});
  CheckPriceOrderOf(a, nSlot);
  return 1;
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
  VolumeOps::Note(t, now.leaf->e[now.off], now.leaf);
}

// The result is the index that inserting nSlot at the position found for
// dNew and then removing its old entry would give.
int CSessionArray::Ops::ReRank(CSessionArray& a, int nSlot, double dOld, double dNew) noexcept {
  if (!SecureMove(a)) return 0;
  volprofile::detail::VolumeIndex& t = a.m_aryVolIdx;
  VolumeLeaf* from = a.m_bVolOrdered ? VolumeOps::PlaceOf(t, nSlot) : nullptr;
  if (from != nullptr && a.m_arySession[nSlot].m_dVolume == dOld) {
    const int off = VolumeOps::OffsetOf(from, nSlot);
    // The first entry with a volume not above dNew, the old one counted
    // with its old volume as the search sees it.
    const auto s = FirstVolumeAtMost(a, dNew);
    if (s.leaf == nullptr) return 0;  // cannot happen: the slot's entry is there
    const bool tie = s.off < s.leaf->n && s.leaf->e[s.off].m_dVolume == dNew;
    if (!tie) {
      // No equal volume: the one place that keeps the order.
      if (s.leaf == from) {
        // Within one leaf: shift the entries in between.
        const int to = s.off <= off ? s.off : s.off - 1;
        if (to < off) {
          std::memmove(&from->e[to + 1], &from->e[to], static_cast<std::size_t>(off - to) * sizeof(VolumeEntry));
        } else if (to > off) {
          std::memmove(&from->e[off], &from->e[off + 1], static_cast<std::size_t>(to - off) * sizeof(VolumeEntry));
        }
        VolumeOps::Rekey(t, from, to, VolumeEntry{dNew, nSlot});
        if (off == from->n - 1) VolumeOps::FixSep(from);
        return 1;
      }
      VolumeOps::Insert(t, s.leaf, s.off, VolumeEntry{dNew, nSlot});
      VolumeOps::Erase(t, from, off);
      return 1;
    }
    const int nFrom = volprofile::detail::VolumeOps::Start(from) + off;
    const volprofile::detail::ReplayedVolumes c{s.pos, FirstVolumeBelow(a, dNew)};
    MoveVolume(a, nFrom, volprofile::detail::VolumePosSteps(t.GetSize(), c), dNew, nSlot);
    return 1;
  }
  int nFrom = -1;
  if (!a.fnFindVolumeIdx(dOld, nFrom, nSlot)) return 0;
  int nBefore = -1;
  if (!a.fnFindVolumePos(dNew, nBefore)) return 0;
  MoveVolume(a, nFrom, nBefore, dNew, nSlot);
  return 1;
}
