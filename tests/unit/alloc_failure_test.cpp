// Every allocation of every operation that allocates, made to fail in turn:
// the k-th allocation throws for k = 1, 2, ... until the operation completes.
// Operations that report failure by result must return 0 with the container
// exactly as it was; copying and assignment must let std::bad_alloc pass with
// the target as it was. Operations that never allocate must come through
// every attempt with their normal result.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "support/builders.h"
#include "support/failing_alloc.h"
#include "support/internals.h"
#include "support/invariants.h"

namespace {

using vptest::Inspect;

// A failure must leave the capacities of the four arrays as they were too.
std::array<int, 4> Capacities(const Inspect& a) {
  return {a.StorageCapacity(), a.ValidCapacity(), a.PriceIdxCapacity(), a.VolIdxCapacity()};
}

struct Fixture {
  const char* name;
  int bins;
  int absorbed;
};

// Sizes chosen so that every array is at its capacity in turn: 0 (no
// buffers), 1 and 41 (all four full), 40 (room everywhere but the volume
// index's growth), and a shrunk one whose storage is full but whose indexes
// are not.
const Fixture kFixtures[] = {{"empty", 0, 0},
                             {"one bin", 1, 0},
                             {"40 bins", 40, 0},
                             {"41 bins", 41, 0},
                             {"41 slots, 3 absorbed", 41, 3}};

// Runs op under every allocation failure. op returns the operation's result;
// a std::bad_alloc that escapes is recorded. After each failed attempt,
// expect(k, result, escaped) checks the outcome. Returns the number of
// allocations of the completed run, and its result in *final_result.
long EveryFailure(const std::function<void()>& setup, const std::function<int()>& op,
                  const std::function<void(long, std::optional<int>)>& expect,
                  int* final_result = nullptr) {
  std::optional<int> result;
  const long allocations = vptest::ForEachAllocationFailure(
      setup,
      [&] {
        try {
          result = op();
        } catch (const std::bad_alloc&) {
          result.reset();
        }
      },
      [&](long k) { expect(k, result); });
  if (final_result != nullptr) *final_result = result.value_or(-1);
  return allocations;
}

// ---- copying and assignment: std::bad_alloc passes, target unchanged ------------

TEST(AllocFailure, CopyConstructionThrowsAndLeavesSourceAlone) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    std::unique_ptr<Inspect> src;
    vptest::Snapshot before;
    std::unique_ptr<Inspect> copy;
    const long n = EveryFailure(
        [&] {
          src = vptest::Repeating(f.bins, f.absorbed);
          before = vptest::Capture(*src);
          copy.reset();
        },
        [&] {
          copy = std::make_unique<Inspect>(*src);
          return 1;
        },
        [&](long k, std::optional<int> r) {
          EXPECT_FALSE(r.has_value()) << "allocation " << k << " failed but the copy completed";
          EXPECT_TRUE(vptest::SameState(vptest::Capture(*src), before));
          EXPECT_INVARIANTS(*src);
        });
    ASSERT_TRUE(copy);
    EXPECT_TRUE(vptest::SameState(vptest::Capture(*copy), before));
    EXPECT_INVARIANTS(*copy);
    if (f.bins > 0) {
      EXPECT_GT(n, 0);
    }
  }
}

