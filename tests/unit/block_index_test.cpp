// The blocked index behind the price and volume indexes: every operation
// against a std::vector doing the same, and its capacity against a GrowArray
// doing the same, across the change from one flat buffer to blocks and the
// changes of block size as the capacity grows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "support/failing_alloc.h"
#include "volprofile/detail/block_index.h"
#include "volprofile/detail/grow_array.h"

namespace {

using volprofile::detail::BlockIndex;
using volprofile::detail::GrowArray;

std::vector<std::int32_t> Contents(const BlockIndex& a) { return {a.begin(), a.end()}; }

// What Relocate promises, written out on a vector.
void RelocateModel(std::vector<std::int32_t>& v, int from, int before) {
  const std::int32_t e = v[static_cast<std::size_t>(from)];
  v.insert(v.begin() + before, e);
  v.erase(v.begin() + (before <= from ? from + 1 : from));
}

struct RandomRun {
  const char* name;
  unsigned seed;
  int target;  // size the run drifts towards
  int ops;
};

class BlockIndexRandom : public ::testing::TestWithParam<RandomRun> {};

// Random insertions, removals, relocations (short and long), writes, growth
// and shrinking by SetSize; the contents are compared after every operation
// while small and every 97th later on, and in full at the end.
TEST_P(BlockIndexRandom, MatchesAVectorAndTheGrowthRule) {
  const RandomRun& run = GetParam();
  std::mt19937 rng(run.seed);
  BlockIndex a;
  GrowArray<std::int32_t> capacity_model;
  std::vector<std::int32_t> v;
  std::int32_t next = 0;
  int largest = 0;
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n)(rng); };
  for (int op = 0; op < run.ops; ++op) {
    const int n = static_cast<int>(v.size());
    const int kind = pick(99);
    if (kind < 45 && (n < run.target || kind < 20)) {
      const int p = pick(n);
      a.InsertAt(p, next);
      capacity_model.InsertAt(p, next);
      v.insert(v.begin() + p, next++);
    } else if (kind < 60 && n > 0) {
      const int p = pick(n - 1);
      a.RemoveAt(p);
      capacity_model.RemoveAt(p);
      v.erase(v.begin() + p);
    } else if (kind < 90 && n > 0) {
      const int from = pick(n - 1);
      // Half the moves stay near, half go anywhere.
      const int before = kind < 75 ? std::clamp(from + pick(16) - 8, 0, n) : pick(n);
      a.Relocate(from, before);
      RelocateModel(v, from, before);
    } else if (kind < 95 && n > 0) {
      const int p = pick(n - 1);
      a[p] = next;
      v[static_cast<std::size_t>(p)] = next++;
    } else if (kind < 98) {
      // Grow by up to 60 zero entries, or cut back by up to 50.
      const int m = kind < 97 ? n + pick(60) : n - pick(std::min(n, 50));
      a.SetSize(m);
      capacity_model.SetSize(m);
      v.resize(static_cast<std::size_t>(m), 0);
    } else {
      a.Add(next);
      capacity_model.Add(next);
      v.push_back(next++);
    }
    ASSERT_EQ(a.GetSize(), static_cast<int>(v.size())) << "op " << op;
    largest = std::max(largest, a.GetSize());
    ASSERT_EQ(a.GetCapacity(), capacity_model.GetCapacity()) << "op " << op;
    if (v.size() < 200 || op % 97 == 0) {
      ASSERT_EQ(Contents(a), v) << "op " << op;
    }
  }
  EXPECT_EQ(Contents(a), v);
  for (int i = 0; i < a.GetSize(); ++i) ASSERT_EQ(a[i], v[static_cast<std::size_t>(i)]);
  // Find over ranges that start and end anywhere, for values present and absent.
  for (int t = 0; t < 200 && !v.empty(); ++t) {
    const int n = static_cast<int>(v.size());
    const int first = pick(n - 1);
    const int end = first + pick(n - first);
    const std::int32_t value = t % 4 == 0 ? -7 : v[static_cast<std::size_t>(pick(n - 1))];
    const auto it = std::find(v.begin() + first, v.begin() + end, value);
    const int expected = it == v.begin() + end ? -1 : static_cast<int>(it - v.begin());
    ASSERT_EQ(a.Find(value, first, end), expected) << first << ".." << end;
  }
  // The run must have reached the sizes it is meant to cover.
  EXPECT_GE(largest, run.target * 9 / 10);
}

constexpr int kFlat = BlockIndex::kFlatMax;

INSTANTIATE_TEST_SUITE_P(
    Runs, BlockIndexRandom,
    ::testing::Values(RandomRun{"Small", 1, 40, 20000},
                      RandomRun{"AroundTheFlatLimit", 2, kFlat + 200, 4 * (kFlat + 200) + 20000},
                      RandomRun{"ManyBlocks", 3, 2 * kFlat + 100, 8 * kFlat + 20000}),
    [](const ::testing::TestParamInfo<RandomRun>& row) { return std::string(row.param.name); });

