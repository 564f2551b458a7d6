/*
 * Keeps price bins in append-only storage and reaches them through two lists of slot numbers, one
 * running from low to high price and one from large to small volume. An incoming bin is looked up
 * by price: a hit adds its volume to the bin found and moves that slot in the volume index, while
 * a miss stores a new slot and inserts it into both indexes. Positions are searched while storage
 * still holds the old volumes, so the stored bin is written after the index has been changed.
 * Shrinking takes small bins out of both indexes but leaves their storage slots in place with the
 * valid flag cleared. The searches also raise shared path counters, even from const methods.
 */
#include "model/model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vpmodel {

PathCounts& Counts() {
  static PathCounts counts;
  return counts;
}

namespace {
// Both ends are inclusive, so a range whose low lies above its high holds no price at all.
bool Holds(const CSession& bin, std::int32_t price) {
  return bin.m_lLow <= price && price <= bin.m_lHigh;
}
}  // namespace

const CSession& Model::AtPrice(int pos) const {
  return storage[static_cast<std::size_t>(price_idx[static_cast<std::size_t>(pos)])];
}

double Model::Vol(int pos) const {
  return storage[static_cast<std::size_t>(vol_idx[static_cast<std::size_t>(pos)])].m_dVolume;
}

// The NaN test also covers position 0, so a single NaN entry already counts as unordered.
bool Model::VolumesOrdered() const {
  for (int i = 0; i < static_cast<int>(vol_idx.size()); ++i) {
    if (std::isnan(Vol(i)) || (i > 0 && Vol(i - 1) < Vol(i))) return false;
  }
  return true;
}

double Model::MaxVolume() const {
  if (vol_idx.empty()) return 0.0;
  // The largest volume sits at the front of the index, so no scan is needed; a negative or NaN
  // front value is reported as 0.
  const double v = Vol(0);
  if (v < 0.0 || std::isnan(v)) return 0.0;
  return v;
}

void Model::Clear() {
  storage.clear();
  valid.clear();
  price_idx.clear();
  vol_idx.clear();
}

// ---- range mode ----------------------------------------------------------------

int Model::FindPriceIdx(std::int32_t price, int& pos) const {
  // Only interior positions are probed in the loop, which is why the one or two positions left
  // over are checked one by one afterwards. When ranges overlap, the bin returned is the first one
  // a probe meets, not necessarily the lowest or the closest.
  pos = -1;
  const int n = Size();
  if (n <= 0) return 0;
  int lo = 0;
  int hi = n - 1;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    const CSession& b = AtPrice(mid);
    if (price > b.m_lHigh) {
      lo = mid;
    } else if (price < b.m_lLow) {
      hi = mid;
    } else {
      pos = mid;
      return 1;
    }
  }
  for (int r = lo; r <= hi; ++r) {
    if (Holds(AtPrice(r), price)) {
      pos = r;
      return 1;
    }
  }
  return 0;
}

int Model::IsPriceRangeAvail(std::int32_t price, int& pos) const {
  // On an empty model pos keeps the caller's value, whereas a direct call to FindPriceIdx would
  // set it to -1.
  if (Size() <= 0) return 0;
  return FindPriceIdx(price, pos);
}

int Model::FindPricePos(std::int32_t price, int& pos) const {
  // Yields an insertion position from 0 to Size(), not the position of an existing bin, and always
  // returns 1.
  pos = -1;
  const int n = Size();
  if (n <= 0) {
    pos = 0;
    return 1;
  }
  if (price < AtPrice(0).m_lLow) {
    pos = 0;
    return 1;
  }
  if (price > AtPrice(n - 1).m_lHigh) {
    pos = n;
    return 1;
  }
  int lo = 0;
  int hi = n - 1;
  bool met_holder = false;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    const CSession& b = AtPrice(mid);
    if (price > b.m_lHigh) {
      lo = mid;
    } else if (price < b.m_lLow) {
      hi = mid;
    } else {
      met_holder = true;
      break;
    }
  }
  if (!met_holder) met_holder = Holds(AtPrice(lo), price) || Holds(AtPrice(hi), price);
  if (met_holder) {
    ++Counts().price_pos_holder;
    // A bin already covers the price: place the new bin by reference price
    // over the whole index, after every bin whose m_lPrice is <= price.
    int a = 0;
    // This is an upper-bound search. With m_lPrice values 10, 20, 20, 30 and price 20, the first
    // probe at 2 moves a to 3, the next at 3 moves b to 3, and the new bin goes to position 3,
    // behind its equals.
    int b = n;
    while (a < b) {
      const int mid = (a + b) / 2;
      if (AtPrice(mid).m_lPrice <= price) {
        a = mid + 1;
      } else {
        b = mid;
      }
    }
    pos = a;
    return 1;
  }
  if (lo != hi) ++Counts().price_pos_gap;
  if (price < AtPrice(lo).m_lLow) {
    ++Counts().price_pos_before_lo;
    pos = lo;
  } else if (price > AtPrice(hi).m_lHigh) {
    // Never taken: hi is the last position (ruled out above) or a probe that
    // found the price not above its m_lHigh.
    pos = hi + 1;
  } else {
    // The price lies above lo and below hi, which are adjacent by now, so the new bin takes hi's
    // position and pushes hi up by one.
    pos = lo + 1;
  }
  return 1;
}

