// Lifecycle and readers of CSessionArray.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>

#include "volprofile/session_array.h"

namespace {

[[noreturn]] void ThrowBadPosition(const char* reader, int nPos, int nSize) {
  char message[160];
  if (nSize == 0) {
    std::snprintf(message, sizeof message,
                  "CSessionArray::%s: position %d is out of range: the profile is empty (size 0)",
                  reader, nPos);
  } else {
    std::snprintf(message, sizeof message,
                  "CSessionArray::%s: position %d is outside 0..%d (size %d)", reader, nPos,
                  nSize - 1, nSize);
  }
  throw std::out_of_range(message);
}

template <class T>
void CopyArray(volprofile::detail::GrowArray<T>& to, const volprofile::detail::GrowArray<T>& from) {
  to.SetSize(from.GetSize());
  std::copy(from.begin(), from.end(), to.begin());
}

void CopyArray(volprofile::detail::BlockIndex& to, const volprofile::detail::BlockIndex& from) {
  to.Assign(from);
}

}  // namespace

// Readers are mostly called position after position; the bin a few places
// further along the index is fetched into the cache while this one is read.
void CSessionArray::PrefetchAhead(const volprofile::detail::BlockIndex& aryIdx,
                                  int nPos) const noexcept {
  constexpr int kAhead = 16;
  if (nPos + kAhead < aryIdx.GetSize()) {
#if defined(__GNUC__)
    __builtin_prefetch(&m_arySession[aryIdx[nPos + kAhead]]);
#endif
  }
}

CSessionArray::CSessionArray() noexcept { std::fill(std::begin(m_aRecent), std::end(m_aRecent), -1); }

CSessionArray::CSessionArray(const CSessionArray& other) : CSessionArray() {
  CopyArray(m_arySession, other.m_arySession);
  CopyArray(m_aryValid, other.m_aryValid);
  CopyArray(m_aryPriceIdx, other.m_aryPriceIdx);
  CopyArray(m_aryVolIdx, other.m_aryVolIdx);
  RebuildSearchState();
}

CSessionArray::CSessionArray(CSessionArray&& other) noexcept
    : m_arySession(std::move(other.m_arySession)),
      m_aryValid(std::move(other.m_aryValid)),
      m_aryPriceIdx(std::move(other.m_aryPriceIdx)),
      m_aryVolIdx(std::move(other.m_aryVolIdx)),
      m_aryVolPos(std::move(other.m_aryVolPos)),
      m_aryPriceKey(std::move(other.m_aryPriceKey)),
      m_aryVolKey(std::move(other.m_aryVolKey)),
      m_nPriceHint(other.m_nPriceHint),
      m_nPriceJump(other.m_nPriceJump),
      m_nVolJump(other.m_nVolJump),
      m_nRangeBreaks(other.m_nRangeBreaks),
      m_nPriceBreaks(other.m_nPriceBreaks),
      m_bVolOrdered(other.m_bVolOrdered) {
  std::copy(std::begin(other.m_aRecent), std::end(other.m_aRecent), m_aRecent);
  m_nRecentNext = other.m_nRecentNext;
  m_nRecentUsed = other.m_nRecentUsed;
  std::fill(std::begin(other.m_aRecent), std::end(other.m_aRecent), -1);
  other.m_nRecentNext = 0;
  other.m_nRecentUsed = 0;
  other.m_nPriceHint = 0;
  other.m_nPriceJump = 0;
  other.m_nVolJump = 0;
  other.m_nRangeBreaks = 0;
  other.m_nPriceBreaks = 0;
  other.m_bVolOrdered = true;
}

CSessionArray::~CSessionArray() = default;

void CSessionArray::operator=(const CSessionArray& other) { fnCopyData(other); }

void CSessionArray::operator=(CSessionArray&& other) noexcept {
  if (&other == this) return;
  CSessionArray taken(std::move(other));
  Swap(taken);
}

