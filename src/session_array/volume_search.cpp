// Searches of the volume index (descending m_dVolume, exact comparisons).
#include <algorithm>
#include <cstdint>
#include <cstdlib>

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
  if (m_bVolOrdered && nSlot >= 0 && nSlot < m_aryVolPos.GetSize()) {
    // The usual case, first and on its own: the slot stands where it stood.
    const int h = m_aryVolPos[nSlot];
    if (h >= 0 && h < n && m_aryVolIdx[h] == nSlot && m_arySession[nSlot].m_dVolume == dVolume) {
      nVolIdx = h;
      return 1;
    }
  }
  if (m_bVolOrdered && nSlot >= 0 && nSlot < m_aryVolPos.GetSize() &&
      m_arySession[nSlot].m_dVolume == dVolume) {
    // In an ordered index a slot sought under its own stored volume stands
    // once, in the run of that volume, and the search below always finds it
    // there; so wherever the slot is met, that is the answer. Look where it
    // stood last and beside that (moves elsewhere shift it by a place or
    // two), then through the run of its volume, nearest places first.
    const volprofile::detail::BlockIndex& idx = m_aryVolIdx;
    const int h = std::clamp(m_aryVolPos[nSlot], 0, n - 1);
    for (int p : {h, h - 1, h + 1, h - 2, h + 2}) {
      if (p >= 0 && p < n && idx[p] == nSlot) {
        nVolIdx = m_aryVolPos[nSlot] = p;
        if (p != h) NoteRecent(nSlot);
        return 1;
      }
    }
    const int nRunFirst = volprofile::detail::Gallop(
        n, h, false, [&](int i) { return VolumeAt(i) <= dVolume; });
    const int nRunEnd = volprofile::detail::Gallop(
        n, nRunFirst, false, [&](int i) { return VolumeAt(i) < dVolume; });
    if (nRunFirst < nRunEnd) {
      // Nearest places first, then the whole run in order.
      const int c = std::clamp(h, nRunFirst, nRunEnd - 1);
      for (int k = 0; k < 16 && (c - k >= nRunFirst || c + k < nRunEnd); ++k) {
        if (c - k >= nRunFirst && idx[c - k] == nSlot) {
          nVolIdx = m_aryVolPos[nSlot] = c - k;
          NoteRecent(nSlot);
          return 1;
        }
        if (c + k < nRunEnd && idx[c + k] == nSlot) {
          nVolIdx = m_aryVolPos[nSlot] = c + k;
          NoteRecent(nSlot);
          return 1;
        }
      }
      // Then windows that double on both sides: the cost follows how far the
      // entry drifted from its hint, not the length of the run.
      int lo = std::max(nRunFirst, c - 15);  // [lo, hi) has been scanned
      int hi = std::min(nRunEnd, c + 16);
      for (int w = 64; lo > nRunFirst || hi < nRunEnd; w *= 2) {
        const int nlo = std::max(nRunFirst, c - w);
        const int nhi = static_cast<int>(std::min<std::int64_t>(nRunEnd, std::int64_t{c} + w));
        int p = idx.Find(nSlot, nlo, lo);
        if (p < 0) p = idx.Find(nSlot, hi, nhi);
        if (p >= 0) {
          nVolIdx = m_aryVolPos[nSlot] = p;
          NoteRecent(nSlot);
          return 1;
        }
        lo = nlo;
        hi = nhi;
        if (w > (1 << 29)) break;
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
int CSessionArray::VolumePosNear(double dVolume, int nStart) noexcept {
  const int n = m_aryVolIdx.GetSize();
  if (n <= 0) return 0;
  // After a long move the next is likely long too (merges of large bins):
  // then bisection beats searching outwards.
  const int nAbove = volprofile::detail::Gallop(n, nStart, m_nVolJump > 64,
                                                [&](int i) { return VolumeAt(i) <= dVolume; });
  m_nVolJump = std::abs(nAbove - nStart);
  const int nAtLeast = volprofile::detail::Gallop(n, nAbove, false,
                                                  [&](int i) { return VolumeAt(i) < dVolume; });
  // No equal volume: the one position that keeps the order.
  if (nAbove == nAtLeast) return nAbove;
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
