// Operation sequences run side by side on real containers and on the plain
// model, with the whole observable state compared after every operation.
// The seeded random driver and the fuzz target share everything here; they
// differ only in where the choices come from (a seeded generator or the
// fuzzer's bytes).
#ifndef VOLPROFILE_TESTS_MODEL_HARNESS_H
#define VOLPROFILE_TESTS_MODEL_HARNESS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "model/model.h"
#include "support/internals.h"

namespace vpmodel {

// Where the generator's choices come from.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint32_t Bits() = 0;
  virtual bool Exhausted() const { return false; }
  // Uniform-ish in [0, n); n > 0.
  std::uint32_t Below(std::uint32_t n) { return Bits() % n; }
  // True with probability about num/256.
  bool Chance(std::uint32_t num) { return (Bits() & 0xffu) < num; }
};

class RandomSource : public Source {
 public:
  explicit RandomSource(std::uint64_t seed) : rng_(seed) {}
  std::uint32_t Bits() override { return static_cast<std::uint32_t>(rng_() >> 16); }

 private:
  std::mt19937_64 rng_;
};

// Reads the fuzzer's bytes; once they run out every choice is 0.
class ByteSource : public Source {
 public:
  ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t Bits() override;
  bool Exhausted() const override { return pos_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

enum class Kind : std::uint8_t {
  kAddTick,
  kAddTickVerT,
  kReplaceTick,
  kReplaceTickVerT,
  kAddRange,
  kAddRangeVerT,
  kReplaceRange,
  kReplaceRangeVerT,
  kBulkTicks,
  kAppend,
  kCombineData,
  kAssign,
  kCopyConstruct,
  kMoveConstruct,
  kMoveAssign,
  kCopyData,
  kRemoveAll,
  kClear,
  kSort,
  kShrink,
  kDoShrink,
  kFindPriceIdx,
  kIsAvail,
  kFindPricePos,
  kSpread,
  kFindPriceIdxVerT,
  kIsAvailVerT,
  kFindVolumePos,
  kFindVolumeIdx,
  kFindSameVolumeRange,
  kSortRun,
  kGetSmallVolume,
  kFindPrevNext,
  kAddNewSession,
  kAddVolumeIntoData,
  kReplaceVolumeIntoData,
  kMergeSession,
  kAbsorb,
  kRead,
  kDump,
  kCount
};

const char* KindName(Kind kind);

// One operation. Positions and slots are stored raw and mapped onto the
// container's current size when the operation runs, so any subsequence of a
// recorded sequence can be replayed (which the shrinking of a failing
// sequence relies on).
struct Op {
  Kind kind = Kind::kDump;
  std::uint8_t target = 0;    // container the operation runs on
  std::uint8_t other = 0;     // second container (append, assignment)
  CSession bin;               // tick (price, volume, a, b) or whole range
  std::int32_t arg = 0;       // shrink target, bulk count, raw position, slot
  std::int32_t arg2 = 0;      // second raw position, bulk step
  double volume = 0.0;        // volume argument of the volume searches
  std::int32_t sentinel = 0;  // initial value of out-parameters
};

std::string Describe(const Op& op);

// Generates operations that reach the hard paths: both modes, long runs of
// equal volumes, zero, negative and non-finite volumes, prices clustered at
// band edges and at the 32-bit extremes, well-formed overlapping ranges,
// appends between containers and into themselves, sorts and shrinks.
class World;

class Generator {
 public:
  explicit Generator(Source& src);
  // The world is only read, for the sizes and for prices at the edges of its
  // bins; the operation itself holds plain values.
  Op Next(const World& world);
  // True for the sequences (about one in ten) whose host-supplied ranges may
  // be ill-formed: m_lLow above m_lHigh, or m_lPrice outside its own range.
  bool IllFormed() const { return ill_formed_; }

 private:
  std::int32_t Price();
  double Volume();
  double Quantity();
  CSession Range();

  Source& src_;
  std::vector<std::int64_t> anchors_;
  std::vector<std::int64_t> widths_;
  bool ill_formed_ = false;
  const Model* edges_ = nullptr;  // bins whose edges Price() may pick
};

// How many operations of each kind ran.
std::array<long, static_cast<std::size_t>(Kind::kCount)>& OpCounts();

// The three containers of a sequence and their models.
class World {
 public:
  // ill_formed: the sequence may supply ill-formed ranges. Placing a bin by
  // the probes of such a range can put m_lPrice out of order; that is the
  // rule, not a fault, so the price-order invariant is not demanded then
  // (every other invariant, and agreement with the model, still is).
  explicit World(bool ill_formed = false);
  // Runs op on the containers and on the models; returns an empty string when
  // they agree afterwards, else what differed.
  std::string Apply(const Op& op);
  std::array<int, 3> Sizes() const;
  std::array<int, 3> Slots() const;
  const Model& ModelOf(int c) const { return model_[static_cast<std::size_t>(c)]; }

 private:
  std::string Compare(int c) const;
  std::array<std::unique_ptr<vptest::Inspect>, 3> lib_;
  std::array<Model, 3> model_;
  bool ill_formed_;
};

// Runs ops from a fresh world; returns the index of the first operation after
// which the states differ (and its message), or -1.
long RunOps(const std::vector<Op>& ops, std::string* message, bool ill_formed);

// Removes operations from a failing sequence while it keeps failing.
std::vector<Op> Minimize(std::vector<Op> ops, bool ill_formed);

// The default NaN of this machine (the result of inf - inf). Every NaN the
// generator produces has these bits, so sums involving NaNs have one possible
// bit pattern whatever the operand order the compiler chose.
double CanonicalNaN();

}  // namespace vpmodel

#endif  // VOLPROFILE_TESTS_MODEL_HARNESS_H
