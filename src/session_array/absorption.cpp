// Absorbing a bin into its next-higher or next-lower price neighbour.
#include <cmath>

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
// merged volume and then removing both stale entries would leave it; done in
// place (remove the absorbed entry, then relocate the surviving one), so the
// merge allocates nothing and is all or nothing.
int CSessionArray::fnShrinkSession(CSession sessKeep, CSession sessDrop, int nKeepSlot,
                                   int nDropSlot, int nDropPriceIdx, int nDropVolIdx) {
  int nKeepVolIdx = -1;
  if (!fnFindVolumeIdx(sessKeep.m_dVolume, nKeepVolIdx, nKeepSlot)) return 0;
  const double dMerged = sessDrop.m_dVolume + sessKeep.m_dVolume;
  if (std::isnan(dMerged)) return 0;
  int nBefore = -1;
  if (m_bVolOrdered) {
    nBefore = VolumePosNear(dMerged, nKeepVolIdx);
  } else if (!fnFindVolumePos(dMerged, nBefore)) {
    return 0;
  }
  VOLPROFILE_ASSERT(nDropVolIdx != nKeepVolIdx && m_aryVolIdx[nDropVolIdx] == nDropSlot);
  VOLPROFILE_ASSERT(m_aryPriceIdx[nDropPriceIdx] == nDropSlot);

  ShiftRecent(nDropVolIdx + 1, m_aryVolIdx.GetSize() - 1, -1);
  m_aryVolIdx.RemoveAt(nDropVolIdx);
  m_aryVolKey.RemoveAt(nDropVolIdx);
  if (nDropVolIdx < nBefore) --nBefore;
  if (nDropVolIdx < nKeepVolIdx) --nKeepVolIdx;
  RelocateVolEntry(nKeepVolIdx, nBefore, dMerged);

  // The order breaks change only around the two neighbours, when the
  // surviving bin is one (and keeps its reference price); otherwise they are
  // counted afresh.
  const int count = m_aryPriceIdx.GetSize();
  int nPair = -1;  // first price position of the (surviving, absorbed) pair
  if (nDropPriceIdx + 1 < count && m_aryPriceIdx[nDropPriceIdx + 1] == nKeepSlot) {
    nPair = nDropPriceIdx;
  } else if (nDropPriceIdx >= 1 && m_aryPriceIdx[nDropPriceIdx - 1] == nKeepSlot) {
    nPair = nDropPriceIdx - 1;
  }
  const bool bLocal = nPair >= 0 && sessKeep.m_lPrice == m_arySession[nKeepSlot].m_lPrice;
  if (bLocal) {
    CountBreaksAt(nPair, -1);
    const auto& second = BinAtPrice(nPair + 1);
    if (second.m_lLow > second.m_lHigh) --m_nRangeBreaks;
    CountPairBreaks(nPair + 1, -1);
  }

  sessKeep.m_dVolume = dMerged;
  sessKeep.m_dAccumA += sessDrop.m_dAccumA;
  sessKeep.m_dAccumB += sessDrop.m_dAccumB;
  m_arySession[nKeepSlot] = sessKeep;
  m_aryValid[nDropSlot] = 0;
  m_aryPriceIdx.RemoveAt(nDropPriceIdx);
  m_aryPriceKey.RemoveAt(nDropPriceIdx);
  if (bLocal) {
    m_aryPriceKey[nPair] = KeyOf(sessKeep);  // the surviving bin now stands at nPair
    CountBreaksAt(nPair, 1);
  } else {
    RefreshPriceKeys();
    RecountBreaks();
  }
  return 1;
}
