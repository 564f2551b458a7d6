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
    const int d = std::max(dx, dy);
    Int128 a = 0, b = 0, diff = 0;
    if (!__builtin_mul_overflow(x.exact, Pow10(d - dx), &a) &&
        !__builtin_mul_overflow(y.exact, Pow10(d - dy), &b) && !__builtin_sub_overflow(a, b, &diff))
      return ToDouble(diff, d);
  }
  return static_cast<double>(x.Approx(dx) - y.Approx(dy));
}

ProfileSums::ProfileSums(const int (&digits)[kColumns]) {
  std::copy(std::begin(digits), std::end(digits), digits_);
}

void ProfileSums::AddBin(const Int128 (&sum)[kColumns], const Compensated* rest, std::int32_t low,
                         std::int32_t high) {
  ordered_ = ordered_ && (bins_.empty() || low > bins_.back().high);
  for (int c = 0; c < kColumns; ++c) {
    total_[c].Add(sum[c], digits_[c]);
    if (rest != nullptr) total_[c].AddRest(rest[c]);
  }
  if (rest != nullptr) volume_rest_.emplace_back(bins_.size(), rest[0]);
  bins_.push_back({sum[0], low, high});
}

void ProfileSums::AddTotals(const ProfileSums& other) {
  std::copy(std::begin(other.digits_), std::end(other.digits_), digits_);
  for (int c = 0; c < kColumns; ++c) {
    total_[c].Add(other.total_[c].exact, digits_[c]);
    if (other.total_[c].inexact) total_[c].AddRest(other.total_[c].rest);
  }
}

bool ProfileSums::RunOf(const CSessionArray& profile, int first, int last, std::size_t& from,
                        std::size_t& to) const {
  if (static_cast<std::size_t>(profile.fnGetSize()) == bins_.size()) {
    from = static_cast<std::size_t>(first);
    to = static_cast<std::size_t>(last) + 1;
    return true;
  }
  // A shrunk bin is a run of neighbouring bins, its range stretched over
  // theirs: while the ranges do not overlap, the bins inside the outer
  // ranges are the run's.
  if (!ordered_) return false;
  const std::int32_t low = profile.fnGetSessionByPrice(first).m_lLow;
  const std::int32_t high = profile.fnGetSessionByPrice(last).m_lHigh;
  from = static_cast<std::size_t>(
      std::partition_point(bins_.begin(), bins_.end(), [&](const Bin& b) { return b.low < low; }) -
      bins_.begin());
  to = static_cast<std::size_t>(
      std::partition_point(bins_.begin(), bins_.end(), [&](const Bin& b) { return b.high <= high; }) -
      bins_.begin());
  return from < to;
}

void ProfileSums::Apply(const CSessionArray& profile, volprofile::profile_totals& totals,
                        std::optional<volprofile::value_area_result>& value_area) const {
  totals.volume = Volume();
  totals.accum_a = total_[1].Value(digits_[1], false);
  totals.accum_b = total_[2].Value(digits_[2], false);
  totals.delta = Difference(total_[1], digits_[1], total_[2], digits_[2]);
  if (!value_area) return;
  value_area->total = totals.volume;
  std::size_t from = 0, to = 0;
  if (!RunOf(profile, value_area->low, value_area->high, from, to)) return;
  ColumnSum run;
  for (std::size_t i = from; i < to; ++i) run.Add(bins_[i].volume, digits_[0]);
  const auto first_rest =
      std::lower_bound(volume_rest_.begin(), volume_rest_.end(), from,
                       [](const std::pair<std::size_t, Compensated>& r, std::size_t i) {
                         return r.first < i;
                       });
  for (auto r = first_rest; r != volume_rest_.end() && r->first < to; ++r) run.AddRest(r->second);
  value_area->volume = run.Value(digits_[0], false);
}

}  // namespace vpcli
