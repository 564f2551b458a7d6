// The growable array and the container's lifecycle and readers: sizing rule
// and capacity sequence, copies, moves,
// assignment (absorbed slots included), position checks and the largest
// volume.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/builders.h"
#include "support/internals.h"
#include "support/invariants.h"
#include "volprofile/detail/grow_array.h"

namespace {

// Test names from the rows' own name field.
template <class Row>
std::string RowName(const ::testing::TestParamInfo<Row>& row) {
  // GoogleTest appends this to the test name and accepts only letters, digits and underscores,
  // unique within the suite, so row names must keep to that form.
  return row.param.name;
}

using volprofile::detail::GrowArray;
using Ints = std::vector<std::int32_t>;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

Ints Contents(const GrowArray<std::int32_t>& a) { return {a.begin(), a.end()}; }

// ---- growable array ---------------------------------------------------------

TEST(GrowArray, AppendingOneAtATimeGrowsByOneThenByForty) {
  // With no buffer the first append allocates exactly 1. After that, each append that finds the
  // buffer full adds the step of 40 to the capacity: 1, 41, 81, 121, 161. The 122nd append is the
  // first that does not fit into 121, which is why the loop stops there.
  GrowArray<std::int32_t> a;
  EXPECT_EQ(a.GetCapacity(), 0);
  EXPECT_EQ(a.GetGrowBy(), 40);
  std::vector<int> capacity_after;  // capacity after the n-th append
  for (std::int32_t i = 0; i < 122; ++i) {
    a.Add(i);
    capacity_after.push_back(a.GetCapacity());
  }
  // Entry k is the capacity after append k + 1, so the entries checked sit on both sides of a
  // growth: entry 40 is the 41st append, which just fills 41, and entry 41 is the 42nd, which has
  // to grow to 81.
  EXPECT_EQ(capacity_after[0], 1);
  EXPECT_EQ(capacity_after[1], 41);
  EXPECT_EQ(capacity_after[40], 41);
  EXPECT_EQ(capacity_after[41], 81);
  EXPECT_EQ(capacity_after[80], 81);
  EXPECT_EQ(capacity_after[81], 121);
  EXPECT_EQ(capacity_after[121], 161);
  // The elements have been carried through four reallocations by now, so this checks that growth
  // moves every value to the same position.
  for (std::int32_t i = 0; i < 122; ++i) EXPECT_EQ(a[i], i);
}

struct SizingRow {
  const char* name;
  int capacity_before;  // reached by SetSize(capacity_before) from empty, then SetSize(size_before)
  int size_before;
  int n;
  int size_after;
  int capacity_after;
};

class GrowArraySizing : public ::testing::TestWithParam<SizingRow> {};

TEST_P(GrowArraySizing, FollowsTheSizingRule) {
  const SizingRow& row = GetParam();
  GrowArray<std::int32_t> a;
  // A row with capacity 0 starts from a fresh array, which has no buffer at all; that is a
  // separate case of the sizing rule.
  if (row.capacity_before > 0) {
    // From an empty array SetSize allocates exactly what is asked for, which lets a row pick any
    // starting capacity.
    a.SetSize(row.capacity_before);
    ASSERT_EQ(a.GetCapacity(), row.capacity_before);
    for (int i = 0; i < row.capacity_before; ++i) a[i] = 7;  // old values, to tell new ones
    // Cutting the size back keeps the buffer, so the 7s above size_before stay in memory and would
    // reappear if a later growth did not clear them. A row with a capacity needs a size_before
    // above 0, because SetSize(0) would release the buffer.
    a.SetSize(row.size_before);
  }
  a.SetSize(row.n);
  EXPECT_EQ(a.GetSize(), row.size_after);
  EXPECT_EQ(a.GetCapacity(), row.capacity_after);
  for (int i = 0; i < a.GetSize(); ++i) {
    // Elements below the old size keep their value; all others are new, 0,
    // even where a shrink had left a value behind in the buffer.
    EXPECT_EQ(a[i], i < row.size_before ? 7 : 0) << "element " << i;
  }
}

// Above the capacity, the new one is the larger of n and the old capacity plus 40: from 10, n = 11
// gives 50 and n = 75 gives 75. The step is added to the capacity and not to the size: with
// capacity 5 and size 2 the result is 45, not 42.
INSTANTIATE_TEST_SUITE_P(
    Rows, GrowArraySizing,
    ::testing::Values(SizingRow{"ZeroReleasesTheBuffer", 10, 10, 0, 0, 0},
                      SizingRow{"NoBufferAllocatesExactlyN", 0, 0, 7, 7, 7},
                      SizingRow{"WithinCapacityGrowsInPlace", 10, 3, 9, 9, 10},
                      SizingRow{"WithinCapacityShrinksInPlace", 10, 10, 4, 4, 10},
                      SizingRow{"AboveCapacityAddsTheGrowthStep", 10, 10, 11, 11, 50},
                      SizingRow{"AboveCapacityTakesNWhenLarger", 10, 10, 75, 75, 75},
                      SizingRow{"AboveCapacityFromAShrunkSize", 5, 2, 6, 6, 45}),
    RowName<SizingRow>);

TEST(GrowArray, NewBinsAreZero) {
  GrowArray<CSession> a;
  a.Add(CSession(1, 2, 3, 4.0, 5.0, 6.0));
  // The first bin filled a buffer of capacity 1, so this call reallocates: the old bin must come
  // across unchanged while the two new ones equal a default-constructed bin.
  a.SetSize(3);
  const CSession zero;
  EXPECT_TRUE(vptest::SameBits(a[0], CSession(1, 2, 3, 4.0, 5.0, 6.0)));
  EXPECT_TRUE(vptest::SameBits(a[1], zero));
  EXPECT_TRUE(vptest::SameBits(a[2], zero));
}

TEST(GrowArray, AddingAnElementOfItsOwnBufferWhileGrowing) {
  // The value refers into the buffer that the growth releases.
  GrowArray<std::int32_t> a;
  a.Add(5);
  // A full buffer is the precondition here: only then must the next Add reallocate while its
  // argument still refers to the old buffer.
  ASSERT_EQ(a.GetCapacity(), 1);
  a.Add(a[0]);
  // This one fits into the capacity of 41, so it covers the same aliasing without a reallocation.
  a.Add(a[1]);
  EXPECT_EQ(Contents(a), (Ints{5, 5, 5}));
}

// ---- container: construction, capacities, clearing ------------------------

TEST(Container, NewContainerIsEmpty) {
  vptest::Inspect a;
  EXPECT_EQ(a.fnGetSize(), 0);
  EXPECT_EQ(a.Slots(), 0);
  EXPECT_EQ(a.fnGetMaxVolume(), 0.0);
  // 0.0 and -0.0 compare equal, so the sign has to be checked separately.
  EXPECT_FALSE(std::signbit(a.fnGetMaxVolume()));
  const vptest::Snapshot before = vptest::Capture(a);
  // Both dumps must cope with having no bins and leave the state as it was.
  a.fnDumpByVol();
  a.fnDumpByPrice();
  EXPECT_TRUE(vptest::SameState(vptest::Capture(a), before));
  EXPECT_INVARIANTS(a);
}

TEST(Container, EveryArrayGrowsByOneThenByForty) {
  vptest::Inspect a;
  struct Step {
    int bins;
    int capacity;
  };
  // Each pair takes the bin count up to a full buffer and then one past it, such as 41 bins in 41
  // and 42 bins in 81.
  const Step steps[] = {{1, 1}, {2, 41}, {41, 41}, {42, 81}, {81, 81}, {82, 121}};
  int added = 0;
  for (const Step& step : steps) {
    // The count carries over from step to step, so one container grows through all the capacities.
    while (added < step.bins) {
      // Every price is new, so each tick makes a bin of its own and the bin count equals the
      // number of ticks.
      ASSERT_SUCCEEDS(a, a.fnAddTick(1000 + 2 * added, 1.0 + added, 0.0, 0.0));
      ++added;
    }
    EXPECT_INVARIANTS(a);
    // Storage, flags and both indexes each receive one entry per new bin, so their capacities must
    // move in step.
    EXPECT_EQ(a.StorageCapacity(), step.capacity) << step.bins << " bins";
    EXPECT_EQ(a.ValidCapacity(), step.capacity) << step.bins << " bins";
    EXPECT_EQ(a.PriceIdxCapacity(), step.capacity) << step.bins << " bins";
    EXPECT_EQ(a.VolIdxCapacity(), step.capacity) << step.bins << " bins";
  }
  EXPECT_EQ(a.GrowBy(), 40);
}

TEST(Container, RemoveAllEmptiesAndReleasesAndSlotsRestartAtZero) {
  vptest::Inspect a;
  ASSERT_SUCCEEDS(a, a.fnAddTick(100, 1.0, 0.0, 0.0));
  ASSERT_SUCCEEDS(a, a.fnAddTick(200, 2.0, 0.0, 0.0));
  a.fnRemoveAll();
  EXPECT_INVARIANTS(a);
  EXPECT_EQ(a.fnGetSize(), 0);
  EXPECT_EQ(a.Slots(), 0);
  EXPECT_EQ(a.StorageCapacity(), 0);
  EXPECT_EQ(a.VolIdxCapacity(), 0);
  ASSERT_SUCCEEDS(a, a.fnAddTick(300, 3.0, 0.0, 0.0));
  // The new bin takes slot 0. Had the two earlier slots survived, it would be slot 2.
  EXPECT_EQ(a.PriceIdx(), (Ints{0}));
  EXPECT_EQ(a.Slot(0).m_lPrice, 300);
  EXPECT_EQ(a.StorageCapacity(), 1);  // the sequence starts again at 1

  // Clear is tried on a container that holds a bin again, as on an empty one the check would prove
  // nothing.
  a.Clear();
  EXPECT_INVARIANTS(a);
  EXPECT_EQ(a.Slots(), 0);
}

// ---- copies, moves, assignment ---------------------------------------------

// Five bins; the shrink to three leaves two absorbed slots with flag 0.
vptest::Inspect ShrunkProfile() {
  vptest::Inspect a = vptest::FromTicks({{10, 9.0, 0.0, -0.0},
                                         {20, 1.0, 0.5, -0.0},
                                         {30, 8.0, 1.0, -0.0},
                                         {40, 2.0, 1.5, -0.0},
                                         {50, 7.0, 2.0, -0.0}});
  // The shrink drops the two bins from the indexes but keeps their slots in storage, so slot count
  // and live count differ: 5 against 3. The copy and reader tests below depend on that difference.
  EXPECT_SUCCEEDS(a, a.fnShrink(3));
  return a;
}

// Seven bins at prices 1000 to 7000: more slots than ShrunkProfile has and no price in common, so
// anything left of the old target after an assignment shows up in the comparison.
vptest::Inspect OtherProfile() { return vptest::AtSteps({1, 2, 3, 4, 5, 6, 7}, 1000, 1000); }

TEST(Container, ShrunkFixtureHasAbsorbedSlots) {
  const vptest::Inspect a = ShrunkProfile();
  EXPECT_EQ(a.Slots(), 5);
  EXPECT_EQ(a.fnGetSize(), 3);
  // Volume 1 at 20 goes into 10 or 30 (equal distance; 8 > 9 is false, so
  // prev, the bin at 10), then volume 2 at 40 goes into 30 or 50: equal
  // distance, next 7 < prev 8, so prev.
  EXPECT_EQ(a.Valid(), (Ints{1, 0, 1, 0, 1}));
}

TEST(Container, AssignmentIntoAContainerThatHeldBinsCopiesEverything) {
  const vptest::Inspect source = ShrunkProfile();
  // Captured before the assignment, so that the later comparison with the source also proves that
  // the source was not changed.
  const vptest::Snapshot source_state = vptest::Capture(source);
  vptest::Inspect target = OtherProfile();
  target = source;
  EXPECT_INVARIANTS(target);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(target), source_state));
  EXPECT_TRUE(vptest::SameState(vptest::Capture(source), source_state));
  EXPECT_EQ(target.Slots(), 5);
  EXPECT_EQ(target.Valid(), (Ints{1, 0, 1, 0, 1}));
  EXPECT_EQ(target.fnGetSize(), 3);
  EXPECT_EQ(target.GrowBy(), 40);
  // The next bin gets the slot the source would give it: 5, after the
  // absorbed ones.
  ASSERT_SUCCEEDS(target, target.fnAddTick(60, 1.0, 0.0, 0.0));
  EXPECT_EQ(target.Slots(), 6);
  // 60 is the highest price, so the new bin is last in the price index. A copy that had dropped
  // the absorbed slots would give it slot 3 instead of 5.
  EXPECT_EQ(target.PriceIdx().back(), 5);
}