// Assignment and fnCopyData into a target that already holds bins.
TEST(AllocFailure, AssignmentAndCopyDataThrowAndLeaveTargetUnchanged) {
  const std::function<int(Inspect&, const Inspect&)> ops[] = {
      [](Inspect& t, const Inspect& s) {
        static_cast<CSessionArray&>(t) = s;
        return 1;
      },
      [](Inspect& t, const Inspect& s) { return t.fnCopyData(s); },
  };
  for (const auto& assign : ops) {
    for (const Fixture& f : kFixtures) {
      SCOPED_TRACE(f.name);
      std::unique_ptr<Inspect> src, target;
      vptest::Snapshot src_before, target_before;
      int final_result = 0;
      const long n = EveryFailure(
          [&] {
            src = vptest::Repeating(f.bins, f.absorbed);
            target = vptest::Repeating(7, 2, -50);
            src_before = vptest::Capture(*src);
            target_before = vptest::Capture(*target);
          },
          [&] { return assign(*target, *src); },
          [&](long k, std::optional<int> r) {
            EXPECT_FALSE(r.has_value()) << "allocation " << k << " failed silently";
            EXPECT_TRUE(vptest::SameState(vptest::Capture(*target), target_before));
            EXPECT_TRUE(vptest::SameState(vptest::Capture(*src), src_before));
            EXPECT_INVARIANTS(*target);
          },
          &final_result);
      EXPECT_EQ(final_result, 1);
      EXPECT_TRUE(vptest::SameState(vptest::Capture(*target), src_before));
      EXPECT_INVARIANTS(*target);
      if (f.bins > 0) {
        EXPECT_GT(n, 0);
      }
    }
  }
}

TEST(AllocFailure, SelfAssignmentKeepsContentsWithoutAllocating) {
  std::unique_ptr<Inspect> a;
  vptest::Snapshot before;
  int final_result = 0;
  const long n = EveryFailure(
      [&] {
        a = vptest::Repeating(41, 3);
        before = vptest::Capture(*a);
      },
      [&] { return a->fnCopyData(*a); },
      [&](long, std::optional<int>) { ADD_FAILURE() << "self-copy allocated"; }, &final_result);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(final_result, 1);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(*a), before));
  EXPECT_INVARIANTS(*a);
}

// ---- creating a bin: result 0, container unchanged --------------------------------

struct Creation {
  const char* name;
  std::function<int(Inspect&)> op;
};

// Each creates a bin at price 5 (below every fixture bin) with volume 2.5.
const Creation kCreations[] = {
    {"fnAddNewSessionIntoData",
     [](Inspect& a) { return a.fnAddNewSessionIntoData(CSession(5, 6, 4, 2.5, 1, 1)); }},
    {"fnAddTick", [](Inspect& a) { return a.fnAddTick(5, 2.5, 1, 1); }},
    {"fnAddTickVerT", [](Inspect& a) { return a.fnAddTickVerT(5, 2.5, 1, 1); }},
    {"fnReplaceTick", [](Inspect& a) { return a.fnReplaceTick(5, 2.5, 1, 1); }},
    {"fnReplaceTickVerT", [](Inspect& a) { return a.fnReplaceTickVerT(5, 2.5, 1, 1); }},
    {"fnAddRange", [](Inspect& a) { return a.fnAddRange(CSession(5, 6, 4, 2.5, 1, 1)); }},
    {"fnAddRangeVerT", [](Inspect& a) { return a.fnAddRangeVerT(CSession(5, 6, 4, 2.5, 1, 1)); }},
    {"fnReplaceRange", [](Inspect& a) { return a.fnReplaceRange(CSession(5, 6, 4, 2.5, 1, 1)); }},
    {"fnReplaceRangeVerT",
     [](Inspect& a) { return a.fnReplaceRangeVerT(CSession(5, 6, 4, 2.5, 1, 1)); }},
};

TEST(AllocFailure, CreatingABinReturnsZeroAndChangesNothing) {
  for (const Creation& c : kCreations) {
    for (const Fixture& f : kFixtures) {
      SCOPED_TRACE(std::string(c.name) + " on " + f.name);
      std::unique_ptr<Inspect> a;
      vptest::Snapshot before;
      std::array<int, 4> capacities{};
      int final_result = 0;
      const long n = EveryFailure(
          [&] {
            a = vptest::Repeating(f.bins, f.absorbed);
            before = vptest::Capture(*a);
            capacities = Capacities(*a);
          },
          [&] { return c.op(*a); },
          [&](long k, std::optional<int> r) {
            ASSERT_TRUE(r.has_value()) << "std::bad_alloc escaped at allocation " << k;
            EXPECT_EQ(*r, 0);
            EXPECT_TRUE(vptest::SameState(vptest::Capture(*a), before));
            EXPECT_EQ(Capacities(*a), capacities) << "allocation " << k;
            EXPECT_INVARIANTS(*a);
          },
          &final_result);
      EXPECT_EQ(final_result, 1);
      EXPECT_EQ(a->fnGetSize(), static_cast<int>(before.price_idx.size()) + 1);
      EXPECT_INVARIANTS(*a);
      // The fixtures sit at capacity in at least one array.
      if (f.bins != 40) {
        EXPECT_GT(n, 0);
      }
    }
  }
}

