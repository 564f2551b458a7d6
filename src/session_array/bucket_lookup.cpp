// Bucket-mode lookups: a bin matches when its m_lPrice lies in the bucket of
// the incoming price. The bucket width (spread) grows with the price level.
#include "volprofile/session_array.h"

// 1 below 10000 (every negative price included), 5 from 10000 below 50000,
// then ten times the spread of a tenth of the price.
std::int32_t CSessionArray::fnFindSpreadVerT(std::int32_t lPrice) {
  std::int32_t scale = 1;
  while (lPrice >= 50000) {
    lPrice /= 10;
    scale *= 10;
  }
  return lPrice < 10000 ? scale : 5 * scale;
}

// A bin whose m_lPrice lies in [L, L + s) of lPrice: the first such probe of
// the binary search, else the lower of the final window; -1 and 0 otherwise.
int CSessionArray::fnFindPriceIdxVerT(std::int32_t lPrice, int& nPriceIdx) {
  const std::int32_t spread = fnFindSpreadVerT(lPrice);
  const std::int64_t lower = static_cast<std::int64_t>(lPrice / spread) * spread;
  // Formed in 64 bits: the top bucket reaches past the largest 32-bit price.
  const std::int64_t upper = lower + spread;
  nPriceIdx = -1;
  const int count = m_aryPriceIdx.GetSize();
  if (count <= 0) return 0;
  if (m_nPriceBreaks == 0) {
    // m_lPrice ascends: when exactly one bin lies in the bucket, the search
    // below finds that one; when none does, it finds none. Two or more leave
    // the choice to the probe order, so the search below decides.
    const int nFirst = FirstPriceAtLeast(lower);
    if (nFirst >= count || BinAtPrice(nFirst).m_lPrice >= upper) return 0;
    if (nFirst + 1 >= count || BinAtPrice(nFirst + 1).m_lPrice >= upper) {
      nPriceIdx = nFirst;
      return 1;
    }
  }
  int lo = 0;
  int hi = count - 1;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    const std::int64_t price = BinAtPrice(mid).m_lPrice;
    if (price < lower) {
      lo = mid;
    } else if (price < upper) {
      nPriceIdx = mid;
      return 1;
    } else {
      hi = mid;
    }
  }
  for (int r = lo; r <= hi; ++r) {
    const std::int64_t price = BinAtPrice(r).m_lPrice;
    if (lower <= price && price < upper) {
      nPriceIdx = r;
      return 1;
    }
  }
  return 0;
}

int CSessionArray::fnIsPriceRangeAvailInArrayVerT(std::int32_t lPrice, int& nPriceIdx) {
  if (m_aryPriceIdx.GetSize() <= 0) return 0;
  return fnFindPriceIdxVerT(lPrice, nPriceIdx);
}
