// Exact conversions between decimal text and the numbers the command works
// with: prices as 32-bit integers in units of 1/K (K a power of ten), and
// volumes as doubles.
#ifndef VOLPROFILE_TOOLS_NUMBER_TEXT_H
#define VOLPROFILE_TOOLS_NUMBER_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>

namespace vpcli {

inline constexpr int kMaxScaleDigits = 9;

enum class PriceStatus { ok, not_decimal, too_many_decimals, out_of_range };

struct PriceParse {
  PriceStatus status;
  std::int32_t value;  // set when status == ok
};

// Reads an optionally signed decimal ("-101.25", "+7", ".5", "3.") as an
// integer count of 10^-digits units, using integer arithmetic only. Trailing
// zeros past the scale are accepted ("101.250" at two digits is 10125);
// any other digit past it is too_many_decimals. No exponent, no spaces.
PriceParse ParsePrice(std::string_view text, int digits) noexcept;

// The decimals a price in ParsePrice's form needs: the digits after the
// point, trailing zeros not counted ("101.250" needs 2, "7" and "7.0" 0);
// -1 for text that is not in that form.
int PriceDecimals(std::string_view text) noexcept;

// The inverse of ParsePrice: exactly `digits` decimals ("-0.05", "7.00").
std::string FormatPrice(std::int32_t value, int digits);
void AppendPrice(std::string& out, std::int32_t value, int digits);

enum class NumberStatus { ok, not_number, not_finite };

struct NumberParse {
  NumberStatus status;
  double value;
};

// Reads a decimal floating-point number with std::from_chars (a leading '+'
// is allowed). NaN and infinities are not_finite.
NumberParse ParseNumber(std::string_view text) noexcept;

// Shortest text that reads back to the same double (std::to_chars).
void AppendDouble(std::string& out, double value);
std::string FormatDouble(double value);

// True when the text reads as a number or a decimal price; used to tell a
// header line from a data line.
bool LooksNumeric(std::string_view text) noexcept;

// The value quoted for an error message: at most 40 characters, bytes that
// are not printable ASCII written as \xNN.
std::string QuoteValue(std::string_view text);

// "1 bar", "2 bars": a count with its noun, plural but for one.
std::string Counted(unsigned long long n, std::string_view noun);

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_NUMBER_TEXT_H
