// Shrinking by volume: the smallest interior bin is absorbed by a price
// neighbour, pass after pass, until the target size is reached.
#include <cstdint>

#include "volprofile/session_array.h"

int CSessionArray::fnShrink(int nTargetSize) {
  if (fnGetSize() < nTargetSize) return 1;
  return DoShrinkByVolume(nTargetSize);
}

int CSessionArray::DoShrinkByVolume(int nTargetSize) {
  if (fnGetSize() < nTargetSize) return 0;
  // In 64 bits: a target near INT32_MIN must not wrap the pass count.
  const std::int64_t passes = static_cast<std::int64_t>(fnGetSize()) - nTargetSize;
  for (std::int64_t pass = 0; pass < passes; ++pass) {
    int nVolIdx = -1;
    int nSlot = -1;
    if (!fnGetSmallVolume(nVolIdx, nSlot)) return 0;
    int nPrevSlot = -1;
    int nNextSlot = -1;
    int nPriceIdx = -1;
    if (!fnFindPrevNextByPrice(nSlot, nPrevSlot, nNextSlot, nPriceIdx)) return 0;

    const CSession drop(m_arySession[nSlot]);
    const CSession prev(m_arySession[nPrevSlot]);
    const CSession next(m_arySession[nNextSlot]);
    const int count = fnGetSize();
    // Price differences in 64 bits, so bins at the ends of the 32-bit range
    // compare correctly.
    const std::int64_t dNext = std::int64_t{next.m_lPrice} - drop.m_lPrice;
    const std::int64_t dPrev = std::int64_t{drop.m_lPrice} - prev.m_lPrice;
    const std::int64_t dTop = std::int64_t{BinAtPrice(count - 1).m_lPrice} - drop.m_lPrice;
    const std::int64_t dBottom = std::int64_t{drop.m_lPrice} - BinAtPrice(0).m_lPrice;

    bool intoNext;
    if (dNext < dPrev) {
      intoNext = true;
    } else if (dNext > dPrev) {
      intoNext = false;
    } else if (next.m_dVolume > prev.m_dVolume) {
      intoNext = true;
    } else if (next.m_dVolume == prev.m_dVolume) {
      intoNext = dTop < dBottom;
    } else {
      intoNext = false;  // next smaller
    }

    const int merged =
        intoNext ? fnShrinkNextSession(next, drop, nNextSlot, nSlot, nPriceIdx, nVolIdx)
                 : fnShrinkPrevSession(prev, drop, nPrevSlot, nSlot, nPriceIdx, nVolIdx);
    // A merge that fails ends the shrink: reporting success with bins left
    // over would hide the failure.
    if (!merged) return 0;
  }
  return 1;
}

// Walks the volume index from its smallest volume up and picks the first bin
// that is neither the lowest- nor the highest-priced; 0 when none qualifies.
int CSessionArray::fnGetSmallVolume(int& nVolIdx, int& nSlot) {
  const int count = fnGetSize();
  for (int i = m_aryVolIdx.GetSize() - 1; i >= 0; --i) {
    nVolIdx = i;
    nSlot = m_aryVolIdx[i];
    if (nSlot != m_aryPriceIdx[0] && nSlot != m_aryPriceIdx[count - 1]) return 1;
  }
  return 0;
}

// Price neighbours of the live slot nSlot, found at the position that holds
// nSlot itself. The range lookup of its own price is tried first; when it
// fails or lands on another slot (overlapping ranges), the price index is
// scanned for the slot. 0 with nPriceIdx = -1 when the slot is not in it.
int CSessionArray::fnFindPrevNextByPrice(int nSlot, int& nPrevSlot, int& nNextSlot,
                                         int& nPriceIdx) {
  if (nSlot < 0 || nSlot >= m_arySession.GetSize()) return 0;
  const CSession bin(m_arySession[nSlot]);
  if (!fnFindPriceIdx(bin.m_lPrice, nPriceIdx) || m_aryPriceIdx[nPriceIdx] != nSlot) {
    nPriceIdx = -1;
    const int count = m_aryPriceIdx.GetSize();
    for (int i = 0; i < count; ++i) {
      if (m_aryPriceIdx[i] == nSlot) {
        nPriceIdx = i;
        break;
      }
    }
    if (nPriceIdx < 0) return 0;
  }
  nPrevSlot = nSlot;
  nNextSlot = nSlot;
  if (nPriceIdx - 1 >= 0) nPrevSlot = m_aryPriceIdx[nPriceIdx - 1];
  if (nPriceIdx + 1 < fnGetSize()) nNextSlot = m_aryPriceIdx[nPriceIdx + 1];
  return 1;
}
