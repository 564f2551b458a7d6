// Range-mode lookups in the price index: a bin matches every price from its
// m_lLow to its m_lHigh, both included.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "session_array/index_moves.h"
#include "volprofile/session_array.h"

namespace {

template <class Bin>
bool Holds(const Bin& bin, std::int32_t lPrice) {
  return bin.m_lLow <= lPrice && lPrice <= bin.m_lHigh;
}

}  // namespace

// First position whose bin holds lPrice along the binary search's probes,
// else the lower of the final window's holders; -1 and 0 when none holds it.
int CSessionArray::fnFindPriceIdx(std::int32_t lPrice, int& nPriceIdx) {
  nPriceIdx = -1;
  const int count = m_aryPriceIdx.GetSize();
  if (count <= 0) return 0;
  if (m_nRangeBreaks == 0) {
    // Ordered disjoint ranges: at most one bin holds the price, and the
    // binary search below finds it whenever it exists.
    int nPos = -1;
    if (!LocatePrice(lPrice, nPos)) return 0;
    nPriceIdx = nPos;
    return 1;
  }
  int lo = 0;
  int hi = count - 1;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    const auto& bin = BinAtPrice(mid);
    if (lPrice > bin.m_lHigh) {
      lo = mid;
    } else if (lPrice < bin.m_lLow) {
      hi = mid;
    } else {
      nPriceIdx = mid;
      return 1;
    }
  }
  for (int r = lo; r <= hi; ++r) {
    if (Holds(BinAtPrice(r), lPrice)) {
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
  if (lPrice < BinAtPrice(0).m_lLow) {
    nPos = 0;
    return 1;
  }
  if (lPrice > BinAtPrice(count - 1).m_lHigh) {
    nPos = count;
    return 1;
  }
  if (m_nRangeBreaks == 0) {
    // Ordered disjoint ranges: with no holder the answer is the number of
    // bins wholly below; with one, the search below always meets it and
    // answers by reference price, which is unique while m_lPrice ascends.
    int nBelow = -1;
    if (!LocatePrice(lPrice, nBelow)) {
      nPos = nBelow;
      return 1;
    }
    if (m_nPriceBreaks == 0) {
      nPos = FirstPriceAtLeast(std::int64_t{lPrice} + 1);
      return 1;
    }
  }
  int lo = 0;
  int hi = count - 1;
  bool met_holder = false;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    const auto& bin = BinAtPrice(mid);
    if (lPrice > bin.m_lHigh) {
      lo = mid;
    } else if (lPrice < bin.m_lLow) {
      hi = mid;
    } else {
      met_holder = true;
      break;
    }
  }
  if (!met_holder && !Holds(BinAtPrice(lo), lPrice) && !Holds(BinAtPrice(hi), lPrice)) {
    if (lPrice < BinAtPrice(lo).m_lLow) {
      nPos = lo;
    } else if (lPrice > BinAtPrice(hi).m_lHigh) {
      nPos = hi + 1;
    } else {
      nPos = lo + 1;
    }
    return 1;
  }
  // First position whose m_lPrice is greater than lPrice.
  lo = 0;
  hi = count;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (BinAtPrice(mid).m_lPrice <= lPrice) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  nPos = lo;
  return 1;
}

namespace {

// A lookup that lands further than this from the last one starts the next
// from scratch: the prices are not walking, so bisection is cheaper.
constexpr int kFarJump = 64;

}  // namespace

bool CSessionArray::LocatePrice(std::int32_t lPrice, int& nPos) noexcept {
  const int count = m_aryPriceIdx.GetSize();
  if (count > 0 && m_nPriceHint < count) {
    // Most ticks land in the bin the last one found.
    const auto& bin = BinAtPrice(m_nPriceHint);
    if (bin.m_lLow <= lPrice && lPrice <= bin.m_lHigh) {
      m_nPriceJump = 0;
      nPos = m_nPriceHint;
      return true;
    }
  }
  const int nFirst = volprofile::detail::Gallop(count, m_nPriceHint, m_nPriceJump > kFarJump,
                            [&](int i) { return BinAtPrice(i).m_lHigh >= lPrice; });
  m_nPriceJump = std::abs(nFirst - m_nPriceHint);
  m_nPriceHint = nFirst;
  nPos = nFirst;
  return nFirst < count && BinAtPrice(nFirst).m_lLow <= lPrice;
}

int CSessionArray::FirstPriceAtLeast(std::int64_t lKey) noexcept {
  const int count = m_aryPriceIdx.GetSize();
  const int nFirst = volprofile::detail::Gallop(count, m_nPriceHint, m_nPriceJump > kFarJump,
                            [&](int i) { return BinAtPrice(i).m_lPrice >= lKey; });
  m_nPriceJump = std::abs(nFirst - m_nPriceHint);
  m_nPriceHint = nFirst;
  return nFirst;
}
