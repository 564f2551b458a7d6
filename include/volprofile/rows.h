// Rows of equal width on integer prices.
//
// A row of width w (w >= 1, in the profile's integer price units) is the
// closed price range [k * w, k * w + w - 1] for a whole number k, so rows are
// aligned to multiples of w and 0 always starts a row. The row holding price
// p starts at floor(p / w) * w, rounding down also for negative prices (the
// row of -1 at width 10 is [-10, -1]).
//
// Row bounds are computed in 64 bits: a row may start below the lowest 32-bit
// price or end above the highest. Where a row becomes a bin (a CSession, with
// 32-bit prices), its bounds are cut to the 32-bit range: the bin covers
// every price of the row that a 32-bit price can take, and its reference
// price is its (cut) low.
//
// Nothing here changes a profile: regroup builds a new one.
#ifndef VOLPROFILE_ROWS_H
#define VOLPROFILE_ROWS_H

#include <cstdint>
#include <stdexcept>
#include <string>

#include "volprofile/export.h"
#include "volprofile/session.h"
#include "volprofile/session_array.h"

namespace volprofile {

// Raised by regroup and regroup_rows for a profile whose reference prices fall
// somewhere along its price index, which a range given with its price
// outside [low, high] (or with low above high) can make (session_array.h):
// its rows cannot be summed in price order. A std::invalid_argument; what()
// names the two prices and their positions.
class VOLPROFILE_EXPORT prices_out_of_order : public std::invalid_argument {
 public:
  explicit prices_out_of_order(const std::string& what);
  ~prices_out_of_order() override;
  prices_out_of_order(const prices_out_of_order&) = default;
  prices_out_of_order& operator=(const prices_out_of_order&) = default;
};

// floor(price / row_size) * row_size, exact. Throws std::invalid_argument
// when row_size < 1, std::overflow_error when the start lies below the 64-bit
// range (never for a 32-bit price). The result may lie below INT32_MIN:
// row_start(INT32_MIN, 10) is -2147483650.
VOLPROFILE_EXPORT std::int64_t row_start(std::int64_t price, std::int64_t row_size);

// The bin of the row holding price, with zero volume and quantities: low and
// reference price the row start, high the row start + row_size - 1, both cut
// to the 32-bit price range. Ingesting ticks as these bins (fnAddRange with
// the tick's volume and quantities filled in) builds a profile of whole rows
// directly. Throws std::invalid_argument when row_size < 1.
VOLPROFILE_EXPORT CSession row_bin(std::int32_t price, std::int64_t row_size);

// The width rule for a number of rows: the smallest width w >= 1 such that at
// most `rows` rows of width w (aligned as above) hold every price from low to
// high, i.e. row_start(high, w) - row_start(low, w) <= (rows - 1) * w. Rows
// start at multiples of w, so the first row may begin below low and the last
// end above high; w is at least ceil((high - low + 1) / rows) and, for
// rows >= 2, at most max(1, ceil((high - low) / (rows - 1))). Throws
// std::invalid_argument when rows < 1, when low > high or either lies outside
// the 32-bit price range, and when rows == 1 and the range holds both -1 and 0
// (which no single aligned row holds).
VOLPROFILE_EXPORT std::int64_t row_size_for(std::int64_t low, std::int64_t high, std::int64_t rows);

// A new profile of whole rows of width row_size: each live bin of profile
// goes, whole, into the row holding its reference price (m_lPrice); each row
// that receives a bin becomes one bin, the row's bounds as its low and high
// and its low as its reference price (see row_bin), holding the sums of the
// volumes and quantities of its bins. The sums are taken in ascending price
// order, so the result depends only on the bins of profile, never on the
// order in which ticks built them. A bin whose range is wider than a row
// (after a shrink, for instance) is not split: it counts in the row of its
// reference price. Throws std::invalid_argument when row_size < 1,
// prices_out_of_order when the reference prices fall along the price index,
// std::domain_error when the volumes of one row sum to NaN (+inf beside
// -inf), std::bad_alloc only when memory runs out; profile is never changed.
VOLPROFILE_EXPORT CSessionArray regroup(const CSessionArray& profile, std::int64_t row_size);

// regroup into `rows` equal rows spanning the reference prices of profile,
// the width from row_size_for over the lowest and highest m_lPrice. An empty
// profile gives an empty profile. Throws as row_size_for and regroup do, and
// prices_out_of_order before either when the reference prices fall.
VOLPROFILE_EXPORT CSessionArray regroup_rows(const CSessionArray& profile, std::int64_t rows);

}  // namespace volprofile

#endif  // VOLPROFILE_ROWS_H
