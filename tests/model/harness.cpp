/*
 * Runs one operation sequence on three library containers and on three plain models, and returns
 * the first difference as text. Generator turns random draws into an Op, shaped by the current
 * sizes and bins of the models. World::Apply carries out that Op on both sides, compares the
 * results, and then has Compare check all three containers in full. RunOps replays a sequence from
 * empty containers and returns the index of the step that failed, and Minimize calls it repeatedly
 * to cut a failing sequence down. An operation holds raw numbers that Apply fits to the state it
 * finds, so a sequence stays runnable when earlier steps are taken out.
 */
#include "model/harness.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "support/invariants.h"

namespace vpmodel {

namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
const double kInf = std::numeric_limits<double>::infinity();

// Callers do their sums in 64 bits and saturate here, so a price one past kMax becomes kMax
// instead of wrapping round to a negative one.
std::int32_t Clamp(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, kMin, kMax));
}

// Compares bits, not values: a NaN equals a NaN with the same bits, while 0.0 and -0.0 count as
// different.
bool SameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string Bin(const CSession& b) {
  std::ostringstream o;
  // Seventeen significant digits tell any two different finite doubles apart, so two bins that
  // differ only in the last bit of a volume also print differently.
  o.precision(17);
  o << "{" << b.m_lPrice << ", [" << b.m_lLow << ", " << b.m_lHigh << "], " << b.m_dVolume << ", "
    << b.m_dAccumA << ", " << b.m_dAccumB << "}";
  return o.str();
}

template <class T>
std::string List(const std::vector<T>& v) {
  std::ostringstream o;
  o << "[";
  // Containers here can reach thousands of slots, so a report shows the first 48 entries and then
  // gives the full count.
  const std::size_t shown = std::min<std::size_t>(v.size(), 48);
  for (std::size_t i = 0; i < shown; ++i) o << (i ? " " : "") << v[i];
  if (shown < v.size()) o << " ... (" << v.size() << " entries)";
  o << "]";
  return o.str();
}

// Maps a raw value onto 0..n-1 (n > 0).
int Pos(std::int32_t raw, int n) {
  // The cast to unsigned comes before the remainder, since a signed remainder would be negative
  // for a negative raw value. With n = 10, raw -1 becomes 4294967295 and gives position 5.
  return static_cast<int>(static_cast<std::uint32_t>(raw) % static_cast<std::uint32_t>(n));
}

// The searches that take a price and report one position through an
// out-parameter, beside the model function that answers the same question.
struct PriceSearch {
  Kind kind;
  // Has the type of a member of the base class. World::Apply calls it through an Inspect object,
  // which is a CSessionArray.
  int (CSessionArray::*lib)(std::int32_t, int&);
  int (Model::*model)(std::int32_t, int&) const;
  const char* out;  // the out-parameter's name in a report
};
// A kind added to the shared search case in World::Apply needs a row here as well, because
// PriceSearchOf dereferences what it finds without testing for the end of the table.
const PriceSearch kPriceSearches[] = {
    {Kind::kFindPriceIdx, &vptest::Inspect::fnFindPriceIdx, &Model::FindPriceIdx, "nPriceIdx"},
    {Kind::kIsAvail, &vptest::Inspect::fnIsPriceRangeAvailInArray, &Model::IsPriceRangeAvail,
     "nPriceIdx"},
    {Kind::kFindPricePos, &vptest::Inspect::fnFindPricePos, &Model::FindPricePos, "nPos"},
    {Kind::kFindPriceIdxVerT, &vptest::Inspect::fnFindPriceIdxVerT, &Model::FindPriceIdxVerT,
     "nPriceIdx"},
    {Kind::kIsAvailVerT, &vptest::Inspect::fnIsPriceRangeAvailInArrayVerT,
     &Model::IsPriceRangeAvailVerT, "nPriceIdx"},
};

// The row of kind (it is there: the caller's case labels list the same kinds).
const PriceSearch& PriceSearchOf(Kind kind) {
  return *std::find_if(std::begin(kPriceSearches), std::end(kPriceSearches),
                       [kind](const PriceSearch& row) { return row.kind == kind; });
}

}  // namespace

// The volatile read keeps the compiler from folding the subtraction, so the NaN has the bits that
// the processor itself gives for inf - inf. A folded constant may differ in its sign bit, and the
// bitwise comparisons would report that as a difference.
double CanonicalNaN() {
  volatile double inf = kInf;
  return inf - inf;
}

// One tally for the whole process, indexed by Kind. World::Apply adds to it before it decides
// whether to skip an operation, and the replays of Minimize count too.
std::array<long, static_cast<std::size_t>(Kind::kCount)>& OpCounts() {
  static std::array<long, static_cast<std::size_t>(Kind::kCount)> counts{};
  return counts;
}

// Puts four bytes together with the first one highest. Past the end of the input it shifts in
// zeros instead of failing: with only the bytes 01 02 left the result is 0x01020000, and from then
// on each call returns 0. Any input, even an empty one, therefore decodes to something.
std::uint32_t ByteSource::Bits() {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    v <<= 8;
    if (pos_ < size_) v |= data_[pos_++];
  }
  return v;
}

const char* KindName(Kind kind) {
  static const char* const names[] = {"fnAddTick",
                                      "fnAddTickVerT",
                                      "fnReplaceTick",
                                      "fnReplaceTickVerT",
                                      "fnAddRange",
                                      "fnAddRangeVerT",
                                      "fnReplaceRange",
                                      "fnReplaceRangeVerT",
                                      "bulk ticks",
                                      "fnAppendArray",
                                      "fnCombineData",
                                      "operator=",
                                      "copy construction",
                                      "move construction",
                                      "move assignment",
                                      "fnCopyData",
                                      "fnRemoveAll",
                                      "Clear",
                                      "fnSortByVolumeEx",
                                      "fnShrink",
                                      "DoShrinkByVolume",
                                      "fnFindPriceIdx",
                                      "fnIsPriceRangeAvailInArray",
                                      "fnFindPricePos",
                                      "fnFindSpreadVerT",
                                      "fnFindPriceIdxVerT",
                                      "fnIsPriceRangeAvailInArrayVerT",
                                      "fnFindVolumePos",
                                      "fnFindVolumeIdx",
                                      "fnFindSameVolumeIdxRange",
                                      "fnSortVolIdxbyPrice",
                                      "fnGetSmallVolume",
                                      "fnFindPrevNextByPrice",
                                      "fnAddNewSessionIntoData",
                                      "fnAddVolumeIntoData",
                                      "fnReplaceVolumeIntoData",
                                      "fnMergeSessionIntoData",
                                      "fnShrinkNextSession/fnShrinkPrevSession/fnShrinkSession",
                                      "read",
                                      "dump"};
  // Catches a name that was added or left out, but not two that were swapped. The names are looked
  // up by the value of the kind, so their order has to be that of Kind.
  static_assert(sizeof names / sizeof names[0] == static_cast<std::size_t>(Kind::kCount));
  return names[static_cast<std::size_t>(kind)];
}

