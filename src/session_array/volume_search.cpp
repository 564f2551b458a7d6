// Searches of the volume index (descending m_dVolume, exact comparisons).
#include <cmath>

#include "session_array/ops.h"
#include "session_array/volume_queries.h"
#include "volprofile/session_array.h"

// Insertion position for dVolume, 0..n. Among equal volumes the entry lands
// where the search meets the run: before the midpoint that matched, before
// position 0 when the run opens the index and no midpoint fell in it, after
// the last entry when the run closes it.
int CSessionArray::fnFindVolumePos(double dVolume, int& nVolPos) {
  nVolPos =
      volprofile::detail::VolumeQueries::InsertionPos(m_aryVolIdx, m_order.bVolOrdered, dVolume);
  return 1;
}

// Position of nSlot, searched under the volume dVolume: binary search to the
// run of dVolume, then a scan of that run (or of the last window of at most
// two positions); -1 and 0 when the slot is not met.
int CSessionArray::fnFindVolumeIdx(double dVolume, int& nVolIdx, int nSlot) {
  nVolIdx = -1;
  if (m_aryVolIdx.GetSize() < 1) return 0;
  if (m_order.bVolOrdered) {
    // A live slot sought under its own stored volume stands once, in the
    // run of that volume, and the search always meets it there: its
    // position is read from the leaf that holds it.
    if (nSlot >= 0 && nSlot < m_arySession.GetSize() && m_arySession[nSlot].m_dVolume == dVolume &&
        Ops::VolumeOps::PlaceOf(m_aryVolIdx, nSlot) != nullptr) {
      nVolIdx = Ops::VolumeOps::PositionOf(m_aryVolIdx, nSlot);
      return 1;
    }
    if (!std::isnan(dVolume)) {
      nVolIdx = volprofile::detail::VolumeIdxSteps(
          m_aryVolIdx, volprofile::detail::VolumeQueries::Count(m_aryVolIdx, dVolume), nSlot);
      return nVolIdx >= 0 ? 1 : 0;
    }
  }
  nVolIdx = volprofile::detail::VolumeIdxSteps(
      m_aryVolIdx, volprofile::detail::Literal(m_aryVolIdx, dVolume), nSlot);
  return nVolIdx >= 0 ? 1 : 0;
}
