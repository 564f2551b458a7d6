// CSessionArray: one price-volume distribution (a volume profile).
//
// Ownership: the container owns its storage of bins (CSession), one flag per
// slot and two indexes. Bins come into being only inside the container: by
// ingestion, by appending another container, or by copying or restoring a
// whole state.
//
//   m_arySession   storage, one bin per slot; only grows; slot numbers are
//                  handed out 0, 1, 2, ... and never reused until cleared
//   m_aryValid     one flag per slot: 1 live, 0 absorbed by a shrink
//   m_aryPriceIdx  the live slots in price order (ascending, but see below)
//   m_aryVolIdx    the live slots in descending volume order
//
// Invariants after every operation: storage and flags have one entry per
// slot; each live slot stands exactly once in each index and an absorbed slot
// in neither; the two indexes have fnGetSize() entries; volumes never rise
// along the volume index; no stored volume is NaN. Reference prices ascend
// along the price index while every range given (fnAddRange and its kin) held
// its own price, low <= price <= high, as every tick does; a range whose price
// lies outside it, or whose low is above its high, is stored as given, and
// bins placed later by their ranges may then stand where prices fall (appends
// and shrinks keep such an order).
//
// Two ways of matching a price to a bin: range mode (no suffix) matches the
// bin whose [m_lLow, m_lHigh] holds the price; bucket mode (suffix VerT)
// matches the bin whose m_lPrice lies in the price's bucket, whose width grows
// with the price level.
//
// References returned by the readers point into storage. They stay valid until
// the next operation that creates a bin (ingestion or append may move the
// storage buffer), or until the container is cleared, assigned, moved from,
// restored (RestoreState) or destroyed. Merges and absorptions change the
// referenced values in place; a shrink or a sort moves no bin.
//
// Results: operations that can fail return 1 for success and 0 for failure,
// and a failure changes nothing unless the operation says otherwise. A volume
// that would be stored as NaN is refused with 0. Running out of memory is
// reported as 0 by ingestion, append and shrink (a shrink keeps the merges
// made before), and raised as std::bad_alloc by copy construction,
// assignment and RestoreState, which then leave the target as it was. Readers given a position
// outside 0..fnGetSize()-1 throw std::out_of_range.
//
// Threads: a container is used by one thread at a time, readers included:
// the positional readers (fnGetSession*, and operator[] or iteration of the
// two indexes) remember the index leaf they read last, so two threads reading
// one container at once race on that memory even through a const reference.
// Distinct containers share nothing.
//
// Derived classes (stated here only): what a derived class may do with the
// four protected arrays.
//   - Read any of them: GetSize, GetCapacity, operator[] (the slot or the
//     bin at a position) and iteration. The two indexes offer nothing else.
//   - Write storage or flags (an element through operator[], SetSize, Add,
//     Reserve): allowed, but the indexes keep copies of each bin's prices and
//     volume and a record per slot, so after such a write the container is
//     inconsistent until the class calls RestoreState with the state it
//     wants; no other operation may run in between.
//   - Set a state of its own choosing: only through RestoreState.
// The protected steps expect positions and slots in range and as the
// container's own searches return them; given others, the orders may no
// longer hold, and the state is the caller's to set again with RestoreState.
#ifndef VOLPROFILE_SESSION_ARRAY_H
#define VOLPROFILE_SESSION_ARRAY_H

#include <cstdint>

#include "volprofile/detail/grow_array.h"
#include "volprofile/detail/index_tree.h"
#include "volprofile/export.h"
#include "volprofile/session.h"

namespace volprofile {
namespace detail {
// Test-only access to the private state (defined by the test support).
struct StateAccess;
}  // namespace detail
}  // namespace volprofile

class VOLPROFILE_EXPORT CSessionArray {
 public:
  CSessionArray() noexcept;
  // Copies every slot, flag and index entry. Throws std::bad_alloc.
  CSessionArray(const CSessionArray& other);
  // Takes the other container's contents; the other is left empty and usable.
  CSessionArray(CSessionArray&& other) noexcept;
  virtual ~CSessionArray();

  // Makes this container an exact copy of the source (absorbed slots and
  // flags included). Self-assignment keeps the contents. On std::bad_alloc the
  // target is left exactly as it was.
  void operator=(const CSessionArray& other);
  void operator=(CSessionArray&& other) noexcept;

  // Empties the container; the next bin created gets slot 0.
  void fnRemoveAll() noexcept;

