// Test-only view of a CSessionArray's internal arrays and protected steps.
// Tests read the container through this subclass instead of widening the
// public API.
#ifndef VOLPROFILE_TESTS_SUPPORT_INTERNALS_H
#define VOLPROFILE_TESTS_SUPPORT_INTERNALS_H

#include <cstdint>
#include <vector>

#include "volprofile/session_array.h"

namespace vptest {

class Inspect : public CSessionArray {
 public:
  using CSessionArray::CSessionArray;
  using CSessionArray::operator=;

  // Every protected operation, callable from tests.
  using CSessionArray::AppendArrayDetailed;
  using CSessionArray::Clear;
  using CSessionArray::DoShrinkByVolume;
  using CSessionArray::fnAddNewSessionIntoData;
  using CSessionArray::fnAddVolumeIntoData;
  using CSessionArray::fnCombineData;
  using CSessionArray::fnCopyData;
  using CSessionArray::fnFindPriceIdx;
  using CSessionArray::fnFindPriceIdxVerT;
  using CSessionArray::fnFindPricePos;
  using CSessionArray::fnFindPrevNextByPrice;
  using CSessionArray::fnFindSameVolumeIdxRange;
  using CSessionArray::fnFindSpreadVerT;
  using CSessionArray::fnFindVolumeIdx;
  using CSessionArray::fnFindVolumePos;
  using CSessionArray::fnGetSmallVolume;
  using CSessionArray::fnIsPriceRangeAvailInArray;
  using CSessionArray::fnIsPriceRangeAvailInArrayVerT;
  using CSessionArray::fnMergeSessionIntoData;
  using CSessionArray::fnReplaceVolumeIntoData;
  using CSessionArray::fnShrinkNextSession;
  using CSessionArray::fnShrinkPrevSession;
  using CSessionArray::fnShrinkSession;
  using CSessionArray::fnSortVolIdxbyPrice;

  int Slots() const { return m_arySession.GetSize(); }
  const CSession& Slot(int s) const { return m_arySession[s]; }
  std::vector<CSession> Storage() const { return {m_arySession.begin(), m_arySession.end()}; }
  std::vector<std::int32_t> Valid() const { return {m_aryValid.begin(), m_aryValid.end()}; }
  std::vector<std::int32_t> PriceIdx() const { return {m_aryPriceIdx.begin(), m_aryPriceIdx.end()}; }
  std::vector<std::int32_t> VolIdx() const { return {m_aryVolIdx.begin(), m_aryVolIdx.end()}; }
  int StorageCapacity() const { return m_arySession.GetCapacity(); }
  int ValidCapacity() const { return m_aryValid.GetCapacity(); }
  int PriceIdxCapacity() const { return m_aryPriceIdx.GetCapacity(); }
  int VolIdxCapacity() const { return m_aryVolIdx.GetCapacity(); }
  int GrowBy() const { return m_arySession.GetGrowBy(); }

  // Direct writes, for fixtures that need a state ingestion cannot produce.
  // The container's search state is rebuilt from the arrays afterwards.
  void SetSlot(int s, const CSession& bin);
};

// The container's whole internal state, for "unchanged" comparisons.
struct Snapshot {
  std::vector<CSession> storage;
  std::vector<std::int32_t> valid, price_idx, vol_idx;
};
Snapshot Capture(const CSessionArray& array);
// Bit-for-bit comparison of two bins (-0.0 and NaN payloads included).
bool SameBits(const CSession& a, const CSession& b);
bool SameState(const Snapshot& a, const Snapshot& b);

}  // namespace vptest

namespace volprofile {
namespace detail {
// Rebuilds the search state a container keeps beside its four arrays, after
// a test has written those arrays directly.
struct StateAccess {
  static void Rebuild(CSessionArray& array) { array.RebuildSearchState(); }
  // The search keys the container keeps beside its indexes, position by position.
  static std::vector<PriceKey> PriceKeys(const CSessionArray& array) {
    return {array.m_aryPriceKey.begin(), array.m_aryPriceKey.end()};
  }
  static std::vector<double> VolumeKeys(const CSessionArray& array) {
    return {array.m_aryVolKey.begin(), array.m_aryVolKey.end()};
  }
  // The cached search state the invariant checker recomputes.
  struct Cached {
    int range_breaks, price_breaks;
    bool vol_ordered;
    int price_hint;
    std::vector<std::int32_t> vol_pos;  // per slot
    std::vector<std::int32_t> recent;   // the places in use
    int recent_next;
  };
  static Cached Search(const CSessionArray& array) {
    return {array.m_nRangeBreaks,
            array.m_nPriceBreaks,
            array.m_bVolOrdered,
            array.m_nPriceHint,
            {array.m_aryVolPos.begin(), array.m_aryVolPos.end()},
            {array.m_aRecent, array.m_aRecent + array.m_nRecentUsed},
            array.m_nRecentNext};
  }
  static constexpr int kRecent = CSessionArray::kRecent;
};
}  // namespace detail
}  // namespace volprofile

inline void vptest::Inspect::SetSlot(int s, const CSession& bin) {
  m_arySession[s] = bin;
  volprofile::detail::StateAccess::Rebuild(*this);
}

#endif  // VOLPROFILE_TESTS_SUPPORT_INTERNALS_H
