// Absorbing a bin into its next-higher or next-lower price neighbour.
#include <cmath>

#include "detail/assert.h"
#include "session_array/ops.h"
#include "volprofile/session_array.h"

int CSessionArray::fnShrinkNextSession(CSession sessKeep, CSession sessDrop, int nKeepSlot,
                                       int nDropSlot, int nDropPriceIdx, int nDropVolIdx) {
  if (sessKeep.m_lLow >= sessDrop.m_lLow) sessKeep.m_lLow = sessDrop.m_lLow;
  return fnShrinkSession(sessKeep, sessDrop, nKeepSlot, nDropSlot, nDropPriceIdx, nDropVolIdx);
}

int CSessionArray::fnShrinkPrevSession(CSession sessKeep, CSession sessDrop, int nKeepSlot,
                                       int nDropSlot, int nDropPriceIdx, int nDropVolIdx) {
  if (sessKeep.m_lHigh <= sessDrop.m_lHigh) sessKeep.m_lHigh = sessDrop.m_lHigh;
  return fnShrinkSession(sessKeep, sessDrop, nKeepSlot, nDropSlot, nDropPriceIdx, nDropVolIdx);
}

// The volume index ends as inserting the surviving slot at the position of the
// merged volume and then removing both stale entries would leave it.
int CSessionArray::fnShrinkSession(CSession sessKeep, CSession sessDrop, int nKeepSlot,
                                   int nDropSlot, int nDropPriceIdx, int nDropVolIdx) {
  int nKeepVolIdx = -1;
  if (!fnFindVolumeIdx(sessKeep.m_dVolume, nKeepVolIdx, nKeepSlot)) return 0;
  const double dMerged = sessDrop.m_dVolume + sessKeep.m_dVolume;
  if (std::isnan(dMerged)) return 0;
  int nBefore = -1;
  if (!fnFindVolumePos(dMerged, nBefore)) return 0;
  VOLPROFILE_ASSERT(nDropVolIdx != nKeepVolIdx && m_aryVolIdx[nDropVolIdx] == nDropSlot);
  VOLPROFILE_ASSERT(m_aryPriceIdx[nDropPriceIdx] == nDropSlot);
  static_cast<void>(nDropPriceIdx);
  if (!Ops::SecureMove(*this)) return 0;

  // Both stale entries go, then the merged one enters where inserting it
  // before nBefore with both still present would have put it.
  const int nTo = nBefore - (nKeepVolIdx < nBefore ? 1 : 0) - (nDropVolIdx < nBefore ? 1 : 0);
  // The given positions hold the absorbed slot, so its entries are reached
  // through its leaf records.
  {
    auto* l = Ops::VolumeOps::LeafOf(m_aryVolIdx, nDropSlot);
    Ops::VolumeOps::Erase(m_aryVolIdx, l, Ops::VolumeOps::OffsetOf(l, nDropSlot));
    Ops::VolumeOps::Forget(m_aryVolIdx, nDropSlot);
  }
  {
    auto* l = Ops::VolumeOps::LeafOf(m_aryVolIdx, nKeepSlot);
    Ops::VolumeOps::Erase(m_aryVolIdx, l, Ops::VolumeOps::OffsetOf(l, nKeepSlot));
  }
  Ops::InsertAt(m_aryVolIdx, nTo, Ops::VolumeEntry{dMerged, nKeepSlot});

  sessKeep.m_dVolume = dMerged;
  sessKeep.m_dAccumA += sessDrop.m_dAccumA;
  sessKeep.m_dAccumB += sessDrop.m_dAccumB;
  m_arySession[nKeepSlot] = sessKeep;
  m_aryValid[nDropSlot] = 0;
  {
    auto* l = Ops::PriceOps::LeafOf(m_aryPriceIdx, nDropSlot);
    Ops::PriceOps::Erase(m_aryPriceIdx, l, Ops::PriceOps::OffsetOf(l, nDropSlot));
    Ops::PriceOps::Forget(m_aryPriceIdx, nDropSlot);
  }
  auto* keep = Ops::PriceOps::LeafOf(m_aryPriceIdx, nKeepSlot);
  const int off = Ops::PriceOps::OffsetOf(keep, nKeepSlot);
  Ops::PriceOps::Rekey(m_aryPriceIdx, keep, off, Ops::KeyOf(sessKeep, nKeepSlot));
  Ops::CheckPriceOrder(*this, keep, off);
  return 1;
}
