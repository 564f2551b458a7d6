// Volume index searches: where a volume is inserted (placement among equal
// volumes included, position for position) and where a slot stands.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/builders.h"
#include "support/internals.h"
#include "support/invariants.h"

namespace {

using Ints = std::vector<std::int32_t>;

// One tick per volume, at prices 10, 20, 30, ... in the order given. The
// volumes are given in descending order, so they read back in that order
// along the volume index whatever the placement among equal ones.
vptest::Inspect WithVolumes(const std::vector<double>& volumes) {
  return vptest::AtSteps(volumes, 10, 10);
}

std::vector<double> VolumesAlongIndex(const vptest::Inspect& a) {
  std::vector<double> out;
  for (std::int32_t s : a.VolIdx()) out.push_back(a.Slot(s).m_dVolume);
  return out;
}

struct VolumePosRow {
  std::vector<double> volumes;  // in index order
  double volume;
  int position;
};

class FindVolumePos : public ::testing::TestWithParam<VolumePosRow> {};

TEST_P(FindVolumePos, GivesTheInsertionPosition) {
  const VolumePosRow& row = GetParam();
  vptest::Inspect a = WithVolumes(row.volumes);
  ASSERT_EQ(VolumesAlongIndex(a), row.volumes);
  int pos = 12345;
  EXPECT_EQ(a.fnFindVolumePos(row.volume, pos), 1);
  EXPECT_EQ(pos, row.position);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FindVolumePos,
    ::testing::Values(VolumePosRow{{}, 7, 0}, VolumePosRow{{5}, 6, 0}, VolumePosRow{{5}, 5, 0},
                      VolumePosRow{{5}, 4, 1}, VolumePosRow{{5, 3}, 5, 0},
                      VolumePosRow{{5, 3}, 4, 1}, VolumePosRow{{5, 3}, 3, 2},
                      VolumePosRow{{5, 5}, 5, 0}, VolumePosRow{{5, 3, 1}, 6, 0},
                      VolumePosRow{{5, 3, 1}, 4, 1}, VolumePosRow{{5, 3, 1}, 1, 3},
                      VolumePosRow{{5, 3, 1}, 0, 3}, VolumePosRow{{5, 5, 3, 1}, 5, 1},
                      VolumePosRow{{5, 5, 5, 3, 1}, 5, 2}, VolumePosRow{{5, 5, 5, 5, 5}, 5, 2},
                      VolumePosRow{{5, 3, 3, 1, 1}, 1, 3}, VolumePosRow{{5, 1, 1, 1, 1}, 1, 2},
                      VolumePosRow{{9, 7, 5, 5, 5, 5, 5, 3, 1}, 5, 4},
                      // Between two volumes, found by the loop and by the window.
                      VolumePosRow{{9, 7, 5, 5, 5, 5, 5, 3, 1}, 2, 8},
                      VolumePosRow{{9, 7, 5, 5, 5, 5, 5, 3, 1}, 8, 1},
                      VolumePosRow{{9, 7, 5, 5, 5, 5, 5, 3, 1}, 9, 0},
                      VolumePosRow{{9, 7, 5, 5, 5, 5, 5, 3, 1}, 1, 9},
                      // Negative and zero volumes order like any others.
                      VolumePosRow{{0, -0.5, -2}, -1, 2}, VolumePosRow{{0, -0.5, -2}, 0, 0}));

// Five bins of volume 5 at prices 10 to 50 (slots 0 to 4). Each new one goes
// where the search lands: 0, 0, 0 (window), 1 (midpoint), 1 (midpoint).
TEST(FindVolumeIdx, FiveEqualVolumesEachSlotAtItsOwnPosition) {
  vptest::Inspect a = WithVolumes({5, 5, 5, 5, 5});
  ASSERT_EQ(a.VolIdx(), (Ints{2, 4, 3, 1, 0}));
  const Ints order = a.VolIdx();
  for (int pos = 0; pos < 5; ++pos) {
    int found = 12345;
    EXPECT_EQ(a.fnFindVolumeIdx(5.0, found, order[static_cast<std::size_t>(pos)]), 1);
    EXPECT_EQ(found, pos);
  }
  int pos = -5;
  EXPECT_EQ(a.fnFindVolumePos(5.0, pos), 1);
  EXPECT_EQ(pos, 2);
}

TEST(FindVolumeIdx, EmptyIndex) {
  vptest::Inspect a;
  int found = 12345;
  EXPECT_EQ(a.fnFindVolumeIdx(1.0, found, 0), 0);
  EXPECT_EQ(found, -1);
}

TEST(FindVolumeIdx, SlotNotInTheIndexIsNotFound) {
  vptest::Inspect a = WithVolumes({9, 5, 5, 5, 1});
  for (int slot : {5, 99, -1}) {
    int found = 12345;
    EXPECT_EQ(a.fnFindVolumeIdx(5.0, found, slot), 0);
    EXPECT_EQ(found, -1);
  }
}

TEST(FindVolumeIdx, TwoEntriesAreFoundWhateverVolumeIsPassed) {
  vptest::Inspect a = WithVolumes({7, 3});
  ASSERT_EQ(a.VolIdx(), (Ints{0, 1}));
  for (double v : {7.0, 3.0, 100.0, -100.0, 0.0}) {
    int found = 12345;
    EXPECT_EQ(a.fnFindVolumeIdx(v, found, 0), 1) << v;
    EXPECT_EQ(found, 0);
    EXPECT_EQ(a.fnFindVolumeIdx(v, found, 1), 1) << v;
    EXPECT_EQ(found, 1);
  }
}

TEST(FindVolumeIdx, WrongVolumeOutsideTheLastWindowIsNotFound) {
  // Volumes 9, 5, 5, 1 in slots 0 to 3; slot 3 under volume 7: the search
  // ends with positions 0 and 1 as its window.
  vptest::Inspect a = WithVolumes({9, 5, 5, 1});
  ASSERT_EQ(a.VolIdx(), (Ints{0, 1, 2, 3}));
  int found = 12345;
  EXPECT_EQ(a.fnFindVolumeIdx(7.0, found, 3), 0);
  EXPECT_EQ(found, -1);
}

TEST(FindVolumeIdx, EverySlotFoundUnderItsStoredVolume) {
  // Runs of equal volumes at the start, the middle and the end.
  vptest::Inspect a =
      WithVolumes({8, 8, 8, 7, 6, 6, 6, 6, 5, 4, 3, 3, 2, 1, 1, 1, 1, 1, 0, -1, -1});
  const Ints order = a.VolIdx();
  for (std::size_t pos = 0; pos < order.size(); ++pos) {
    const std::int32_t slot = order[pos];
    int found = 12345;
    EXPECT_EQ(a.fnFindVolumeIdx(a.Slot(slot).m_dVolume, found, slot), 1) << "slot " << slot;
    EXPECT_EQ(found, static_cast<int>(pos)) << "slot " << slot;
  }
}

}  // namespace
