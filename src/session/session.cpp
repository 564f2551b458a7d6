#include "volprofile/session.h"

CSession::CSession() noexcept
    : m_lPrice(0), m_lHigh(0), m_lLow(0), m_dVolume(0.0), m_dAccumA(0.0), m_dAccumB(0.0) {}

CSession::CSession(const CSession& other) noexcept
    : m_lPrice(other.m_lPrice),
      m_lHigh(other.m_lHigh),
      m_lLow(other.m_lLow),
      m_dVolume(other.m_dVolume),
      m_dAccumA(other.m_dAccumA),
      m_dAccumB(other.m_dAccumB) {}

CSession::CSession(std::int32_t lPrice, std::int32_t lHigh, std::int32_t lLow, double dVolume,
                   double dAccumA, double dAccumB) noexcept
    : m_lPrice(lPrice),
      m_lHigh(lHigh),
      m_lLow(lLow),
      m_dVolume(dVolume),
      m_dAccumA(dAccumA),
      m_dAccumB(dAccumB) {}

CSession::~CSession() = default;

void CSession::operator=(const CSession& other) noexcept {
  m_lPrice = other.m_lPrice;
  m_lHigh = other.m_lHigh;
  m_lLow = other.m_lLow;
  m_dVolume = other.m_dVolume;
  m_dAccumA = other.m_dAccumA;
  m_dAccumB = other.m_dAccumB;
}
