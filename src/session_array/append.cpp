// Appending a second container: every live bin of the other container merges
// into the bin whose range holds its price, or becomes a new bin.
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <tuple>

#include "session_array/room.h"
#include "volprofile/session_array.h"

int CSessionArray::fnAppendArray(const CSessionArray& aryOther) {
  return AppendArrayDetailed(aryOther) == 1 ? 1 : 0;
}

int CSessionArray::AppendArrayDetailed(const CSessionArray& aryOther) {
  if (m_aryPriceIdx.GetSize() == 0) {
    try {
      return fnCopyData(aryOther);
    } catch (const std::bad_alloc&) {
      return -1;  // the copy is built aside: this container is as it was
    }
  }
  if (aryOther.m_aryPriceIdx.GetSize() == 0) return 1;
  return CombineDetailed(aryOther);
}

int CSessionArray::fnCombineData(const CSessionArray& aryOther) {
  return CombineDetailed(aryOther) == 1 ? 1 : 0;
}

int CSessionArray::CombineDetailed(const CSessionArray& aryOther) {
  // Taken once: appending a container to itself visits as many positions as
  // it had live bins, each read in the state the walk has reached.
  const int count = aryOther.m_aryPriceIdx.GetSize();
  const std::int64_t nSlotsNeeded = static_cast<std::int64_t>(m_arySession.GetSize()) + count;
  if (nSlotsNeeded > std::numeric_limits<int>::max()) return -1;
  try {
    // Room for every incoming bin is secured before the first merge, so
    // running out of memory changes nothing and no bin is lost silently. Each
    // array gets the capacity that adding the bins one by one would give it.
    const int nSlots = static_cast<int>(nSlotsNeeded);
    const int nLive = m_aryPriceIdx.GetSize() + count;
    const auto room = [](const auto& array, int n) {
      return volprofile::detail::StepwiseCapacity(array.GetCapacity(), n);
    };
    volprofile::detail::ReserveTogether(
        std::tie(m_arySession, m_aryValid, m_aryPriceIdx, m_aryVolIdx, m_aryVolPos, m_aryPriceKey,
                 m_aryVolKey),
        {room(m_arySession, nSlots), room(m_aryValid, nSlots), room(m_aryPriceIdx, nLive),
         room(m_aryVolIdx, nLive), room(m_aryVolPos, nSlots), room(m_aryPriceKey, nLive),
         room(m_aryVolKey, nLive)});
  } catch (const std::bad_alloc&) {
    return -1;
  }
  int result = 1;
  for (int i = 0; i < count; ++i) {
    const CSession sessOther(aryOther.m_arySession[aryOther.m_aryPriceIdx[i]]);
    int nPriceIdx = -1;
    const int merged = fnIsPriceRangeAvailInArray(sessOther.m_lPrice, nPriceIdx)
                           ? fnMergeSessionIntoData(sessOther, nPriceIdx)
                           : AddNewBin(sessOther);
    if (!merged) result = 0;  // refused (NaN volume); the walk goes on
  }
  return result;
}

int CSessionArray::fnMergeSessionIntoData(CSession sessAdd, int nPriceIdx) {
  const int nSlot = m_aryPriceIdx[nPriceIdx];
  CSession stored(m_arySession[nSlot]);
  if (stored.m_lHigh <= sessAdd.m_lHigh) stored.m_lHigh = sessAdd.m_lHigh;
  if (stored.m_lLow >= sessAdd.m_lLow) stored.m_lLow = sessAdd.m_lLow;
  const double dNew = sessAdd.m_dVolume + stored.m_dVolume;
  if (std::isnan(dNew)) return 0;
  if (!ReRankSlot(nSlot, stored.m_dVolume, dNew)) return 0;
  stored.m_dVolume = dNew;
  stored.m_dAccumA += sessAdd.m_dAccumA;
  stored.m_dAccumB += sessAdd.m_dAccumB;
  CountBreaksAt(nPriceIdx, -1);  // the range may widen
  m_arySession[nSlot] = stored;
  m_aryPriceKey[nPriceIdx] = KeyOf(stored);
  CountBreaksAt(nPriceIdx, 1);
  return 1;
}
