// Routes of re-ranking and shrinking that random sequences reach rarely, each
// run on a fixture built to take it and compared with the plain model after
// every call: the literal searches and moves of an unordered volume index
// (re-ranking, new bins, shrink passes), and a tie whose run of equal volumes
// reaches the end of the last leaf. Profiles of a few hundred bins, so that
// both the default and the tiny node size (asan preset) cross many leaves.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model/model.h"
#include "support/internals.h"
#include "support/invariants.h"

namespace {

// A container and the model, given the same calls.
class Pair {
 public:
  void Tick(std::int32_t price, double volume) {
    Same(lib_.fnAddTick(price, volume, volume / 2, -volume),
         model_.AddTick(price, volume, volume / 2, -volume, false), "tick");
  }
  void SortRange(int first, int last) {
    Same(lib_.fnSortVolIdxbyPrice(first, last), model_.SortRunByPrice(first, last), "sort");
  }
  void Shrink(int target) { Same(lib_.fnShrink(target), model_.Shrink(target), "shrink"); }
  bool VolumesOrdered() const { return volprofile::detail::StateAccess::VolumesOrdered(lib_); }
  int Size() const { return lib_.fnGetSize(); }
  const vpmodel::Model& Model() const { return model_; }

 private:
  // Equal results and equal states; the invariants hold, but for the volume
  // order where the model's is broken too.
  void Same(int got, int want, const char* what) {
    ASSERT_EQ(got, want) << what << " after " << calls_ << " calls";
    ++calls_;
    const vptest::Snapshot model{model_.storage, model_.valid, model_.price_idx, model_.vol_idx};
    ASSERT_TRUE(vptest::SameState(vptest::Capture(lib_), model))
        << what << ": the state differs from the model's after " << calls_ << " calls";
    const std::string broken = vptest::CheckInvariants(lib_);
    if (!broken.empty() && !model_.VolumesOrdered())
      ASSERT_EQ(broken.rfind("volume order broken", 0), 0u) << broken;
    else
      ASSERT_EQ(broken, std::string());
  }

  vptest::Inspect lib_;
  vpmodel::Model model_;
  int calls_ = 0;
};

constexpr int kBins = 300;
constexpr std::int32_t kFirst = 1000;

std::int32_t PriceOf(int i) { return kFirst + 10 * i; }

// kBins bins with volumes 1..7 repeating (runs of equal volumes), then
// positions first..last of the volume index sorted by descending price,
// across runs: the volume order no longer holds there.
void Unordered(Pair& p, int first = 0, int last = kBins - 1) {
  for (int i = 0; i < kBins; ++i) p.Tick(PriceOf(i), 1.0 + (i * 5) % 7);
  ASSERT_TRUE(p.VolumesOrdered());
  p.SortRange(first, last);
  ASSERT_FALSE(p.VolumesOrdered());
}

TEST(UnorderedVolumeIndex, ReRankingTakesTheLiteralSearchesAndMoves) {
  Pair p;
  ASSERT_NO_FATAL_FAILURE(Unordered(p));
  // Volumes up and down by various amounts, none at all (the entry stays
  // where it is), and onto volumes that tie with others.
  const double steps[] = {0.0, 1.0, -1.0, 6.0, 100.0, -3.5, 0.5, -100.0, 2.0};
  for (int round = 0; round < 3; ++round) {
    for (int i = round; i < kBins; i += 7) {
      ASSERT_NO_FATAL_FAILURE(p.Tick(PriceOf(i), steps[(i + round) % 9]));
    }
  }
  EXPECT_FALSE(p.VolumesOrdered());
}

TEST(UnorderedVolumeIndex, NewBinsTakeTheLiteralPosition) {
  Pair p;
  ASSERT_NO_FATAL_FAILURE(Unordered(p));
  for (int i = 0; i < kBins; i += 3) {
    ASSERT_NO_FATAL_FAILURE(p.Tick(PriceOf(i) + 5, 1.0 + i % 9));
  }
}

TEST(UnorderedVolumeIndex, ShrinkPassesTakeTheProtectedSteps) {
  // Disorder in the middle of the volume index: the passes absorb bins from
  // its end, whose searches still meet their slots, until a survivor's
  // search crosses the unordered part and misses it (the shrink then ends
  // with 0, as the model's does).
  for (const int target : {kBins - 1, kBins / 2, 50, 3}) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(Unordered(p, kBins / 2 - 30, kBins / 2 + 30));
    ASSERT_NO_FATAL_FAILURE(p.Shrink(target));
    EXPECT_LT(p.Size(), kBins);
    // New ticks into the shrunk profile: its survivors re-rank literally.
    for (int i = 0; i < kBins; i += 11) ASSERT_NO_FATAL_FAILURE(p.Tick(PriceOf(i), 2.0));
  }
}

// The last two entries of the volume index stand in the last leaf at either
// node size (a leaf below the root holds at least two). Lowering the
// second-last volume onto the last one's makes a tie whose run reaches the
// end of that leaf; so does raising an entry there onto a run that starts in
// the same leaf and reaches its end.
TEST(TieInTheLastLeaf, RunReachingTheEndOfTheIndex) {
  for (const int run : {1, 2, 5}) {
    Pair p;
    // Distinct volumes from 1000 down, then a run of `run` entries of 1.0.
    for (int i = 0; i < kBins - run; ++i) p.Tick(PriceOf(i), 1000.0 - i);
    for (int i = kBins - run; i < kBins; ++i) p.Tick(PriceOf(i), 1.0);
    const std::vector<std::int32_t>& vol = p.Model().vol_idx;
    ASSERT_EQ(p.Model().storage[static_cast<std::size_t>(vol[vol.size() - 1])].m_dVolume, 1.0);
    // The entry just before the run (volume 1000 - (kBins - run - 1)) drops to 1.0.
    const int before_run = kBins - run - 1;
    ASSERT_NO_FATAL_FAILURE(p.Tick(PriceOf(before_run), 1.0 - (1000.0 - before_run)));
    // And one entry of the run rises by zero: it stays in the run.
    ASSERT_NO_FATAL_FAILURE(p.Tick(PriceOf(kBins - 1), 0.0));
    EXPECT_TRUE(p.VolumesOrdered());
  }
}

}  // namespace