TEST(Container, CopyDataIsAssignment) {
  const vptest::Inspect source = ShrunkProfile();
  vptest::Inspect target = OtherProfile();
  EXPECT_SUCCEEDS(target, target.fnCopyData(source));
  EXPECT_TRUE(vptest::SameState(vptest::Capture(target), vptest::Capture(source)));
}

TEST(Container, SelfAssignmentKeepsTheContents) {
  vptest::Inspect a = ShrunkProfile();
  const vptest::Snapshot before = vptest::Capture(a);
  // The reference makes both sides the same object without a literal a = a, which compilers may
  // warn about. An assignment that cleared its target before reading the source would lose
  // everything here.
  const vptest::Inspect& alias = a;
  a = alias;
  EXPECT_INVARIANTS(a);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(a), before));
  EXPECT_SUCCEEDS(a, a.fnCopyData(a));
  EXPECT_TRUE(vptest::SameState(vptest::Capture(a), before));
}

TEST(Container, CopyConstructionCopiesEverything) {
  const vptest::Inspect source = ShrunkProfile();
  const CSessionArray copy(source);
  EXPECT_INVARIANTS(copy);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(copy), vptest::Capture(source)));
}

TEST(Container, MoveConstructionTakesTheContentsAndLeavesAnEmptyUsableSource) {
  // std::vector moves its elements when it reallocates only if the move cannot throw; otherwise it
  // copies copyable ones, here with all their arrays.
  static_assert(std::is_nothrow_move_constructible<CSessionArray>::value);
  vptest::Inspect source = ShrunkProfile();
  const vptest::Snapshot before = vptest::Capture(source);
  CSessionArray moved(std::move(source));
  EXPECT_INVARIANTS(moved);
  EXPECT_INVARIANTS(source);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(moved), before));
  // Reading the source after the move is deliberate: it must be empty and ready for use, not
  // merely valid, and its next bin must start at slot 0.
  EXPECT_EQ(source.fnGetSize(), 0);
  EXPECT_EQ(source.Slots(), 0);
  ASSERT_SUCCEEDS(source, source.fnAddTick(100, 1.0, 0.0, 0.0));
  EXPECT_EQ(source.PriceIdx(), (Ints{0}));
}