// Reduces target and other modulo 3 just as World::Apply does, so the container named is the one
// that was used. Arguments marked raw are printed as stored, because the position they lead to
// depends on the size of the container at that step.
std::string Describe(const Op& op) {
  std::ostringstream o;
  o.precision(17);
  const CSession& b = op.bin;
  o << "c" << int(op.target % 3) << "." << KindName(op.kind);
  switch (op.kind) {
    case Kind::kAddTick:
    case Kind::kAddTickVerT:
    case Kind::kReplaceTick:
    case Kind::kReplaceTickVerT:
      o << "(" << b.m_lPrice << ", " << b.m_dVolume << ", " << b.m_dAccumA << ", " << b.m_dAccumB
        << ")";
      break;
    case Kind::kAddRange:
    case Kind::kAddRangeVerT:
    case Kind::kReplaceRange:
    case Kind::kReplaceRangeVerT:
    case Kind::kAddNewSession:
      o << "(" << Bin(b) << ")";
      break;
    case Kind::kBulkTicks:
      // For bulk ticks op.volume is only the mode flag. The volume of the ticks themselves is in
      // the bin.
      o << "(" << op.arg << " ticks from " << b.m_lPrice << " step " << op.arg2 << ", volume "
        << b.m_dVolume << (op.volume != 0.0 ? ", bucket mode)" : ", range mode)");
      break;
    case Kind::kAppend:
    case Kind::kCombineData:
    case Kind::kAssign:
    case Kind::kCopyConstruct:
    case Kind::kMoveConstruct:
    case Kind::kMoveAssign:
    case Kind::kCopyData:
      o << "(c" << int(op.other % 3) << ")";
      break;
    case Kind::kShrink:
    case Kind::kDoShrink:
    case Kind::kFindPrevNext:
      o << "(" << op.arg << ")";
      break;
    case Kind::kFindPriceIdx:
    case Kind::kIsAvail:
    case Kind::kFindPricePos:
    case Kind::kSpread:
    case Kind::kFindPriceIdxVerT:
    case Kind::kIsAvailVerT:
      o << "(" << b.m_lPrice << ")";
      break;
    case Kind::kFindVolumePos:
      o << "(" << op.volume << ")";
      break;
    case Kind::kFindVolumeIdx:
      o << "(" << (op.arg2 == 1 ? "stored volume of the slot" : std::to_string(op.volume))
        << ", slot " << op.arg << ")";
      break;
    case Kind::kAddVolumeIntoData:
    case Kind::kReplaceVolumeIntoData:
      o << "(position raw " << op.arg << ", " << Bin(b) << ")";
      break;
    case Kind::kMergeSession:
      o << "(" << Bin(b) << ", position raw " << op.arg << ")";
      break;
    case Kind::kAbsorb:
      o << "(bin at price position raw " << op.arg
        << ((op.arg2 & 4) != 0 ? ", fnShrinkSession" : "")
        << ((op.arg2 & 1) != 0 ? ", into next" : ", into prev");
      if ((op.arg2 & 2) != 0) o << ", stale volume " << op.volume;
      if ((op.arg2 & 8) != 0) o << ", survivor takes the absorbed price";
      o << ")";
      break;
    case Kind::kFindSameVolumeRange:
    case Kind::kSortRun:
      o << "(start raw " << op.arg << ", end raw " << op.arg2 << ")";
      break;
    case Kind::kRead:
      o << "(position " << op.arg << ", mode " << op.arg2 << ")";
      break;
    default:
      o << "()";
      break;
  }
  return o.str();
}

// ---- generator -----------------------------------------------------------------

Generator::Generator(Source& src) : src_(src) {
  static const std::int64_t kAnchors[] = {
      0,        100,       10000,     50000,      100000,     500000, 1000000, 5000000, 10000000,
      50000000, 100000000, 500000000, 1000000000, 2147000000, kMax,   kMin,    -100,    2147483000};
  // Prices gather round one to three anchors, so that bins of a sequence often meet, overlap and
  // merge. Prices spread evenly over 32 bits would hardly ever touch one another.
  const std::uint32_t n = 1 + src_.Below(3);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::int64_t anchor = kAnchors[src_.Below(sizeof kAnchors / sizeof kAnchors[0])];
    static const std::int64_t kBuckets[] = {1, 2, 4, 12, 40};
    anchors_.push_back(anchor);
    // The reach round an anchor is counted in spreads, so that it covers from one to forty buckets
    // at any price level. A spread of 50 with the factor 4 gives a width of 200, and Price() then
    // draws offsets from -200 to 200.
    widths_.push_back(Model::Spread(Clamp(anchor)) * kBuckets[src_.Below(5)]);
  }
  // Drawn once for the whole sequence. Only a World built with ill_formed set excuses a broken
  // price order, so the flag given to the World has to agree with this one.
  ill_formed_ = src_.Chance(26);
}

std::int32_t Generator::Price() {
  const std::uint32_t r = src_.Below(100);
  // edges_ is set only while Next() runs. Without it, or with an empty container, a draw of 90 or
  // more falls through to the anchors below.
  if (r >= 90 && edges_ != nullptr && !edges_->storage.empty()) {
    // On or just beside a stored bin's own price or range ends.
    const CSession& b =
        edges_->storage[src_.Below(static_cast<std::uint32_t>(edges_->storage.size()))];
    const std::int64_t at[] = {b.m_lPrice, b.m_lLow, b.m_lHigh};
    // Adds -1, 0 or 1, so a low end of 100 gives 99, 100 or 101: just outside, on, and just inside
    // the range. Range searches are most likely to go wrong at these prices.
    return Clamp(at[src_.Below(3)] + static_cast<std::int64_t>(src_.Below(3)) - 1);
  }
  if (r < 3) return static_cast<std::int32_t>(src_.Bits());
  // The four lowest prices here and the four highest on the next line, where adding or subtracting
  // a spread in 32 bits could overflow.
  if (r < 5) return Clamp(std::int64_t{kMin} + src_.Below(4));
  if (r < 7) return Clamp(std::int64_t{kMax} - src_.Below(4));
  const std::size_t i = src_.Below(static_cast<std::uint32_t>(anchors_.size()));
  const std::int64_t w = widths_[i];
  // Below(2 * w + 1) gives 0 to 2w, and taking w off centres it: with w = 2 the offsets are -2,
  // -1, 0, 1 and 2, both ends included.
  const std::int64_t off =
      static_cast<std::int64_t>(src_.Below(static_cast<std::uint32_t>(2 * w + 1))) - w;
  return Clamp(anchors_[i] + off);
}

