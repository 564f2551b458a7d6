// Volume nodes: strict local extrema within a radius, optionally on volumes
// smoothed by a Gaussian kernel, or runs past two percentiles; each node with
// its prominence and its zone.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "volprofile/analysis.h"

namespace volprofile {
namespace {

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

// The positions strictly above (high) or below (low) every other volume
// within radius positions on each side; a position with no other in its
// window is neither.
void StrictExtrema(const std::vector<double>& vol, int radius, std::vector<int>& high,
                   std::vector<int>& low) {
  const std::size_t n = vol.size();
  if (n < 2) return;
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
    if ((!bLeft || d > maxBefore[i]) && (!bRight || d > maxAfter[r]))
      high.push_back(static_cast<int>(i));
    if ((!bLeft || d < minBefore[i]) && (!bRight || d < minAfter[r]))
      low.push_back(static_cast<int>(i));
  }
}

std::vector<double> Volumes(const CSessionArray& profile) {
  std::vector<double> v(static_cast<std::size_t>(profile.fnGetSize()));
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = profile.fnGetSessionByPrice(static_cast<int>(i)).m_dVolume;
  return v;
}

// s[i] = sum over the positions j within 4 sigma of i of w(j - i) v[j],
// divided by the sum of those w (the ends take only the positions that
// exist), w(k) = exp(-k^2 / (2 sigma^2)); j ascending.
std::vector<double> Gaussian(const std::vector<double>& v, double sigma) {
  const auto n = static_cast<std::int64_t>(v.size());
  const double reach = std::ceil(4 * sigma);
  const std::int64_t r =
      n == 0 ? 0 : static_cast<std::int64_t>(std::min(reach, static_cast<double>(n - 1)));
  std::vector<double> w(static_cast<std::size_t>(r + 1));
  for (std::int64_t k = 0; k <= r; ++k) {
    const double x = static_cast<double>(k) / sigma;
    w[static_cast<std::size_t>(k)] = std::exp(-0.5 * x * x);
  }
  std::vector<double> s(v.size());
  for (std::int64_t i = 0; i < n; ++i) {
    double sum = 0, weight = 0;
    for (std::int64_t j = std::max<std::int64_t>(0, i - r); j <= std::min(n - 1, i + r); ++j) {
      const double wk = w[static_cast<std::size_t>(j > i ? j - i : i - j)];
      sum += wk * v[static_cast<std::size_t>(j)];
      weight += wk;
    }
    s[static_cast<std::size_t>(i)] = sum / weight;
  }
  return s;
}

// Prominences of high nodes (of low nodes: on the negated volumes). For a
// node c of height h: on each side, the lowest volume between c and the
// nearest strictly higher one (or the end); the prominence is h minus the
// higher of the two lows, of the one that exists on a side with positions,
// 0 where neither side has any.
class Prominence {
 public:
  explicit Prominence(const std::vector<double>& v) : v_(v), n_(v.size()) {
    // Nearest strictly greater on each side, by monotonic stacks.
    left_.assign(n_, -1);
    right_.assign(n_, static_cast<std::int64_t>(n_));
    std::vector<std::size_t> stack;
    for (std::size_t i = 0; i < n_; ++i) {
      while (!stack.empty() && !(v_[stack.back()] > v_[i])) stack.pop_back();
      left_[i] = stack.empty() ? -1 : static_cast<std::int64_t>(stack.back());
      stack.push_back(i);
    }
    stack.clear();
    for (std::size_t i = n_; i-- > 0;) {
      while (!stack.empty() && !(v_[stack.back()] > v_[i])) stack.pop_back();
      right_[i] =
          stack.empty() ? static_cast<std::int64_t>(n_) : static_cast<std::int64_t>(stack.back());
      stack.push_back(i);
    }
    // Minima over ranges: a sparse table.
    table_.push_back(v_);
    for (std::size_t span = 2; span <= n_; span *= 2) {
      const std::vector<double>& prev = table_.back();
      std::vector<double> next(n_ - span + 1);
      for (std::size_t i = 0; i + span <= n_; ++i) next[i] = std::min(prev[i], prev[i + span / 2]);
      table_.push_back(std::move(next));
    }
  }

  double Of(std::size_t c) const {
    double base = -std::numeric_limits<double>::infinity();
    bool any = false;
    const auto side = [&](std::int64_t from, std::int64_t to) {  // [from, to], may be empty
      if (from > to) return;
      base = any ? std::max(base, Min(static_cast<std::size_t>(from), static_cast<std::size_t>(to)))
                 : Min(static_cast<std::size_t>(from), static_cast<std::size_t>(to));
      any = true;
    };
    side(left_[c] + 1, static_cast<std::int64_t>(c) - 1);
    side(static_cast<std::int64_t>(c) + 1, right_[c] - 1);
    return any ? v_[c] - base : 0.0;
  }

 private:
  double Min(std::size_t from, std::size_t to) const {
    std::size_t level = 0;
    while ((std::size_t{2} << level) <= to - from + 1) ++level;
    return std::min(table_[level][from], table_[level][to + 1 - (std::size_t{1} << level)]);
  }

