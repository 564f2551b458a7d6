/*
 * Accumulates trades one at a time and turns the totals into a volume-weighted mean price, the
 * standard deviation around it, and plain sums. Each accumulator begins with 128-bit integer
 * totals and moves once, without return, to compensated long double when a value or total no
 * longer fits. At the move the integer totals seed the floating ones, so earlier trades stay
 * counted. While totals are exact, rounding is put off until the result is read, where a long
 * division or a 256-bit subtraction works on the full integers.
 */
#include "vwap.h"

#include <cmath>
#include <limits>

namespace vpcli {
namespace {

__extension__ typedef unsigned __int128 UInt128;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Neumaier's compensated sum: sum + comp is the running total.
void Compensated(long double& sum, long double& comp, long double x) noexcept {
  const long double t = sum + x;
  // The smaller operand loses its low bits in t, so the branch recovers them from whichever
  // operand was larger. With a 64-bit significand, 1e20 + 1 gives t = 1e20, and comp receives the
  // lost 1.
  comp += std::fabs(sum) >= std::fabs(x) ? (sum - t) + x : (x - t) + sum;
  sum = t;
}

// Whole lots of a volume: false for a fraction or a magnitude of 2^63 or more.
bool Lots(double volume, std::int64_t& lots) noexcept {
  // NaN fails the equality and infinity fails the magnitude test. Both checks must come before the
  // cast, which is undefined for values outside the integer's range.
  if (!(volume == std::trunc(volume) && std::fabs(volume) < 0x1p63)) return false;
  lots = static_cast<std::int64_t>(volume);
  return true;
}

UInt128 Magnitude(Int128 x) noexcept {
  // Negating in unsigned arithmetic keeps -2^127 valid; its signed negation would overflow.
  return x < 0 ? UInt128{0} - static_cast<UInt128>(x) : static_cast<UInt128>(x);
}

// An unsigned 256-bit number in four 64-bit limbs, lowest first: just what
// the exact variance needs.
struct U256 {
  std::uint64_t limb[4] = {0, 0, 0, 0};

  static U256 Product(UInt128 a, UInt128 b) noexcept {
    const std::uint64_t a0 = static_cast<std::uint64_t>(a),
                        a1 = static_cast<std::uint64_t>(a >> 64);
    const std::uint64_t b0 = static_cast<std::uint64_t>(b),
                        b1 = static_cast<std::uint64_t>(b >> 64);
    U256 r;
    const UInt128 p00 = UInt128{a0} * b0, p01 = UInt128{a0} * b1;
    const UInt128 p10 = UInt128{a1} * b0, p11 = UInt128{a1} * b1;
    r.limb[0] = static_cast<std::uint64_t>(p00);
    // Three values below 2^64 are added, so the carry into the next limb is at most 2 and mid
    // cannot overflow.
    UInt128 mid = (p00 >> 64) + static_cast<std::uint64_t>(p01) + static_cast<std::uint64_t>(p10);
    r.limb[1] = static_cast<std::uint64_t>(mid);
    UInt128 high = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + static_cast<std::uint64_t>(p11);
    r.limb[2] = static_cast<std::uint64_t>(high);
    r.limb[3] = static_cast<std::uint64_t>((high >> 64) + (p11 >> 64));
    return r;
  }
  bool operator<(const U256& o) const noexcept {
    for (int i = 3; i >= 0; --i) {
      if (limb[i] != o.limb[i]) return limb[i] < o.limb[i];
    }
    return false;
  }
  bool zero() const noexcept { return (limb[0] | limb[1] | limb[2] | limb[3]) == 0; }
  // this - o, for o <= this.
  U256 Minus(const U256& o) const noexcept {
    U256 r;
    std::uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
      const UInt128 d = UInt128{limb[i]} - o.limb[i] - borrow;
      r.limb[i] = static_cast<std::uint64_t>(d);
      // An underflow wraps d and fills its upper half with ones. For 0 - 1 the limb becomes 2^64 -
      // 1 and the next limb pays a borrow of 1.
      borrow = static_cast<std::uint64_t>(d >> 64) != 0 ? 1 : 0;
    }
    return r;
  }
  long double Value() const noexcept {
    long double r = 0;
    for (int i = 3; i >= 0; --i) r = r * 0x1p64L + static_cast<long double>(limb[i]);
    return r;
  }
};

}  // namespace

