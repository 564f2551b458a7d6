/*
 * Sums a profile's bins in 128-bit integer units and turns the sums into doubles only at the end,
 * so exact totals are not built from bins already rounded. Bins go in through AddBin, Finish
 * rounds the totals, and Apply then writes them over the ones the library found. When there are
 * two or more bins their volumes are kept after Finish, because Apply adds up a run of them for
 * the value area.
 */
#include "batch_totals.h"

#include <algorithm>
#include <cmath>

namespace vpcli {

double ColumnSum::Value(int digits, bool negative_zero) const {
  const double e = ToDouble(exact, digits, negative_zero);
  if (!inexact) return e;
  Compensated total;
  total.sum = e;
  total.Merge(rest);
  const double v = total.Value();
  return v == 0.0 && negative_zero ? -0.0 : v;
}

double Difference(const ColumnSum& x, int dx, const ColumnSum& y, int dy) {
  if (!x.inexact && !y.inexact) {
    // Both sums go to the finer scale first: 15 at one decimal and 125 at two become 150 and 125,
    // and the difference 25 at two decimals is 0.25.
    const int d = std::max(dx, dy);
    Int128 a = 0, b = 0, diff = 0;
    if (!__builtin_mul_overflow(x.exact, Pow10(d - dx), &a) &&
        !__builtin_mul_overflow(y.exact, Pow10(d - dy), &b) && !__builtin_sub_overflow(a, b, &diff))
      return ToDouble(diff, d);
  }
  return static_cast<double>(x.Approx(dx) - y.Approx(dy));
}

ProfileSums::ProfileSums(const int (&digits)[kColumns]) : detail_(std::make_unique<Detail>()) {
  std::copy(std::begin(digits), std::end(digits), detail_->digits);
}

void ProfileSums::AddBin(const Int128 (&sum)[kColumns], const Compensated* rest, std::int32_t low,
                         std::int32_t high) {
  Detail& d = *detail_;
  // Once false this stays false; ranges 10 to 12 and then 12 to 14 already clear it, as they share
  // a price.
  d.ordered = d.ordered && (d.bins.empty() || low > d.bins.back().high);
  for (int c = 0; c < kColumns; ++c) {
    d.total[c].Add(sum[c], d.digits[c]);
    if (rest != nullptr) d.total[c].AddRest(rest[c]);
  }
  // The size before the push is this bin's own position, so this must stay ahead of push_back.
  // Positions ascend, as the binary search in Apply needs.
  if (rest != nullptr) d.volume_rest.emplace_back(d.bins.size(), rest[0]);
  d.bins.push_back({sum[0], low, high});
}

void ProfileSums::Finish() {
  const Detail& d = *detail_;
  volume_ = d.total[0].Value(d.digits[0], false);
  a_ = d.total[1].Value(d.digits[1], false);
  b_ = d.total[2].Value(d.digits[2], false);
  // Taken from the sums, since a_ - b_ would subtract two values already rounded.
  delta_ = Difference(d.total[1], d.digits[1], d.total[2], d.digits[2]);
  volume_units_ = d.total[0].exact;
  volume_digits_ = static_cast<std::int8_t>(d.digits[0]);
  volume_inexact_ = d.total[0].inexact;
  finished_ = true;
  // One bin is its profile's value area, whose volume is the total.
  if (d.bins.size() <= 1) detail_.reset();
}

double ProfileSums::Volume(const std::vector<const ProfileSums*>& profiles) {
  ColumnSum all;
  int digits = 0;
  for (const ProfileSums* p : profiles) {
    digits = p->volume_digits_;  // one run's profiles share their decimals
    if (p->volume_inexact_) {
      // volume_ already holds the compensated part, which volume_units_ lacks, so it goes in as
      // one double.
      Compensated rounded;
      rounded.Add(p->volume_);
      all.AddRest(rounded);
    } else {
      all.Add(p->volume_units_, digits);
    }
  }
  return all.Value(digits, false);
}

bool ProfileSums::RunOf(const CSessionArray& profile, int first, int last, std::size_t& from,
                        std::size_t& to) const {
  const std::vector<Bin>& bins = detail_->bins;
  if (static_cast<std::size_t>(profile.fnGetSize()) == bins.size()) {
    from = static_cast<std::size_t>(first);
    to = static_cast<std::size_t>(last) + 1;
    return true;
  }
  // A shrunk bin is a run of neighbouring bins, its range stretched over
  // theirs: while the ranges do not overlap, the bins inside the outer
  // ranges are the run's.
  if (!detail_->ordered) return false;
  const std::int32_t low = profile.fnGetSessionByPrice(first).m_lLow;
  const std::int32_t high = profile.fnGetSessionByPrice(last).m_lHigh;
  const auto below = [&](const Bin& b) { return b.low < low; };
  const auto within = [&](const Bin& b) { return b.high <= high; };
  // With bins 10-11, 12-13, 14-15 and 16-17 and outer ranges 12 to 15, from is 1 and to is 3, one
  // past the last bin inside.
  from = static_cast<std::size_t>(std::partition_point(bins.begin(), bins.end(), below) -
                                  bins.begin());
  to = static_cast<std::size_t>(std::partition_point(bins.begin(), bins.end(), within) -
                                bins.begin());
  return from < to;
}

void ProfileSums::Apply(const CSessionArray& profile, volprofile::profile_totals& totals,
                        std::optional<volprofile::value_area_result>& value_area) const {
  if (!finished_) return;
  totals.volume = volume_;
  totals.accum_a = a_;
  totals.accum_b = b_;
  totals.delta = delta_;
  if (!value_area) return;
  value_area->total = volume_;
  if (!detail_) {
    if (profile.fnGetSize() == 1) value_area->volume = volume_;
    return;
  }
  std::size_t from = 0, to = 0;
  if (!RunOf(profile, value_area->low, value_area->high, from, to)) return;
  const Detail& d = *detail_;
  ColumnSum run;
  for (std::size_t i = from; i < to; ++i) run.Add(d.bins[i].volume, d.digits[0]);
  const auto before = [](const std::pair<std::size_t, Compensated>& r, std::size_t i) {
    return r.first < i;
  };
  // Starts at the first compensated part at or after from, skipping bins that have none.
  for (auto r = std::lower_bound(d.volume_rest.begin(), d.volume_rest.end(), from, before);
       r != d.volume_rest.end() && r->first < to; ++r)
    run.AddRest(r->second);
  value_area->volume = run.Value(d.digits[0], false);
}

}  // namespace vpcli