TEST(Container, MoveAssignmentReplacesTheTargetAndEmptiesTheSource) {
  static_assert(std::is_nothrow_move_assignable<CSessionArray>::value);
  vptest::Inspect source = ShrunkProfile();
  const vptest::Snapshot before = vptest::Capture(source);
  vptest::Inspect target = OtherProfile();
  // The casts select the assignment of CSessionArray itself on both sides instead of the one
  // belonging to the test type.
  static_cast<CSessionArray&>(target) = std::move(static_cast<CSessionArray&>(source));
  EXPECT_INVARIANTS(target);
  EXPECT_INVARIANTS(source);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(target), before));
  EXPECT_EQ(source.fnGetSize(), 0);
  EXPECT_EQ(source.Slots(), 0);
  ASSERT_SUCCEEDS(source, source.fnAddTick(5, 1.0, 0.0, 0.0));
  EXPECT_EQ(source.Slots(), 1);

  // Moving a container into itself keeps it.
  CSessionArray& self = target;
  // A move assignment that released the target first would destroy its own source here.
  self = std::move(static_cast<CSessionArray&>(target));
  EXPECT_INVARIANTS(target);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(target), before));
}

// ---- readers ---------------------------------------------------------------

// Prices 10, 20, 30 with volumes 2, 3, 1: the volume order (20, 10, 30)
// differs from the price order.
vptest::Inspect ThreeBins() { return vptest::AtSteps({2.0, 3.0, 1.0}, 10, 10); }

