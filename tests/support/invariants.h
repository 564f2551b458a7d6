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
// slots in neither; both trees are well formed (levels, parent links, entry
// counts, separators, node fill, the leaf chain), the keys in their leaves
// equal the bins' fields bit for bit and every slot's leaf record points at
// the leaf that holds it; an order flag that is set really holds; m_lPrice
// ascends along the price index (with PriceOrder::kAscend); volumes never
// rise along the volume index; no NaN volume in a live bin. The trees and
// flags are checked before the two orders, so a caller that broke an order on
// purpose still sees a stale flag reported first.
//
// What the price index promises of the reference prices depends on the
// ranges given: they ascend along it while every range added held its own
// price (low <= price <= high; ticks always do), which kAscend checks. A
// range whose price lies outside it, or whose low is above its high, lets
// later bins be placed where prices fall; kAsPlaced then checks everything
// but that order.
enum class PriceOrder { kAscend, kAsPlaced };
std::string CheckInvariants(const CSessionArray& array, PriceOrder prices = PriceOrder::kAscend);

}  // namespace vptest

// gtest assertion form: EXPECT_INVARIANTS(container);
#define EXPECT_INVARIANTS(array) EXPECT_EQ(::vptest::CheckInvariants(array), std::string())
#define ASSERT_INVARIANTS(array) ASSERT_EQ(::vptest::CheckInvariants(array), std::string())
// The same for a container built with ranges as given (PriceOrder::kAsPlaced).
#define EXPECT_INVARIANTS_AS_PLACED(array) \
  EXPECT_EQ(::vptest::CheckInvariants(array, ::vptest::PriceOrder::kAsPlaced), std::string())
#define ASSERT_INVARIANTS_AS_PLACED(array) \
  ASSERT_EQ(::vptest::CheckInvariants(array, ::vptest::PriceOrder::kAsPlaced), std::string())

#endif  // VOLPROFILE_TESTS_SUPPORT_INVARIANTS_H
