// The totals of a profile the batch path built, taken from the exact sums of
// its bins rather than from their rounded doubles: the volume and the two
// quantities, their difference, and the volume of a run of bins (the value
// area), each the exact decimal sum rounded once. A column that had a
// quantity that was not a plain decimal, or a sum beyond 128 bits, adds its
// compensated part the way a bin's value does.
#ifndef VOLPROFILE_TOOLS_BATCH_TOTALS_H
#define VOLPROFILE_TOOLS_BATCH_TOTALS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "batch_decimal.h"
#include "batch_table.h"
#include "volprofile/analysis.h"
#include "volprofile/session_array.h"

namespace vpcli {

// A column's sum: exact in units of 10^-digits, with a compensated part for
// what was not exact.
struct ColumnSum {
  Int128 exact = 0;
  Compensated rest;
  bool inexact = false;

  void Add(Int128 units, int digits) {
    if (!AddExact(exact, units)) {
      rest.Add(ToDouble(units, digits));
      inexact = true;
    }
  }
  void AddRest(const Compensated& other) {
    rest.Merge(other);
    inexact = true;
  }
  // As MergedSums::Value rounds a bin: the exact sum rounded once, the
  // compensated part added to it.
  double Value(int digits, bool negative_zero) const;
  long double Approx(int digits) const {
    return static_cast<long double>(exact) / static_cast<long double>(Pow10(digits)) +
           static_cast<long double>(rest.sum) + static_cast<long double>(rest.comp);
  }
};

// x - y, x at dx decimals and y at dy: rounded once when both are exact.
double Difference(const ColumnSum& x, int dx, const ColumnSum& y, int dy);

// What a batch-built profile's totals come from: every column's exact sum
// over the bins, rounded once they are all in, and each bin's exact volume
// in the price order the bins went into the profile (kept only for a
// profile of more than one bin, so that a run of many small periods costs
// little more than its four totals).
class ProfileSums {
 public:
  ProfileSums() = default;
  explicit ProfileSums(const int (&digits)[kColumns]);
  // The next bin, at a higher price than the last: its exact sums (at the
  // digits given at construction), its compensated parts (kColumns of them,
  // or nullptr when it has none) and its price range.
  void AddBin(const Int128 (&sum)[kColumns], const Compensated* rest, std::int32_t low,
              std::int32_t high);
  // Rounds the totals, once every bin is in.
  void Finish();
  // Puts the rounded exact sums into the totals (volume, a, b and delta)
  // and the value area (its volume and total) the library found on profile,
  // which holds these bins, or after --shrink runs of neighbouring ones.
  // Where the bins the value area covers cannot be told (a shrunk profile of
  // bins whose ranges overlap), its volume stays the library's. Does nothing
  // before Finish.
  void Apply(const CSessionArray& profile, volprofile::profile_totals& totals,
             std::optional<volprofile::value_area_result>& value_area) const;
  // The volume of several finished profiles of one run together, rounded
  // once (compensated where a profile's volume is not exact).
  static double Volume(const std::vector<const ProfileSums*>& profiles);

 private:
  struct Bin {
    Int128 volume;
    std::int32_t low, high;
  };
  struct Detail {
    int digits[kColumns] = {0, 0, 0};
    ColumnSum total[kColumns];
    std::vector<Bin> bins;
    std::vector<std::pair<std::size_t, Compensated>> volume_rest;  // by bin, ascending
    bool ordered = true;  // each bin's range lies above the one before
  };
  // The bins of profile positions [first, last] in detail_->bins; false
  // when they cannot be told.
  bool RunOf(const CSessionArray& profile, int first, int last, std::size_t& from,
             std::size_t& to) const;

  Int128 volume_units_ = 0;  // the exact volume, at volume_digits_ decimals, unless inexact
  double volume_ = 0, a_ = 0, b_ = 0, delta_ = 0;  // rounded by Finish
  std::int8_t volume_digits_ = 0;
  bool volume_inexact_ = false;
  bool finished_ = false;
  std::unique_ptr<Detail> detail_;  // while bins go in; after Finish, of 2 bins or more
};

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_BATCH_TOTALS_H