// Moves that cross many blocks at once, in both directions, to and from both
// ends; and removals down to zero, which release everything.
TEST(BlockIndex, LongMovesAndDrainingToEmpty) {
  for (int n : {1, 2, 513, BlockIndex::kFlatMax + 1, 5 * BlockIndex::kFlatMax}) {
    BlockIndex a;
    std::vector<std::int32_t> v;
    for (int i = 0; i < n; ++i) {
      a.Add(i);
      v.push_back(i);
    }
    const int moves[][2] = {{n - 1, 0}, {0, n}, {n / 2, 0}, {n / 3, n}, {1 % n, n - 1}, {n - 1, n / 2}};
    for (const auto& m : moves) {
      a.Relocate(m[0], m[1]);
      RelocateModel(v, m[0], m[1]);
      ASSERT_EQ(Contents(a), v) << n << " bins, " << m[0] << " -> " << m[1];
    }
    while (a.GetSize() > 0) {
      const int p = a.GetSize() % 3 == 0 ? 0 : a.GetSize() - 1;
      a.RemoveAt(p);
      v.erase(v.begin() + p);
    }
    EXPECT_EQ(Contents(a), v);
    EXPECT_GT(a.GetCapacity(), 0);  // removals keep the capacity
    a.SetSize(0);
    EXPECT_EQ(a.GetCapacity(), 0);
    a.Add(7);
    EXPECT_EQ(a.GetCapacity(), 1);  // the growth sequence starts again
  }
}

// Sorting a range through the iterators, as the equal-volume ordering does,
// and copying and moving.
TEST(BlockIndex, IteratorsSortCopiesAndMoves) {
  BlockIndex a;
  std::vector<std::int32_t> v;
  std::mt19937 rng(5);
  const int n = 2 * BlockIndex::kFlatMax + 1000;
  for (int i = 0; i < n; ++i) {
    const auto x = static_cast<std::int32_t>(rng() % 1000);
    a.Add(x);
    v.push_back(x);
  }
  std::sort(a.begin() + 100, a.begin() + (n - 100), std::greater<>());
  std::sort(v.begin() + 100, v.begin() + (n - 100), std::greater<>());
  EXPECT_EQ(Contents(a), v);

  BlockIndex copy;
  copy.Add(1);
  copy.Assign(a);
  EXPECT_EQ(Contents(copy), v);
  EXPECT_EQ(copy.GetCapacity(), n);  // a copy is allocated at its exact size

  BlockIndex moved(std::move(copy));
  EXPECT_EQ(Contents(moved), v);
  EXPECT_EQ(copy.GetSize(), 0);  // NOLINT(bugprone-use-after-move): moved-from is empty
  copy.Add(3);
  EXPECT_EQ(Contents(copy), std::vector<std::int32_t>{3});
}

// A failed allocation while growing (within the flat buffer, into blocks, to
// larger blocks, and when copying) throws std::bad_alloc with the contents
// and the capacity as they were.
TEST(BlockIndex, FailedAllocationChangesNothing) {
  for (int n : {0, 1, 41, BlockIndex::kFlatMax, 4 * BlockIndex::kFlatMax + 1}) {
    BlockIndex a;
    for (int i = 0; i < n; ++i) a.Add(i * 3);
    a.SetSize(a.GetCapacity());  // full, so the next insertion must grow
    const std::vector<std::int32_t> before = Contents(a);
    const int capacity = a.GetCapacity();
    const int p = a.GetSize() / 2;
    for (long k = 1;; ++k) {
      bool threw = false;
      {
        vptest::ScopedAllocationFailure fail(k);
        try {
          a.InsertAt(p, -1);
        } catch (const std::bad_alloc&) {
          threw = true;
        }
      }
      if (!threw) break;
      ASSERT_EQ(Contents(a), before) << n << " entries, allocation " << k;
      ASSERT_EQ(a.GetCapacity(), capacity) << n << " entries, allocation " << k;
    }
    ASSERT_EQ(a.GetSize(), static_cast<int>(before.size()) + 1);
    EXPECT_EQ(a[p], -1);

    BlockIndex target;
    target.Add(99);
    for (long k = 1;; ++k) {
      bool threw = false;
      {
        vptest::ScopedAllocationFailure fail(k);
        try {
          target.Assign(a);
        } catch (const std::bad_alloc&) {
          threw = true;
        }
      }
      if (!threw) break;
      ASSERT_EQ(Contents(target), std::vector<std::int32_t>{99}) << "allocation " << k;
    }
    EXPECT_EQ(Contents(target), Contents(a));
  }
}

}  // namespace