double Generator::Volume() {
  const std::uint32_t r = src_.Below(100);
  // More than half of the volumes are whole numbers from 0 to 4. That makes equal volumes common,
  // and with them the runs of ties that the volume searches and the sort of a run by price work
  // on.
  if (r < 55) return static_cast<double>(src_.Below(5));
  if (r < 62) return -1.0 - src_.Below(3);
  // Equal to 0.0 in a comparison but different in its bits, so it ties with zero volumes in the
  // order and still shows up when stored bins are compared.
  if (r < 66) return -0.0;
  if (r < 70) return 0.5 * (1 + src_.Below(4));
  // With infinities of both signs in play, a sum of volumes can come to inf - inf, which is NaN
  // even though neither volume was.
  if (r < 73) return kInf;
  if (r < 75) return -kInf;
  if (r < 78) return CanonicalNaN();
  // Two of these added together overflow to infinity.
  if (r < 80) return std::numeric_limits<double>::max();
  // The next double above 5.0. It separates an exact comparison of volumes from one with a
  // tolerance, and sums of the small whole volumes can give the plain 5.0 beside it.
  if (r < 82) return std::nextafter(5.0, 6.0);
  if (r < 84) return std::numeric_limits<double>::denorm_min();
  if (r < 88) return 10.0 + src_.Below(990);
  return 1.0;
}

// Values for the two accumulators of a bin. The mix has quarters, which add up exactly in binary,
// and 1e300, which swallows small addends, so that adding in a different order can change the bits
// of the sum.
double Generator::Quantity() {
  const std::uint32_t r = src_.Below(100);
  if (r < 60) return static_cast<double>(src_.Below(4));
  if (r < 70) return 0.25 * src_.Below(8);
  if (r < 75) return -0.0;
  if (r < 80) return -1.5;
  if (r < 84) return CanonicalNaN();
  if (r < 88) return kInf;
  if (r < 92) return -kInf;
  return 1e300;
}

CSession Generator::Range() {
  const std::int32_t p = Price();
  // Three of the eight entries are 0, so many ranges end at their own price on one side or on
  // both.
  static const std::int64_t kReach[] = {0, 0, 0, 1, 2, 5, 20, 1000};
  std::int64_t down = kReach[src_.Below(8)];
  std::int64_t up = kReach[src_.Below(8)];
  // Some ranges reach whole buckets, up to 1000 of them, instead of a few single prices, so that
  // one range can cover many bins of the bucket mode.
  if (src_.Chance(30)) {
    down *= Model::Spread(p);
    up *= Model::Spread(p);
  }
  // Worked out in 64 bits and clamped only when the bin is built. Unless the branch below changes
  // the ends, low <= price <= high holds, and clamping keeps it so, as the price itself already
  // fits.
  std::int64_t low = std::int64_t{p} - down;
  std::int64_t high = std::int64_t{p} + up;
  if (ill_formed_ && src_.Chance(50)) {
    const std::int64_t shift = 1 + src_.Below(30);
    switch (src_.Below(3)) {
      case 0:  // low above high
        // With price 100, down 2 and up 5 this gives low 106 and high 97. The extra 1 on each side
        // keeps the ends crossed even when both reaches are 0.
        low = std::int64_t{p} + up + 1;
        high = std::int64_t{p} - down - 1;
        break;
      case 1:  // the whole range above its own price
        // The shift is at least 1, so the price stays outside unless clamping pulls the range back
        // to it. Price 100, shift 3 and up 5 give the range 103 to 108.
        low = std::int64_t{p} + shift;
        high = low + up;
        break;
      default:  // the whole range below its own price
        high = std::int64_t{p} - shift;
        low = high - down;
        break;
    }
  }
  return CSession(p, Clamp(high), Clamp(low), Volume(), Quantity(), Quantity());
}

