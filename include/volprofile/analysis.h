// Profile analysis: point of control, value area, volume nodes and totals.
//
// Free functions that only read a CSessionArray through its const readers;
// they never change the profile. Every int position is a price position
// (0 = the lowest price, fnGetSize() - 1 = the highest). Volumes are read and
// summed as IEEE doubles, exactly as stored: negative and infinite volumes
// take part like any other value. docs/analysis.md gives each definition, its
// tie rules and a worked example.
#ifndef VOLPROFILE_ANALYSIS_H
#define VOLPROFILE_ANALYSIS_H

#include <cstdint>
#include <optional>
#include <vector>

#include "volprofile/export.h"
#include "volprofile/session_array.h"

namespace volprofile {

// How the value area grows at each step: by one row or by two rows per side.
enum class expansion { one_row, two_rows };

// Prices where nothing traded between two bins: skipped (the next bin is the
// next row), or, on a row grid, rows of volume 0 that take part in the
// growth like any other row.
enum class va_gaps { skip, zero };

// The side a step takes when neither candidate sum is larger: the upper side,
// the lower side, or the side whose rows after the candidates hold more
// volume (the upper side when those do not differ either).
enum class va_tie { up, down, larger_next };

// The rules of value_area. The defaults are the rules of the three-argument
// call. gaps == zero needs the grid its empty rows lie on: rows of row_size
// prices aligned on multiples of row_size (volprofile/rows.h), or with
// buckets the price buckets of the bucket-mode calls (fnAddTickVerT).
struct value_area_rules {
  expansion step = expansion::two_rows;
  va_gaps gaps = va_gaps::skip;
  va_tie tie = va_tie::up;
  std::int64_t row_size = 0;  // gaps == zero: the rows' width, or 0 with buckets
  bool buckets = false;       // gaps == zero: the grid is the price buckets
};

// The value area: price positions poc, low..high (low <= poc <= high), the
// m_lLow of the bin at low and the m_lHigh of the bin at high, the volume of
// the run low..high and the volume of the whole profile.
struct value_area_result {
  int poc;
  int low;
  int high;
  std::int32_t price_low;
  std::int32_t price_high;
  double volume;
  double total;
};

// Price positions, ascending, of the local volume maxima (high) and minima
// (low).
struct volume_nodes_result {
  std::vector<int> high;
  std::vector<int> low;
};

// How volume_nodes(profile, options) finds its nodes.
enum class node_smoothing { none, gaussian };
enum class node_method { extrema, percentile };

struct volume_nodes_options {
  // extrema: a node is strictly above (high) or below (low) every other
  // volume within radius positions on each side, as volume_nodes(profile,
  // radius) finds them.
  int radius = 1;
  // gaussian: the volumes are first smoothed with a Gaussian kernel of
  // sigma_rows positions (truncated at 4 sigma, renormalised at the ends).
  node_smoothing smooth = node_smoothing::none;
  double sigma_rows = 1.0;
  // percentile: a high zone is a run of positions whose volume is at least
  // the high_percentile-th percentile of the volumes, a low zone one at most
  // the low_percentile-th (linear interpolation between order statistics).
  node_method method = node_method::extrema;
  double low_percentile = 20.0;
  double high_percentile = 80.0;
  // Nodes whose prominence is below this are left out.
  double min_prominence = 0.0;
};

// A node and its zone: positions low <= centre <= high, the m_lLow of the
// bin at low and the m_lHigh of the bin at high, the volume at the centre
// (smoothed when asked) and its prominence.
struct volume_node {
  int centre;
  int low;
  int high;
  std::int32_t price_low;
  std::int32_t price_high;
  double volume;
  double prominence;
};

// The high and the low nodes, each ascending by centre, and the volumes they
// were found on (one per price position, smoothed when asked).
struct volume_nodes_zones {
  std::vector<volume_node> high;
  std::vector<volume_node> low;
  std::vector<double> volumes;
};

// Sums over all live bins in ascending price order. delta = accum_a - accum_b;
// vwap = sum(m_lPrice * volume) / volume, NaN when volume is 0; bins =
// fnGetSize().
struct profile_totals {
  double volume;
  double accum_a;
  double accum_b;
  double delta;
  double vwap;
  int bins;
};

// Price position of the bin with the largest volume. Ties go to the bin whose
// m_lPrice is nearest the middle of the lowest and highest m_lPrice, then to
// the lower price. std::nullopt for an empty profile.
VOLPROFILE_EXPORT std::optional<int> point_of_control(const CSessionArray& profile);

// Grows the run [poc, poc] until its volume is at least fraction x total or
// it spans the whole profile. Each step takes the side (one or two rows)
// whose candidate volume is larger, the upper side on equal sums. Throws
// std::invalid_argument unless 0 < fraction <= 1 (checked first, so also on
// an empty profile); std::nullopt for an empty profile.
VOLPROFILE_EXPORT std::optional<value_area_result> value_area(const CSessionArray& profile,
                                                              double fraction = 0.70,
                                                              expansion rule = expansion::two_rows);

// The same growth under the given rules (docs/analysis.md shows one profile
// under every combination). With gaps == zero the empty rows between two bins
// are the grid rows lying wholly between the rows of the first bin's low and
// high and those of the second's; low and high stay the positions of the
// outermost bins of the run, while price_low and price_high are the bounds of
// the outermost rows taken, which may be empty ones. Throws
// std::invalid_argument for a bad fraction (checked first), for gaps == zero
// without exactly one grid (row_size >= 1 or buckets) and for row_size < 0.
VOLPROFILE_EXPORT std::optional<value_area_result> value_area(const CSessionArray& profile,
                                                              double fraction,
                                                              const value_area_rules& rules);

// Positions whose volume is strictly greater (high) or strictly smaller (low)
// than every other volume within radius positions on each side; near the ends
// the window holds only the bins that exist. A position with no other bin in
// its window is neither. Throws std::invalid_argument when radius < 1.
VOLPROFILE_EXPORT volume_nodes_result volume_nodes(const CSessionArray& profile, int radius);

// Nodes with their zones (docs/analysis.md, Volume nodes): on the volumes,
// smoothed first when asked, the strict extrema within the radius or the
// runs past the percentiles; each node's prominence (how far it stands out
// from the lower of the two valleys, or ridges, that separate it from
// higher, or lower, ground) and its zone (the positions around it within
// half its prominence of its volume, or the run of a percentile zone). With
// the defaults the nodes' centres are those of volume_nodes(profile, radius).
// Throws std::invalid_argument for radius < 1, sigma_rows not positive and
// finite, percentiles outside [0, 100] or not low < high, or a negative or
// NaN min_prominence.
VOLPROFILE_EXPORT volume_nodes_zones volume_nodes(const CSessionArray& profile,
                                                  const volume_nodes_options& options);

// Sums of volume and of the two quantities, their difference and the
// volume-weighted average price.
VOLPROFILE_EXPORT profile_totals totals(const CSessionArray& profile);

}  // namespace volprofile

#endif  // VOLPROFILE_ANALYSIS_H
