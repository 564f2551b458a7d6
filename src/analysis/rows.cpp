// Rows of equal width: the row of a price, the width rule for a number of
// rows, and regrouping a profile into whole rows.
#include "volprofile/rows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace volprofile {

prices_out_of_order::prices_out_of_order(const std::string& what) : std::invalid_argument(what) {}
prices_out_of_order::~prices_out_of_order() = default;

namespace {

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

void CheckRowSize(std::int64_t row_size) {
  if (row_size < 1) {
    throw std::invalid_argument("row size " + std::to_string(row_size) +
                                " is not a whole number >= 1");
  }
}

// floor(x / w) for w >= 1.
std::int64_t FloorDiv(std::int64_t x, std::int64_t w) {
  const std::int64_t q = x / w;
  return (x % w < 0) ? q - 1 : q;
}

// The smallest width above w at which floor(x / width) differs from
// floor(x / w); kNever when it stays the same for every larger width.
std::int64_t NextQuotientChange(std::int64_t x, std::int64_t w) {
  if (x >= 0) {
    const std::int64_t q = x / w;
    // floor(x / v) == q exactly for v up to x / q.
    return q == 0 ? kNever : x / q + 1;
  }
  const std::int64_t m = -x;
  const std::int64_t c = (m + w - 1) / w;  // floor(x / w) == -c
  // ceil(m / v) == c exactly for v below ceil(m / (c - 1)).
  return c == 1 ? kNever : (m + c - 2) / (c - 1);
}

std::int32_t ClampToPrice(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

CSession RowBinAt(std::int64_t start, std::int64_t row_size) {
  const std::int32_t low = ClampToPrice(start);
  return CSession(low, ClampToPrice(start + (row_size - 1)), low, 0.0, 0.0, 0.0);
}

// Refuses a profile whose reference prices fall along its price index: its
// rows would not arrive in order, and one could be met twice.
void CheckPricesAscend(const CSessionArray& profile) {
  const CSession* prev = nullptr;
  int pos = 0;
  for (const CSession& bin : profile.ByPrice()) {
    if (prev != nullptr && bin.m_lPrice < prev->m_lPrice) {
      throw prices_out_of_order(
          "the reference prices fall along the price index (" + std::to_string(prev->m_lPrice) +
          " at position " + std::to_string(pos - 1) + ", then " + std::to_string(bin.m_lPrice) +
          "), as they can after a range was added whose price lies outside it: rows are summed "
          "in ascending price order");
    }
    prev = &bin;
    ++pos;
  }
}

}  // namespace

std::int64_t row_start(std::int64_t price, std::int64_t row_size) {
  CheckRowSize(row_size);
  std::int64_t r = price % row_size;
  if (r < 0) r += row_size;  // r = price mod row_size, in [0, row_size)
  if (price < std::numeric_limits<std::int64_t>::min() + r) {
    throw std::overflow_error("the row of price " + std::to_string(price) +
                              " starts below the 64-bit range");
  }
  return price - r;
}

CSession row_bin(std::int32_t price, std::int64_t row_size) {
  return RowBinAt(row_start(price, row_size), row_size);
}

std::int64_t row_size_for(std::int64_t low, std::int64_t high, std::int64_t rows) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  if (rows < 1)
    throw std::invalid_argument("number of rows " + std::to_string(rows) + " is not >= 1");
  if (low < kMin || high > kMax || low > high) {
    throw std::invalid_argument("price range [" + std::to_string(low) + ", " +
                                std::to_string(high) +
                                "] is empty or not within the 32-bit price range");
  }
  const std::int64_t span = high - low + 1;
  // No fewer rows than span / w can hold the range; from there, the number of
  // rows the range touches changes only where floor(low / w) or
  // floor(high / w) changes, so the search steps from one such width to the
  // next (about 4 * sqrt(|low| + |high|) steps at most).
  std::int64_t w = (span + rows - 1) / rows;
  for (;;) {
    if (FloorDiv(high, w) - FloorDiv(low, w) <= rows - 1) return w;
    const std::int64_t next = std::min(NextQuotientChange(low, w), NextQuotientChange(high, w));
    if (next == kNever) {
      throw std::invalid_argument(
          "no single row holds both -1 and 0: a row starts at every multiple of its width");
    }
    w = next;
  }
}

namespace {

// regroup on a profile whose prices ascend, row_size >= 1.
CSessionArray RegroupAscending(const CSessionArray& profile, std::int64_t row_size) {
  CSessionArray out;
  const int nSize = profile.fnGetSize();
  int nPos = 0;
  while (nPos < nSize) {
    // One row: the run of price positions whose reference prices share its start.
    const std::int64_t start = row_start(profile.fnGetSessionByPrice(nPos).m_lPrice, row_size);
    CSession row = RowBinAt(start, row_size);
    for (; nPos < nSize; ++nPos) {
      const CSession& bin = profile.fnGetSessionByPrice(nPos);
      if (row_start(bin.m_lPrice, row_size) != start) break;
      row.m_dVolume += bin.m_dVolume;
      row.m_dAccumA += bin.m_dAccumA;
      row.m_dAccumB += bin.m_dAccumB;
    }
    if (std::isnan(row.m_dVolume)) {
      throw std::domain_error("the volumes of the row starting at " + std::to_string(start) +
                              " sum to NaN");
    }
    // With the prices ascending, rows arrive in ascending order and are
    // disjoint, so each one is a new bin; with a volume that is not NaN, a 0
    // can only mean memory ran out.
    if (out.fnAddRange(row) == 0) throw std::bad_alloc();
  }
  return out;
}

}  // namespace

CSessionArray regroup(const CSessionArray& profile, std::int64_t row_size) {
  CheckRowSize(row_size);
  CheckPricesAscend(profile);
  return RegroupAscending(profile, row_size);
}

CSessionArray regroup_rows(const CSessionArray& profile, std::int64_t rows) {
  const int nSize = profile.fnGetSize();
  if (nSize == 0) {
    if (rows < 1)
      throw std::invalid_argument("number of rows " + std::to_string(rows) + " is not >= 1");
    return CSessionArray();
  }
  CheckPricesAscend(profile);
  const std::int64_t width = row_size_for(profile.fnGetSessionByPrice(0).m_lPrice,
                                          profile.fnGetSessionByPrice(nSize - 1).m_lPrice, rows);
  return RegroupAscending(profile, width);
}

}  // namespace volprofile
