// Equal-volume ordering: every run of equal volumes in the volume index is put
// into descending price order. Only volume-index entries move.
#include <algorithm>

#include "volprofile/session_array.h"

int CSessionArray::fnSortByVolumeEx() {
  const int n = m_aryVolIdx.GetSize();
  if (n < 2) return 1;
  for (int i = 0; i < n; ++i) {
    int end = n - 1;
    if (fnFindSameVolumeIdxRange(i, end)) {
      fnSortVolIdxbyPrice(i, end);
      i = end;
    }
  }
  return 1;
}

// Last position of the run of vol(nStart) that starts at nStart, looking no
// further than nEnd; 1 when the run holds more than one position.
int CSessionArray::fnFindSameVolumeIdxRange(int nStart, int& nEnd) {
  const double w = VolumeAt(nStart);
  const int last = nEnd;
  nEnd = nStart;
  for (int j = nStart + 1; j <= last; ++j) {
    if (VolumeAt(j) != w) {
      nEnd = j - 1;
      break;
    }
    if (j == last) nEnd = last;
  }
  return nEnd != nStart ? 1 : 0;
}

// Sorts positions nFirst..nLast by descending m_lPrice, equal prices by
// ascending slot. In place and without a buffer, so runs of any length sort
// and nothing can fail; the total order makes the result deterministic.
int CSessionArray::fnSortVolIdxbyPrice(int nFirst, int nLast) {
  const volprofile::detail::GrowArray<CSession>& bins = m_arySession;
  const auto first = m_aryVolIdx.begin() + nFirst;
  std::sort(first, first + (nLast - nFirst + 1), [&bins](std::int32_t a, std::int32_t b) {
    const std::int32_t pa = bins[a].m_lPrice;
    const std::int32_t pb = bins[b].m_lPrice;
    return pa != pb ? pa > pb : a < b;
  });
  for (int p = nFirst; p <= nLast; ++p) {
    m_aryVolPos[m_aryVolIdx[p]] = p;
    m_aryVolKey[p] = bins[m_aryVolIdx[p]].m_dVolume;
  }
  // Positions that are not one run of equal volumes (the call does not check)
  // can leave the volume order broken: then the fast paths, which rest on
  // it, are switched off, as a copy of this container would find.
  const int n = m_aryVolIdx.GetSize();
  for (int p = std::max(nFirst, 1); p <= std::min(nLast + 1, n - 1); ++p) {
    if (!(VolumeAt(p - 1) >= VolumeAt(p))) m_bVolOrdered = false;
  }
  return 1;
}