// ---- bucket mode ---------------------------------------------------------------

std::int32_t Model::Spread(std::int32_t price) {
  // The bucket width grows with the price and is 1 for anything below 10000, negative prices
  // included. For 123456 the recursion gives 10 * Spread(12345) = 50; for 600000 it goes down two
  // levels to 6000 and gives 100.
  if (price < 10000) return 1;
  if (price < 50000) return 5;
  return 10 * Spread(price / 10);
}

int Model::FindPriceIdxVerT(std::int32_t price, int& pos) const {
  // A bin matches when its m_lPrice falls into the same bucket as price; its low and high are
  // ignored. Price 12347 has width 5 and so the bucket 12345 up to but excluding 12350. The
  // arithmetic is 64-bit because the top bucket ends beyond the 32-bit range: for 2147483647 the
  // width is 500000 and the exclusive end is 2147500000.
  const std::int64_t s = Spread(price);
  const std::int64_t low = (price / s) * s;
  const std::int64_t high = low + s;  // exclusive
  if (high > INT32_MAX) ++Counts().bucket_top;
  pos = -1;
  const int n = Size();
  if (n <= 0) return 0;
  int lo = 0;
  int hi = n - 1;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    const std::int64_t p = AtPrice(mid).m_lPrice;
    if (p < low) {
      lo = mid;
    } else if (p < high) {
      pos = mid;
      return 1;
    } else {
      hi = mid;
    }
  }
  for (int r = lo; r <= hi; ++r) {
    const std::int64_t p = AtPrice(r).m_lPrice;
    if (low <= p && p < high) {
      pos = r;
      return 1;
    }
  }
  return 0;
}

int Model::IsPriceRangeAvailVerT(std::int32_t price, int& pos) const {
  if (Size() <= 0) return 0;
  return FindPriceIdxVerT(price, pos);
}

// ---- volume index ----------------------------------------------------------------

int Model::FindVolumePos(double volume, int& pos) const {
  // Searches an index that falls from large to small, so a larger volume moves hi down. Where a
  // tie lands depends on the probes: inserting 5 into 9, 5, 5, 2 hits position 1 and stops there,
  // while inserting 5 into 9, 5 has no interior probe and ends behind the equal entry at 2.
  pos = -1;
  const int n = static_cast<int>(vol_idx.size());
  if (n <= 0) {
    pos = 0;
  } else if (volume > Vol(0)) {
    pos = 0;
  } else if (volume < Vol(n - 1)) {
    pos = n;
  } else if (n == 1) {
    pos = 0;
  } else {
    int lo = 0;
    int hi = n - 1;
    while (hi - lo > 1) {
      const int mid = (lo + hi) / 2;
      if (volume > Vol(mid)) {
        hi = mid;
      } else if (volume < Vol(mid)) {
        lo = mid;
      } else {
        pos = mid;
        return 1;
      }
    }
    if (volume >= Vol(lo)) {
      pos = lo;
    } else if (volume <= Vol(hi)) {
      pos = hi + 1;
    } else {
      pos = lo + 1;
    }
  }
  return 1;
}