  const std::vector<double>& v_;
  std::size_t n_;
  std::vector<std::int64_t> left_, right_;
  std::vector<std::vector<double>> table_;
};

// The percentile p (0 to 100) of the values, linearly between the order
// statistics: x[k] + f (x[k + 1] - x[k]) at (n - 1) p / 100 = k + f. NaN
// values sort last.
double Percentile(std::vector<double> x, double p) {
  std::sort(x.begin(), x.end(),
            [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
  const double at = static_cast<double>(x.size() - 1) * p / 100.0;
  const auto k = static_cast<std::size_t>(std::floor(at));
  const double f = at - static_cast<double>(k);
  if (k + 1 >= x.size() || f == 0) return x[k];
  return x[k] + f * (x[k + 1] - x[k]);
}

void Check(const volume_nodes_options& o) {
  if (o.radius < 1) {
    throw std::invalid_argument("volprofile::volume_nodes: radius must be at least 1, got " +
                                std::to_string(o.radius));
  }
  if (o.smooth == node_smoothing::gaussian && !(o.sigma_rows > 0 && std::isfinite(o.sigma_rows))) {
    throw std::invalid_argument("volprofile::volume_nodes: sigma_rows must be positive and finite");
  }
  if (o.method == node_method::percentile && !(o.low_percentile >= 0 && o.high_percentile <= 100 &&
                                               o.low_percentile < o.high_percentile)) {
    throw std::invalid_argument(
        "volprofile::volume_nodes: the percentiles must satisfy 0 <= low < high <= 100");
  }
  if (!(o.min_prominence >= 0)) {
    throw std::invalid_argument("volprofile::volume_nodes: min_prominence must be 0 or more");
  }
}

}  // namespace

volume_nodes_result volume_nodes(const CSessionArray& profile, int radius) {
  if (radius < 1) {
    throw std::invalid_argument("volprofile::volume_nodes: radius must be at least 1, got " +
                                std::to_string(radius));
  }
  volume_nodes_result result;
  StrictExtrema(Volumes(profile), radius, result.high, result.low);
  return result;
}

volume_nodes_zones volume_nodes(const CSessionArray& profile, const volume_nodes_options& options) {
  Check(options);
  volume_nodes_zones out;
  out.volumes = Volumes(profile);
  if (options.smooth == node_smoothing::gaussian)
    out.volumes = Gaussian(out.volumes, options.sigma_rows);
  const std::vector<double>& v = out.volumes;
  const std::size_t n = v.size();
  if (n == 0) return out;
  std::vector<double> negated(n);
  for (std::size_t i = 0; i < n; ++i) negated[i] = -v[i];
  const Prominence high_prominence(v), low_prominence(negated);

  // A node from its centre and zone, unless its prominence is too small.
  const auto add = [&](std::vector<volume_node>& into, const Prominence& prominence, int centre,
                       int low, int high) {
    const double p = prominence.Of(static_cast<std::size_t>(centre));
    if (p < options.min_prominence) return;
    into.push_back(volume_node{centre, low, high, profile.fnGetSessionByPrice(low).m_lLow,
                               profile.fnGetSessionByPrice(high).m_lHigh,
                               v[static_cast<std::size_t>(centre)], p});
  };
  if (options.method == node_method::extrema) {
    std::vector<int> high, low;
    StrictExtrema(v, options.radius, high, low);
    // The zone: the positions around the centre within half the prominence
    // of its volume.
    const auto zone = [&](std::vector<volume_node>& into, const Prominence& prominence,
                          const std::vector<double>& values, int c) {
      const double level =
          values[static_cast<std::size_t>(c)] - prominence.Of(static_cast<std::size_t>(c)) / 2;
      auto lo = static_cast<std::size_t>(c), hi = lo;
      while (lo > 0 && values[lo - 1] >= level) --lo;
      while (hi + 1 < n && values[hi + 1] >= level) ++hi;
      add(into, prominence, c, static_cast<int>(lo), static_cast<int>(hi));
    };
    for (const int c : high) zone(out.high, high_prominence, v, c);
    for (const int c : low) zone(out.low, low_prominence, negated, c);
    return out;
  }
  // Runs of positions past each percentile; the centre is the run's most
  // extreme position, the first of equal ones.
  const double top = Percentile(v, options.high_percentile);
  const double bottom = Percentile(v, options.low_percentile);
  const auto runs = [&](std::vector<volume_node>& into, const Prominence& prominence,
                        const std::vector<double>& values, double threshold) {
    for (std::size_t i = 0; i < n;) {
      if (!(values[i] >= threshold)) {
        ++i;
        continue;
      }
      std::size_t end = i, centre = i;
      while (end < n && values[end] >= threshold) {
        if (values[end] > values[centre]) centre = end;
        ++end;
      }
      add(into, prominence, static_cast<int>(centre), static_cast<int>(i),
          static_cast<int>(end - 1));
      i = end;
    }
  };
  runs(out.high, high_prominence, v, top);
  runs(out.low, low_prominence, negated, -bottom);
  return out;
}

}  // namespace volprofile
