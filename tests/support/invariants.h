// The one invariant checker every test that mutates a container runs after
// each mutating call.
#ifndef VOLPROFILE_TESTS_SUPPORT_INVARIANTS_H
#define VOLPROFILE_TESTS_SUPPORT_INVARIANTS_H

#include <string>

#include "volprofile/session_array.h"

namespace vptest {

// Empty when every invariant holds, else a description of the first broken:
// storage and flags agree in size; flags are 0 or 1; the two indexes have
// fnGetSize() entries; each live slot stands once in each index and absorbed
// slots in neither; the keys kept beside the indexes equal the bins' fields;
// the cached search state agrees with a recomputation from the arrays (exact
// order-break counts, no volume index cached as ordered that is not, position
// hints in range); m_lPrice ascends along the price index; volumes never rise
// along the volume index; no NaN volume in a live bin. The search state is
// checked before the two orders, so a caller that broke an order on purpose
// still sees a stale search state reported first.
std::string CheckInvariants(const CSessionArray& array);

}  // namespace vptest

// gtest assertion form: EXPECT_INVARIANTS(container);
#define EXPECT_INVARIANTS(array) EXPECT_EQ(::vptest::CheckInvariants(array), std::string())
#define ASSERT_INVARIANTS(array) ASSERT_EQ(::vptest::CheckInvariants(array), std::string())

#endif  // VOLPROFILE_TESTS_SUPPORT_INVARIANTS_H