// ---- adding into an existing bin ----------------------------------------------

TEST(AllocFailure, AddingIntoABinReturnsZeroOrSucceeds) {
  const Creation kMatches[] = {
      {"fnAddVolumeIntoData",
       [](Inspect& a) { return a.fnAddVolumeIntoData(3, CSession(0, 0, 0, 9.0, 1, 1)); }},
      {"fnReplaceVolumeIntoData",
       [](Inspect& a) { return a.fnReplaceVolumeIntoData(3, CSession(0, 0, 0, -2.0, 1, 1)); }},
      {"fnMergeSessionIntoData",
       [](Inspect& a) { return a.fnMergeSessionIntoData(CSession(0, 900, -900, 0.0, 1, 1), 3); }},
      {"fnAddTick match", [](Inspect& a) { return a.fnAddTick(130, 3.0, 1, 1); }},
      {"fnAddTickVerT match", [](Inspect& a) { return a.fnAddTickVerT(130, 3.0, 1, 1); }},
  };
  for (const Creation& c : kMatches) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Inspect> a;
    vptest::Snapshot before;
    int final_result = 0;
    EveryFailure(
        [&] {
          a = vptest::Repeating(41);
          before = vptest::Capture(*a);
        },
        [&] { return c.op(*a); },
        [&](long k, std::optional<int> r) {
          ASSERT_TRUE(r.has_value()) << "std::bad_alloc escaped at allocation " << k;
          EXPECT_EQ(*r, 0);
          EXPECT_TRUE(vptest::SameState(vptest::Capture(*a), before));
          EXPECT_INVARIANTS(*a);
        },
        &final_result);
    EXPECT_EQ(final_result, 1);
    EXPECT_FALSE(vptest::SameState(vptest::Capture(*a), before));
    EXPECT_INVARIANTS(*a);
  }
}

// ---- appending: result 0 (-1 from AppendArrayDetailed), this container
// unchanged, the other untouched ------------------------------------------------

