// Shrinking by volume: the smallest interior bin is absorbed by a price
// neighbour, pass after pass, until the target size is reached.
#include <cstdint>

#include "session_array/ops.h"
#include "volprofile/session_array.h"

int CSessionArray::fnShrink(int nTargetSize) {
  if (fnGetSize() < nTargetSize) return 1;
  return DoShrinkByVolume(nTargetSize);
}

namespace {

// Absorbed bins leave tree nodes spare; at the end of a shrink only what one
// change needs is kept.
template <class Trim>
struct TrimOnExit {
  Trim trim;
  ~TrimOnExit() { trim(); }
};
template <class Trim>
TrimOnExit(Trim) -> TrimOnExit<Trim>;

}  // namespace

int CSessionArray::DoShrinkByVolume(int nTargetSize) {
  if (fnGetSize() < nTargetSize) return 0;
  const TrimOnExit trim{[this] {
    Ops::PriceOps::TrimSpares(m_aryPriceIdx);
    Ops::VolumeOps::TrimSpares(m_aryVolIdx);
  }};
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
    const auto* head = Ops::PriceOps::Head(m_aryPriceIdx);
    const auto* tail = Ops::PriceOps::Tail(m_aryPriceIdx);
    // Price differences in 64 bits, so bins at the ends of the 32-bit range
    // compare correctly.
    const std::int64_t dNext = std::int64_t{next.m_lPrice} - drop.m_lPrice;
    const std::int64_t dPrev = std::int64_t{drop.m_lPrice} - prev.m_lPrice;
    const std::int64_t dTop = std::int64_t{tail->e[tail->n - 1].m_lPrice} - drop.m_lPrice;
    const std::int64_t dBottom = std::int64_t{drop.m_lPrice} - head->e[0].m_lPrice;

    // Into the nearer neighbour by price; at equal distances into the larger
    // volume; at equal volumes towards the nearer end of the profile.
    bool intoNext = dNext < dPrev;
    if (dNext == dPrev) {
      intoNext =
          next.m_dVolume > prev.m_dVolume || (next.m_dVolume == prev.m_dVolume && dTop < dBottom);
    }

    const int merged = intoNext
                           ? fnShrinkNextSession(next, drop, nNextSlot, nSlot, nPriceIdx, nVolIdx)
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
  if (fnGetSize() == 0) return 0;
  const auto* head = Ops::PriceOps::Head(m_aryPriceIdx);
  const auto* tail = Ops::PriceOps::Tail(m_aryPriceIdx);
  const std::int32_t lowest = head->e[0].nSlot;
  const std::int32_t highest = tail->e[tail->n - 1].nSlot;
  int i = m_aryVolIdx.GetSize() - 1;
  for (const auto* l = Ops::VolumeOps::Tail(m_aryVolIdx); l != nullptr;
       l = static_cast<const Ops::VolumeLeaf*>(l->prev)) {
    for (int k = l->n - 1; k >= 0; --k, --i) {
      nVolIdx = i;
      nSlot = l->e[k].nSlot;
      if (nSlot != lowest && nSlot != highest) return 1;
    }
  }
  return 0;
}

// Price neighbours of the live slot nSlot, found at the position that holds
// nSlot itself (the range lookup of its own price, or else a scan of the
// price index, finds that one position: a slot stands there once). 0 with
// nPriceIdx = -1 when the slot is not in it.
int CSessionArray::fnFindPrevNextByPrice(int nSlot, int& nPrevSlot, int& nNextSlot,
                                         int& nPriceIdx) {
  if (nSlot < 0 || nSlot >= m_arySession.GetSize()) return 0;
  const auto* l = Ops::PriceOps::PlaceOf(m_aryPriceIdx, nSlot);
  if (l == nullptr) {
    nPriceIdx = -1;
    return 0;
  }
  const int off = Ops::PriceOps::OffsetOf(l, nSlot);
  nPriceIdx = Ops::PriceOps::Start(l) + off;
  nPrevSlot = nSlot;
  nNextSlot = nSlot;
  if (off > 0) {
    nPrevSlot = l->e[off - 1].nSlot;
  } else if (l->prev != nullptr) {
    const auto* p = static_cast<const Ops::PriceLeaf*>(l->prev);
    nPrevSlot = p->e[p->n - 1].nSlot;
  }
  if (off + 1 < l->n) {
    nNextSlot = l->e[off + 1].nSlot;
  } else if (l->next != nullptr) {
    nNextSlot = static_cast<const Ops::PriceLeaf*>(l->next)->e[0].nSlot;
  }
  return 1;
}
