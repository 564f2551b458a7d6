// "The operation succeeded and the invariants hold", as one gtest assertion:
//
//   EXPECT_SUCCEEDS(a, a.fnAddTick(100, 1.0, 0.0, 0.0)) << "tick " << i;
//
// The call must return 1, and afterwards the one invariant checker must find
// nothing wrong with the container. Both are checked and both are reported.
#ifndef VOLPROFILE_TESTS_SUPPORT_EXPECT_H
#define VOLPROFILE_TESTS_SUPPORT_EXPECT_H

#include <gtest/gtest.h>

#include <string>

#include "support/invariants.h"
#include "volprofile/session_array.h"

namespace vptest {

// The predicate behind EXPECT_SUCCEEDS. The call is evaluated before the
// checker runs: the container is taken by reference and read only here.
inline ::testing::AssertionResult SucceededWithInvariants(const char* array_text,
                                                          const char* call_text,
                                                          const CSessionArray& array, int result) {
  const std::string broken = CheckInvariants(array);
  if (result == 1 && broken.empty()) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  if (result != 1) failure << call_text << " returned " << result << ", expected 1";
  if (result != 1 && !broken.empty()) failure << "; ";
  if (!broken.empty()) failure << "after " << call_text << ", " << array_text << ": " << broken;
  return failure;
}

}  // namespace vptest

#define EXPECT_SUCCEEDS(array, call) \
  EXPECT_PRED_FORMAT2(::vptest::SucceededWithInvariants, array, call)
#define ASSERT_SUCCEEDS(array, call) \
  ASSERT_PRED_FORMAT2(::vptest::SucceededWithInvariants, array, call)

#endif  // VOLPROFILE_TESTS_SUPPORT_EXPECT_H
