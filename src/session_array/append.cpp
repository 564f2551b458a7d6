// Appending a second container: every live bin of the other container merges
// into the bin whose range holds its price, or becomes a new bin.
#include <cmath>
#include <cstdint>
#include <new>

#include "session_array/ops.h"
#include "session_array/price_queries.h"
#include "volprofile/session_array.h"

int CSessionArray::AppendArrayDetailed(const CSessionArray& aryOther) {
  if (m_aryPriceIdx.GetSize() == 0) {
    try {
      return fnCopyData(aryOther);
    } catch (const std::bad_alloc&) {
      return -1;  // the copy is built aside: this container is as it was
    }
  }
  if (aryOther.m_aryPriceIdx.GetSize() == 0) return 1;
  return Ops::Combine(*this, aryOther);
}

int CSessionArray::fnAppendArray(const CSessionArray& aryOther) {
  return AppendArrayDetailed(aryOther) == 1 ? 1 : 0;
}

int CSessionArray::fnCombineData(const CSessionArray& aryOther) {
  return Ops::Combine(*this, aryOther) == 1 ? 1 : 0;
}

int CSessionArray::Ops::Combine(CSessionArray& a, const CSessionArray& other) noexcept {
  // Taken once: appending a container to itself visits as many positions as
  // it had live bins, each read in the state the walk has reached.
  const int count = other.m_aryPriceIdx.GetSize();
  // Room for every incoming bin is secured before the first merge, so
  // running out of memory changes nothing and no bin is lost silently.
  if (!SecureRoom(a, count)) return -1;
  int result = 1;
  for (int i = 0; i < count; ++i) {
    const CSession sessOther(other.m_arySession[other.m_aryPriceIdx[i]]);
    int merged = 0;
    if (a.m_order.bRangesOrdered) {
      // As in tick ingestion, the lookup's descent also gives a new bin's place.
      const auto s =
          volprofile::detail::PriceQueries::LookupHigh(a.m_aryPriceIdx, sessOther.m_lPrice);
      merged =
          s.leaf != nullptr && s.off < s.leaf->n && s.leaf->e[s.off].m_lLow <= sessOther.m_lPrice
              ? MergeAt(a, sessOther, s)
              : InsertNewBin(a, sessOther, s);
    } else {
      int nPriceIdx = -1;
      merged = a.fnIsPriceRangeAvailInArray(sessOther.m_lPrice, nPriceIdx)
                   ? a.fnMergeSessionIntoData(sessOther, nPriceIdx)
                   : AddNewBin(a, sessOther);
    }
    if (!merged) result = 0;  // refused (NaN volume); the walk goes on
  }
  PriceOps::TrimSpares(a.m_aryPriceIdx);
  VolumeOps::TrimSpares(a.m_aryVolIdx);
  return result;
}

int CSessionArray::fnMergeSessionIntoData(CSession sessAdd, int nPriceIdx) {
  return Ops::MergeAt(*this, sessAdd, Ops::PriceOps::At(m_aryPriceIdx, nPriceIdx));
}

int CSessionArray::Ops::MergeAt(CSessionArray& a, const CSession& sessAdd, PricePos at) noexcept {
  const int nSlot = at->nSlot;
  CSession stored(a.m_arySession[nSlot]);
  if (stored.m_lHigh <= sessAdd.m_lHigh) stored.m_lHigh = sessAdd.m_lHigh;
  if (stored.m_lLow >= sessAdd.m_lLow) stored.m_lLow = sessAdd.m_lLow;
  const double dNew = sessAdd.m_dVolume + stored.m_dVolume;
  if (std::isnan(dNew)) return 0;
  if (!ReRank(a, nSlot, stored.m_dVolume, dNew)) return 0;
  stored.m_dVolume = dNew;
  stored.m_dAccumA += sessAdd.m_dAccumA;
  stored.m_dAccumB += sessAdd.m_dAccumB;
  a.m_arySession[nSlot] = stored;
  // The range may widen. The price entry stays where it is: re-ranking
  // touched only the volume index.
  PriceOps::Rekey(a.m_aryPriceIdx, at, KeyOf(stored, nSlot));
  CheckPriceOrder(a, at);
  return 1;
}