Op Generator::Next(const World& world) {
  // Sizes are the numbers of bins that can be read, and slots the numbers of storage entries,
  // whether their valid flag is set or not. Read positions and shrink targets follow the first,
  // slot arguments the second.
  const std::array<int, 3> sizes = world.Sizes();
  const std::array<int, 3> slots = world.Slots();
  // Weights per kind, in the order of Kind.
  static const std::uint16_t kWeights[] = {
      90, 90, 40, 40,            // ticks
      25, 25, 12, 12,            // ranges
      1,                         // bulk ticks
      30, 12, 8,  5,  4,  4, 6,  // append, combine, assign, copy, move, move =, copy data
      8,  3,                     // remove all, clear
      25, 45, 10,                // sort, shrink, do shrink
      10, 6,  12, 5,  10, 6,     // price lookups
      12, 14, 8,  5,             // volume searches, run search, run sort
      8,  12,                    // small volume, neighbours
      16, 14, 8,  14,            // protected ingestion and merge
      12,                        // absorption with the caller's guarantees
      14, 2};                    // reads, dumps
  // Checks the number of weights only. A new kind needs its weight at the same place as in Kind,
  // or every weight after it goes to the wrong operation.
  static_assert(sizeof kWeights / sizeof kWeights[0] == static_cast<std::size_t>(Kind::kCount));
  std::uint32_t total = 0;
  for (std::uint16_t w : kWeights) total += w;
  // The loop below takes off one weight after another until the rest falls within the next. A pick
  // of 185 loses 90 and 90, and the remaining 5 is below 40, so k is 2, the third kind.
  std::uint32_t pick = src_.Below(total);
  std::size_t k = 0;
  while (pick >= kWeights[k]) pick -= kWeights[k++];

  Op op;
  op.kind = static_cast<Kind>(k);
  const std::uint32_t t = src_.Below(8);
  // Container 0 is the target in five draws of eight, 1 in two and 2 in one. One container thus
  // grows large while the others stay smaller and serve as sources for append, copy and move.
  op.target = static_cast<std::uint8_t>(t < 5 ? 0 : t < 7 ? 1 : 2);
  op.other = static_cast<std::uint8_t>(src_.Below(3));
  // A small number from -3 to 3 that Apply puts in the out-parameters beforehand. If one side
  // writes such a parameter and the other leaves it alone, the difference shows.
  op.sentinel = static_cast<std::int32_t>(src_.Below(7)) - 3;
  const int size = sizes[op.target];
  const int nslots = slots[op.target];
  // Lets Price() aim at bins of the target's model. It is borrowed for this call only and cleared
  // at the end, so the generator keeps no pointer into a world that may be gone.
  edges_ = &world.ModelOf(op.target);
  switch (op.kind) {
    case Kind::kAddTick:
    case Kind::kAddTickVerT:
    case Kind::kReplaceTick:
    case Kind::kReplaceTickVerT: {
      const std::int32_t p = Price();
      op.bin = CSession(p, p, p, Volume(), Quantity(), Quantity());
      break;
    }
    case Kind::kBulkTicks: {
      // Enough bins of one volume for a run longer than the old 320 limit.
      const std::int32_t p = Price();
      // The volume is 0, 1 or 2 for all the ticks of the batch.
      const double v = static_cast<double>(src_.Below(3));
      op.bin = CSession(p, p, p, v, 1.0, 0.0);
      op.arg = 300 + static_cast<std::int32_t>(src_.Below(120));
      op.arg2 = 1 + static_cast<std::int32_t>(src_.Below(3));
      op.volume = src_.Chance(128) ? 1.0 : 0.0;  // 1: bucket mode
      break;
    }
    case Kind::kShrink:
    case Kind::kDoShrink: {
      // Targets round the current size, where a shrink has nothing or only one or two bins to do,
      // and targets that are zero, negative or at the ends of the integer range. The random entry
      // is drawn before the choice and whichever entry wins, so this case takes the same number of
      // draws each time.
      const std::int32_t choices[] = {
          size + 1, size, size - 1, size - 2, size / 2,
          0,        1,    2,        3,        -1,
          -7,       kMin, kMin + 1, kMax,     static_cast<std::int32_t>(src_.Below(20))};
      op.arg = choices[src_.Below(sizeof choices / sizeof choices[0])];
      break;
    }
    case Kind::kFindPriceIdx:
    case Kind::kIsAvail:
    case Kind::kFindPricePos:
    case Kind::kSpread:
    case Kind::kFindPriceIdxVerT:
    case Kind::kIsAvailVerT:
      op.bin.m_lPrice = Price();
      break;
    case Kind::kFindVolumePos:
      op.volume = Volume();
      break;
    case Kind::kFindVolumeIdx:
      op.volume = Volume();
      // Runs from -2 to nslots + 1, so two slots before the first and two after the last are asked
      // for as well.
      op.arg = static_cast<std::int32_t>(src_.Below(static_cast<std::uint32_t>(nslots + 4))) - 2;
      op.arg2 = src_.Chance(170) ? 1 : 0;  // 1: pass the slot's stored volume
      break;
    case Kind::kFindSameVolumeRange:
    case Kind::kSortRun:
      // The shift clears the sign bit, so both values are 0 or more. Apply relies on that when it
      // takes arg2 % 4 and arg2 / 4 to choose the range of a sort.
      op.arg = static_cast<std::int32_t>(src_.Bits() >> 1);
      op.arg2 = static_cast<std::int32_t>(src_.Bits() >> 1);
      break;
    case Kind::kFindPrevNext:
      op.arg = static_cast<std::int32_t>(src_.Below(static_cast<std::uint32_t>(nslots + 4))) - 2;
      // At the ends of the integer range, position - 1 or position + 1 would overflow in a
      // function that works out the neighbour before it checks the position.
      if (src_.Chance(8)) op.arg = src_.Chance(128) ? kMin : kMax;
      break;
    case Kind::kAddNewSession:
    case Kind::kAddVolumeIntoData:
    case Kind::kReplaceVolumeIntoData:
    case Kind::kMergeSession:
      op.bin = Range();
      op.arg = static_cast<std::int32_t>(src_.Bits() >> 1);
      break;
    case Kind::kAddRange:
    case Kind::kAddRangeVerT:
    case Kind::kReplaceRange:
    case Kind::kReplaceRangeVerT:
      op.bin = Range();
      break;
    case Kind::kAbsorb:
      op.arg = static_cast<std::int32_t>(src_.Bits() >> 1);
      // bit 0 side, bit 1 stale volume, bit 2 fnShrinkSession, bit 3 the
      // survivor takes the absorbed bin's reference price
      op.arg2 = static_cast<std::int32_t>(src_.Below(16));
      op.volume = Volume();
      break;
    case Kind::kRead:
      op.arg = static_cast<std::int32_t>(src_.Below(static_cast<std::uint32_t>(size + 4))) - 2;
      if (src_.Chance(8)) op.arg = kMin;
      // Modes from -1 to 2. Apply expects the volume order for mode 0 and the price order for each
      // of the others.
      op.arg2 = static_cast<std::int32_t>(src_.Below(4)) - 1;
      break;
    default:
      break;
  }
  edges_ = nullptr;
  return op;
}

// ---- the world -----------------------------------------------------------------

World::World(bool ill_formed) : ill_formed_(ill_formed) {
  // Held by pointer, so that the copy and move construction steps can put a newly constructed
  // container in the place of an old one.
  for (auto& c : lib_) c = std::make_unique<vptest::Inspect>();
}

std::array<int, 3> World::Sizes() const {
  return {model_[0].Size(), model_[1].Size(), model_[2].Size()};
}

std::array<int, 3> World::Slots() const {
  return {static_cast<int>(model_[0].storage.size()), static_cast<int>(model_[1].storage.size()),
          static_cast<int>(model_[2].storage.size())};
}

