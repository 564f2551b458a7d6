// Private helpers shared by the searches, re-ranking and absorption.
#ifndef VOLPROFILE_SRC_INDEX_MOVES_H
#define VOLPROFILE_SRC_INDEX_MOVES_H

#include <algorithm>
#include <cstdint>

namespace volprofile {
namespace detail {

// Moves the entry at position nFrom so that it stands where inserting it
// before position nBefore (0..n) and then removing the old entry would put it:
// at nBefore when nBefore <= nFrom, else at nBefore - 1. Only the entries in
// between shift, by one; nothing is allocated.
template <class T>
inline void RelocateEntry(T* idx, int nFrom, int nBefore) noexcept {
  const T entry = idx[nFrom];
  if (nBefore <= nFrom && nFrom - nBefore <= 8) {
    // Short moves, the common case, without a call to the block move.
    for (int i = nFrom; i > nBefore; --i) idx[i] = idx[i - 1];
    idx[nBefore] = entry;
  } else if (nBefore <= nFrom) {
    std::move_backward(idx + nBefore, idx + nFrom, idx + nFrom + 1);
    idx[nBefore] = entry;
  } else if (nBefore > nFrom + 1) {
    std::move(idx + nFrom + 1, idx + nBefore, idx + nFrom);
    idx[nBefore - 1] = entry;
  }
}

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
