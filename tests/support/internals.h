// Test-only view of a CSessionArray's internal arrays and protected steps.
// Tests read the container through this subclass instead of widening the
// public API.
#ifndef VOLPROFILE_TESTS_SUPPORT_INTERNALS_H
#define VOLPROFILE_TESTS_SUPPORT_INTERNALS_H

#include <cstdint>
#include <vector>

#include "volprofile/session_array.h"

namespace vptest {

struct Snapshot;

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
  using CSessionArray::fnFindPrevNextByPrice;
  using CSessionArray::fnFindPriceIdx;
  using CSessionArray::fnFindPriceIdxVerT;
  using CSessionArray::fnFindPricePos;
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
  std::vector<std::int32_t> PriceIdx() const {
    return {m_aryPriceIdx.begin(), m_aryPriceIdx.end()};
  }
  std::vector<std::int32_t> VolIdx() const { return {m_aryVolIdx.begin(), m_aryVolIdx.end()}; }
  int StorageCapacity() const { return m_arySession.GetCapacity(); }
  int ValidCapacity() const { return m_aryValid.GetCapacity(); }
  int PriceIdxCapacity() const { return m_aryPriceIdx.GetCapacity(); }
  int VolIdxCapacity() const { return m_aryVolIdx.GetCapacity(); }
  int GrowBy() const { return m_arySession.GetGrowBy(); }

  // Fixtures that need a state ingestion cannot produce: one bin replaced,
  // or a whole state taken, through RestoreState.
  void SetSlot(int s, const CSession& bin);
  void Restore(const Snapshot& state);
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
// The container's private state, for the invariant checker.
struct StateAccess {
  static const PriceIndex& Prices(const CSessionArray& array) { return array.m_aryPriceIdx; }
  static const VolumeIndex& Volumes(const CSessionArray& array) { return array.m_aryVolIdx; }
  // The order flags: each, when set, promises that order.
  static bool RangesOrdered(const CSessionArray& array) { return array.m_order.bRangesOrdered; }
  static bool PricesAscend(const CSessionArray& array) { return array.m_order.bPricesAscend; }
  static bool VolumesOrdered(const CSessionArray& array) { return array.m_order.bVolOrdered; }
};
}  // namespace detail
}  // namespace volprofile

inline void vptest::Inspect::SetSlot(int s, const CSession& bin) {
  Snapshot state = Capture(*this);
  state.storage[static_cast<std::size_t>(s)] = bin;
  Restore(state);
}

inline void vptest::Inspect::Restore(const Snapshot& state) {
  RestoreState(state.storage.data(), state.valid.data(), static_cast<int>(state.storage.size()),
               state.price_idx.data(), state.vol_idx.data(),
               static_cast<int>(state.price_idx.size()));
}

#endif  // VOLPROFILE_TESTS_SUPPORT_INTERNALS_H