// Returns an empty string when library container c and its model are alike down to the bits, slot
// layout and order of ties included. The invariants come first, because the later steps use the
// library's own index entries as subscripts.
std::string World::Compare(int c) const {
  const vptest::Inspect& lib = *lib_[static_cast<std::size_t>(c)];
  const Model& m = model_[static_cast<std::size_t>(c)];
  std::ostringstream err;
  err << "container c" << c << ": ";
  const std::string broken = vptest::CheckInvariants(lib);
  const vptest::Snapshot got = vptest::Capture(lib);
  if (!broken.empty()) {
    // Orders a sequence may break on purpose: the price order with
    // ill-formed ranges, the volume order with a sort across runs (then the
    // model's volume index is out of order too, and the comparison below
    // shows whether the library's is the same).
    const bool price_broken = ill_formed_ && broken.rfind("price order broken", 0) == 0;
    // A broken volume order is excused only if the model's is broken too. If the model is still in
    // order, the same finding is an error of the library. The rfind calls with position 0 test for
    // a prefix.
    const bool volume_broken = !m.VolumesOrdered() && broken.rfind("volume order broken", 0) == 0;
    if (!price_broken && !volume_broken) return err.str() + "invariant broken: " + broken;
    // The checker stopped at an order; check what it did not reach.
    for (std::size_t i = 0; i < got.vol_idx.size(); ++i) {
      const double v = got.storage[static_cast<std::size_t>(got.vol_idx[i])].m_dVolume;
      // Needs its own test, since any comparison with NaN is false and the order check below would
      // let it pass.
      if (std::isnan(v)) return err.str() + "NaN volume in the volume index";
      if (m.VolumesOrdered() && i > 0 &&
          got.storage[static_cast<std::size_t>(got.vol_idx[i - 1])].m_dVolume < v)
        return err.str() + "volume order broken at volume position " + std::to_string(i);
    }
    // Each slot must stand in the volume index exactly as often as its flag says: once if it is
    // valid, not at all if it is free. This finds lost, doubled and leftover entries.
    std::vector<int> seen(got.storage.size(), 0);
    for (std::int32_t slot : got.vol_idx) ++seen[static_cast<std::size_t>(slot)];
    for (std::size_t s = 0; s < seen.size(); ++s)
      if (seen[s] != got.valid[s])
        return err.str() + "slot " + std::to_string(s) + " stands in the volume index " +
               std::to_string(seen[s]) + " times";
  }
  // The sizes must agree before the loop below, which reads the library's slots by the model's
  // count.
  if (got.storage.size() != m.storage.size()) {
    err << "library has " << got.storage.size() << " slots, model " << m.storage.size();
    return err.str();
  }
  for (std::size_t s = 0; s < m.storage.size(); ++s) {
    // Covers free slots as well, so what a removal leaves behind in a slot has to match the model
    // too.
    if (!vptest::SameBits(got.storage[s], m.storage[s])) {
      err << "slot " << s << " is " << Bin(got.storage[s]) << ", model " << Bin(m.storage[s]);
      return err.str();
    }
  }
  if (got.valid != m.valid)
    return err.str() + "flags " + List(got.valid) + ", model " + List(m.valid);
  if (got.price_idx != m.price_idx)
    return err.str() + "price index " + List(got.price_idx) + ", model " + List(m.price_idx);
  if (got.vol_idx != m.vol_idx)
    return err.str() + "volume index " + List(got.vol_idx) + ", model " + List(m.vol_idx);
  if (lib.fnGetSize() != m.Size()) {
    err << "fnGetSize() " << lib.fnGetSize() << ", model " << m.Size();
    return err.str();
  }
  if (!SameDouble(lib.fnGetMaxVolume(), m.MaxVolume())) {
    err << "fnGetMaxVolume() " << lib.fnGetMaxVolume() << ", model " << m.MaxVolume();
    return err.str();
  }
  for (int i = 0; i < m.Size(); ++i) {
    const CSession& by_price = lib.fnGetSessionByPrice(i);
    const CSession& by_volume = lib.fnGetSessionByVolume(i);
    const CSession& want_price =
        m.storage[static_cast<std::size_t>(m.price_idx[static_cast<std::size_t>(i)])];
    const CSession& want_volume =
        m.storage[static_cast<std::size_t>(m.vol_idx[static_cast<std::size_t>(i)])];
    if (!vptest::SameBits(by_price, want_price)) {
      err << "price rank " << i << " is " << Bin(by_price) << ", model " << Bin(want_price);
      return err.str();
    }
    if (!vptest::SameBits(by_volume, want_volume)) {
      err << "volume rank " << i << " is " << Bin(by_volume) << ", model " << Bin(want_volume);
      return err.str();
    }
    // Compares addresses, so fnGetSession has to return the very bin that the other readers return
    // and not an equal copy. Mode 0 stands for the volume order, 1 and -1 for the price order.
    if (&lib.fnGetSession(i, 0) != &by_volume || &lib.fnGetSession(i, 1) != &by_price ||
        &lib.fnGetSession(i, -1) != &by_price) {
      err << "fnGetSession(" << i << ", mode) does not return the reader's bin";
      return err.str();
    }
  }
  return {};
}