// The quotient's leading 55 bits by long division, the rest as a sticky bit.
double RoundedQuotient(Int128 n, Int128 d) noexcept {
  const bool negative = (n < 0) != (d < 0);
  const UInt128 un = Magnitude(n), ud = Magnitude(d);
  // A zero numerator keeps the sign computed above, so 0 / -5 gives -0.0.
  if (un == 0) return negative ? -0.0 : 0.0;
  UInt128 mantissa = un / ud, rest = un % ud;
  int bits = 0;  // significant bits in mantissa
  for (UInt128 m = mantissa; m != 0; m >>= 1) ++bits;
  int exponent = 0;  // value = (mantissa + rest / ud) x 2^exponent
  // Each step takes the next binary digit of the quotient; rest < ud <= 2^127,
  // so doubling it cannot overflow.
  while (bits < 55) {
    rest <<= 1;
    mantissa <<= 1;
    if (rest >= ud) {
      rest -= ud;
      mantissa |= 1;
    }
    --exponent;
    // Leading zeros of a quotient below 1 are not counted, so the loop still ends with 55
    // significant bits. For 1 / 3 the first digit is 0: the exponent falls but bits stays 0.
    if (mantissa != 0) ++bits;
  }
  // At least 2 here, because the loop leaves 55 bits or more; a large whole quotient can have many
  // more. The shift by extra - 1 below relies on this.
  const int extra = bits - 53;
  const UInt128 dropped = mantissa & ((UInt128{1} << extra) - 1);
  const UInt128 half = UInt128{1} << (extra - 1);
  mantissa >>= extra;
  exponent += extra;
  // A nonzero rest puts an apparent tie above one half, so it rounds up; a true tie goes to the
  // even mantissa. Rounding up may reach 2^53, which a double still holds exactly.
  if (dropped > half || (dropped == half && (rest != 0 || (mantissa & 1) != 0))) ++mantissa;
  const double value =
      std::ldexp(static_cast<double>(static_cast<std::uint64_t>(mantissa)), exponent);
  return negative ? -value : value;
}

void TradedVwap::Add(std::int32_t price, double volume) noexcept {
  if (exact_) {
    std::int64_t lots = 0;
    if (Lots(volume, lots)) {
      pv_ += Int128{price} * lots;
      v_ += lots;
      // Each tick adds less than 2^94; stop well before the sums could overflow.
      constexpr Int128 kLimit = Int128{1} << 120;
      // The tick is already in the integer sums, so they are converted with it included and the
      // return keeps it from being added twice.
      if (pv_ > kLimit || pv_ < -kLimit || v_ > kLimit || v_ < -kLimit) LeaveExact();
      return;
    }
    LeaveExact();
  }
  Compensated(fpv_, cpv_, static_cast<long double>(price) * static_cast<long double>(volume));
  Compensated(fv_, cv_, static_cast<long double>(volume));
}

// The compensations are untouched while the sums are exact, so they are still 0 when the floating
// sums take over.
void TradedVwap::LeaveExact() noexcept {
  fpv_ = static_cast<long double>(pv_);
  fv_ = static_cast<long double>(v_);
  exact_ = false;
}

double TradedVwap::Value() const noexcept {
  if (exact_) {
    if (v_ == 0) return kNaN;
    return RoundedQuotient(pv_, v_);
  }
  const long double w = fv_ + cv_;
  const long double x = (fpv_ + cpv_) / w;
  // The division above may already have produced NaN or infinity from a zero or non-finite volume
  // sum; this test turns such results into NaN.
  return w == 0 || !std::isfinite(x) ? kNaN : static_cast<double>(x);
}

void ExactSum::Add(double x) noexcept {
  if (exact_) {
    std::int64_t whole = 0;
    constexpr Int128 kLimit = Int128{1} << 120;
    if (Lots(x, whole)) {
      n_ += whole;
      if (n_ <= kLimit && n_ >= -kLimit) return;
      f_ = static_cast<long double>(n_);
      exact_ = false;
      return;
    }
    f_ = static_cast<long double>(n_);
    exact_ = false;
  }
  Compensated(f_, c_, static_cast<long double>(x));
}

double ExactSum::Value() const noexcept {
  return exact_ ? static_cast<double>(n_) : static_cast<double>(f_ + c_);
}

