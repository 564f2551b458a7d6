// Tick and range ingestion, and re-ranking a slot in the volume index.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <tuple>

#include "session_array/room.h"
#include "volprofile/session_array.h"

int CSessionArray::fnAddTick(std::int32_t lPrice, double dVolume, double dAccumA, double dAccumB) {
  return AddTickIn(lPrice, dVolume, dAccumA, dAccumB, false);
}

int CSessionArray::fnAddTickVerT(std::int32_t lPrice, double dVolume, double dAccumA,
                                 double dAccumB) {
  return AddTickIn(lPrice, dVolume, dAccumA, dAccumB, true);
}

// Replace behaves exactly like add.
int CSessionArray::fnReplaceTick(std::int32_t lPrice, double dVolume, double dAccumA,
                                 double dAccumB) {
  return AddTickIn(lPrice, dVolume, dAccumA, dAccumB, false);
}

int CSessionArray::fnReplaceTickVerT(std::int32_t lPrice, double dVolume, double dAccumA,
                                     double dAccumB) {
  return AddTickIn(lPrice, dVolume, dAccumA, dAccumB, true);
}

int CSessionArray::fnAddRange(CSession sessNew) { return AddRangeIn(sessNew, false); }

int CSessionArray::fnAddRangeVerT(CSession sessNew) { return AddRangeIn(sessNew, true); }

int CSessionArray::fnReplaceRange(CSession sessNew) { return AddRangeIn(sessNew, false); }

int CSessionArray::fnReplaceRangeVerT(CSession sessNew) { return AddRangeIn(sessNew, true); }

int CSessionArray::AddRangeIn(const CSession& sessNew, bool bBucket) noexcept {
  int nPriceIdx = -1;
  const int found = bBucket ? fnIsPriceRangeAvailInArrayVerT(sessNew.m_lPrice, nPriceIdx)
                            : fnIsPriceRangeAvailInArray(sessNew.m_lPrice, nPriceIdx);
  return found ? AddIntoBin(nPriceIdx, sessNew) : AddNewBin(sessNew);
}

// A tick is the bin (price, price, price, volume, a, b); it is built only
// when it becomes a new bin, since a match uses its three quantities alone.
int CSessionArray::AddTickIn(std::int32_t lPrice, double dVolume, double dAccumA, double dAccumB,
                             bool bBucket) noexcept {
  int nPriceIdx = -1;
  const int found = bBucket ? fnIsPriceRangeAvailInArrayVerT(lPrice, nPriceIdx)
                            : fnIsPriceRangeAvailInArray(lPrice, nPriceIdx);
  if (found) return AddQuantities(nPriceIdx, dVolume, dAccumA, dAccumB);
  return AddNewBin(CSession(lPrice, lPrice, lPrice, dVolume, dAccumA, dAccumB));
}

int CSessionArray::fnAddVolumeIntoData(int nPriceIdx, CSession sessAdd) {
  return AddIntoBin(nPriceIdx, sessAdd);
}

int CSessionArray::fnReplaceVolumeIntoData(int nPriceIdx, CSession sessAdd) {
  return AddIntoBin(nPriceIdx, sessAdd);
}

// The volume and the two quantities are added into the stored bin in place;
// its prices stay.
int CSessionArray::AddIntoBin(int nPriceIdx, const CSession& sessAdd) noexcept {
  return AddQuantities(nPriceIdx, sessAdd.m_dVolume, sessAdd.m_dAccumA, sessAdd.m_dAccumB);
}

int CSessionArray::AddQuantities(int nPriceIdx, double dVolume, double dAccumA,
                                 double dAccumB) noexcept {
  const int nSlot = m_aryPriceIdx[nPriceIdx];
  CSession& stored = m_arySession[nSlot];
  const double dOld = stored.m_dVolume;
  const double dNew = dOld + dVolume;
  // A NaN volume would break the order every volume search rests on.
  if (std::isnan(dNew)) return 0;
  if (!ReRankSlot(nSlot, dOld, dNew)) return 0;
  stored.m_dVolume = dNew;
  stored.m_dAccumA += dAccumA;
  stored.m_dAccumB += dAccumB;
  return 1;
}

int CSessionArray::fnAddNewSessionIntoData(CSession sessNew) { return AddNewBin(sessNew); }

