#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/inspect.h"
#include "support/invariants.h"

namespace {

TEST(Smoke, FirstTickAndInvariants) {
  vptest::Inspect a;
  EXPECT_EQ(a.fnAddTick(100, 5.0, 1.0, 2.0), 1);
  EXPECT_INVARIANTS(a);
  EXPECT_EQ(a.fnGetSize(), 1);
  EXPECT_EQ(a.PriceIdx(), (std::vector<std::int32_t>{0}));
}

}  // namespace
