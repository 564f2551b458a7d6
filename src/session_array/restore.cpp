// Setting a container's whole state from arrays a derived class supplies (a
// profile read back from storage, for instance).
#include <algorithm>
#include <cstdint>

#include "volprofile/session_array.h"

namespace {

// The capacity an array reaches when n elements are added one at a time:
// exactly 1 for the first, then 40 more each time it is full (1, 41, 81, ...).
int OneByOneCapacity(int n) noexcept {
  if (n <= 1) return n;
  const int step = volprofile::detail::kGrowthStep;
  const std::int64_t steps = (static_cast<std::int64_t>(n) - 1 + step - 1) / step;
  return static_cast<int>(std::min<std::int64_t>(1 + steps * step, INT32_MAX));
}

template <class Array, class T>
void Fill(Array& to, const T* from, int n) {
  to.Reserve(OneByOneCapacity(n));
  to.SetSize(n);
  for (int i = 0; i < n; ++i) to[i] = from[i];
}

}  // namespace

void CSessionArray::RestoreState(const CSession* pBins, const std::int32_t* pValid, int nSlots,
                                 const std::int32_t* pPriceIdx, const std::int32_t* pVolIdx,
                                 int nLive) {
  // Everything is built in a container of its own and swapped in, so running
  // out of memory leaves this one exactly as it was.
  CSessionArray fresh;
  Fill(fresh.m_arySession, pBins, nSlots);
  Fill(fresh.m_aryValid, pValid, nSlots);
  Fill(fresh.m_aryPriceIdx, pPriceIdx, nLive);
  Fill(fresh.m_aryVolIdx, pVolIdx, nLive);
  // The search state beside the arrays grows with them, to the same capacities.
  fresh.m_aryVolPos.Reserve(OneByOneCapacity(nSlots));
  fresh.m_aryPriceKey.Reserve(OneByOneCapacity(nLive));
  fresh.m_aryVolKey.Reserve(OneByOneCapacity(nLive));
  fresh.RebuildSearchState();
  Swap(fresh);
}
