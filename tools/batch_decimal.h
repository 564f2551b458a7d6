// Exact sums of decimal quantities for the batch path: a quantity written as
// a plain decimal is read as an integer count of 10^-d units, sums are kept
// in 128-bit integers at the largest number of decimals seen, and a sum
// becomes a double once, correctly rounded. Quantities outside that range go
// to compensated double sums instead.
#ifndef VOLPROFILE_TOOLS_BATCH_DECIMAL_H
#define VOLPROFILE_TOOLS_BATCH_DECIMAL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vpcli {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

// The most decimals, and the most significant digits, an exact quantity has.
inline constexpr int kMaxExactDigits = 18;

// A plain decimal: value = units / 10^digits. Trailing zeros of the fraction
// are dropped ("2.500" is 25 at one decimal), so digits is the number of
// decimals that matter.
struct Decimal {
  std::int64_t units = 0;
  int digits = 0;
  bool negative = false;  // the text had a minus sign (so "-0" is a negative zero)
};

// Reads [+-]digits[.digits] (".5" and "3." too) with at most kMaxExactDigits
// significant digits and decimals; false for anything else (an exponent, a
// longer number, no digit), which the caller reads as a double instead.
bool ParsePlainDecimal(std::string_view text, Decimal& out) noexcept;

// 10^k for 0 <= k <= 38.
namespace detail {
struct Pow10Table {
  Int128 p[39];
  constexpr Pow10Table() : p() {
    p[0] = 1;
    for (int k = 1; k < 39; ++k) p[k] = p[k - 1] * 10;
  }
};
inline constexpr Pow10Table kPow10{};
}  // namespace detail
inline Int128 Pow10(int k) noexcept { return detail::kPow10.p[k]; }

// 10^k for 0 <= k <= 18, the factors between numbers of decimals of exact
// quantities.
inline constexpr std::int64_t kPow10Small[] = {1,
                                               10,
                                               100,
                                               1000,
                                               10000,
                                               100000,
                                               1000000,
                                               10000000,
                                               100000000,
                                               1000000000,
                                               10000000000,
                                               100000000000,
                                               1000000000000,
                                               10000000000000,
                                               100000000000000,
                                               1000000000000000,
                                               10000000000000000,
                                               100000000000000000,
                                               1000000000000000000};
// kPow10Small[k] unsigned, for the parsers' digit arithmetic (k <= 18).
inline constexpr std::uint64_t Pow10U(std::size_t k) noexcept {
  return static_cast<std::uint64_t>(kPow10Small[k]);
}

// units / 10^digits rounded to the nearest double (ties to even); zero is
// -0.0 when negative_zero. digits from 0 to 38.
double ToDouble(Int128 units, int digits, bool negative_zero = false);

// The decimal text of units / 10^digits ("-12.3400" for -123400 at 4).
std::string DecimalText(Int128 units, int digits);

// The shortest decimal that reads back as x, as a Decimal when it is one
// (the way a stored bin's double enters an exact sum); false when it needs
// more digits or decimals than kMaxExactDigits, or x is not finite.
bool DoubleAsDecimal(double x, Decimal& out);

// Neumaier's compensated sum of doubles.
struct Compensated {
  double sum = 0.0;
  double comp = 0.0;
  void Add(double x) noexcept;
  void Merge(const Compensated& other) noexcept {
    Add(other.sum);
    Add(other.comp);
  }
  double Value() const noexcept { return comp == 0.0 ? sum : sum + comp; }
};

// A sum of price x quantity (the traded VWAP's numerator) or of quantity:
// exact in units of 10^-digits while it fits, with a long double part for
// quantities that are not exact.
struct WideSum {
  Int128 exact = 0;
  long double rest = 0.0L, rest_comp = 0.0L;  // Neumaier's compensation
  bool inexact = false;                       // rest holds something
  void AddRest(long double x) noexcept;
  // Adds units at the same number of decimals as exact; on overflow the
  // amount goes to rest.
  void AddExact(Int128 units, int digits) noexcept {
    Int128 sum = 0;
    if (__builtin_add_overflow(exact, units, &sum)) {
      Overflow(units, digits);
      return;
    }
    exact = sum;
  }
  // Multiplies exact (at digits decimals) by 10^k, moving it to rest when
  // that would overflow.
  void Rescale(int k, int digits) noexcept;
  // exact / 10^digits + rest.
  long double Value(int digits) const noexcept;
  void Merge(const WideSum& other, int digits) noexcept;

 private:
  // exact + units would pass 128 bits: units go to rest.
  void Overflow(Int128 units, int digits) noexcept;
};

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_BATCH_DECIMAL_H