int CSessionArray::AddNewBin(const CSession& sessNew) noexcept {
  if (std::isnan(sessNew.m_dVolume)) return 0;
  int nPricePos = -1;
  if (!fnFindPricePos(sessNew.m_lPrice, nPricePos)) return 0;
  int nVolPos = -1;
  if (!fnFindVolumePos(sessNew.m_dVolume, nVolPos)) return 0;
  try {
    // Room in every array is secured before the first change, so running
    // out of memory leaves the container exactly as it was.
    const int nSlots = m_arySession.GetSize();
    const int nLive = m_aryPriceIdx.GetSize();
    if (nSlots == std::numeric_limits<int>::max()) throw std::bad_alloc();
    volprofile::detail::ReserveTogether(
        std::tie(m_arySession, m_aryValid, m_aryPriceIdx, m_aryVolIdx, m_aryVolPos, m_aryPriceKey,
                 m_aryVolKey),
        {nSlots + 1, nSlots + 1, nLive + 1, nLive + 1, nSlots + 1, nLive + 1, nLive + 1});
  } catch (const std::bad_alloc&) {
    return 0;
  }
  const int nSlot = m_arySession.GetSize();
  const int nLiveBefore = m_aryVolIdx.GetSize();
  CountPairBreaks(nPricePos - 1, -1);  // the pair the new bin goes between
  m_arySession.Add(sessNew);
  m_aryValid.Add(1);
  m_aryPriceIdx.InsertAt(nPricePos, nSlot);
  m_aryPriceKey.InsertAt(nPricePos, KeyOf(sessNew));
  ShiftRecent(nVolPos, nLiveBefore - 1, 1);
  m_aryVolIdx.InsertAt(nVolPos, nSlot);
  m_aryVolKey.InsertAt(nVolPos, sessNew.m_dVolume);
  m_aryVolPos.Add(nVolPos);
  CountBreaksAt(nPricePos, 1);
  m_nPriceHint = nPricePos;
  return 1;
}

namespace {
constexpr int kRefreshedShift = 64;
}  // namespace

// The result is the index that inserting nSlot at the position found for
// dNew and then removing its old entry would give, done in place: only the
// entries between the old and the new position move, nothing is allocated.
int CSessionArray::ReRankSlot(int nSlot, double dOld, double dNew) noexcept {
  int nOld = -1;
  if (!fnFindVolumeIdx(dOld, nOld, nSlot)) return 0;
  int nNew = -1;
  if (m_bVolOrdered && !std::isnan(dNew)) {
    nNew = VolumePosNear(dNew, nOld);
  } else if (!fnFindVolumePos(dNew, nNew)) {
    return 0;
  }
  RelocateVolEntry(nOld, nNew, dNew);
  return 1;
}

void CSessionArray::RelocateVolEntry(int nFrom, int nBefore, double dVolume) noexcept {
  std::int32_t* idx = m_aryVolIdx.FlatData();
  double* key = m_aryVolKey.FlatData();
  if (idx != nullptr && key != nullptr && std::abs(nFrom - nBefore) <= kRefreshedShift) {
    // Short moves in flat indexes, the common case: entries, keys and slot
    // positions in one pass.
    volprofile::detail::GrowArray<std::int32_t>& pos = m_aryVolPos;
    const std::int32_t entry = idx[nFrom];
    int at = nBefore;
    if (nBefore <= nFrom) {
      for (int i = nFrom; i > nBefore; --i) {
        idx[i] = idx[i - 1];
        key[i] = key[i - 1];
        pos[idx[i]] = i;
      }
    } else {
      at = nBefore - 1;
      for (int i = nFrom; i < at; ++i) {
        idx[i] = idx[i + 1];
        key[i] = key[i + 1];
        pos[idx[i]] = i;
      }
    }
    idx[at] = entry;
    key[at] = dVolume;
    pos[entry] = at;
    return;
  }
  m_aryVolIdx.Relocate(nFrom, nBefore);
  m_aryVolKey.Relocate(nFrom, nBefore);
  VOLPROFILE_ASSERT(m_aryVolPos.GetSize() == m_arySession.GetSize());
  volprofile::detail::GrowArray<std::int32_t>& pos = m_aryVolPos;
  const int first = nBefore <= nFrom ? nBefore : nFrom;
  const int last = nBefore <= nFrom ? nFrom : nBefore - 1;
  const int moved = nBefore <= nFrom ? nBefore : nBefore - 1;
  m_aryVolKey[moved] = dVolume;
  // The entries passed over shift by one place. Their positions are
  // refreshed over short moves only: over long ones that would cost several
  // times the move itself, and fnFindVolumeIdx finds a shifted entry anyway;
  // there only the recently sought slots are kept exact.
  if (last - first <= kRefreshedShift) {
    for (int i = first; i <= last; ++i) pos[m_aryVolIdx[i]] = i;
  } else if (nBefore <= nFrom) {
    ShiftRecent(nBefore, nFrom - 1, 1);
  } else {
    ShiftRecent(nFrom + 1, nBefore - 1, -1);
  }
  pos[m_aryVolIdx[moved]] = moved;
}
