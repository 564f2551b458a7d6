// Profile analysis on top of the container's const readers.
#include "volprofile/analysis.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace volprofile {
namespace {

double VolumeAt(const CSessionArray& profile, int nPos) {
  return profile.fnGetSessionByPrice(nPos).m_dVolume;
}

}  // namespace

// One pass keeps the bin with the largest volume; equal volumes go to the one whose reference
// price is nearer the middle of the first and last reference prices. value_area dereferences the
// result, so only an empty profile may yield nullopt.
std::optional<int> point_of_control(const CSessionArray& profile) {
  const int nSize = profile.fnGetSize();
  if (nSize == 0) return std::nullopt;
  // The midpoint stays doubled so that an odd sum loses no half: prices 10 and 13 give 23, and 11
  // and 12 both lie at distance 1. The 64-bit terms keep the sum from overflowing.
  const std::int64_t llMid2 = std::int64_t{profile.fnGetSessionByPrice(0).m_lPrice} +
                              std::int64_t{profile.fnGetSessionByPrice(nSize - 1).m_lPrice};
  const auto distance = [&](int nPos) {
    return std::llabs(2 * std::int64_t{profile.fnGetSessionByPrice(nPos).m_lPrice} - llMid2);
  };
  int nBest = 0;
  double dBest = VolumeAt(profile, 0);
  long long llBestDist = distance(0);
  // Ascending price order: on a full tie the earlier (lower-priced) bin stays.
  for (int i = 1; i < nSize; ++i) {
    const double d = VolumeAt(profile, i);
    if (d > dBest) {
      nBest = i;
      dBest = d;
      // Later ties are measured against this bin, so its distance must replace the old one.
      llBestDist = distance(i);
    } else if (d == dBest) {
      const long long llDist = distance(i);
      if (llDist < llBestDist) {
        nBest = i;
        llBestDist = llDist;
      }
    }
  }
  return nBest;
}

profile_totals totals(const CSessionArray& profile) {
  profile_totals result{};
  const int nSize = profile.fnGetSize();
  double dPriceVolume = 0.0;
  for (int i = 0; i < nSize; ++i) {
    const CSession& bin = profile.fnGetSessionByPrice(i);
    result.volume += bin.m_dVolume;
    result.accum_a += bin.m_dAccumA;
    result.accum_b += bin.m_dAccumB;
    dPriceVolume += static_cast<double>(bin.m_lPrice) * bin.m_dVolume;
  }
  result.delta = result.accum_a - result.accum_b;
  // Zero volume, as in an empty profile, has no average. Prices 10 and 20 with volumes 1 and 3
  // give 70 / 4 = 17.5.
  result.vwap = result.volume == 0.0 ? std::numeric_limits<double>::quiet_NaN()
                                     : dPriceVolume / result.volume;
  result.bins = nSize;
  return result;
}

}  // namespace volprofile