int Model::FindVolumeIdx(double volume, int& pos, int slot) const {
  // The volume only steers the search; the match is made on the slot number. The volume passed
  // must therefore be the one the index is currently ordered by, or the search can miss a slot
  // that is present.
  pos = -1;
  const int n = static_cast<int>(vol_idx.size());
  if (n < 1) return 0;
  int lo = 0;
  int hi = n - 1;
  if (n > 2) {
    while (hi - lo > 1) {
      const int mid = (lo + hi) / 2;
      if (volume > Vol(mid)) {
        hi = mid;
      } else if (volume < Vol(mid)) {
        lo = mid;
      } else {
        if (vol_idx[static_cast<std::size_t>(mid)] == slot) {
          pos = mid;
          return 1;
        }
        // The probe has the right volume but belongs to another slot. Equal volumes are contiguous
        // in an ordered index, so lo and hi are spread over the whole run and the scan below looks
        // for the slot there.
        ++Counts().vol_idx_run_scan;
        lo = mid;
        while (lo >= 1 && Vol(lo - 1) == volume) --lo;
        hi = mid;
        while (hi + 1 < n && Vol(hi + 1) == volume) ++hi;
        break;
      }
    }
  }
  for (int r = lo; r <= hi; ++r) {
    if (vol_idx[static_cast<std::size_t>(r)] == slot) {
      pos = r;
      return 1;
    }
  }
  return 0;
}

// Moves a slot to the place its new volume calls for. Both searches read volumes from storage, so
// the caller must store v_new only after this returns 1. A return of 0 leaves the index untouched.
int Model::ReRank(int slot, double v_old, double v_new) {
  int k = -1;
  if (!FindVolumeIdx(v_old, k, slot)) return 0;
  int p = -1;
  if (!FindVolumePos(v_new, p)) return 0;
  if (p > k + 1) ++Counts().rerank_after;
  if (p == k + 1) ++Counts().rerank_stay;
  if (!VolumesOrdered()) ++Counts().rerank_unordered;
  // p was computed with the old entry still present, so inserting first keeps it valid. In 9, 7,
  // 4, 2, raising the 4 (k = 2) to 8 gives p = 1; the insertion pushes the old entry to 3, which
  // is erased, leaving 9, 8, 7, 2. If p is above k, the old entry has not moved and is erased at
  // k.
  vol_idx.insert(vol_idx.begin() + p, slot);
  vol_idx.erase(vol_idx.begin() + (p <= k ? k + 1 : k));
  return 1;
}

// ---- ingestion -------------------------------------------------------------------

int Model::AddTick(std::int32_t price, double volume, double a, double b, bool bucket) {
  // A tick is a range of zero width whose low, high and reference price are all the same.
  return AddRange(CSession(price, price, price, volume, a, b), bucket);
}

int Model::AddRange(const CSession& bin, bool bucket) {
  int pos = -1;
  // The mode affects only this lookup. On a miss the new bin is placed by FindPricePos, which
  // works on ranges in both modes.
  const int found =
      bucket ? IsPriceRangeAvailVerT(bin.m_lPrice, pos) : IsPriceRangeAvail(bin.m_lPrice, pos);
  if (found) return AddVolumeIntoData(pos, bin);
  return AddNewSession(bin);
}

// Adds volume and both accumulators but leaves the bin's prices and range alone, unlike
// MergeSession, which widens the range. It works on a copy that is stored at the end, so a refusal
// changes nothing.
int Model::AddVolumeIntoData(int price_pos, const CSession& add) {
  const int slot = price_idx[static_cast<std::size_t>(price_pos)];
  CSession w = storage[static_cast<std::size_t>(slot)];
  const double v_old = w.m_dVolume;
  const double v_new = v_old + add.m_dVolume;
  // Two non-NaN volumes can still get here, as infinity plus minus infinity is NaN.
  if (std::isnan(v_new)) {  // a NaN volume would break the volume order
    ++Counts().nan_refused;
    return 0;
  }
  if (!ReRank(slot, v_old, v_new)) return 0;
  w.m_dVolume = v_new;
  w.m_dAccumA = w.m_dAccumA + add.m_dAccumA;
  w.m_dAccumB = w.m_dAccumB + add.m_dAccumB;
  storage[static_cast<std::size_t>(slot)] = w;
  return 1;
}