TEST(Readers, ReferToStorageInPriceAndVolumeOrder) {
  const vptest::Inspect a = ThreeBins();
  // Addresses are compared, not values, so a reader that returned a copy of the bin would fail.
  EXPECT_EQ(&a.fnGetSessionByPrice(0), &a.Slot(0));
  EXPECT_EQ(&a.fnGetSessionByPrice(1), &a.Slot(1));
  EXPECT_EQ(&a.fnGetSessionByPrice(2), &a.Slot(2));
  // The volumes by slot are 2, 3, 1, so slot 1 comes first by volume, then slot 0, then slot 2.
  EXPECT_EQ(&a.fnGetSessionByVolume(0), &a.Slot(1));
  EXPECT_EQ(&a.fnGetSessionByVolume(1), &a.Slot(0));
  EXPECT_EQ(&a.fnGetSessionByVolume(2), &a.Slot(2));
}

TEST(Readers, SecondArgumentZeroReadsByVolumeAnyOtherByPrice) {
  const vptest::Inspect a = ThreeBins();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(&a.fnGetSession(i, 0), &a.fnGetSessionByVolume(i));
    // Negative and extreme values are included because the argument is a plain int: only 0 selects
    // the volume order, not every value below 1.
    for (int by_price : {1, -1, 2, kMin, kMax})
      EXPECT_EQ(&a.fnGetSession(i, by_price), &a.fnGetSessionByPrice(i)) << by_price;
  }
}

