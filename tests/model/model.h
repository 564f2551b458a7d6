// A deliberately plain model of CSessionArray: four std::vectors and the
// container's rules written out step by step, with no attempt at speed. The
// random driver and the fuzz target run every operation on a real container
// and on this model and compare the whole state after each one.
//
// Where the library's result depends on the exact probes of a search (ties in
// the volume index, overlapping price ranges) the model follows the same
// probing rules; everywhere else it scans linearly.
#ifndef VOLPROFILE_TESTS_MODEL_MODEL_H
#define VOLPROFILE_TESTS_MODEL_MODEL_H

#include <cstdint>
#include <vector>

#include "volprofile/session.h"

namespace vpmodel {

// How often the model went through the paths that are easy to miss; the
// random driver checks that a default run reaches every one.
struct PathCounts {
  long nan_refused = 0;       // a volume or sum that would be NaN, refused
  long rerank_after = 0;      // re-ranking with P > K (zero or negative volume)
  long rerank_stay = 0;       // re-ranking with P == K + 1 (slot stays)
  long price_pos_holder = 0;  // new bin inside another bin's range: placed by m_lPrice
  long price_pos_gap = 0;     // new bin placed between two bins by the probes
  long vol_idx_run_scan = 0;  // slot search widened to a run of equal volumes
  long self_append = 0;
  long append_new_bins = 0;  // an append that created bins
  long append_merges = 0;    // an append that merged into existing bins
  long long_run_sorted = 0;  // a run of more than 320 equal volumes sorted
  long shrink_passes = 0;
  long shrink_stopped = 0;  // a shrink that ended with 0
  long shrink_neg_target = 0;
  long shrink_into_next = 0;
  long shrink_into_prev = 0;
  long shrink_equal_rows = 0;    // neighbour rule decided by volumes or place
  long prev_next_fallback = 0;   // neighbour lookup that had to search for the slot
  long bucket_top = 0;           // a bucket lookup in the top bucket
  long absorb_refused = 0;       // absorption whose survivor was not found by its volume
  long price_pos_before_lo = 0;  // placement only an ill-formed range can cause
  long rerank_unordered = 0;     // re-ranking while the volume index is out of order
  long shrink_unordered = 0;     // a shrink pass while the volume index is out of order
};
PathCounts& Counts();

class Model {
 public:
  std::vector<CSession> storage;
  std::vector<std::int32_t> valid;
  std::vector<std::int32_t> price_idx;
  std::vector<std::int32_t> vol_idx;

  int Size() const { return static_cast<int>(price_idx.size()); }
  double MaxVolume() const;
  void Clear();

  // Price lookups, range mode and bucket mode.
  int FindPriceIdx(std::int32_t price, int& pos) const;
  int IsPriceRangeAvail(std::int32_t price, int& pos) const;
  int FindPricePos(std::int32_t price, int& pos) const;
  static std::int32_t Spread(std::int32_t price);
  int FindPriceIdxVerT(std::int32_t price, int& pos) const;
  int IsPriceRangeAvailVerT(std::int32_t price, int& pos) const;

  // Volume index searches.
  int FindVolumePos(double volume, int& pos) const;
  int FindVolumeIdx(double volume, int& pos, int slot) const;

  // Ingestion.
  int AddRange(const CSession& bin, bool bucket);
  int AddTick(std::int32_t price, double volume, double a, double b, bool bucket);
  int AddVolumeIntoData(int price_pos, const CSession& add);
  int AddNewSession(const CSession& bin);

  // Appending; other may be *this.
  int Append(const Model& other);
  int CombineData(const Model& other);
  int MergeSession(const CSession& add, int price_pos);

  // Equal-volume ordering.
  int SortByVolumeEx();
  int FindSameVolumeRange(int start, int& end) const;
  int SortRunByPrice(int first, int last);

  // Shrinking.
  int Shrink(int target);
  int DoShrink(int target);
  int GetSmallVolume(int& vol_pos, int& slot) const;
  int FindPrevNext(int slot, int& prev, int& next, int& price_pos) const;

  // Absorbing a bin into its upper or lower price neighbour, and the merge
  // both share.
  int ShrinkNext(CSession keep, const CSession& drop, int keep_slot, int drop_slot,
                 int drop_price_pos, int drop_vol_pos);
  int ShrinkPrev(CSession keep, const CSession& drop, int keep_slot, int drop_slot,
                 int drop_price_pos, int drop_vol_pos);
  int ShrinkSession(CSession keep, const CSession& drop, int keep_slot, int drop_slot,
                    int drop_price_pos, int drop_vol_pos);

  const CSession& AtPrice(int pos) const;
  // Whether volumes never rise along the volume index (a NaN counts as out
  // of order).
  bool VolumesOrdered() const;

 private:
  double Vol(int pos) const;
  int ReRank(int slot, double v_old, double v_new);
};

}  // namespace vpmodel

#endif  // VOLPROFILE_TESTS_MODEL_MODEL_H
