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
  if (!Ops::SecureMove(*this, nullptr)) return 0;

  // The absorbed entry goes, then the survivor's moves to where inserting
  // it before nBefore with both stale entries present and removing them
  // would put it. The given positions hold the absorbed slot, so its
  // entries are reached through its records.
  Ops::VolumeOps::Erase(m_aryVolIdx, Ops::VolumeOps::Find(m_aryVolIdx, nDropSlot));
  Ops::VolumeOps::Forget(m_aryVolIdx, nDropSlot);
  Ops::VolumeOps::Move(m_aryVolIdx, Ops::VolumeOps::Find(m_aryVolIdx, nKeepSlot),
                       Ops::VolumeOps::At(m_aryVolIdx, nBefore - (nDropVolIdx < nBefore ? 1 : 0)),
                       Ops::VolumeEntry{dMerged, nKeepSlot});

  sessKeep.m_dVolume = dMerged;
  sessKeep.m_dAccumA += sessDrop.m_dAccumA;
  sessKeep.m_dAccumB += sessDrop.m_dAccumB;
  m_arySession[nKeepSlot] = sessKeep;
  m_aryValid[nDropSlot] = 0;
  Ops::PriceOps::Erase(m_aryPriceIdx, Ops::PriceOps::Find(m_aryPriceIdx, nDropSlot));
  Ops::PriceOps::Forget(m_aryPriceIdx, nDropSlot);
  const Ops::PricePos keep = Ops::PriceOps::Find(m_aryPriceIdx, nKeepSlot);
  Ops::PriceOps::Rekey(m_aryPriceIdx, keep, Ops::KeyOf(sessKeep, nKeepSlot));
  Ops::CheckPriceOrder(*this, keep);
  return 1;
}