TEST(Readers, NeverReturnAnAbsorbedBin) {
  const vptest::Inspect a = ShrunkProfile();
  // The loop runs to the live count of 3, not to the five slots. The prices 20 and 40 are those of
  // the two absorbed bins.
  for (int i = 0; i < a.fnGetSize(); ++i) {
    EXPECT_NE(a.fnGetSessionByPrice(i).m_lPrice, 20);
    EXPECT_NE(a.fnGetSessionByPrice(i).m_lPrice, 40);
    EXPECT_NE(a.fnGetSessionByVolume(i).m_lPrice, 20);
    EXPECT_NE(a.fnGetSessionByVolume(i).m_lPrice, 40);
  }
  EXPECT_EQ(a.fnGetSessionByPrice(0).m_lPrice, 10);
  EXPECT_EQ(a.fnGetSessionByPrice(2).m_lPrice, 50);
}

// The first two call the direct readers; the other two reach the same orders through fnGetSession,
// with 0 as its second argument for volume and 1 for price.
enum class Reader { kByPrice, kByVolume, kSessionByVolume, kSessionByPrice };

struct BadPosition {
  // The position must lie outside 0 to bins - 1; a valid one would return normally and end in the
  // failure below.
  Reader reader;
  int bins;
  int position;
};

class ReaderOutOfRange : public ::testing::TestWithParam<BadPosition> {};

TEST_P(ReaderOutOfRange, ThrowsNamingPositionAndSize) {
  const BadPosition& row = GetParam();
  vptest::Inspect a;
  for (int i = 0; i < row.bins; ++i) {
    // Prices 10 apart give each tick its own bin, so the size named in the message must equal
    // row.bins.
    ASSERT_SUCCEEDS(a, a.fnAddTick(10 * i, 1.0, 0.0, 0.0));
  }
  const vptest::Snapshot before = vptest::Capture(a);
  // A plain try block is used because the text of the exception is inspected too, which
  // EXPECT_THROW does not offer.
  try {
    switch (row.reader) {
      case Reader::kByPrice:
        (void)a.fnGetSessionByPrice(row.position);
        break;
      case Reader::kByVolume:
        (void)a.fnGetSessionByVolume(row.position);
        break;
      case Reader::kSessionByVolume:
        (void)a.fnGetSession(row.position, 0);
        break;
      case Reader::kSessionByPrice:
        (void)a.fnGetSession(row.position, 1);
        break;
    }
    // Reached only when the reader returned instead of throwing.
    ADD_FAILURE() << "no exception for position " << row.position;
  } catch (const std::out_of_range& e) {
    const std::string what = e.what();
    // Callers can read the rejected position in the message, sign included, such as -7 for the
    // last row.
    EXPECT_NE(what.find(std::to_string(row.position)), std::string::npos) << what;
    EXPECT_NE(what.find("size " + std::to_string(row.bins)), std::string::npos) << what;
  }
  EXPECT_TRUE(vptest::SameState(vptest::Capture(a), before));
}

