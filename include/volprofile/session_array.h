// CSessionArray: one price-volume distribution (a volume profile).
//
// Ownership: the container owns four growable arrays and, in its storage, its
// bins (CSession). Bins come into being only inside the container, by
// ingestion or by appending another container.
//
//   m_arySession   storage, one bin per slot; only grows; slot numbers are
//                  handed out 0, 1, 2, ... and never reused until cleared
//   m_aryValid     one flag per slot: 1 live, 0 absorbed by a shrink
//   m_aryPriceIdx  the live slots in ascending price order
//   m_aryVolIdx    the live slots in descending volume order
//
// Invariants after every operation: storage and flags have one entry per
// slot; each live slot stands exactly once in each index and an absorbed slot
// in neither; the two indexes have fnGetSize() entries; prices ascend along the
// price index; volumes never rise along the volume index; no stored volume is
// NaN.
//
// Two ways of matching a price to a bin: range mode (no suffix) matches the
// bin whose [m_lLow, m_lHigh] holds the price; bucket mode (suffix VerT)
// matches the bin whose m_lPrice lies in the price's bucket, whose width grows
// with the price level.
//
// References returned by the readers point into storage. They stay valid until
// the next operation that creates a bin (ingestion or append may move the
// storage buffer), or until the container is cleared, assigned, moved from or
// destroyed. Merges change the referenced values in place.
//
// Results: operations that can fail return 1 for success and 0 for failure,
// and a failure changes nothing unless the operation says otherwise. A volume
// that would be stored as NaN is refused with 0. Running out of memory is
// reported as 0 by the ingestion and append steps, and raised as
// std::bad_alloc by construction by copy and by assignment, which then leave
// the target as it was. Readers given a position outside 0..fnGetSize()-1
// throw std::out_of_range.
//
// A container is used by one thread at a time; distinct containers share
// nothing.
#ifndef VOLPROFILE_SESSION_ARRAY_H
#define VOLPROFILE_SESSION_ARRAY_H

#include <cstdint>

#include "volprofile/detail/block_index.h"
#include "volprofile/detail/grow_array.h"
#include "volprofile/export.h"
#include "volprofile/session.h"

namespace volprofile {
namespace detail {
// Test-only access to the private search state (defined by the test support).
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
  // The bin at position nPos of the price index (0 = lowest price).
  const CSession& fnGetSessionByPrice(int nPos) const;
  // The bin at position nPos of the volume index (0 = largest volume).
  const CSession& fnGetSessionByVolume(int nPos) const;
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
  // absorbed slots stand in neither, and that both orders hold. Capacities are
  // those that adding the elements one by one would give. Throws
  // std::bad_alloc, leaving this container as it was.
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

  volprofile::detail::GrowArray<CSession> m_arySession;  // one bin per slot; append-only
  volprofile::detail::GrowArray<std::int32_t> m_aryValid;  // per slot: 1 live, 0 absorbed
  volprofile::detail::BlockIndex m_aryPriceIdx;  // live slots, ascending price
  volprofile::detail::BlockIndex m_aryVolIdx;    // live slots, descending volume

 private:
  friend struct volprofile::detail::StateAccess;

  void Swap(CSessionArray& other) noexcept;
  // Moves live slot nSlot's volume-index entry from the place of dOld to the
  // place of dNew. 0 when the slot is not found under dOld.
  VOLPROFILE_NO_EXPORT int ReRankSlot(int nSlot, double dOld, double dNew) noexcept;
  // Starts fetching the bin a few positions further along aryIdx.
  VOLPROFILE_NO_EXPORT void PrefetchAhead(const volprofile::detail::BlockIndex& aryIdx,
                                          int nPos) const noexcept;
  // Search keys at a position of the price or the volume index.
  const volprofile::detail::PriceKey& BinAtPrice(int nPos) const noexcept {
    return m_aryPriceKey[nPos];
  }
  double VolumeAt(int nPos) const noexcept { return m_aryVolKey[nPos]; }
  static volprofile::detail::PriceKey KeyOf(const CSession& bin) noexcept {
    return {bin.m_lLow, bin.m_lHigh, bin.m_lPrice};
  }
  // Rewrites the price keys from the bins.
  VOLPROFILE_NO_EXPORT void RefreshPriceKeys() noexcept;
  // The work of the range operations and of the two ingestion steps, on
  // bins passed by reference (the public and protected entry points take
  // theirs by value and forward here).
  VOLPROFILE_NO_EXPORT int AddRangeIn(const CSession& sessNew, bool bBucket) noexcept;
  VOLPROFILE_NO_EXPORT int AddIntoBin(int nPriceIdx, const CSession& sessAdd) noexcept;
  VOLPROFILE_NO_EXPORT int AddTickIn(std::int32_t lPrice, double dVolume, double dAccumA,
                                     double dAccumB, bool bBucket) noexcept;
  VOLPROFILE_NO_EXPORT int AddQuantities(int nPriceIdx, double dVolume, double dAccumA,
                                         double dAccumB) noexcept;
  VOLPROFILE_NO_EXPORT int AddNewBin(const CSession& sessNew) noexcept;
  // fnCombineData's walk, with AppendArrayDetailed's results (1, 0 or -1).
  VOLPROFILE_NO_EXPORT int CombineDetailed(const CSessionArray& aryOther);