void CSessionArray::Swap(CSessionArray& other) noexcept {
  m_arySession.swap(other.m_arySession);
  m_aryValid.swap(other.m_aryValid);
  m_aryPriceIdx.swap(other.m_aryPriceIdx);
  m_aryVolIdx.swap(other.m_aryVolIdx);
  m_aryVolPos.swap(other.m_aryVolPos);
  m_aryPriceKey.swap(other.m_aryPriceKey);
  m_aryVolKey.swap(other.m_aryVolKey);
  std::swap(m_nPriceHint, other.m_nPriceHint);
  std::swap(m_nPriceJump, other.m_nPriceJump);
  std::swap(m_nVolJump, other.m_nVolJump);
  std::swap(m_nRangeBreaks, other.m_nRangeBreaks);
  std::swap(m_nPriceBreaks, other.m_nPriceBreaks);
  std::swap(m_bVolOrdered, other.m_bVolOrdered);
  std::swap(m_aRecent, other.m_aRecent);
  std::swap(m_nRecentNext, other.m_nRecentNext);
  std::swap(m_nRecentUsed, other.m_nRecentUsed);
}

int CSessionArray::fnCopyData(const CSessionArray& aryOther) {
  if (&aryOther == this) return 1;
  // The copy is built aside and swapped in, so running out of memory leaves
  // this container exactly as it was.
  CSessionArray copy(aryOther);
  Swap(copy);
  return 1;
}

void CSessionArray::Clear() noexcept {
  m_arySession.SetSize(0);
  m_aryValid.SetSize(0);
  m_aryPriceIdx.SetSize(0);
  m_aryVolIdx.SetSize(0);
  m_aryVolPos.SetSize(0);
  m_aryPriceKey.SetSize(0);
  m_aryVolKey.SetSize(0);
  ResetSearchScalars();
}

void CSessionArray::fnRemoveAll() noexcept { Clear(); }

int CSessionArray::fnGetSize() const noexcept { return m_aryPriceIdx.GetSize(); }

const CSession& CSessionArray::fnGetSessionByPrice(int nPos) const {
  if (nPos < 0 || nPos >= m_aryPriceIdx.GetSize())
    ThrowBadPosition("fnGetSessionByPrice", nPos, m_aryPriceIdx.GetSize());
  PrefetchAhead(m_aryPriceIdx, nPos);
  return m_arySession[m_aryPriceIdx[nPos]];
}

const CSession& CSessionArray::fnGetSessionByVolume(int nPos) const {
  if (nPos < 0 || nPos >= m_aryVolIdx.GetSize())
    ThrowBadPosition("fnGetSessionByVolume", nPos, m_aryVolIdx.GetSize());
  PrefetchAhead(m_aryVolIdx, nPos);
  return m_arySession[m_aryVolIdx[nPos]];
}

const CSession& CSessionArray::fnGetSession(int nPos, int nByPrice) const {
  return nByPrice == 0 ? fnGetSessionByVolume(nPos) : fnGetSessionByPrice(nPos);
}

double CSessionArray::fnGetMaxVolume() const noexcept {
  if (m_aryVolIdx.GetSize() == 0) return 0.0;
  const double v = m_arySession[m_aryVolIdx[0]].m_dVolume;
  // -0.0 is not less than 0.0 and is returned as it is.
  if (v < 0.0 || v != v) return 0.0;
  return v;
}

void CSessionArray::fnDumpByVol() const noexcept {}

void CSessionArray::fnDumpByPrice() const noexcept {}

void CSessionArray::ResetSearchScalars() noexcept {
  m_nPriceHint = 0;
  m_nPriceJump = 0;
  m_nVolJump = 0;
  m_nRangeBreaks = 0;
  m_nPriceBreaks = 0;
  m_bVolOrdered = true;
  std::fill(std::begin(m_aRecent), std::end(m_aRecent), -1);
  m_nRecentNext = 0;
  m_nRecentUsed = 0;
}

void CSessionArray::NoteRecent(int nSlot) noexcept {
  for (int k = 0; k < m_nRecentUsed; ++k) {
    if (m_aRecent[k] == nSlot) return;
  }
  m_aRecent[m_nRecentNext] = nSlot;
  m_nRecentNext = (m_nRecentNext + 1) % kRecent;
  m_nRecentUsed = std::max(m_nRecentUsed, m_nRecentNext == 0 ? kRecent : m_nRecentNext);
}