// The rows cover position 0 of an empty container, the first position past the end, negative
// positions, and both ends of the int range, where careless arithmetic on the position could
// overflow.
INSTANTIATE_TEST_SUITE_P(
    Positions, ReaderOutOfRange,
    ::testing::Values(BadPosition{Reader::kByPrice, 0, 0}, BadPosition{Reader::kByVolume, 0, 0},
                      BadPosition{Reader::kByPrice, 3, 3}, BadPosition{Reader::kByPrice, 3, -1},
                      BadPosition{Reader::kByVolume, 3, 3}, BadPosition{Reader::kByVolume, 3, -1},
                      BadPosition{Reader::kByVolume, 3, kMin},
                      BadPosition{Reader::kByPrice, 3, kMax},
                      BadPosition{Reader::kSessionByVolume, 2, 2},
                      BadPosition{Reader::kSessionByPrice, 2, -7}));

TEST(Readers, ReadersAfterAShrinkStopAtTheLiveCount) {
  // Five slots but three live bins: position 3 is outside although slot 3
  // exists in storage.
  const vptest::Inspect a = ShrunkProfile();
  EXPECT_THROW((void)a.fnGetSessionByPrice(3), std::out_of_range);
  EXPECT_THROW((void)a.fnGetSessionByVolume(3), std::out_of_range);
}

// ---- largest volume ------------------------------------------------------------

struct MaxVolumeRow {
  const char* name;
  std::vector<double> volumes;
  double expected;
  // Checked through the sign bit in every row, since comparing with 0.0 cannot tell -0.0 apart.
  bool expected_negative_zero;
};

class MaxVolume : public ::testing::TestWithParam<MaxVolumeRow> {};

TEST_P(MaxVolume, IsTheTopVolumeUnlessNegative) {
  const MaxVolumeRow& row = GetParam();
  vptest::Inspect a;
  std::int32_t price = 100;
  for (double v : row.volumes) {
    ASSERT_SUCCEEDS(a, a.fnAddTick(price, v, 0.0, 0.0));
    // Moving the price on keeps each volume in a bin of its own, so the largest single volume is
    // tested and not a sum.
    price += 10;
  }
  const double max = a.fnGetMaxVolume();
  EXPECT_EQ(max, row.expected);
  EXPECT_EQ(std::signbit(max), row.expected_negative_zero);
}

// With -3 and -1 the top volume is -1, yet the result is 0.0: negative tops, minus infinity
// included, are replaced by zero.
INSTANTIATE_TEST_SUITE_P(Rows, MaxVolume,
                         ::testing::Values(MaxVolumeRow{"Empty", {}, 0.0, false},
                                           MaxVolumeRow{"Positive", {2.5, 7.0, 1.0}, 7.0, false},
                                           MaxVolumeRow{"Zero", {0.0}, 0.0, false},
                                           // -0.0 is not less than 0.0: returned as it is.
                                           MaxVolumeRow{"NegativeZero", {-0.0}, -0.0, true},
                                           MaxVolumeRow{"Negative", {-3.0, -1.0}, 0.0, false},
                                           MaxVolumeRow{"MinusInfinity", {-kInf}, 0.0, false},
                                           MaxVolumeRow{"PlusInfinity", {1.0, kInf}, kInf, false}),
                         RowName<MaxVolumeRow>);

TEST(MaxVolume, NaNTopVolumeGivesZero) {
  // No operation stores a NaN volume, so the state is planted; the invariant
  // checker would rightly reject it and is not run.
  vptest::Inspect a;
  ASSERT_SUCCEEDS(a, a.fnAddTick(100, 5.0, 0.0, 0.0));
  // With a single bin this slot is the top one whatever the order of the volume index, so the NaN
  // is what fnGetMaxVolume reads.
  a.SetSlot(0, CSession(100, 100, 100, std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0));
  const double max = a.fnGetMaxVolume();
  // A NaN result would fail here, since NaN equals nothing. A bare test for a value below zero
  // would let it through, because every ordered comparison with NaN is false.
  EXPECT_EQ(max, 0.0);
  EXPECT_FALSE(std::signbit(max));
}

}  // namespace
