// Bucket-mode lookups: a bin matches when its m_lPrice lies in the bucket of
// the incoming price. The bucket width (spread) grows with the price level.
#include <cstdint>

#include "session_array/ops.h"
#include "session_array/price_queries.h"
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
// While m_lPrice ascends, the bins in the bucket fill the positions
// [first, end), so every probe's outcome follows from its position and the
// search is replayed on those two bounds instead of the keys.
int CSessionArray::fnFindPriceIdxVerT(std::int32_t lPrice, int& nPriceIdx) {
  const std::int32_t spread = fnFindSpreadVerT(lPrice);
  const std::int64_t lower = static_cast<std::int64_t>(lPrice / spread) * spread;
  // Formed in 64 bits: the top bucket reaches past the largest 32-bit price.
  const std::int64_t upper = lower + spread;
  nPriceIdx = -1;
  const int count = m_aryPriceIdx.GetSize();
  if (count <= 0) return 0;
  int first = -1;
  int end = -1;
  if (m_order.bPricesAscend) {
    first = volprofile::detail::PriceQueries::FirstPriceAtLeast(m_aryPriceIdx, lower);
    if (first >= count || Ops::PriceAt(*this, first).m_lPrice >= upper) return 0;
    end = first + 1 < count && Ops::PriceAt(*this, first + 1).m_lPrice < upper
              ? volprofile::detail::PriceQueries::FirstPriceAtLeast(m_aryPriceIdx, upper)
              : first + 1;
  }
  // Where the price at position i lies: -1 below the bucket, 0 in it, 1 above.
  auto side = [&](int i) -> int {
    if (first >= 0) return i < first ? -1 : i < end ? 0 : 1;
    const std::int64_t price = Ops::PriceAt(*this, i).m_lPrice;
    return price < lower ? -1 : price < upper ? 0 : 1;
  };
  int lo = 0;
  int hi = count - 1;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    const int where = side(mid);
    if (where < 0) {
      lo = mid;
    } else if (where == 0) {
      nPriceIdx = mid;
      return 1;
    } else {
      hi = mid;
    }
  }
  for (int r = lo; r <= hi; ++r) {
    if (side(r) == 0) {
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