TEST(AllocFailure, AppendReturnsZeroAndChangesNothing) {
  enum Call { kAppend, kCombine, kDetailed };
  struct Case {
    const char* name;
    int bins, absorbed;  // this container
    int other_bins, other_absorbed;
    std::int32_t other_price;  // first price of the other container
    bool self;
    Call call;
  };
  const Case cases[] = {
      {"into empty (a copy)", 0, 0, 41, 3, 100, false, kAppend},
      {"into non-empty, new bins and merges", 41, 3, 45, 0, 100, false, kAppend},
      {"into non-empty, only new bins", 40, 0, 45, 0, 105, false, kAppend},
      {"into non-empty, only merges", 41, 0, 41, 0, 100, false, kAppend},
      {"self-append", 41, 3, 0, 0, 0, true, kAppend},
      {"fnCombineData into empty", 0, 0, 41, 3, 100, false, kCombine},
      {"fnCombineData into non-empty", 40, 0, 45, 2, 105, false, kCombine},
      {"fnCombineData self", 41, 0, 0, 0, 0, true, kCombine},
      {"AppendArrayDetailed into empty (a copy)", 0, 0, 41, 3, 100, false, kDetailed},
      {"AppendArrayDetailed into non-empty", 41, 3, 45, 0, 100, false, kDetailed},
      {"AppendArrayDetailed self", 41, 3, 0, 0, 0, true, kDetailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Inspect> a, other;
    vptest::Snapshot before, other_before;
    std::array<int, 4> capacities{};
    int final_result = 0;
    const long n = EveryFailure(
        [&] {
          a = vptest::Repeating(c.bins, c.absorbed);
          other = vptest::Repeating(c.other_bins, c.other_absorbed, c.other_price);
          before = vptest::Capture(*a);
          other_before = vptest::Capture(*other);
          capacities = Capacities(*a);
        },
        [&] {
          const Inspect& from = c.self ? *a : *other;
          switch (c.call) {
            case kCombine:
              return a->fnCombineData(from);
            case kDetailed:
              return a->AppendArrayDetailed(from);
            case kAppend:
              break;
          }
          return a->fnAppendArray(from);
        },
        [&](long k, std::optional<int> r) {
          ASSERT_TRUE(r.has_value()) << "std::bad_alloc escaped at allocation " << k;
          EXPECT_EQ(*r, c.call == kDetailed ? -1 : 0);
          EXPECT_TRUE(vptest::SameState(vptest::Capture(*a), before));
          EXPECT_TRUE(vptest::SameState(vptest::Capture(*other), other_before));
          EXPECT_EQ(Capacities(*a), capacities) << "allocation " << k;
          EXPECT_INVARIANTS(*a);
        },
        &final_result);
    EXPECT_EQ(final_result, 1);
    EXPECT_GT(n, 0);
    EXPECT_FALSE(vptest::SameState(vptest::Capture(*a), before));
    EXPECT_INVARIANTS(*a);
  }
}

// ---- shrinking and sorting ------------------------------------------------------

// A shrink stopped by memory must leave the state of some completed pass:
// the states one pass at a time are the only acceptable outcomes.
TEST(AllocFailure, ShrinkStopsOnlyBetweenPasses) {
  const int targets[] = {10, 2, 0, -1};
  for (int target : targets) {
    SCOPED_TRACE(target);
    std::vector<vptest::Snapshot> passes;
    {
      auto ref = vptest::Repeating(41);
      passes.push_back(vptest::Capture(*ref));
      while (ref->fnGetSize() > std::max(target, 2)) {
        ref->fnShrink(ref->fnGetSize() - 1);
        passes.push_back(vptest::Capture(*ref));
      }
    }
    std::unique_ptr<Inspect> a;
    int final_result = -1;
    EveryFailure([&] { a = vptest::Repeating(41); }, [&] { return a->fnShrink(target); },
                 [&](long k, std::optional<int> r) {
                   ASSERT_TRUE(r.has_value()) << "std::bad_alloc escaped at allocation " << k;
                   EXPECT_EQ(*r, 0);
                   bool is_pass = false;
                   for (const auto& p : passes)
                     is_pass = is_pass || vptest::SameState(vptest::Capture(*a), p);
                   EXPECT_TRUE(is_pass) << "state after failure " << k << " is no pass's state";
                   EXPECT_INVARIANTS(*a);
                 },
                 &final_result);
    EXPECT_EQ(final_result, target >= 2 ? 1 : 0);
    EXPECT_TRUE(vptest::SameState(vptest::Capture(*a), passes.back()));
    EXPECT_INVARIANTS(*a);
  }
}

// Runs of any length sort without allocating and without failing.
TEST(AllocFailure, SortByVolumeNeverFails) {
  auto build = [] {
    auto a = std::make_unique<Inspect>();
    for (int i = 0; i < 700; ++i) a->fnAddTick(1000 + 3 * i, i % 7 == 0 ? 2.0 : 1.0, 0, 0);
    return a;
  };
  vptest::Snapshot sorted;
  {
    auto ref = build();
    ASSERT_EQ(ref->fnSortByVolumeEx(), 1);
    sorted = vptest::Capture(*ref);
  }
  std::unique_ptr<Inspect> a;
  int final_result = 0;
  const long n = EveryFailure([&] { a = build(); }, [&] { return a->fnSortByVolumeEx(); },
                              [&](long k, std::optional<int> r) {
                                ASSERT_TRUE(r.has_value()) << "std::bad_alloc escaped at " << k;
                                EXPECT_EQ(*r, 1);
                                EXPECT_TRUE(vptest::SameState(vptest::Capture(*a), sorted));
                                EXPECT_INVARIANTS(*a);
                              },
                              &final_result);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(final_result, 1);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(*a), sorted));
  EXPECT_INVARIANTS(*a);
}

}  // namespace
