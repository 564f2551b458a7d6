// Searches of the volume index (descending m_dVolume, exact comparisons).
#include "session_array/index_moves.h"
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
  if (m_bVolOrdered && nSlot >= 0 && nSlot < m_aryVolPos.GetSize() &&
      m_arySession[nSlot].m_dVolume == dVolume) {
    // In an ordered index a slot sought under its own stored volume stands
    // once, in the run of that volume, and the search below always finds it
    // there; so wherever the slot is met, that is the answer. Look where it
    // stood last, then outwards through the run (insertions and removals
    // elsewhere shift it by a few places).
    const int h = m_aryVolPos[nSlot];
    if (h >= 0 && h < n && VolumeAt(h) == dVolume) {
      const std::int32_t* idx = m_aryVolIdx.data();
      if (idx[h] == nSlot) {
        nVolIdx = h;
        return 1;
      }
      bool bLeft = true;
      bool bRight = true;
      for (int k = 1; bLeft || bRight; ++k) {
        if (bLeft) {
          const int l = h - k;
          bLeft = l >= 0 && VolumeAt(l) == dVolume;
          if (bLeft && idx[l] == nSlot) {
            nVolIdx = m_aryVolPos[nSlot] = l;
            return 1;
          }
        }
        if (bRight) {
          const int r = h + k;
          bRight = r < n && VolumeAt(r) == dVolume;
          if (bRight && idx[r] == nSlot) {
            nVolIdx = m_aryVolPos[nSlot] = r;
            return 1;
          }
        }
      }
    }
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
      if (nSlot >= 0 && nSlot < m_aryVolPos.GetSize()) m_aryVolPos[nSlot] = r;
      return 1;
    }
  }
  return 0;
}

// fnFindVolumePos's walk replayed on two bounds instead of the volumes: in an
// ordered index without NaN, the entries above dVolume fill [0, nAbove) and
// those equal to it [nAbove, nAtLeast), so every comparison the walk makes is
// decided by where its position lies. The bounds are found by a search
// outwards from nStart, which for re-ranking is the slot's old position,
// close to the new one.
int CSessionArray::VolumePosNear(double dVolume, int nStart) const noexcept {
  const int n = m_aryVolIdx.GetSize();
  if (n <= 0) return 0;
  const int nAbove = volprofile::detail::Gallop(n, nStart, false,
                                                [&](int i) { return VolumeAt(i) <= dVolume; });
  const int nAtLeast = volprofile::detail::Gallop(n, nAbove, false,
                                                  [&](int i) { return VolumeAt(i) < dVolume; });
  if (nAtLeast == 0) return 0;  // above vol(0)
  if (nAbove == n) return n;    // below vol(n - 1)
  if (n == 1) return 0;
  int lo = 0;
  int hi = n - 1;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (mid >= nAtLeast) {
      hi = mid;
    } else if (mid < nAbove) {
      lo = mid;
    } else {
      return mid;
    }
  }
  if (lo >= nAbove) return lo;
  if (hi < nAtLeast) return hi + 1;
  return lo + 1;
}
