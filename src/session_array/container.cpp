// Lifecycle and readers of CSessionArray.
#include <cstdio>
#include <stdexcept>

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

}  // namespace

CSessionArray::CSessionArray() noexcept = default;

CSessionArray::CSessionArray(const CSessionArray& other) : CSessionArray() {
  CopyArray(m_arySession, other.m_arySession);
  CopyArray(m_aryValid, other.m_aryValid);
  CopyArray(m_aryPriceIdx, other.m_aryPriceIdx);
  CopyArray(m_aryVolIdx, other.m_aryVolIdx);
}

CSessionArray::CSessionArray(CSessionArray&& other) noexcept
    : m_arySession(std::move(other.m_arySession)),
      m_aryValid(std::move(other.m_aryValid)),
      m_aryPriceIdx(std::move(other.m_aryPriceIdx)),
      m_aryVolIdx(std::move(other.m_aryVolIdx)) {}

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
}

void CSessionArray::fnRemoveAll() noexcept { Clear(); }

int CSessionArray::fnGetSize() const noexcept { return m_aryPriceIdx.GetSize(); }

const CSession& CSessionArray::fnGetSessionByPrice(int nPos) const {
  if (nPos < 0 || nPos >= m_aryPriceIdx.GetSize())
    ThrowBadPosition("fnGetSessionByPrice", nPos, m_aryPriceIdx.GetSize());
  return m_arySession[m_aryPriceIdx[nPos]];
}

const CSession& CSessionArray::fnGetSessionByVolume(int nPos) const {
  if (nPos < 0 || nPos >= m_aryVolIdx.GetSize())
    ThrowBadPosition("fnGetSessionByVolume", nPos, m_aryVolIdx.GetSize());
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

const CSession& CSessionArray::BinAtPrice(int nPos) const noexcept {
  return m_arySession[m_aryPriceIdx[nPos]];
}

double CSessionArray::VolumeAt(int nPos) const noexcept {
  return m_arySession[m_aryVolIdx[nPos]].m_dVolume;
}
