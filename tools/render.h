// What the renderers share: the profile with its analysis (one, or one per
// period), the bins to list, and the number and text helpers. The renderers
// are apart: render_text.h (the table), render_data.h (CSV and JSON),
// render_svg.h (the charts).
#ifndef VOLPROFILE_TOOLS_RENDER_H
#define VOLPROFILE_TOOLS_RENDER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "periods.h"
#include "volprofile/analysis.h"
#include "volprofile/session_array.h"
#include "vwap.h"

namespace vpcli {

struct ProfileView {
  const CSessionArray* profile = nullptr;
  int price_digits = 0;
  bool by_volume = false;
  long long top = -1;       // -1: every bin
  bool side_split = false;  // the two quantities are buy and sell volume
  double value_area_fraction = 0.70;
  std::optional<int> poc;
  std::optional<volprofile::value_area_result> value_area;
  volprofile::profile_totals totals{};
  // Traded VWAP in integer price units, from the ticks as read (NaN: none);
  // it does not change with the rows the bins are grouped into.
  double vwap = std::numeric_limits<double>::quiet_NaN();
  int precision = 0;          // significant digits of the table's numbers; 0: DefaultPrecision
  std::int64_t row_size = 0;  // the width of the rows of --row-size or --rows; 0: none
  // With --anchor: the anchored VWAP in the charts' words ("anchored at T
  // 100.1992"); empty: none.
  std::string anchored_vwap;
  std::string title;  // the chart's title after "Volume profile"; may be empty
};

struct PeriodProfile {
  Period period;
  ProfileView view;  // the period's profile with its analysis
};

// Called by the renderers of many periods after each period, with the text
// not yet handed on: it may write the text out and clear it, so that the
// output of many periods is made in pieces. Empty: the text is kept whole.
using TextPiece = std::function<void(std::string& text)>;

// The table's default precision: the digits of the largest whole part among
// the bins' and the totals' volumes and quantities, from 6 to 10.
int DefaultPrecision(const ProfileView& view);
// value rounded to digits significant digits ("20.6762" for 20.676199999999998 at 6).
std::string FormatSignificant(double value, int digits);
// n x 10^e in a short form for axis labels: "0", "350k", "1.2M", "0.05", "2e-324".
std::string ScaledText(long long n, int e);
// A volume in about four significant digits, short form ("1.235M").
std::string ShortVolume(double value);
// The text with every byte that is not part of well-formed UTF-8 (or is a
// code point XML 1.0 does not allow) replaced by U+FFFD, and &, <, >, "
// escaped, so that any input gives well-formed XML.
std::string XmlEscape(std::string_view text);

// Number of display columns of a UTF-8 string (every code point counts one).
std::size_t DisplayWidth(std::string_view text);
// The value-area fraction as a percentage: 0.7 is "70%".
std::string FractionText(double fraction);
// The traded volume-weighted average price in the input's price unit, for
// people to read: two digits more than the prices carry; "n/a" when none.
std::string VwapText(const ProfileView& view);

// Price positions of the bins to list, in the chosen order, cut to --top.
std::vector<int> ListedPositions(const ProfileView& view);
const CSession& BinAt(const ProfileView& view, int price_pos);
bool IsPoc(const ProfileView& view, int price_pos);
bool InValueArea(const ProfileView& view, int price_pos);

// The largest finite positive volume, to scale the bars by; 0 when there is
// none. Sums of finite volumes can overflow to infinity, and such a bin gets
// a full bar without flattening all the others.
double MaxPositiveVolume(const CSessionArray& profile);
// The length of a volume's bar as a share of the longest, from 0 to 1.
double BarShare(double volume, double max_volume);

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_RENDER_H
