// Private search helper shared by the price and volume searches.
#ifndef VOLPROFILE_SRC_INDEX_MOVES_H
#define VOLPROFILE_SRC_INDEX_MOVES_H

#include <algorithm>
#include <cstdint>

namespace volprofile {
namespace detail {

// First position in [0, count) where the ascending predicate `reached` turns
// true (count when it never does), searched outwards from nStart and then by
// bisection: O(log d) probes for an answer d positions away. With bFar the
// search bisects the whole range at once.
template <class Reached>
inline int Gallop(int count, int nStart, bool bFar, Reached reached) {
  std::int64_t lo = -1;     // reached(lo) is false, or lo == -1
  std::int64_t hi = count;  // reached(hi) is true, or hi == count
  if (!bFar && count > 0) {
    const std::int64_t h = std::clamp(nStart, 0, count - 1);
    std::int64_t step = 1;
    if (!reached(static_cast<int>(h))) {
      lo = h;
      while (lo + step < count && !reached(static_cast<int>(lo + step))) {
        lo += step;
        step *= 2;
      }
      hi = std::min<std::int64_t>(lo + step, count);
    } else {
      hi = h;
      while (hi - step >= 0 && reached(static_cast<int>(hi - step))) {
        hi -= step;
        step *= 2;
      }
      lo = std::max<std::int64_t>(hi - step, -1);
    }
  }
  while (hi - lo > 1) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (reached(static_cast<int>(mid))) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return static_cast<int>(hi);
}

}  // namespace detail
}  // namespace volprofile

#endif  // VOLPROFILE_SRC_INDEX_MOVES_H
