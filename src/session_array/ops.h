// The container's steps that touch several of its arrays together: room
// for new bins, a new bin, a bin's new volume, the order flags, and loading
// both trees. The queries of one tree are in price_queries.h and
// volume_queries.h; steps used by one operation file live in that file.
#ifndef VOLPROFILE_SRC_SESSION_ARRAY_OPS_H
#define VOLPROFILE_SRC_SESSION_ARRAY_OPS_H

#include <cstdint>

#include "session_array/array_growth.h"
#include "session_array/tree_ops.h"
#include "volprofile/session_array.h"

struct CSessionArray::Ops {
  using PriceEntry = volprofile::detail::PriceEntry;
  using VolumeEntry = volprofile::detail::VolumeEntry;
  using PriceOps = volprofile::detail::PriceOps;
  using VolumeOps = volprofile::detail::VolumeOps;
  using PriceLeaf = volprofile::detail::Leaf<PriceEntry>;
  using VolumeLeaf = volprofile::detail::Leaf<VolumeEntry>;
  using PricePos = volprofile::detail::LeafPos<PriceEntry>;
  using VolumePos = volprofile::detail::LeafPos<VolumeEntry>;

  static PriceEntry KeyOf(const CSession& bin, int nSlot) noexcept {
    return {bin.m_lLow, bin.m_lHigh, bin.m_lPrice, nSlot};
  }
  static const PriceEntry& PriceAt(const CSessionArray& a, int nPos) noexcept {
    return a.m_aryPriceIdx.EntryAt(nPos);
  }
  static double VolumeAt(const CSessionArray& a, int nPos) noexcept {
    return a.m_aryVolIdx.EntryAt(nPos).m_dVolume;
  }

  // ---- order upkeep ------------------------------------------------------------
  // Clears the order flags when entry e, between prev and next (either
  // null at an end; bins or price entries), breaks the order with itself or
  // one of them.
  template <class Bin>
  static void CheckOrderAround(CSessionArray& a, const Bin& e, const Bin* prev,
                               const Bin* next) noexcept {
    if (e.m_lLow > e.m_lHigh) a.m_order.bRangesOrdered = false;
    if (prev != nullptr) {
      if (prev->m_lHigh >= e.m_lLow) a.m_order.bRangesOrdered = false;
      if (prev->m_lPrice > e.m_lPrice) a.m_order.bPricesAscend = false;
    }
    if (next != nullptr) {
      if (e.m_lHigh >= next->m_lLow) a.m_order.bRangesOrdered = false;
      if (e.m_lPrice > next->m_lPrice) a.m_order.bPricesAscend = false;
    }
  }
  // The same for the price entry at at, between its neighbours.
  static void CheckPriceOrder(CSessionArray& a, PricePos at) noexcept {
    if (a.m_order.bRangesOrdered || a.m_order.bPricesAscend)
      CheckOrderAround<PriceEntry>(a, *at, at.Before(), at.After());
  }
  // Sets the flags from the whole state.
  static void ComputeOrder(CSessionArray& a) noexcept;

  // ---- changes -------------------------------------------------------------------
  // Storage, flags, capacities (as adding them one at a time would leave
  // them), records and nodes for k new bins; for one, only what inserting
  // its entries at price and volume needs (places follow a replaced root
  // leaf). All allocated before anything changes: false when memory ran out.
  static bool SecureRoom(CSessionArray& a, int k, PricePos* price = nullptr,
                         VolumePos* volume = nullptr) noexcept;
  // The indexes' capacities for nLive entries, as adding them one at a time
  // would leave them.
  static void SetIndexCapacities(CSessionArray& a, int nLive) noexcept;
  // Nodes for moving a volume entry to to (null: anywhere); false when
  // memory ran out.
  static bool SecureMove(CSessionArray& a, VolumePos* to) noexcept;

  // Creates a bin; 0 for a NaN volume or when memory ran out.
  static int AddNewBin(CSessionArray& a, const CSession& sessNew) noexcept;
  // The same with the price index entry going before the place given.
  static int InsertNewBin(CSessionArray& a, const CSession& sessNew, PricePos at) noexcept;
  // Adds the quantities into the bin of live slot nSlot.
  static int AddQuantities(CSessionArray& a, int nSlot, double dVolume, double dAccumA,
                           double dAccumB) noexcept;
  // Moves live slot nSlot's volume entry from the place of dOld to the place
  // fnFindVolumePos gives dNew (dNew not NaN). 0 when the slot is not found
  // under dOld or memory ran out; then nothing changed.
  static int ReRank(CSessionArray& a, int nSlot, double dOld, double dNew) noexcept;
  // fnMergeSessionIntoData on the price entry at at.
  static int MergeAt(CSessionArray& a, const CSession& sessAdd, PricePos at) noexcept;
  // The walk of an append; 1, 0 (a bin refused) or -1 (memory).
  static int Combine(CSessionArray& a, const CSessionArray& other) noexcept;
  // Loads both trees of an empty container from entries in index order.
  template <class GetPrice, class GetVolume>
  static void LoadTrees(CSessionArray& a, int nLive, int nSlots, GetPrice price, GetVolume volume);

  // The passes of a shrink (shrink.cpp).
  class Shrinking;
};

template <class GetPrice, class GetVolume>
void CSessionArray::Ops::LoadTrees(CSessionArray& a, int nLive, int nSlots, GetPrice price,
                                   GetVolume volume) {
  PriceOps::SecureLoad(a.m_aryPriceIdx, nLive, nSlots);
  VolumeOps::SecureLoad(a.m_aryVolIdx, nLive, nSlots);
  PriceOps::Load(a.m_aryPriceIdx, nLive, price);
  VolumeOps::Load(a.m_aryVolIdx, nLive, volume);
  PriceOps::SetCapacity(a.m_aryPriceIdx, nLive);
  VolumeOps::SetCapacity(a.m_aryVolIdx, nLive);
  ComputeOrder(a);
}

#endif  // VOLPROFILE_SRC_SESSION_ARRAY_OPS_H
