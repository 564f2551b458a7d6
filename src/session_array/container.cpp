// Lifecycle and readers of CSessionArray.
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "session_array/ops.h"
#include "volprofile/session_array.h"

namespace {

// Fills a fixed stack buffer that std::out_of_range then copies. Position 5 in a profile of size 3
// reads "outside 0..2 (size 3)"; size 0 has its own wording because its range would read 0..-1.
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
  for (int i = 0; i < from.GetSize(); ++i) to[i] = from[i];
}

}  // namespace

CSessionArray::CSessionArray() noexcept = default;

// Delegating to the default constructor makes the object count as constructed before the first
// allocation, so if a copy step throws, the destructor runs and frees what was already built.
CSessionArray::CSessionArray(const CSessionArray& other) : CSessionArray() {
  CopyArray(m_arySession, other.m_arySession);
  CopyArray(m_aryValid, other.m_aryValid);
  // The entries are read along the leaves, in order.
  Ops::PricePos price{Ops::PriceOps::Head(other.m_aryPriceIdx), 0};
  // Both getters ignore their index argument and hand out the next entry on each call, so they
  // depend on being called once per entry, in ascending order.
  Ops::VolumePos volume{Ops::VolumeOps::Head(other.m_aryVolIdx), 0};
  Ops::LoadTrees(
      *this, other.fnGetSize(), other.m_arySession.GetSize(),
      [&](int) { return *std::exchange(price, price.Next()); },
      [&](int) { return *std::exchange(volume, volume.Next()); });
}

CSessionArray::CSessionArray(CSessionArray&& other) noexcept : CSessionArray() { Swap(other); }

CSessionArray::~CSessionArray() {
  Ops::PriceOps::Release(m_aryPriceIdx);
  Ops::VolumeOps::Release(m_aryVolIdx);
}

void CSessionArray::operator=(const CSessionArray& other) { fnCopyData(other); }

void CSessionArray::operator=(CSessionArray&& other) noexcept {
  if (&other == this) return;
  // The old contents end up in the temporary and are freed on return; a direct swap would leave
  // them in other, which instead ends up empty.
  CSessionArray taken(std::move(other));
  Swap(taken);
}

void CSessionArray::Swap(CSessionArray& other) noexcept {
  m_arySession.swap(other.m_arySession);
  m_aryValid.swap(other.m_aryValid);
  Ops::PriceOps::Swap(m_aryPriceIdx, other.m_aryPriceIdx);
  Ops::VolumeOps::Swap(m_aryVolIdx, other.m_aryVolIdx);
  // The order flags describe the indexes just exchanged, so they have to travel with them.
  std::swap(m_order, other.m_order);
}

int CSessionArray::fnCopyData(const CSessionArray& aryOther) {
  if (&aryOther == this) return 1;
  // The copy is built aside and swapped in, so running out of memory leaves
  // this container exactly as it was.
  CSessionArray copy(aryOther);
  Swap(copy);
  return 1;
}

// SetSize(0) frees the storage as well, so the next growth starts again from capacity 0.
void CSessionArray::Clear() noexcept {
  m_arySession.SetSize(0);
  m_aryValid.SetSize(0);
  Ops::PriceOps::Release(m_aryPriceIdx);
  Ops::VolumeOps::Release(m_aryVolIdx);
  m_order.Reset();
}

void CSessionArray::fnRemoveAll() noexcept { Clear(); }

// Counts entries of the price index, not storage slots; the copy constructor passes both numbers
// on separately.
int CSessionArray::fnGetSize() const noexcept { return m_aryPriceIdx.GetSize(); }

const CSession& CSessionArray::SessionByPrice(int nPos) const {
  if (nPos < 0 || nPos >= m_aryPriceIdx.GetSize())
    ThrowBadPosition("fnGetSessionByPrice", nPos, m_aryPriceIdx.GetSize());
  // The position leads to an index entry, whose nSlot names the bin. The reference points into bin
  // storage, so clearing or growing the container can invalidate it.
  return m_arySession[Ops::PriceOps::ReadOn(m_aryPriceIdx, nPos, m_arySession).nSlot];
}

const CSession& CSessionArray::SessionByVolume(int nPos) const {
  if (nPos < 0 || nPos >= m_aryVolIdx.GetSize())
    ThrowBadPosition("fnGetSessionByVolume", nPos, m_aryVolIdx.GetSize());
  return m_arySession[Ops::VolumeOps::ReadOn(m_aryVolIdx, nPos, m_arySession).nSlot];
}

const CSession& CSessionArray::fnGetSession(int nPos, int nByPrice) const {
  return nByPrice == 0 ? fnGetSessionByVolume(nPos) : fnGetSessionByPrice(nPos);
}

double CSessionArray::fnGetMaxVolume() const noexcept {
  if (m_aryVolIdx.GetSize() == 0) return 0.0;
  // Position 0 holds the largest volume while the volume index descends. A negative or NaN value
  // there yields 0.0.
  const double v = m_arySession[m_aryVolIdx[0]].m_dVolume;
  // -0.0 is not less than 0.0 and is returned as it is.
  if (v < 0.0 || v != v) return 0.0;
  return v;
}

void CSessionArray::fnDumpByVol() const noexcept {}

void CSessionArray::fnDumpByPrice() const noexcept {}

void CSessionArray::Ops::ComputeOrder(CSessionArray& a) noexcept {
  a.m_order.Reset();
  // Kept across leaves, so the first entry of a leaf is checked against the last one of the leaf
  // before.
  const PriceEntry* prev = nullptr;
  for (const PriceLeaf* l = PriceOps::Head(a.m_aryPriceIdx); l != nullptr;
       l = static_cast<const PriceLeaf*>(l->next)) {
    for (int k = 0; k < l->n; ++k) {
      CheckOrderAround<PriceEntry>(a, l->e[k], prev, nullptr);
      prev = &l->e[k];
    }
  }
  // Starting at infinity lets any first volume pass except NaN.
  double before = std::numeric_limits<double>::infinity();
  for (const VolumeLeaf* l = VolumeOps::Head(a.m_aryVolIdx); l != nullptr;
       l = static_cast<const VolumeLeaf*>(l->next)) {
    for (int k = 0; k < l->n; ++k) {
      const double v = l->e[k].m_dVolume;
      // NaN needs its own test because comparing with it is always false. Equal neighbours pass:
      // 9, 7, 7 stays ordered, while a following 8 clears the flag.
      if (std::isnan(v) || before < v) a.m_order.bVolOrdered = false;
      before = v;
    }
  }
}
