// The bin record: construction, copies and assignment keep every field bit
// for bit.
#include "volprofile/session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "support/internals.h"

namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// A quiet NaN with a payload, so a copy that went through arithmetic (which
// could change the payload) or a canonicalising path would show.
double PayloadNaN() {
  const std::uint64_t bits = 0x7ff80000deadbeefULL;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

std::uint64_t Bits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

TEST(Session, DefaultIsAllZero) {
  const CSession s;
  EXPECT_EQ(s.m_lPrice, 0);
  EXPECT_EQ(s.m_lHigh, 0);
  EXPECT_EQ(s.m_lLow, 0);
  // +0.0, not -0.0.
  EXPECT_EQ(Bits(s.m_dVolume), 0u);
  EXPECT_EQ(Bits(s.m_dAccumA), 0u);
  EXPECT_EQ(Bits(s.m_dAccumB), 0u);
}

TEST(Session, SixArgumentsInFieldOrder) {
  const CSession s(7, kMax, kMin, 1.5, -2.25, 3.125);
  EXPECT_EQ(s.m_lPrice, 7);
  EXPECT_EQ(s.m_lHigh, kMax);
  EXPECT_EQ(s.m_lLow, kMin);
  EXPECT_EQ(s.m_dVolume, 1.5);
  EXPECT_EQ(s.m_dAccumA, -2.25);
  EXPECT_EQ(s.m_dAccumB, 3.125);
}

// Sources whose doubles are the awkward ones: -0.0, NaN with a payload,
// infinities, the smallest subnormal. The low above the high is accepted.
class SessionCopy : public ::testing::TestWithParam<CSession> {};

TEST_P(SessionCopy, CopyConstructionKeepsEveryBit) {
  const CSession& source = GetParam();
  const CSession copy(source);
  EXPECT_TRUE(vptest::SameBits(copy, source));
}

TEST_P(SessionCopy, AssignmentKeepsEveryBit) {
  const CSession& source = GetParam();
  CSession target(1, 2, 3, 4.0, 5.0, 6.0);
  target = source;
  EXPECT_TRUE(vptest::SameBits(target, source));
}

TEST_P(SessionCopy, SelfAssignmentChangesNothing) {
  CSession s(GetParam());
  const CSession& alias = s;
  s = alias;
  EXPECT_TRUE(vptest::SameBits(s, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, SessionCopy,
    ::testing::Values(CSession(100, 110, 90, -0.0, -0.0, -0.0),
                      CSession(100, 100, 100, PayloadNaN(), PayloadNaN(), -PayloadNaN()),
                      CSession(kMin, kMin, kMax, std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::denorm_min()),
                      CSession(-5, -10, 10, 1e308, -1e-308, 0.0)));

TEST(Session, CopyOfNegativeZeroKeepsItsSign) {
  // Spelled out apart from the bit comparison: -0.0 == 0.0, so only the sign
  // bit tells a lost sign.
  const CSession source(0, 0, 0, -0.0, 1.0, -0.0);
  CSession target;
  target = source;
  EXPECT_TRUE(std::signbit(target.m_dVolume));
  EXPECT_TRUE(std::signbit(target.m_dAccumB));
  EXPECT_TRUE(std::signbit(CSession(source).m_dVolume));
}

}  // namespace
