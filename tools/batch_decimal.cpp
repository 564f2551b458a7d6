/*
 * Reads decimals as integer units with a count of decimals, sums them, and turns results back into
 * text or doubles. ParsePlainDecimal is the way in, for text and, through DoubleAsDecimal, for
 * doubles. WideSum adds in 128-bit integers and moves what would overflow to a compensated long
 * double part. The integers do not carry their scale, so callers must pass the same number of
 * decimals that the sum is held at.
 */
#include "batch_decimal.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace vpcli {

bool ParsePlainDecimal(std::string_view text, Decimal& out) noexcept {
  const char* p = text.data();
  const char* const end = p + text.size();
  bool negative = false;
  if (p != end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  std::uint64_t units = 0;
  int significant = 0;  // digits in units, leading zeros aside
  bool any = false;
  for (; p != end && *p >= '0' && *p <= '9'; ++p) {
    any = true;
    const auto d = static_cast<std::uint64_t>(*p - '0');
    // Leading zeros do not use up the digit limit.
    if (units == 0 && d == 0) continue;
    if (++significant > kMaxExactDigits) return false;
    units = units * 10 + d;
  }
  int digits = 0;
  if (p != end && *p == '.') {
    int zeros = 0;  // fraction zeros not yet taken into units: trailing ones never are
    for (++p; p != end && *p >= '0' && *p <= '9'; ++p) {
      any = true;
      if (*p == '0') {
        ++zeros;
        continue;
      }
      // Pending zeros count only once a nonzero digit follows. "2.500" ends as 25 with 1 decimal,
      // its last two zeros never taken in, while "0.05" gives 5 with 2 decimals.
      for (; zeros > 0; --zeros) {
        if (units != 0 && ++significant > kMaxExactDigits) return false;
        units *= 10;
        ++digits;
      }
      if (++digits > kMaxExactDigits || ++significant > kMaxExactDigits) return false;
      units = units * 10 + static_cast<std::uint64_t>(*p - '0');
    }
  }
  if (p != end || !any) return false;
  out.units = negative ? -static_cast<std::int64_t>(units) : static_cast<std::int64_t>(units);
  out.digits = digits;
  // Kept apart from units, because an integer zero cannot hold the sign of "-0".
  out.negative = negative;
  return true;
}

std::string DecimalText(Int128 units, int digits) {
  const bool negative = units < 0;
  // The magnitude as unsigned, so that the most negative value has one too.
  UInt128 m = negative ? -static_cast<UInt128>(units) : static_cast<UInt128>(units);
  // Digits are stored last first, then padded with zeros until one stands before the point: 5 at 2
  // decimals is held as 5, 0, 0 and read backwards as "0.05".
  char buf[64];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  } while (m != 0);
  while (n <= digits) buf[n++] = '0';
  std::string s = negative ? "-" : "";
  for (int i = n - 1; i >= 0; --i) {
    s += buf[i];
    if (i == digits && digits > 0) s += '.';
  }
  return s;
}

double ToDouble(Int128 units, int digits, bool negative_zero) {
  if (units == 0) return negative_zero ? -0.0 : 0.0;
  // Below 2^53 the units are an exact double, and so is 10^digits up to
  // 10^22: one division then rounds the quotient once.
  constexpr Int128 kExact = Int128{1} << 53;
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (units < kExact && units > -kExact && digits <= 22)
    return static_cast<double>(static_cast<std::int64_t>(units)) / kPow10[digits];
  // Larger values go through text, so that from_chars rounds once; converting the units and then
  // dividing could round twice.
  const std::string text = DecimalText(units, digits);
  double value = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

bool DoubleAsDecimal(double x, Decimal& out) {
  if (!std::isfinite(x)) return false;
  char buf[512];
  // Without a precision, to_chars gives the shortest digits that read back as x, so 0.1 becomes 1
  // at 1 decimal and not its long binary expansion.
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  if (r.ec != std::errc()) return false;
  return ParsePlainDecimal(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), out);
}

void Compensated::Add(double x) noexcept {
  const double t = sum + x;
  // An infinite sum has nothing to compensate (and inf - inf would be NaN).
  if (std::isfinite(t)) {
    // Recovers what rounding lost, starting from the larger operand. Adding 1 to 1e16 leaves the
    // sum at 1e16 and puts 1 in comp; adding -1e16 then gives 0 + 1 = 1.
    comp += std::fabs(sum) >= std::fabs(x) ? (sum - t) + x : (x - t) + sum;
  } else {
    comp = 0.0;
  }
  sum = t;
}

void WideSum::AddRest(long double x) noexcept {
  const long double t = rest + x;
  if (std::isfinite(t)) {
    rest_comp += std::fabs(rest) >= std::fabs(x) ? (rest - t) + x : (x - t) + rest;
  } else {
    rest_comp = 0.0L;
  }
  rest = t;
  inexact = true;
}

void WideSum::Overflow(Int128 units, int digits) noexcept {
  // rest holds plain values, not units, hence the division. exact keeps what it had.
  AddRest(static_cast<long double>(units) / static_cast<long double>(Pow10(digits)));
}

void WideSum::Rescale(int k, int digits) noexcept {
  Int128 scaled = 0;
  if (__builtin_mul_overflow(exact, Pow10(k), &scaled)) {
    // The old scale still applies to exact here. Once moved it becomes 0, which is right at any
    // scale, and rest needs no rescaling.
    AddRest(static_cast<long double>(exact) / static_cast<long double>(Pow10(digits)));
    exact = 0;
    return;
  }
  exact = scaled;
}

long double WideSum::Value(int digits) const noexcept {
  return static_cast<long double>(exact) / static_cast<long double>(Pow10(digits)) +
         (rest + rest_comp);
}

// Both sums must already be at the given number of decimals. The other's compensation is added as
// a term of its own, so that it is not rounded away against its rest first.
void WideSum::Merge(const WideSum& other, int digits) noexcept {
  AddExact(other.exact, digits);
  if (other.inexact) {
    AddRest(other.rest);
    AddRest(other.rest_comp);
  }
}

}  // namespace vpcli
