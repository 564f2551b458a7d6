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

class VOLPROFILE_EXPORT CSession {
 public:
  // All six fields zero.
  CSession() noexcept;
  CSession(const CSession& other) noexcept;
  // Arguments in field order: price, high, low, volume, first quantity,
  // second quantity.
  CSession(std::int32_t lPrice, std::int32_t lHigh, std::int32_t lLow,
           double dVolume, double dAccumA, double dAccumB) noexcept;
  virtual ~CSession();

  // Copies the six fields. Returns nothing, so assignments do not chain.
  void operator=(const CSession& other) noexcept;

  std::int32_t m_lPrice;  // reference price; ingestion and bucket mode match on it
  std::int32_t m_lHigh;   // inclusive upper bound of the range the bin covers
  std::int32_t m_lLow;    // inclusive lower bound of that range
  double m_dVolume;       // key of the volume index; summed on merge
  double m_dAccumA;       // first further quantity; summed on merge
  double m_dAccumB;       // second further quantity; summed on merge
};

#endif  // VOLPROFILE_SESSION_H
