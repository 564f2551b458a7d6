// Taking a whole state given by the caller.
#include "session_array/ops.h"
#include "volprofile/session_array.h"

void CSessionArray::RestoreState(const CSession* pBins, const std::int32_t* pValid, int nSlots,
                                 const std::int32_t* pPriceIdx, const std::int32_t* pVolIdx,
                                 int nLive) {
  // Built aside and swapped in: running out of memory changes nothing.
  CSessionArray fresh;
  // Capacities as adding the elements one at a time would leave them.
  fresh.m_arySession.Reserve(volprofile::detail::StepwiseCapacity(0, nSlots));
  fresh.m_aryValid.Reserve(volprofile::detail::StepwiseCapacity(0, nSlots));
  fresh.m_arySession.SetSize(nSlots);
  fresh.m_aryValid.SetSize(nSlots);
  for (int s = 0; s < nSlots; ++s) {
    fresh.m_arySession[s] = pBins[s];
    fresh.m_aryValid[s] = pValid[s];
  }
  const auto& bins = fresh.m_arySession;
  Ops::LoadTrees(
      fresh, nLive, nSlots, [&](int i) { return Ops::KeyOf(bins[pPriceIdx[i]], pPriceIdx[i]); },
      [&](int i) {
        return Ops::VolumeEntry{bins[pVolIdx[i]].m_dVolume, pVolIdx[i]};
      });
  Ops::PriceOps::SetCapacity(fresh.m_aryPriceIdx, volprofile::detail::StepwiseCapacity(0, nLive));
  Ops::VolumeOps::SetCapacity(fresh.m_aryVolIdx, volprofile::detail::StepwiseCapacity(0, nLive));
  Swap(fresh);
}
