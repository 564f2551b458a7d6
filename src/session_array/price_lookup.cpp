// Range-mode lookups in the price index: a bin matches every price from its
// m_lLow to its m_lHigh, both included.
//
// While the ranges are in order and disjoint (m_order.bRangesOrdered), at most one
// bin holds a price and the answers below are functions of the keys alone,
// found by descending the price tree; otherwise the bisections run as
// written, reading the index by position.
#include <cstdint>

#include "session_array/ops.h"
#include "session_array/price_queries.h"
#include "volprofile/session_array.h"

namespace {

template <class Bin>
bool Holds(const Bin& bin, std::int32_t lPrice) {
  return bin.m_lLow <= lPrice && lPrice <= bin.m_lHigh;
}

// The bisection of both range lookups, over the bins at(lo) to at(hi):
// the first probed position whose bin holds lPrice, else -1 with lo and hi
// left at the final window.
template <class At>
int Probe(At at, std::int32_t lPrice, int& lo, int& hi) {
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    const auto& bin = at(mid);
    if (lPrice > bin.m_lHigh) {
      lo = mid;
    } else if (lPrice < bin.m_lLow) {
      hi = mid;
    } else {
      return mid;
    }
  }
  return -1;
}

}  // namespace

// First position whose bin holds lPrice along the binary search's probes,
// else the lower of the final window's holders; -1 and 0 when none holds it.
int CSessionArray::fnFindPriceIdx(std::int32_t lPrice, int& nPriceIdx) {
  nPriceIdx = -1;
  const int count = m_aryPriceIdx.GetSize();
  if (count <= 0) return 0;
  if (m_order.bRangesOrdered) {
    // The bisection below meets the one holder whenever it exists.
    const auto s = volprofile::detail::PriceQueries::FirstHighAtLeast(m_aryPriceIdx, lPrice);
    if (s.leaf == nullptr || s.off == s.leaf->n || s.leaf->e[s.off].m_lLow > lPrice) return 0;
    nPriceIdx = s.pos;
    return 1;
  }
  const auto at = [this](int i) -> const Ops::PriceEntry& { return Ops::PriceAt(*this, i); };
  int lo = 0;
  int hi = count - 1;
  nPriceIdx = Probe(at, lPrice, lo, hi);
  if (nPriceIdx >= 0) return 1;
  for (int r = lo; r <= hi; ++r) {
    if (Holds(at(r), lPrice)) {
      nPriceIdx = r;
      return 1;
    }
  }
  return 0;
}

int CSessionArray::fnIsPriceRangeAvailInArray(std::int32_t lPrice, int& nPriceIdx) {
  if (m_aryPriceIdx.GetSize() <= 0) return 0;
  return fnFindPriceIdx(lPrice, nPriceIdx);
}

// Insertion position for a new bin at lPrice: the number of bins wholly below
// it. When the search meets a bin whose range holds lPrice (a widened or
// host-supplied range), no position keeps the ranges disjoint, so the position
// is taken by reference price instead: the first bin whose m_lPrice is greater
// than lPrice. That keeps m_lPrice ascending, which bucket lookups rely on.
int CSessionArray::fnFindPricePos(std::int32_t lPrice, int& nPos) {
  nPos = -1;
  const int count = m_aryPriceIdx.GetSize();
  if (count <= 0) {
    nPos = 0;
    return 1;
  }
  if (lPrice < Ops::PriceAt(*this, 0).m_lLow) {
    nPos = 0;
    return 1;
  }
  if (lPrice > Ops::PriceAt(*this, count - 1).m_lHigh) {
    nPos = count;
    return 1;
  }
  if (m_order.bRangesOrdered) {
    // With no holder the answer is the number of bins wholly below; with
    // one, the search below always meets it and answers by reference price,
    // which is unique while m_lPrice ascends.
    const auto s = volprofile::detail::PriceQueries::FirstHighAtLeast(m_aryPriceIdx, lPrice);
    if (s.leaf == nullptr || s.off == s.leaf->n || s.leaf->e[s.off].m_lLow > lPrice) {
      nPos = s.pos;
      return 1;
    }
    if (m_order.bPricesAscend) {
      nPos = volprofile::detail::PriceQueries::FirstPriceAtLeast(m_aryPriceIdx,
                                                                 std::int64_t{lPrice} + 1);
      return 1;
    }
  }
  const auto at = [this](int i) -> const Ops::PriceEntry& { return Ops::PriceAt(*this, i); };
  int lo = 0;
  int hi = count - 1;
  if (Probe(at, lPrice, lo, hi) < 0 && !Holds(at(lo), lPrice) && !Holds(at(hi), lPrice)) {
    if (lPrice < at(lo).m_lLow) {
      nPos = lo;
    } else if (lPrice > at(hi).m_lHigh) {
      nPos = hi + 1;
    } else {
      nPos = lo + 1;
    }
    return 1;
  }
  // First position whose m_lPrice is greater than lPrice.
  nPos = Ops::PriceOps::Bisect(0, count, [&](int i) { return at(i).m_lPrice > lPrice; });
  return 1;
}
