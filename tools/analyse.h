// The analysis of one profile as the command makes it, shared with the
// Python module's developing() and levels(): bucket bounds, rows of equal
// width, a shrink and the order of equal volumes, then the point of control,
// the value area under its rules and the totals.
#ifndef VOLPROFILE_TOOLS_ANALYSE_H
#define VOLPROFILE_TOOLS_ANALYSE_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

#include "volprofile/analysis.h"
#include "volprofile/session_array.h"

namespace vpcli {

// A profile the rules cannot be applied to; the message says why, naming
// the option ("--rows: ...").
class AnalysisError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct AnalysisRules {
  bool bucket_mode = false;
  std::int64_t row_size = 0;  // rows of this width (price units); 0: none
  long long rows = 0;         // N equal rows over the profile's prices; 0: none
  int shrink = 0;             // then shrink to N bins; 0: no shrink
  bool sort_equal = false;
  double fraction = 0.70;
  // step, gaps and tie; the grid of gaps == zero is filled in from the rows
  // or buckets (GridRules).
  volprofile::value_area_rules va;
};

// The value-area rules with the grid the profile's rows lie on: row_size
// (the width of --row-size or --rows), or the buckets in bucket mode.
volprofile::value_area_rules GridRules(const AnalysisRules& rules, std::int64_t row_size);

struct ProfileAnalysis {
  std::optional<int> poc;
  std::optional<volprofile::value_area_result> value_area;
  volprofile::profile_totals totals{};
  std::int64_t row_size = 0;  // the width of the profile's rows; 0 without rows
};

// Applies the rules to profile in place (bucket bounds, rows, shrink, order
// of equal volumes) and analyses the result; built: the profile holds its
// rows or buckets already (the batch path makes them). Throws AnalysisError.
ProfileAnalysis AnalyseProfile(CSessionArray& profile, const AnalysisRules& rules,
                               bool built = false);

// How a value area lies against the one before it, by their price bounds
// [price_low, price_high]: "same" (equal bounds), "higher" (wholly above),
// "lower" (wholly below), "inside" (within the earlier one), "outside" (over
// all of it), "overlap_higher" or "overlap_lower" (overlapping, both bounds
// higher, or both lower). Shared prices overlap: a value area whose low is
// the earlier high is overlap_higher.
const char* ValueAreaRelation(const volprofile::value_area_result& previous,
                              const volprofile::value_area_result& current);

// The bucket-mode spread (bucket width) of a price, by the library's own rule.
class BucketRule : public CSessionArray {
 public:
  std::int32_t Spread(std::int32_t lPrice) { return fnFindSpreadVerT(lPrice); }
  // The bucket holding a price: [L, L + s - 1], s the spread of the price and
  // L = (p / s) * s, the high cut at the largest 32-bit price.
  std::pair<std::int32_t, std::int32_t> Bounds(std::int32_t p);
};

// Gives the live bins of a bucket-mode profile their bucket's bounds (of the
// reference price) as low and high, in place: slots, flags and the order of
// both indexes stay as the profile holds them, so equal volumes keep their
// order and a shrink after it meets the bins the ticks made.
void ShowBucketBounds(CSessionArray& profile);

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_ANALYSE_H