void CSessionArray::ShiftRecent(int first, int last, int delta) noexcept {
  for (int k = 0; k < m_nRecentUsed; ++k) {
    const std::int32_t r = m_aRecent[k];
    const int p = m_aryVolPos[r];
    if (first <= p && p <= last) m_aryVolPos[r] = p + delta;
  }
}

void CSessionArray::RebuildSearchState() {
  const int nSlots = m_arySession.GetSize();
  const int count = m_aryPriceIdx.GetSize();
  const int nVol = m_aryVolIdx.GetSize();
  m_aryVolPos.SetSize(nSlots);
  m_aryPriceKey.SetSize(count);
  m_aryVolKey.SetSize(nVol);
  std::fill(m_aryVolPos.begin(), m_aryVolPos.end(), -1);
  ResetSearchScalars();
  bool bInRange = nVol == count;
  for (std::int32_t s : m_aryPriceIdx) bInRange = bInRange && s >= 0 && s < nSlots;
  for (std::int32_t s : m_aryVolIdx) bInRange = bInRange && s >= 0 && s < nSlots;
  if (!bInRange) {
    // Nothing below can be trusted: every search takes its plain path, on
    // keys of the slots that exist.
    for (int i = 0; i < count; ++i) {
      const std::int32_t s = m_aryPriceIdx[i];
      m_aryPriceKey[i] = s >= 0 && s < nSlots ? KeyOf(m_arySession[s]) : volprofile::detail::PriceKey{};
    }
    for (int i = 0; i < nVol; ++i) {
      const std::int32_t s = m_aryVolIdx[i];
      m_aryVolKey[i] = s >= 0 && s < nSlots ? m_arySession[s].m_dVolume : 0.0;
    }
    m_nRangeBreaks = std::numeric_limits<int>::max() / 2;
    m_nPriceBreaks = std::numeric_limits<int>::max() / 2;
    m_bVolOrdered = false;
    return;
  }
  RefreshPriceKeys();
  for (int i = 0; i < count; ++i) m_aryVolKey[i] = m_arySession[m_aryVolIdx[i]].m_dVolume;
  for (int i = 0; i < count; ++i) {
    if (m_aryVolPos[m_aryVolIdx[i]] != -1) m_bVolOrdered = false;  // a slot twice
    m_aryVolPos[m_aryVolIdx[i]] = i;
    const double v = VolumeAt(i);
    if (std::isnan(v) || (i > 0 && VolumeAt(i - 1) < v)) m_bVolOrdered = false;
  }
  RecountBreaks();
}

void CSessionArray::RefreshPriceKeys() noexcept {
  const int count = m_aryPriceIdx.GetSize();
  for (int i = 0; i < count; ++i) m_aryPriceKey[i] = KeyOf(m_arySession[m_aryPriceIdx[i]]);
}

void CSessionArray::RecountBreaks() noexcept {
  m_nRangeBreaks = 0;
  m_nPriceBreaks = 0;
  const int count = m_aryPriceIdx.GetSize();
  for (int i = 0; i < count; ++i) {
    if (BinAtPrice(i).m_lLow > BinAtPrice(i).m_lHigh) ++m_nRangeBreaks;
    CountPairBreaks(i, 1);
  }
}

void CSessionArray::CountPairBreaks(int nPos, int nSign) noexcept {
  if (nPos < 0 || nPos + 1 >= m_aryPriceIdx.GetSize()) return;
  const volprofile::detail::PriceKey& a = BinAtPrice(nPos);
  const volprofile::detail::PriceKey& b = BinAtPrice(nPos + 1);
  if (a.m_lHigh >= b.m_lLow) m_nRangeBreaks += nSign;
  if (a.m_lPrice > b.m_lPrice) m_nPriceBreaks += nSign;
}

void CSessionArray::CountBreaksAt(int nPos, int nSign) noexcept {
  const volprofile::detail::PriceKey& bin = BinAtPrice(nPos);
  if (bin.m_lLow > bin.m_lHigh) m_nRangeBreaks += nSign;
  CountPairBreaks(nPos - 1, nSign);
  CountPairBreaks(nPos, nSign);
}
