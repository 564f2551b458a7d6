// Sums over trades that must not lose what rounding would lose: the traded
// VWAP, the volume-weighted standard deviation of price around it, and sums
// of quantities (delta). Each is exact in 128-bit integers while the
// volumes are whole numbers and the sums fit, and compensated in long double
// from the first addend that is not (a fraction, a huge value, an overflow).
#ifndef VOLPROFILE_TOOLS_VWAP_H
#define VOLPROFILE_TOOLS_VWAP_H

#include <cstdint>

namespace vpcli {

__extension__ typedef __int128 Int128;

// n / d rounded to the nearest double (ties to even); d != 0.
double RoundedQuotient(Int128 n, Int128 d) noexcept;

// The volume-weighted standard deviation of price from exact sums of v, v d
// and v d^2 (d the price less any one origin): the square root of the exact
// variance, rounded once more; NaN when sum(v) is 0 or the variance is
// negative (volumes of both signs).
double ExactSd(Int128 v, Int128 vd, Int128 vdd) noexcept;
// The same from approximate sums: 0 where rounding alone makes the variance
// negative, NaN where volumes of both signs (both_signs) can make it so.
double ApproxSd(long double v, long double vd, long double vdd, bool both_signs) noexcept;

// Sums of price x volume and of volume over the ticks as read, without loss
// while every volume is a whole number below 2^63 (128-bit integers), else in
// long double with compensation.
class TradedVwap {
 public:
  void Add(std::int32_t price, double volume) noexcept;
  // sum(price x volume) / sum(volume), in integer price units; NaN when the
  // volumes sum to 0 or are not finite.
  double Value() const noexcept;

 private:
  void LeaveExact() noexcept;
  bool exact_ = true;
  Int128 pv_ = 0, v_ = 0;
  long double fpv_ = 0, fv_ = 0, cpv_ = 0, cv_ = 0;  // sums and their compensations
};

// A sum of doubles: exact while every addend is a whole number below 2^63
// and the sum stays below 2^120, then Neumaier's compensated sum in long
// double. Two sums subtract exactly while both are exact.
class ExactSum {
 public:
  void Add(double x) noexcept;
  double Value() const noexcept;
  // this - other, rounded once when both are exact.
  double Minus(const ExactSum& other) const noexcept;

 private:
  long double Approx() const noexcept { return exact_ ? static_cast<long double>(n_) : f_ + c_; }
  bool exact_ = true;
  Int128 n_ = 0;
  long double f_ = 0, c_ = 0;
};

// The traded VWAP of a set of trades with the volume-weighted standard
// deviation of their prices, sd = sqrt(sum(v p^2) / sum(v) - vwap^2). The
// second moment is summed around the first trade's price, exactly while the
// volumes are whole numbers (then sd is the square root of the exact
// variance, rounded once more), compensated otherwise. sd is never negative:
// where rounding of the compensated sums makes the variance fall below 0 it
// is 0, unless volumes of both signs were added, whose variance can truly be
// negative (then, as when the volumes sum to 0, there is none: NaN).
class VwapMoments {
 public:
  void Add(std::int32_t price, double volume) noexcept;
  double Vwap() const noexcept { return vwap_.Value(); }
  double Sd() const noexcept;
  bool empty() const noexcept { return !started_; }

 private:
  void LeaveExact() noexcept;
  TradedVwap vwap_;
  bool started_ = false;
  std::int32_t origin_ = 0;  // the first trade's price; d = price - origin
  bool positive_ = false, negative_ = false;
  bool exact_ = true;
  Int128 v_ = 0, vd_ = 0, vdd_ = 0;  // sums of v, v d, v d^2
  long double f_[3] = {0, 0, 0}, c_[3] = {0, 0, 0};
};

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_VWAP_H