// Carries out one operation on both sides and returns an empty string if the results and then all
// three containers agree. After a difference the two sides may no longer match, so a caller should
// stop there, as RunOps does.
std::string World::Apply(const Op& op) {
  const auto t = static_cast<std::size_t>(op.target % 3);
  const auto o = static_cast<std::size_t>(op.other % 3);
  vptest::Inspect& lib = *lib_[t];
  Model& m = model_[t];
  ++OpCounts()[static_cast<std::size_t>(op.kind)];
  std::ostringstream err;
  // Returns true on a difference and adds it to err, so callers can chain the checks and stop at
  // the first. Both values are computed before the call, so library and model have each run the
  // operation by then.
  auto differ = [&](const char* what, auto got, auto want) {
    if (got == want) return false;
    err << what << " " << got << ", model " << want;
    return true;
  };
  // A search that reports one position through an out-parameter, both sides
  // starting from the operation's sentinel: the results, then the positions.
  auto search = [&](const char* out, auto lib_search, auto model_search) {
    int got = op.sentinel, want = op.sentinel;
    if (!differ("result", lib_search(got), model_search(want))) differ(out, got, want);
  };
  const CSession& b = op.bin;
  // Appending a container to itself can double it, and a few such steps
  // would make every later comparison slow; operations that would take a
  // container past kMaxSlots slots are skipped on both sides.
  constexpr std::size_t kMaxSlots = 4000;
  const std::size_t slots_now = m.storage.size();
  // Only the model's counts are used, which Compare has found equal to the library's after the
  // step before. With 3000 slots in the target and 1200 bins in the source, the sum of 4200 is
  // over the limit and neither side appends.
  if (((op.kind == Kind::kAppend || op.kind == Kind::kCombineData) &&
       slots_now + model_[o].price_idx.size() > kMaxSlots) ||
      (op.kind == Kind::kBulkTicks &&
       slots_now + static_cast<std::size_t>(std::max(op.arg, 0)) > kMaxSlots))
    return {};
  try {
    switch (op.kind) {
      case Kind::kAddTick:
        differ("result", lib.fnAddTick(b.m_lPrice, b.m_dVolume, b.m_dAccumA, b.m_dAccumB),
               m.AddTick(b.m_lPrice, b.m_dVolume, b.m_dAccumA, b.m_dAccumB, false));
        break;
      case Kind::kAddTickVerT:
        differ("result", lib.fnAddTickVerT(b.m_lPrice, b.m_dVolume, b.m_dAccumA, b.m_dAccumB),
               m.AddTick(b.m_lPrice, b.m_dVolume, b.m_dAccumA, b.m_dAccumB, true));
        break;
      case Kind::kReplaceTick:
        // The model answers a replace with its AddTick, so the library's replace functions are
        // expected to do exactly what the add functions do. The ranges below are treated alike.
        differ("result", lib.fnReplaceTick(b.m_lPrice, b.m_dVolume, b.m_dAccumA, b.m_dAccumB),
               m.AddTick(b.m_lPrice, b.m_dVolume, b.m_dAccumA, b.m_dAccumB, false));
        break;
      case Kind::kReplaceTickVerT:
        differ("result", lib.fnReplaceTickVerT(b.m_lPrice, b.m_dVolume, b.m_dAccumA, b.m_dAccumB),
               m.AddTick(b.m_lPrice, b.m_dVolume, b.m_dAccumA, b.m_dAccumB, true));
        break;
      case Kind::kAddRange:
        differ("result", lib.fnAddRange(b), m.AddRange(b, false));
        break;
      case Kind::kAddRangeVerT:
        differ("result", lib.fnAddRangeVerT(b), m.AddRange(b, true));
        break;
      case Kind::kReplaceRange:
        differ("result", lib.fnReplaceRange(b), m.AddRange(b, false));
        break;
      case Kind::kReplaceRangeVerT:
        differ("result", lib.fnReplaceRangeVerT(b), m.AddRange(b, true));
        break;
      case Kind::kBulkTicks: {
        const bool bucket = op.volume != 0.0;
        for (std::int32_t i = 0; i < op.arg && err.str().empty(); ++i) {
          // Computed in 64 bits so that a batch starting near the top of the price range ends at
          // kMax instead of wrapping to negative prices.
          const std::int64_t p64 = std::int64_t{b.m_lPrice} + std::int64_t{i} * op.arg2;
          if (p64 > kMax) break;
          const auto p = static_cast<std::int32_t>(p64);
          const int got = bucket ? lib.fnAddTickVerT(p, b.m_dVolume, b.m_dAccumA, b.m_dAccumB)
                                 : lib.fnAddTick(p, b.m_dVolume, b.m_dAccumA, b.m_dAccumB);
          differ("result", got, m.AddTick(p, b.m_dVolume, b.m_dAccumA, b.m_dAccumB, bucket));
        }
        break;
      }
      case Kind::kAppend:
        differ("result", lib.fnAppendArray(*lib_[o]), m.Append(model_[o]));
        break;
      case Kind::kCombineData:
        differ("result", lib.fnCombineData(*lib_[o]), m.CombineData(model_[o]));
        break;
      case Kind::kAssign:
        // Goes through the base class so that the assignment operator of CSessionArray itself is
        // called. Target and source may be the same container, which makes this a self-assignment
        // that must change nothing.
        static_cast<CSessionArray&>(lib) = *lib_[o];
        m = model_[o];
        break;
      case Kind::kCopyConstruct: {
        // The copy is complete before the old container is released by the next line. That order
        // matters when target and source are the same, since the source would otherwise be gone
        // before it was read.
        auto fresh = std::make_unique<vptest::Inspect>(*lib_[o]);
        lib_[t] = std::move(fresh);
        m = model_[o];
        break;
      }
      case Kind::kMoveConstruct: {
        auto fresh = std::make_unique<vptest::Inspect>(std::move(*lib_[o]));
        lib_[t] = std::move(fresh);
        // Moving a container into its own replacement leaves the contents as they were, so the
        // model stays untouched. With two different containers the source must end up empty, which
        // the comparison of all three checks.
        if (t != o) {
          m = model_[o];
          model_[o].Clear();
        }
        break;
      }
      case Kind::kMoveAssign:
        // A container is not moved onto itself, so that case is a step without effect on both
        // sides.
        if (t != o) {
          static_cast<CSessionArray&>(lib) = std::move(static_cast<CSessionArray&>(*lib_[o]));
          m = model_[o];
          model_[o].Clear();
        }
        break;
      case Kind::kCopyData:
        differ("result", lib.fnCopyData(*lib_[o]), 1);
        m = model_[o];
        break;
      case Kind::kRemoveAll:
        lib.fnRemoveAll();
        m.Clear();
        break;
      case Kind::kClear:
        lib.Clear();
        m.Clear();
        break;
      case Kind::kSort:
        differ("result", lib.fnSortByVolumeEx(), m.SortByVolumeEx());
        break;
      case Kind::kShrink:
        differ("result", lib.fnShrink(op.arg), m.Shrink(op.arg));
        break;
      case Kind::kDoShrink:
        differ("result", lib.DoShrinkByVolume(op.arg), m.DoShrink(op.arg));
        break;
      case Kind::kFindPriceIdx:
      case Kind::kIsAvail:
      case Kind::kFindPricePos:
      case Kind::kFindPriceIdxVerT:
      case Kind::kIsAvailVerT: {
        const PriceSearch& row = PriceSearchOf(op.kind);
        search(
            row.out, [&](int& pos) { return (lib.*row.lib)(b.m_lPrice, pos); },
            [&](int& pos) { return (m.*row.model)(b.m_lPrice, pos); });
        break;
      }
      case Kind::kSpread:
        differ("spread", lib.fnFindSpreadVerT(b.m_lPrice), Model::Spread(b.m_lPrice));
        break;
      case Kind::kFindVolumePos:
        search(
            "nVolPos", [&](int& pos) { return lib.fnFindVolumePos(op.volume, pos); },
            [&](int& pos) { return m.FindVolumePos(op.volume, pos); });
        break;
      case Kind::kFindVolumeIdx: {
        double v = op.volume;
        // Takes the volume from the model, whose slots have the same bits as the library's. For a
        // slot in use the search is thus asked for a volume that is really there; a slot outside
        // the storage keeps the drawn volume.
        if (op.arg2 == 1 && op.arg >= 0 && static_cast<std::size_t>(op.arg) < m.storage.size())
          v = m.storage[static_cast<std::size_t>(op.arg)].m_dVolume;
        search(
            "nVolIdx", [&](int& idx) { return lib.fnFindVolumeIdx(v, idx, op.arg); },
            [&](int& idx) { return m.FindVolumeIdx(v, idx, op.arg); });
        break;
      }
      case Kind::kFindSameVolumeRange:
      case Kind::kSortRun: {
        const int n = m.Size();
        if (n == 0) break;
        const int start = Pos(op.arg, n);
        // The search gets ends from start - 2 up to n - 1, so also some that lie before the start.
        // With n = 10 and start = 4, Pos gives 0 to 7 and the end is 2 to 9.
        int end = op.kind == Kind::kSortRun ? n - 1 : start - 2 + Pos(op.arg2, n - start + 2);
        int want_end = end;
        const int got = lib.fnFindSameVolumeIdxRange(start, end);
        const int want = m.FindSameVolumeRange(start, want_end);
        // Stops here on a difference, because sorting runs with different ends would only hide the
        // first cause.
        if (differ("result", got, want) || differ("nEnd", end, want_end)) break;
        if (op.kind == Kind::kSortRun && got == 1)
          differ("result", lib.fnSortVolIdxbyPrice(start, end), m.SortRunByPrice(start, end));
        // One sort in four takes a range across runs of different
        // volumes, which breaks the volume order: the operations after it
        // run the searches and moves written for an unordered volume index.
        if (op.kind == Kind::kSortRun && op.arg2 % 4 == 0) {
          // Dividing by 4 drops the part of arg2 that chose this branch. With n = 10, start = 4
          // and arg2 = 20 this is 4 + 5 % 6 = 9, the last position; the result always lies between
          // start and n - 1.
          const int last = start + (op.arg2 / 4) % (n - start);
          differ("result", lib.fnSortVolIdxbyPrice(start, last), m.SortRunByPrice(start, last));
        }
        break;
      }
      case Kind::kGetSmallVolume: {
        int got_pos = op.sentinel, got_slot = op.sentinel;
        int want_pos = op.sentinel, want_slot = op.sentinel;
        if (!differ("result", lib.fnGetSmallVolume(got_pos, got_slot),
                    m.GetSmallVolume(want_pos, want_slot)))
          if (!differ("nVolIdx", got_pos, want_pos)) differ("nSlot", got_slot, want_slot);
        break;
      }
      case Kind::kFindPrevNext: {
        int gp = op.sentinel, gn = op.sentinel, gi = op.sentinel;
        int wp = op.sentinel, wn = op.sentinel, wi = op.sentinel;
        if (!differ("result", lib.fnFindPrevNextByPrice(op.arg, gp, gn, gi),
                    m.FindPrevNext(op.arg, wp, wn, wi)))
          if (!differ("nPrevSlot", gp, wp) && !differ("nNextSlot", gn, wn))
            differ("nPriceIdx", gi, wi);
        break;
      }
      case Kind::kAddNewSession:
        differ("result", lib.fnAddNewSessionIntoData(b), m.AddNewSession(b));
        break;
      case Kind::kAddVolumeIntoData:
      case Kind::kReplaceVolumeIntoData: {
        // There is no position to pass when the container is empty, and Pos needs n > 0. Otherwise
        // the raw value becomes a position inside the price index, which Compare checked after the
        // step before.
        if (m.Size() == 0) break;
        const int pos = Pos(op.arg, m.Size());
        const int got = op.kind == Kind::kAddVolumeIntoData ? lib.fnAddVolumeIntoData(pos, b)
                                                            : lib.fnReplaceVolumeIntoData(pos, b);
        differ("result", got, m.AddVolumeIntoData(pos, b));
        break;
      }
      case Kind::kMergeSession: {
        if (m.Size() == 0) break;
        const int pos = Pos(op.arg, m.Size());
        differ("result", lib.fnMergeSessionIntoData(b, pos), m.MergeSession(b, pos));
        break;
      }
      case Kind::kAbsorb: {
        // A bin and one of its price neighbours, with the guarantees the
        // shrink gives: current positions and the neighbour's stored volume.
        const int n = m.Size();
        if (n < 2) break;
        const int drop_pos = Pos(op.arg, n);
        // The drawn side holds only for bins in the middle. The last bin has no next neighbour and
        // the first no previous one, and with at least two bins the two corrections below cannot
        // both apply.
        bool into_next = (op.arg2 & 1) != 0;
        if (drop_pos == n - 1) into_next = false;
        if (drop_pos == 0) into_next = true;
        const int keep_pos = into_next ? drop_pos + 1 : drop_pos - 1;
        const int keep_slot = m.price_idx[static_cast<std::size_t>(keep_pos)];
        const int drop_slot = m.price_idx[static_cast<std::size_t>(drop_pos)];
        // Finds the volume position of the bin to be absorbed by a plain scan. It ends without a
        // bounds check because a slot in the price index also stands in the volume index.
        int drop_vol = 0;
        while (m.vol_idx[static_cast<std::size_t>(drop_vol)] != drop_slot) ++drop_vol;
        // Copies, not references: the lines below may alter the survivor, and the calls that
        // follow change the storage of both sides.
        CSession keep = m.storage[static_cast<std::size_t>(keep_slot)];
        const CSession drop = m.storage[static_cast<std::size_t>(drop_slot)];
        if ((op.arg2 & 2) != 0) {
          // A stale volume for the survivor, only where the slot search must
          // then fail, so the merge has to refuse and change nothing.
          int where = -1;
          if (!m.FindVolumeIdx(op.volume, where, keep_slot)) keep.m_dVolume = op.volume;
        }
        // The absorbed bin's price lies between the survivor's neighbours, so
        // handing it to the survivor keeps the price order, provided the
        // survivor's widened range holds it (else the bin would be ill-formed).
        if ((op.arg2 & 8) != 0 && (op.arg2 & 4) == 0) {
          // Works out the range the survivor will have, which grows only towards the absorbed bin.
          // A survivor at 100 with range 98 to 102 that takes in a next bin at 105 with range 103
          // to 107 gets 98 to 107, which holds 105, so its price may become 105.
          const std::int32_t low = into_next ? std::min(keep.m_lLow, drop.m_lLow) : keep.m_lLow;
          const std::int32_t high = into_next ? keep.m_lHigh : std::max(keep.m_lHigh, drop.m_lHigh);
          if (low <= drop.m_lPrice && drop.m_lPrice <= high) keep.m_lPrice = drop.m_lPrice;
        }
        int got = 0, want = 0;
        if ((op.arg2 & 4) != 0) {
          got = lib.fnShrinkSession(keep, drop, keep_slot, drop_slot, drop_pos, drop_vol);
          want = m.ShrinkSession(keep, drop, keep_slot, drop_slot, drop_pos, drop_vol);
        } else if (into_next) {
          got = lib.fnShrinkNextSession(keep, drop, keep_slot, drop_slot, drop_pos, drop_vol);
          want = m.ShrinkNext(keep, drop, keep_slot, drop_slot, drop_pos, drop_vol);
        } else {
          got = lib.fnShrinkPrevSession(keep, drop, keep_slot, drop_slot, drop_pos, drop_vol);
          want = m.ShrinkPrev(keep, drop, keep_slot, drop_slot, drop_pos, drop_vol);
        }
        differ("result", got, want);
        break;
      }
      case Kind::kRead: {
        const int pos = op.arg;
        const bool inside = pos >= 0 && pos < m.Size();
        for (int reader = 0; reader < 3 && err.str().empty(); ++reader) {
          // An out_of_range is the right answer to a position outside, so it is caught here for
          // each reader; the outer handler would report it as a failure.
          try {
            const CSession& got = reader == 0   ? lib.fnGetSession(pos, op.arg2)
                                  : reader == 1 ? lib.fnGetSessionByPrice(pos)
                                                : lib.fnGetSessionByVolume(pos);
            if (!inside) {
              err << "reader " << reader << " at position " << pos << " of " << m.Size()
                  << " did not throw";
              break;
            }
            const bool by_volume = reader == 2 || (reader == 0 && op.arg2 == 0);
            const auto& idx = by_volume ? m.vol_idx : m.price_idx;
            const CSession& want =
                m.storage[static_cast<std::size_t>(idx[static_cast<std::size_t>(pos)])];
            if (!vptest::SameBits(got, want)) err << "reader " << reader << " gave " << Bin(got);
          } catch (const std::out_of_range& e) {
            // The message has to contain the position asked for and the size, for example both 7
            // and 5 for position 7 of 5. For an empty container the word empty may stand in for
            // the size.
            const std::string what = e.what();
            if (inside) {
              err << "reader " << reader << " threw at valid position " << pos;
            } else if (what.find(std::to_string(pos)) == std::string::npos ||
                       (what.find(std::to_string(m.Size())) == std::string::npos &&
                        (m.Size() != 0 || what.find("empty") == std::string::npos))) {
              err << "out_of_range message \"" << what << "\" does not name position " << pos
                  << " and size " << m.Size();
            }
          }
        }
        break;
      }
      case Kind::kDump:
        // The dumps return nothing to compare. What is checked is that they do not throw and that
        // the comparison after the switch finds the containers unchanged.
        lib.fnDumpByVol();
        lib.fnDumpByPrice();
        break;
      case Kind::kCount:
        break;
    }
  } catch (const std::exception& e) {
    err << "library threw " << e.what();
  }
  if (!err.str().empty()) return Describe(op) + ": " + err.str();
  // All three are compared, not just the target, so a copy or append that changes its source is
  // caught at the step that did it.
  for (int c = 0; c < 3; ++c) {
    std::string diff = Compare(c);
    if (!diff.empty()) return Describe(op) + ": " + diff;
  }
  return {};
}

