// CSession: one bin of a price-volume distribution.
//
// A plain value record: a reference price, the closed price range
// [m_lLow, m_lHigh] the bin covers, the bin's volume and two further
// quantities that travel with the volume. Copies and assignments copy every
// field bit for bit (negative zero and NaN included). Nothing checks that
// m_lLow <= m_lPrice <= m_lHigh; the container stores what it is given.
#ifndef VOLPROFILE_SESSION_H
#define VOLPROFILE_SESSION_H

#include <cstdint>

#include "volprofile/export.h"

// The constructors and the assignment are defined here, inline, because the
// container copies bins in its inner loops.
class VOLPROFILE_EXPORT CSession {
 public:
  // All six fields zero.
  CSession() noexcept
      : m_lPrice(0), m_lHigh(0), m_lLow(0), m_dVolume(0.0), m_dAccumA(0.0), m_dAccumB(0.0) {}
  CSession(const CSession& other) noexcept
      : m_lPrice(other.m_lPrice),
        m_lHigh(other.m_lHigh),
        m_lLow(other.m_lLow),
        m_dVolume(other.m_dVolume),
        m_dAccumA(other.m_dAccumA),
        m_dAccumB(other.m_dAccumB) {}
  // Arguments in field order: price, high, low, volume, first quantity,
  // second quantity.
  CSession(std::int32_t lPrice, std::int32_t lHigh, std::int32_t lLow, double dVolume,
           double dAccumA, double dAccumB) noexcept
      : m_lPrice(lPrice),
        m_lHigh(lHigh),
        m_lLow(lLow),
        m_dVolume(dVolume),
        m_dAccumA(dAccumA),
        m_dAccumB(dAccumB) {}
  virtual ~CSession();

  // Copies the six fields. Returns nothing, so assignments do not chain.
  void operator=(const CSession& other) noexcept {
    m_lPrice = other.m_lPrice;
    m_lHigh = other.m_lHigh;
    m_lLow = other.m_lLow;
    m_dVolume = other.m_dVolume;
    m_dAccumA = other.m_dAccumA;
    m_dAccumB = other.m_dAccumB;
  }

  std::int32_t m_lPrice;  // reference price; ingestion and bucket mode match on it
  std::int32_t m_lHigh;   // inclusive upper bound of the range the bin covers
  std::int32_t m_lLow;    // inclusive lower bound of that range
  double m_dVolume;       // key of the volume index; summed on merge
  double m_dAccumA;       // first further quantity; summed on merge
  double m_dAccumB;       // second further quantity; summed on merge
};

#endif  // VOLPROFILE_SESSION_H
