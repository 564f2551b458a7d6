// Equal-volume ordering: every run of equal volumes in the volume index is put
// into descending price order. Only volume-index entries move.
#include <algorithm>
#include <cmath>

#include "session_array/ops.h"
#include "volprofile/session_array.h"

namespace volprofile {
namespace detail {

// The entries of the volume tree by position, writable, as the owner of a
// PositionIter (sequential steps read through the tree's cursor), so that
// std::sort can run over a range of them.
struct VolumeEntries {
  VolumeIndex* t;
  VolumeEntry& operator[](int i) const noexcept { return const_cast<VolumeEntry&>(t->EntryAt(i)); }
};
using EntryIter = PositionIter<const VolumeEntries, VolumeEntry>;

}  // namespace detail
}  // namespace volprofile

using volprofile::detail::EntryIter;
using volprofile::detail::VolumeEntry;
using volprofile::detail::VolumeOps;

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
  const double w = Ops::VolumeAt(*this, nStart);
  const int last = nEnd;
  nEnd = nStart;
  for (int j = nStart + 1; j <= last; ++j) {
    if (Ops::VolumeAt(*this, j) != w) {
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
  const volprofile::detail::VolumeEntries entries{&m_aryVolIdx};
  const EntryIter first(&entries, nFirst);
  std::sort(first, first + (nLast - nFirst + 1),
            [&bins](const VolumeEntry& a, const VolumeEntry& b) {
              const std::int32_t pa = bins[a.nSlot].m_lPrice;
              const std::int32_t pb = bins[b.nSlot].m_lPrice;
              return pa != pb ? pa > pb : a.nSlot < b.nSlot;
            });
  // Entries moved between leaves: their records, keys (equal over a run of
  // one volume, bit patterns aside) and the separators follow.
  for (int p = nFirst; p <= nLast;) {
    const auto s = VolumeOps::At(m_aryVolIdx, p);
    for (int k = s.off; k < s.leaf->n && p <= nLast; ++k, ++p) {
      VolumeEntry& e = s.leaf->e[k];
      e.m_dVolume = bins[e.nSlot].m_dVolume;
      VolumeOps::Record(m_aryVolIdx, s.leaf, k);
    }
    VolumeOps::FixSep(s.leaf);
  }
  if (m_order.bVolOrdered) {
    // A range that was not one run breaks the order.
    const int n = m_aryVolIdx.GetSize();
    for (int p = std::max(0, nFirst - 1); p < std::min(n - 1, nLast + 1); ++p) {
      if (Ops::VolumeAt(*this, p) < Ops::VolumeAt(*this, p + 1)) m_order.bVolOrdered = false;
    }
  }
  return 1;
}