// Starts from a new World each time, so the outcome depends only on the operations and the flag.
// Returns the index of the first operation that differs, or -1 if none does; message may be null
// when only the index is wanted, as in Minimize.
long RunOps(const std::vector<Op>& ops, std::string* message, bool ill_formed) {
  World world(ill_formed);
  for (std::size_t i = 0; i < ops.size(); ++i) {
    std::string diff = world.Apply(ops[i]);
    if (!diff.empty()) {
      if (message != nullptr) *message = diff;
      return static_cast<long>(i);
    }
  }
  return -1;
}

// Cuts out pieces of a failing sequence, large ones first, and keeps each shorter one that still
// fails. A sequence that passes comes back unchanged. Any difference counts as a failure, so the
// short sequence may end in another one than the original did.
std::vector<Op> Minimize(std::vector<Op> ops, bool ill_formed) {
  long fail = RunOps(ops, nullptr, ill_formed);
  if (fail < 0) return ops;
  // Nothing after the failing step can matter. From here on ops always ends with the operation
  // that fails, as each accepted trial is cut off in the same way.
  ops.resize(static_cast<std::size_t>(fail) + 1);
  int budget = 3000;  // replays; keeps a pathological case from running for long
  // Starts with half of the sequence and halves down to single operations: for 8 operations the
  // pieces are 4, 2 and 1 long.
  for (std::size_t chunk = std::max<std::size_t>(ops.size() / 2, 1); chunk >= 1 && budget > 0;
       chunk /= 2) {
    std::size_t start = 0;
    while (start < ops.size() && budget > 0) {
      std::vector<Op> trial;
      trial.reserve(ops.size());
      trial.insert(trial.end(), ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(start));
      trial.insert(trial.end(),
                   ops.begin() + static_cast<std::ptrdiff_t>(std::min(start + chunk, ops.size())),
                   ops.end());
      --budget;
      // An empty sequence cannot fail, so it is not replayed, though it still uses up one unit of
      // the budget.
      const long f = trial.empty() ? -1 : RunOps(trial, nullptr, ill_formed);
      if (f >= 0) {
        trial.resize(static_cast<std::size_t>(f) + 1);
        // start stays where it is, because the operations after the removed piece have moved up to
        // that place and are tried next. If the cut made the sequence shorter than start, the pass
        // ends.
        ops = std::move(trial);
      } else {
        // The sequence no longer fails without this piece, so it is kept and the next one is
        // tried.
        start += chunk;
      }
    }
    if (chunk == 1) break;
  }
  return ops;
}

}  // namespace vpmodel