int Model::AddNewSession(const CSession& bin) {
  if (std::isnan(bin.m_dVolume)) {
    ++Counts().nan_refused;
    return 0;
  }
  int price_pos = -1;
  FindPricePos(bin.m_lPrice, price_pos);
  int vol_pos = -1;
  FindVolumePos(bin.m_dVolume, vol_pos);
  // The slot number is the storage size, not Size(): slots dropped by shrinking still occupy
  // storage and are not reused.
  const auto slot = static_cast<std::int32_t>(storage.size());
  storage.push_back(bin);
  valid.push_back(1);
  price_idx.insert(price_idx.begin() + price_pos, slot);
  vol_idx.insert(vol_idx.begin() + vol_pos, slot);
  return 1;
}

// ---- appending -------------------------------------------------------------------

int Model::Append(const Model& other) {
  if (Size() == 0) {
    // An empty model takes over the other one whole, with its dropped slots and its order among
    // equal volumes, rather than rebuilding it bin by bin.
    if (&other != this) *this = other;
    return 1;
  }
  if (other.Size() == 0) return 1;
  return CombineData(other);
}

int Model::CombineData(const Model& other) {
  // other may be this model: every visit reads its price index as it is now.
  const int count = other.Size();
  if (&other == this) ++Counts().self_append;
  const int size_before = Size();
  int merged = 0;
  int all = 1;
  for (int i = 0; i < count; ++i) {
    // The bin is copied because a self-append may grow storage or change this very bin while it is
    // being added. The count was fixed beforehand, so bins created on the way do not lengthen the
    // loop.
    const CSession bin = other.AtPrice(i);
    int pos = -1;
    const int hit = IsPriceRangeAvail(bin.m_lPrice, pos);
    merged += hit;
    const int done = hit ? MergeSession(bin, pos) : AddNewSession(bin);
    // One refused bin makes the result 0, but the remaining bins are still appended.
    if (!done) all = 0;
  }
  if (Size() > size_before) ++Counts().append_new_bins;
  if (merged > 0) ++Counts().append_merges;
  return all;
}

// Widens the stored bin's range to cover both bins and sums the volumes, keeping its own m_lPrice.
// The widened copy is stored only once the sum and the re-ranking have succeeded.
int Model::MergeSession(const CSession& add, int price_pos) {
  const int slot = price_idx[static_cast<std::size_t>(price_pos)];
  CSession w = storage[static_cast<std::size_t>(slot)];
  if (!(w.m_lHigh > add.m_lHigh)) w.m_lHigh = add.m_lHigh;
  if (!(w.m_lLow < add.m_lLow)) w.m_lLow = add.m_lLow;
  const double sum = add.m_dVolume + w.m_dVolume;
  if (std::isnan(sum)) {
    ++Counts().nan_refused;
    return 0;
  }
  if (!ReRank(slot, w.m_dVolume, sum)) return 0;
  w.m_dVolume = sum;
  w.m_dAccumA = w.m_dAccumA + add.m_dAccumA;
  w.m_dAccumB = w.m_dAccumB + add.m_dAccumB;
  storage[static_cast<std::size_t>(slot)] = w;
  return 1;
}

// ---- equal-volume ordering -------------------------------------------------------

int Model::SortByVolumeEx() {
  const int n = static_cast<int>(vol_idx.size());
  if (n < 2) return 1;
  int i = 0;
  do {
    // end goes in as the last position allowed and comes back as the last of the run, so it is
    // reset on each round. For 9, 5, 5, 5, 2 the round at 1 sorts positions 1 to 3 and the walk
    // goes on at 4.
    int end = n - 1;
    if (FindSameVolumeRange(i, end)) {
      if (end - i + 1 > 320) ++Counts().long_run_sorted;
      SortRunByPrice(i, end);
      i = end;
    }
    ++i;
  } while (i < n);
  return 1;
}

// Returns 1 only for a run of at least two. A NaN at start equals nothing, so it gives a run of
// one and 0.
int Model::FindSameVolumeRange(int start, int& end) const {
  const double w = Vol(start);
  const int last = end;
  end = start;
  for (int j = start + 1; j <= last; ++j) {
    if (Vol(j) == w) {
      if (j == last) end = last;
    } else {
      end = j - 1;
      break;
    }
  }
  return end != start ? 1 : 0;
}

