// Profile analysis on top of the container's const readers.
#include "volprofile/analysis.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace volprofile {
namespace {

double VolumeAt(const CSessionArray& profile, int nPos) {
  return profile.fnGetSessionByPrice(nPos).m_dVolume;
}

// out[i] = the most extreme volume (by better) of the positions
// i - radius .. i - 1 that exist; out[0] is unused. A monotonic deque keeps
// the candidates, so the whole pass is linear whatever the radius.
template <class Better>
void ExtremeBefore(const std::vector<double>& vol, std::int64_t radius, Better better,
                   std::vector<double>& out) {
  std::deque<std::size_t> candidates;
  for (std::size_t i = 1; i < vol.size(); ++i) {
    const double incoming = vol[i - 1];
    while (!candidates.empty() && !better(vol[candidates.back()], incoming)) {
      candidates.pop_back();
    }
    candidates.push_back(i - 1);
    while (static_cast<std::int64_t>(candidates.front()) < static_cast<std::int64_t>(i) - radius) {
      candidates.pop_front();
    }
    out[i] = vol[candidates.front()];
  }
}

}  // namespace

std::optional<int> point_of_control(const CSessionArray& profile) {
  const int nSize = profile.fnGetSize();
  if (nSize == 0) return std::nullopt;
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

volume_nodes_result volume_nodes(const CSessionArray& profile, int radius) {
  if (radius < 1) {
    throw std::invalid_argument("volprofile::volume_nodes: radius must be at least 1, got " +
                                std::to_string(radius));
  }
  volume_nodes_result result;
  const int nSize = profile.fnGetSize();
  if (nSize < 2) return result;  // no position has another bin in its window

  const auto n = static_cast<std::size_t>(nSize);
  std::vector<double> vol(n);
  for (std::size_t i = 0; i < n; ++i) vol[i] = VolumeAt(profile, static_cast<int>(i));
  std::vector<double> rev(vol.rbegin(), vol.rend());

  const auto greater = [](double a, double b) { return a > b; };
  const auto less = [](double a, double b) { return a < b; };
  // Index i of the *Before arrays holds the extreme of the window left of i;
  // the *After arrays are built on the reversed volumes, so their index
  // n - 1 - i holds the extreme of the window right of i.
  std::vector<double> maxBefore(n), maxAfter(n), minBefore(n), minAfter(n);
  ExtremeBefore(vol, radius, greater, maxBefore);
  ExtremeBefore(vol, radius, less, minBefore);
  ExtremeBefore(rev, radius, greater, maxAfter);
  ExtremeBefore(rev, radius, less, minAfter);

  for (std::size_t i = 0; i < n; ++i) {
    const bool bLeft = i > 0;
    const bool bRight = i + 1 < n;
    const std::size_t r = n - 1 - i;
    const double d = vol[i];
    if ((!bLeft || d > maxBefore[i]) && (!bRight || d > maxAfter[r])) {
      result.high.push_back(static_cast<int>(i));
    }
    if ((!bLeft || d < minBefore[i]) && (!bRight || d < minAfter[r])) {
      result.low.push_back(static_cast<int>(i));
    }
  }
  return result;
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
  result.vwap = result.volume == 0.0 ? std::numeric_limits<double>::quiet_NaN()
                                     : dPriceVolume / result.volume;
  result.bins = nSize;
  return result;
}

}  // namespace volprofile