  // Number of live bins.
  int fnGetSize() const noexcept;
  // nByPrice == 0: the bin at volume position nPos; otherwise at price position nPos.
  const CSession& fnGetSession(int nPos, int nByPrice) const;
  // The bin at position nPos of the price index (0 = lowest price). Reading
  // positions one after another costs O(1) each, any other O(log n).
  const CSession& fnGetSessionByPrice(int nPos) const;
  // The bin at position nPos of the volume index (0 = largest volume).
  const CSession& fnGetSessionByVolume(int nPos) const;
  // The bins in price order (ByPrice: lowest first) and in volume order
  // (ByVolume: largest first), as ranges for C++ loops and algorithms:
  //   for (const CSession& bin : profile.ByPrice()) ...
  // They yield the bins fnGetSessionByPrice and fnGetSessionByVolume give at
  // positions 0, 1, 2, ..., with bidirectional iterators that walk the index
  // leaves, each step O(1). They only read, and leave the readers' cursor
  // alone; the thread rule is the readers' (header comment). A range and its
  // iterators are invalidated by any operation that changes the container
  // (ingestion, append, shrink, sort, assignment, RestoreState, clearing,
  // moving from it, destruction); the references they yield follow the
  // readers' rules (header comment). Modern names, unlike the fn... members:
  // they are conveniences for C++ users, not part of the container's
  // original interface.
  using PriceOrder = volprofile::detail::BinOrder<volprofile::detail::PriceEntry,
                                                  volprofile::detail::GrowArray<CSession>>;
  using VolumeOrder = volprofile::detail::BinOrder<volprofile::detail::VolumeEntry,
                                                   volprofile::detail::GrowArray<CSession>>;
  PriceOrder ByPrice() const noexcept { return PriceOrder(m_aryPriceIdx, m_arySession); }
  VolumeOrder ByVolume() const noexcept { return VolumeOrder(m_aryVolIdx, m_arySession); }
  // Volume of the bin at volume position 0; 0.0 when empty, negative or NaN.
  double fnGetMaxVolume() const noexcept;
  // Diagnostic entry points; they have no observable effect.
  void fnDumpByVol() const noexcept;
  void fnDumpByPrice() const noexcept;

  // Ingestion. A tick becomes the bin (price, price, price, volume, a, b); a
  // range is a whole bin supplied by the caller. On a match the volume and the
  // two quantities are added into the matching bin (its prices stay); otherwise
  // a new bin is created. Replace behaves exactly like add. Result 1 on
  // success; 0 when the volume, or its sum with the matched bin's volume,
  // would be NaN, or memory ran out; a 0 changes nothing.
  int fnAddTick(std::int32_t lPrice, double dVolume, double dAccumA, double dAccumB);
  int fnAddTickVerT(std::int32_t lPrice, double dVolume, double dAccumA, double dAccumB);
  int fnReplaceTick(std::int32_t lPrice, double dVolume, double dAccumA, double dAccumB);
  int fnReplaceTickVerT(std::int32_t lPrice, double dVolume, double dAccumA, double dAccumB);
  int fnAddRange(CSession sessNew);
  int fnAddRangeVerT(CSession sessNew);
  int fnReplaceRange(CSession sessNew);
  int fnReplaceRangeVerT(CSession sessNew);

  // Merges every live bin of aryOther, in its price order, into the bin whose
  // range holds its price (widening that range) or into a new bin. Into an
  // empty container it becomes a copy. aryOther may be this container. Result
  // 1 when every incoming bin was merged or added; 0 when memory ran out (this
  // container unchanged) or some bin was refused for a NaN volume (the rest
  // merged); the protected AppendArrayDetailed tells the two apart. Room for
  // every incoming bin is secured before the first merge, at the capacities
  // that adding the bins one at a time would reach; since it is not yet known
  // which bins merge, an append whose bins all merge may still grow the
  // capacities.
  int fnAppendArray(const CSessionArray& aryOther);

  // Orders every run of equal volumes in the volume index by descending price
  // (equal prices by ascending slot). Always 1.
  int fnSortByVolumeEx();

  // Compacts to nTargetSize live bins by letting the smallest interior bins be
  // absorbed by a price neighbour; the lowest- and highest-priced bins are
  // never absorbed. 1 when there were no more than nTargetSize bins or every
  // pass merged; 0 when a pass could not (earlier merges stand).
  int fnShrink(int nTargetSize);

 protected:
  // Same steps as assignment; returns 1. Throws std::bad_alloc, leaving this
  // container as it was.
  int fnCopyData(const CSessionArray& aryOther);
  // Empties all four arrays and releases their buffers.
  void Clear() noexcept;
  // Replaces the whole contents with exactly the given state: nSlots bins and
  // their flags (1 live, 0 absorbed), and the nLive entries of the price and
  // the volume index, in the order given. The state is taken as it is: the
  // caller has checked that each live slot stands once in each index, that
  // absorbed slots stand in neither, and that volumes never rise along the
  // volume index and none is NaN. The price index may hold prices in any
  // order (see the invariants above); the searches' order flags are set from
  // the state, as a copy sets them. Capacities are those that adding the
  // elements one by one would give. Throws std::bad_alloc, leaving this
  // container as it was.
  void RestoreState(const CSession* pBins, const std::int32_t* pValid, int nSlots,
                    const std::int32_t* pPriceIdx, const std::int32_t* pVolIdx, int nLive);