int Model::SortRunByPrice(int first, int last) {
  // Both bounds are inclusive, hence the + 1. Slots are distinct, so the comparison never leaves a
  // tie and the result is fully determined even though std::sort is not stable.
  std::vector<std::int32_t> run(vol_idx.begin() + first, vol_idx.begin() + last + 1);
  // Highest price first; equal prices by ascending slot.
  std::sort(run.begin(), run.end(), [this](std::int32_t a, std::int32_t b) {
    const std::int32_t pa = storage[static_cast<std::size_t>(a)].m_lPrice;
    const std::int32_t pb = storage[static_cast<std::size_t>(b)].m_lPrice;
    return pa != pb ? pa > pb : a < b;
  });
  std::copy(run.begin(), run.end(), vol_idx.begin() + first);
  return 1;
}

// ---- shrinking -------------------------------------------------------------------

int Model::Shrink(int target) {
  // Being below the target already counts as success here, while DoShrink answers 0 in the same
  // case.
  if (Size() < target) return 1;
  return DoShrink(target);
}

int Model::DoShrink(int target) {
  if (Size() < target) return 0;
  // Computed in 64 bits because a very negative target would overflow an int: size 5 and target
  // -2147483648 make 2147483653 passes. The loop ends long before that, since each pass removes
  // one bin and the two end bins are never picked.
  const std::int64_t passes = static_cast<std::int64_t>(Size()) - target;
  if (target < 0) ++Counts().shrink_neg_target;
  if (passes <= 0) return 1;
  for (std::int64_t pass = 0; pass < passes; ++pass) {
    if (!VolumesOrdered()) ++Counts().shrink_unordered;
    const int count = Size();
    int vol_pos = -1;
    int slot = -1;
    if (!GetSmallVolume(vol_pos, slot)) {
      // Passes already completed are not undone when a later one stops the shrink.
      ++Counts().shrink_stopped;
      return 0;
    }
    int prev = -1;
    int next = -1;
    int price_pos = -1;
    if (!FindPrevNext(slot, prev, next, price_pos)) {
      ++Counts().shrink_stopped;
      return 0;
    }
    const CSession drop = storage[static_cast<std::size_t>(slot)];
    const CSession lower = storage[static_cast<std::size_t>(prev)];
    const CSession upper = storage[static_cast<std::size_t>(next)];
    const CSession& top = AtPrice(count - 1);
    const CSession& bottom = AtPrice(0);
    // The bin goes to the neighbour with the nearer m_lPrice, then to the one with more volume,
    // then towards the nearer end of the index, and otherwise to the lower one. With neighbours at
    // 100 and 108, equal volumes and ends at 90 and 110, a bin at 104 has d_top 6 and d_bottom 14
    // and goes into the upper one. Differences are 64-bit because two 32-bit prices can lie
    // further apart than an int holds.
    const std::int64_t d_next = std::int64_t{upper.m_lPrice} - drop.m_lPrice;
    const std::int64_t d_prev = std::int64_t{drop.m_lPrice} - lower.m_lPrice;
    const std::int64_t d_top = std::int64_t{top.m_lPrice} - drop.m_lPrice;
    const std::int64_t d_bottom = std::int64_t{drop.m_lPrice} - bottom.m_lPrice;
    bool into_next = false;
    if (d_next < d_prev) {
      into_next = true;
    } else if (d_next > d_prev) {
      into_next = false;
    } else if (upper.m_dVolume > lower.m_dVolume) {
      ++Counts().shrink_equal_rows;
      into_next = true;
    } else if (upper.m_dVolume == lower.m_dVolume) {
      ++Counts().shrink_equal_rows;
      into_next = d_top < d_bottom;
    } else {
      into_next = false;
    }
    const int merged = into_next ? ShrinkNext(upper, drop, next, slot, price_pos, vol_pos)
                                 : ShrinkPrev(lower, drop, prev, slot, price_pos, vol_pos);
    if (!merged) {
      ++Counts().shrink_stopped;
      return 0;
    }
    ++Counts().shrink_passes;
    ++(into_next ? Counts().shrink_into_next : Counts().shrink_into_prev);
  }
  return 1;
}

int Model::ShrinkNext(CSession keep, const CSession& drop, int keep_slot, int drop_slot,
                      int drop_price_pos, int drop_vol_pos) {
  // Only the edge facing the dropped bin can move; the survivor keeps its m_lPrice and its upper
  // edge.
  if (keep.m_lLow >= drop.m_lLow) keep.m_lLow = drop.m_lLow;
  return ShrinkSession(keep, drop, keep_slot, drop_slot, drop_price_pos, drop_vol_pos);
}

