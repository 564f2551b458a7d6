// Searches of the volume index (descending m_dVolume, exact comparisons).
#include "volprofile/session_array.h"

// Insertion position for dVolume, 0..n. Among equal volumes the entry lands
// where the search meets the run: before the midpoint that matched, before
// position 0 when the run opens the index and no midpoint fell in it, after
// the last entry when the run closes it.
int CSessionArray::fnFindVolumePos(double dVolume, int& nVolPos) {
  nVolPos = -1;
  const int n = m_aryVolIdx.GetSize();
  if (n <= 0 || dVolume > VolumeAt(0)) {
    nVolPos = 0;
    return 1;
  }
  if (dVolume < VolumeAt(n - 1)) {
    nVolPos = n;
    return 1;
  }
  if (n == 1) {
    nVolPos = 0;
    return 1;
  }
  int lo = 0;
  int hi = n - 1;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    const double v = VolumeAt(mid);
    if (dVolume > v) {
      hi = mid;
    } else if (dVolume < v) {
      lo = mid;
    } else {
      nVolPos = mid;
      return 1;
    }
  }
  if (dVolume >= VolumeAt(lo)) {
    nVolPos = lo;
  } else if (dVolume <= VolumeAt(hi)) {
    nVolPos = hi + 1;
  } else {
    nVolPos = lo + 1;
  }
  return 1;
}

// Position of nSlot, searched under the volume dVolume stored for it: binary
// search to the run of dVolume, then a scan of that run (or of the last window
// of at most two positions); -1 and 0 when the slot is not met.
int CSessionArray::fnFindVolumeIdx(double dVolume, int& nVolIdx, int nSlot) {
  nVolIdx = -1;
  const int n = m_aryVolIdx.GetSize();
  if (n < 1) return 0;
  int lo = 0;
  int hi = n - 1;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    const double v = VolumeAt(mid);
    if (dVolume > v) {
      hi = mid;
    } else if (dVolume < v) {
      lo = mid;
    } else {
      if (m_aryVolIdx[mid] == nSlot) {
        nVolIdx = mid;
        return 1;
      }
      lo = mid;
      while (lo >= 1 && VolumeAt(lo - 1) == dVolume) --lo;
      hi = mid;
      while (hi + 1 < n && VolumeAt(hi + 1) == dVolume) ++hi;
      break;
    }
  }
  for (int r = lo; r <= hi; ++r) {
    if (m_aryVolIdx[r] == nSlot) {
      nVolIdx = r;
      return 1;
    }
  }
  return 0;
}