  // Range-mode lookup of the bin whose range holds lPrice.
  int fnFindPriceIdx(std::int32_t lPrice, int& nPriceIdx);
  int fnIsPriceRangeAvailInArray(std::int32_t lPrice, int& nPriceIdx);
  // Position at which a new bin for lPrice enters the price index.
  int fnFindPricePos(std::int32_t lPrice, int& nPos);

  // Bucket mode: the spread (bucket width) of a price, and the lookup of the
  // bin whose m_lPrice lies in the bucket of lPrice.
  std::int32_t fnFindSpreadVerT(std::int32_t lPrice);
  int fnFindPriceIdxVerT(std::int32_t lPrice, int& nPriceIdx);
  int fnIsPriceRangeAvailInArrayVerT(std::int32_t lPrice, int& nPriceIdx);

  // Volume index: insertion position of a volume, and position of a slot.
  int fnFindVolumePos(double dVolume, int& nVolPos);
  int fnFindVolumeIdx(double dVolume, int& nVolIdx, int nSlot);

  // Ingestion steps: add into the bin at a price position, or create a bin.
  int fnAddVolumeIntoData(int nPriceIdx, CSession sessAdd);
  int fnReplaceVolumeIntoData(int nPriceIdx, CSession sessAdd);
  int fnAddNewSessionIntoData(CSession sessNew);

  // fnAppendArray with the two failures told apart: 1 when every incoming bin
  // was merged or added; 0 when some bin was refused for a NaN volume (the
  // rest merged); -1 when memory ran out (this container unchanged).
  // fnAppendArray returns 1 exactly when this returns 1, else 0.
  int AppendArrayDetailed(const CSessionArray& aryOther);

  // Append steps. Note the parameter order of the merge: record, then position.
  int fnCombineData(const CSessionArray& aryOther);
  int fnMergeSessionIntoData(CSession sessAdd, int nPriceIdx);

  // Equal-volume ordering steps.
  int fnFindSameVolumeIdxRange(int nStart, int& nEnd);
  int fnSortVolIdxbyPrice(int nFirst, int nLast);

  // Absorption of a bin into its next-higher or next-lower price neighbour.
  int fnShrinkNextSession(CSession sessKeep, CSession sessDrop, int nKeepSlot, int nDropSlot,
                          int nDropPriceIdx, int nDropVolIdx);
  int fnShrinkPrevSession(CSession sessKeep, CSession sessDrop, int nKeepSlot, int nDropSlot,
                          int nDropPriceIdx, int nDropVolIdx);
  int fnShrinkSession(CSession sessKeep, CSession sessDrop, int nKeepSlot, int nDropSlot,
                      int nDropPriceIdx, int nDropVolIdx);

  // Shrink steps.
  int DoShrinkByVolume(int nTargetSize);
  int fnGetSmallVolume(int& nVolIdx, int& nSlot);
  int fnFindPrevNextByPrice(int nSlot, int& nPrevSlot, int& nNextSlot, int& nPriceIdx);

  volprofile::detail::GrowArray<CSession> m_arySession;    // one bin per slot; append-only
  volprofile::detail::GrowArray<std::int32_t> m_aryValid;  // per slot: 1 live, 0 absorbed
  volprofile::detail::PriceIndex m_aryPriceIdx;            // live slots, ascending price
  volprofile::detail::VolumeIndex m_aryVolIdx;             // live slots, descending volume

 private:
  friend struct volprofile::detail::StateAccess;
  // The algorithms on the indexes (defined by the library).
  struct VOLPROFILE_NO_EXPORT Ops;
  friend struct Ops;

  void Swap(CSessionArray& other) noexcept;
  // The readers' path when the position is not in the leaf read last.
  const CSession& SessionByPrice(int nPos) const;
  const CSession& SessionByVolume(int nPos) const;

  // The container's only search state: whether the searches may answer by
  // descending on keys. A flag is cleared by a change that breaks its order
  // and set again only when a whole state is taken (copy, RestoreState) or
  // the container is emptied; while it is clear, the literal searches run.
  struct OrderFlags {
    bool bRangesOrdered = true;  // each price range in order, disjoint from its neighbours'
    bool bPricesAscend = true;   // the reference prices ascend
    bool bVolOrdered = true;     // the volume index never rises and holds no NaN
    // All set: what an empty container promises.
    void Reset() noexcept { *this = OrderFlags(); }
  };
  OrderFlags m_order;
};

inline const CSession& CSessionArray::fnGetSessionByPrice(int nPos) const {
  const volprofile::detail::PriceEntry* e = m_aryPriceIdx.Cached(nPos);
  if (e == nullptr) return SessionByPrice(nPos);
  return m_arySession[e->nSlot];
}

inline const CSession& CSessionArray::fnGetSessionByVolume(int nPos) const {
  const volprofile::detail::VolumeEntry* e = m_aryVolIdx.Cached(nPos);
  if (e == nullptr) return SessionByVolume(nPos);
  return m_arySession[e->nSlot];
}

#endif  // VOLPROFILE_SESSION_ARRAY_H