double ExactSum::Minus(const ExactSum& other) const noexcept {
  // Subtracting before rounding keeps small differences of large sums: 2^60 + 1 less 2^60 gives 1,
  // while the two sums rounded to double first would give 0.
  if (exact_ && other.exact_) return static_cast<double>(n_ - other.n_);
  return static_cast<double>(Approx() - other.Approx());
}

void VwapMoments::Add(std::int32_t price, double volume) noexcept {
  vwap_.Add(price, volume);
  if (!started_) {
    started_ = true;
    origin_ = price;
  }
  positive_ = positive_ || volume > 0;
  negative_ = negative_ || volume < 0;
  // Widened before subtracting, since the difference of two 32-bit prices may not fit in 32 bits.
  const std::int64_t d = std::int64_t{price} - origin_;  // below 2^32 in magnitude
  if (exact_) {
    std::int64_t lots = 0;
    if (Lots(volume, lots)) {
      // |lots d^2| < 2^63 x 2^64: each term fits, only the sums can overflow.
      const Int128 t1 = Int128{lots} * d;
      const Int128 t2 = t1 * d;
      Int128 v = 0, vd = 0, vdd = 0;
      // The new totals go to locals and are stored only if all three fit. On overflow the members
      // still exclude this trade, so LeaveExact converts consistent sums and the code below adds
      // the trade once.
      if (!__builtin_add_overflow(v_, Int128{lots}, &v) && !__builtin_add_overflow(vd_, t1, &vd) &&
          !__builtin_add_overflow(vdd_, t2, &vdd)) {
        v_ = v;
        vd_ = vd;
        vdd_ = vdd;
        return;
      }
    }
    LeaveExact();
  }
  const long double x = static_cast<long double>(volume), dd = static_cast<long double>(d);
  Compensated(f_[0], c_[0], x);
  Compensated(f_[1], c_[1], x * dd);
  Compensated(f_[2], c_[2], x * dd * dd);
}

void VwapMoments::LeaveExact() noexcept {
  f_[0] = static_cast<long double>(v_);
  f_[1] = static_cast<long double>(vd_);
  f_[2] = static_cast<long double>(vdd_);
  exact_ = false;
}

// Works on sums of offsets from an origin, which leave the variance unchanged. One lot at 100 and
// one at 102 give offsets 0 and 2, so v = 2, vd = 2, vdd = 4; the difference is 2 x 4 - 2 x 2 = 4
// and the result sqrt(4) / 2 = 1.
double ExactSd(Int128 v, Int128 vd, Int128 vdd) noexcept {
  if (v == 0) return kNaN;
  // sum(v) sum(v d^2) - sum(v d)^2 = sum(v)^2 x variance, exactly.
  const U256 a = U256::Product(Magnitude(v), Magnitude(vdd));
  const U256 b = U256::Product(Magnitude(vd), Magnitude(vd));
  // The products use magnitudes, so the sign of v x vdd is tracked separately; the square of vd
  // needs none.
  const bool a_negative = (v < 0) != (vdd < 0) && vdd != 0;
  U256 n;
  if (a_negative || a < b) {
    // Only volumes of both signs can make it negative.
    if (!(a.zero() && b.zero())) return kNaN;
  } else {
    n = a.Minus(b);
  }
  return static_cast<double>(std::sqrt(n.Value()) / std::fabs(static_cast<long double>(v)));
}

double ApproxSd(long double v, long double vd, long double vdd, bool both_signs) noexcept {
  // An infinite volume would make the mean and the variance 0.
  if (v == 0 || !std::isfinite(v)) return kNaN;
  const long double mean = vd / v;
  long double variance = vdd / v - mean * mean;
  // Infinite sums can cancel into NaN here, and NaN would slip past the comparison with 0 below.
  if (std::isnan(variance)) return kNaN;
  if (variance < 0) {
    if (both_signs) return kNaN;
    variance = 0;  // rounding alone
  }
  return static_cast<double>(std::sqrt(variance));
}

double VwapMoments::Sd() const noexcept {
  if (exact_) return ExactSd(v_, vd_, vdd_);
  return ApproxSd(f_[0] + c_[0], f_[1] + c_[1], f_[2] + c_[2], positive_ && negative_);
}

}  // namespace vpcli