  // ---- Search state --------------------------------------------------------
  // Derived from the four arrays and kept beside them so that the searches
  // can start where the last one ended and skip the walks over runs of equal
  // volumes. Every fast path is taken only where its answer provably equals
  // the one the plain search of the same operation gives (a unique answer on
  // ordered keys); elsewhere the plain search runs. Copying rebuilds this
  // state from the four arrays, so a class that writes the protected arrays
  // directly copies the container before using its operations.

  // Recomputes everything below from the four arrays. Throws std::bad_alloc.
  void RebuildSearchState();
  // Puts the hints, jump sizes and order-break counts back to their empty-container values.
  VOLPROFILE_NO_EXPORT void ResetSearchScalars() noexcept;
  // Counts m_nRangeBreaks and m_nPriceBreaks afresh.
  VOLPROFILE_NO_EXPORT void RecountBreaks() noexcept;
  // Adds nSign times the order breaks that involve price position nPos: the
  // bin's own range, and its pairs with both price neighbours.
  VOLPROFILE_NO_EXPORT void CountBreaksAt(int nPos, int nSign) noexcept;
  // Adds nSign times the order breaks of the pair at price positions nPos, nPos + 1.
  VOLPROFILE_NO_EXPORT void CountPairBreaks(int nPos, int nSign) noexcept;
  // With ordered disjoint ranges: true with the position of the bin holding
  // lPrice, else false with the number of bins wholly below lPrice.
  VOLPROFILE_NO_EXPORT bool LocatePrice(std::int32_t lPrice, int& nPos) noexcept;
  // With ascending m_lPrice: the first position whose m_lPrice is >= lKey.
  VOLPROFILE_NO_EXPORT int FirstPriceAtLeast(std::int64_t lKey) noexcept;
  // With the volume index in order and dVolume not NaN: fnFindVolumePos's
  // answer, from bounds found by a search that starts at position nStart.
  VOLPROFILE_NO_EXPORT int VolumePosNear(double dVolume, int nStart) noexcept;
  // Moves the volume-index entry at nFrom to where inserting it before
  // nBefore and removing the old entry would put it, with dVolume as its
  // key, refreshing the slot positions of the entries that move (over short
  // moves).
  VOLPROFILE_NO_EXPORT void RelocateVolEntry(int nFrom, int nBefore, double dVolume) noexcept;

  // Per slot: its position in m_aryVolIdx when last known (-1 if none); a
  // hint, checked against the index before use. Grows with m_arySession.
  volprofile::detail::GrowArray<std::int32_t> m_aryVolPos;
  // Per position of m_aryPriceIdx: that bin's low, high and reference price;
  // per position of m_aryVolIdx: that bin's volume. Copies of the bins'
  // fields, moved along with the index entries.
  volprofile::detail::BlockArray<volprofile::detail::PriceKey> m_aryPriceKey;
  volprofile::detail::BlockArray<double> m_aryVolKey;
  // Slots whose position hint a recent lookup had to correct (-1: none).
  // Moves that shift long stretches of the volume index keep these hints
  // exact, at a cost of kRecent checks, instead of rewriting every hint they
  // pass over.
  static constexpr int kRecent = 32;
  std::int32_t m_aRecent[kRecent];
  int m_nRecentNext = 0;  // next place of m_aRecent to overwrite
  int m_nRecentUsed = 0;  // places of m_aRecent in use (the first ones)
  // Adds delta to the hints of recent slots whose hint lies in [first, last].
  VOLPROFILE_NO_EXPORT void ShiftRecent(int first, int last, int delta) noexcept;
  VOLPROFILE_NO_EXPORT void NoteRecent(int nSlot) noexcept;
  int m_nPriceHint = 0;    // price position where the last lookup ended
  int m_nPriceJump = 0;    // how far the last lookup landed from its hint
  int m_nVolJump = 0;      // how far the last re-ranking moved an entry
  int m_nRangeBreaks = 0;  // bins with m_lLow > m_lHigh, plus neighbouring
                           // pairs whose ranges touch or are out of order
  int m_nPriceBreaks = 0;  // neighbouring pairs whose m_lPrice descends
  bool m_bVolOrdered = true;  // volume index in order, no NaN volume in it
};

#endif  // VOLPROFILE_SESSION_ARRAY_H