int Model::ShrinkPrev(CSession keep, const CSession& drop, int keep_slot, int drop_slot,
                      int drop_price_pos, int drop_vol_pos) {
  if (keep.m_lHigh <= drop.m_lHigh) keep.m_lHigh = drop.m_lHigh;
  return ShrinkSession(keep, drop, keep_slot, drop_slot, drop_price_pos, drop_vol_pos);
}

// Replaces two volume entries by one and removes the dropped bin from the price index. The checks
// for a missing survivor and a NaN sum come before any change, so a refusal leaves the model as it
// was.
int Model::ShrinkSession(CSession keep, const CSession& drop, int keep_slot, int drop_slot,
                         int drop_price_pos, int drop_vol_pos) {
  int k = -1;
  if (!FindVolumeIdx(keep.m_dVolume, k, keep_slot)) {
    ++Counts().absorb_refused;
    return 0;
  }
  const double sum = drop.m_dVolume + keep.m_dVolume;
  if (std::isnan(sum)) {
    ++Counts().nan_refused;
    return 0;
  }
  int p = -1;
  FindVolumePos(sum, p);
  vol_idx.insert(vol_idx.begin() + p, keep_slot);
  // Both old positions were found before the insertion, so those at or behind p move up by one. In
  // 9, 6, 3, 1, merging the 1 into the 3 gives sum 4 and p = 2, so the old entries are now at 3
  // and 4.
  const int k_now = k >= p ? k + 1 : k;
  const int d_now = drop_vol_pos >= p ? drop_vol_pos + 1 : drop_vol_pos;
  // The higher position is erased first so that the lower one still points at its entry.
  vol_idx.erase(vol_idx.begin() + std::max(k_now, d_now));
  vol_idx.erase(vol_idx.begin() + std::min(k_now, d_now));
  keep.m_dVolume = sum;
  keep.m_dAccumA = keep.m_dAccumA + drop.m_dAccumA;
  keep.m_dAccumB = keep.m_dAccumB + drop.m_dAccumB;
  storage[static_cast<std::size_t>(keep_slot)] = keep;
  valid[static_cast<std::size_t>(drop_slot)] = 0;
  price_idx.erase(price_idx.begin() + drop_price_pos);
  return 1;
}

int Model::GetSmallVolume(int& vol_pos, int& slot) const {
  const int n = static_cast<int>(vol_idx.size());
  const int count = Size();
  // Walks up from the smallest volume and skips the first and last bins in price order, so
  // shrinking never drops an end of the profile. Among equal volumes the last in the index goes
  // first, which after SortByVolumeEx is the one with the lowest price. With no candidate it
  // returns 0, and the outputs hold the last entry tried, if there was one.
  for (int i = n - 1; i >= 0; --i) {
    vol_pos = i;
    slot = vol_idx[static_cast<std::size_t>(i)];
    if (slot != price_idx.front() && slot != price_idx[static_cast<std::size_t>(count - 1)])
      return 1;
  }
  return 0;
}

int Model::FindPrevNext(int slot, int& prev, int& next, int& price_pos) const {
  if (slot < 0 || static_cast<std::size_t>(slot) >= storage.size()) return 0;
  const CSession bin = storage[static_cast<std::size_t>(slot)];
  const int found = FindPriceIdx(bin.m_lPrice, price_pos);
  if (!found || price_idx[static_cast<std::size_t>(price_pos)] != slot) {
    // Overlapping ranges led the lookup elsewhere: find the slot itself.
    ++Counts().prev_next_fallback;
    price_pos = -1;
    for (std::size_t j = 0; j < price_idx.size(); ++j) {
      if (price_idx[j] == slot) {
        price_pos = static_cast<int>(j);
        break;
      }
    }
    // A slot that shrinking has dropped is still within storage but no longer in the price index,
    // so it ends here.
    if (price_pos < 0) return 0;
  }
  // At either end of the index the missing neighbour is reported as the slot itself.
  prev = slot;
  next = slot;
  if (price_pos - 1 >= 0) prev = price_idx[static_cast<std::size_t>(price_pos - 1)];
  if (price_pos + 1 < Size()) next = price_idx[static_cast<std::size_t>(price_pos + 1)];
  return 1;
}

}  // namespace vpmodel
