/*
 * Sums ticks per price bin in two stages. A ChunkAccumulator gathers one chunk's bins and period
 * groups, with sums held as 128-bit integers at a decimal scale per column, and Finish hands them
 * over as a ChunkSums. MergedSums then folds each ChunkSums into the totals, bringing both sides
 * to the finer scale. What 128 bits cannot hold, or what arrives as a double, is kept apart in
 * compensated sums, and Value joins the two parts. Both stages find their bins through BinTable
 * and their groups through GroupIndex.
 */
#include "batch_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace vpcli {

// Linear probing over a power-of-two index whose slots hold a position in bins_ plus one, so 0
// means empty. Growing first keeps at least half the slots empty, which is what ends the probe:
// with 1024 slots the 513th bin doubles the index. The returned reference lasts only until a later
// insertion moves the vector.
BinSums& BinTable::Find(std::uint64_t key, bool& fresh) {
  if ((bins_.size() + 1) * 2 > index_.size()) Grow();
  const std::size_t mask = index_.size() - 1;
  for (std::size_t s = Slot(key);; s = (s + 1) & mask) {
    const std::uint32_t at = index_[s];
    if (at == 0) {
      fresh = true;
      bins_.emplace_back();
      bins_.back().key = key;
      index_[s] = static_cast<std::uint32_t>(bins_.size());
      return bins_.back();
    }
    if (bins_[at - 1].key == key) {
      fresh = false;
      return bins_[at - 1];
    }
  }
}

// Never inserts. Without an index, as after DropIndex, it returns null even for a key whose bin is
// still held.
BinSums* BinTable::Lookup(std::uint64_t key) noexcept {
  if (index_.empty()) return nullptr;
  const std::size_t mask = index_.size() - 1;
  for (std::size_t s = Slot(key);; s = (s + 1) & mask) {
    const std::uint32_t at = index_[s];
    if (at == 0) return nullptr;
    if (bins_[at - 1].key == key) return &bins_[at - 1];
  }
}

// Rebuilds the index from bins_, whose order and positions do not change. The cap of 2^32 slots,
// at most half filled, keeps each position plus one within 32 bits.
void BinTable::Grow() {
  const std::size_t size = index_.empty() ? 1024 : index_.size() * 2;
  if (size > (std::size_t{1} << 32)) throw std::bad_alloc();
  index_.assign(size, 0);
  shift_ = 64 - __builtin_ctzll(size);
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < bins_.size(); ++i) {
    std::size_t s = Slot(bins_[i].key);
    while (index_[s] != 0) s = (s + 1) & mask;
    index_[s] = static_cast<std::uint32_t>(i + 1);
  }
}

void BinTable::Clear() noexcept {
  bins_.clear();
  std::fill(index_.begin(), index_.end(), 0u);
}

// Frees the index but keeps the bins. Call it only once no more keys will be looked up or added,
// since Grow would start again from 1024 slots.
void BinTable::DropIndex() noexcept {
  std::vector<std::uint32_t>().swap(index_);
  shift_ = 64;
}

// The reserved vector is swapped in, so the table keeps as much room as it had and the next chunk
// need not grow it step by step.
std::vector<BinSums> BinTable::Take() {
  std::vector<BinSums> out;
  out.reserve(bins_.capacity());
  out.swap(bins_);
  std::fill(index_.begin(), index_.end(), 0u);
  return out;
}

// Same probing as BinTable::Find, but returns a position, which stays good when groups
// reallocates. The same groups vector must be passed until the index is cleared, as the slots
// point into it.
std::uint32_t GroupIndex::Find(std::vector<GroupSums>& groups, const Period& period,
                               std::int64_t step) {
  if ((groups.size() + 1) * 2 > slots_.size()) Grow(groups);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t s = Slot(period.start, step);; s = (s + 1) & mask) {
    const std::uint32_t at = slots_[s];
    if (at == 0) {
      GroupSums g;
      g.period = period;
      g.step = step;
      groups.push_back(g);
      slots_[s] = static_cast<std::uint32_t>(groups.size());
      return static_cast<std::uint32_t>(groups.size() - 1);
    }
    const GroupSums& g = groups[at - 1];
    if (g.period.start == period.start && g.step == step) return at - 1;
  }
}

void GroupIndex::Grow(const std::vector<GroupSums>& groups) {
  const std::size_t size = slots_.empty() ? 64 : slots_.size() * 2;
  if (size > (std::size_t{1} << 32)) throw std::bad_alloc();
  slots_.assign(size, 0);
  shift_ = 64 - __builtin_ctzll(size);
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    std::size_t s = Slot(groups[i].period.start, groups[i].step);
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = static_cast<std::uint32_t>(i + 1);
  }
}

void GroupIndex::Release() noexcept {
  std::vector<std::uint32_t>().swap(slots_);
  shift_ = 64;
}

void ChunkAccumulator::Start(const int (&digits)[kColumns]) {
  table_.Clear();
  sums_ = ChunkSums();
  std::memcpy(sums_.digits, digits, sizeof sums_.digits);
  group_index_.Clear();
  have_group_ = false;
}

// Successive ticks mostly sharing a group makes the remembered one worth testing before the hash
// lookup.
std::uint32_t ChunkAccumulator::Group(const Period& period, std::int64_t step) {
  if (have_group_) {
    const GroupSums& g = sums_.groups[last_group_];
    if (g.step == step && g.period == period) return last_group_;
  }
  have_group_ = true;
  last_group_ = group_index_.Find(sums_.groups, period, step);
  return last_group_;
}

// The strict comparison of times lets the tick added first win a tie. An existing bin's low and
// high are not touched here. Callers hold on to pos rather than the reference, because a position
// survives reallocation.
BinSums& ChunkAccumulator::Bin(std::uint32_t group, std::int64_t bin, std::int32_t price,
                               TimeNs time, std::uint64_t seq, std::uint32_t& pos) {
  bool fresh = false;
  BinSums& b = table_.Find(BinKey(group, bin), fresh);
  if (fresh) {
    b.first_price = b.low = b.high = price;
    b.first_time = time;
    b.first_seq = seq;
  } else if (time < b.first_time) {
    b.first_price = price;
    b.first_time = time;
    b.first_seq = seq;
  }
  pos = static_cast<std::uint32_t>(&b - table_.bins().data());
  last_bin_ = pos;
  return b;
}

// Moves a column to a finer scale: going from 2 to 4 digits, a sum of 125 (1.25) becomes 12500.
// The old digits are needed to convert a sum that overflows, so they are replaced last.
void ChunkAccumulator::Rescale(int column, int digits) {
  const int k = digits - sums_.digits[column];
  const Int128 factor = Pow10(k);
  std::vector<BinSums>& bins = table_.bins();
  for (std::size_t i = 0; i < bins.size(); ++i) {
    Int128& sum = bins[i].sum[column];
    Int128 scaled = 0;
    if (__builtin_mul_overflow(sum, factor, &scaled)) {
      // Beyond 128 bits: what the bin had so far goes to the compensated sums.
      sums_.inexact.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(column),
                               ToDouble(sum, sums_.digits[column])});
      scaled = 0;
    }
    sum = scaled;
  }
  // Price-volume sums are counted in column 0's units, so they must change scale with it.
  if (column == 0) {
    for (GroupSums& g : sums_.groups) {
      g.pv.Rescale(k, sums_.digits[0]);
      g.ppv.Rescale(k, sums_.digits[0]);
    }
  }
  sums_.digits[column] = digits;
}

void ChunkAccumulator::Add(std::uint32_t pos, int column, const Decimal& d) {
  if (d.digits > sums_.digits[column]) Rescale(column, d.digits);
  const int digits = sums_.digits[column];
  const Int128 units = Int128{d.units} * kPow10Small[digits - d.digits];
  BinSums& b = table_.bins()[pos];
  // Only negative zero leaves the bit clear; a plain zero sets it. A clear bit thus means that
  // every value so far was -0.0, which an integer sum cannot show.
  if (!(d.units == 0 && d.negative))
    b.nonzero = static_cast<std::uint8_t>(b.nonzero | (1u << column));
  if (!AddExact(b.sum[column], units)) Spill(pos, column, units, digits);
}

void ChunkAccumulator::Spill(std::uint32_t pos, int column, Int128 units, int digits) {
  sums_.inexact.push_back({pos, static_cast<std::uint8_t>(column), ToDouble(units, digits)});
}

void ChunkAccumulator::AddInexact(std::uint32_t pos, int column, double value) {
  BinSums& b = table_.bins()[pos];
  if (!(value == 0.0 && std::signbit(value)))
    b.nonzero = static_cast<std::uint8_t>(b.nonzero | (1u << column));
  sums_.inexact.push_back({pos, static_cast<std::uint8_t>(column), value});
}

void ChunkAccumulator::AddPriceVolume(std::uint32_t group, std::int32_t price, const Decimal& d) {
  if (d.digits > sums_.digits[0]) Rescale(0, d.digits);
  AddPriceUnits(group, price, Int128{d.units} * kPow10Small[sums_.digits[0] - d.digits]);
}

// A double has no decimal scale, so its products go to the rest of each wide sum. Signs are noted
// only when squares are kept: bit 1 for a positive value, bit 2 for a negative one, neither for
// zero or NaN.
void ChunkAccumulator::AddPriceVolumeInexact(std::uint32_t group, std::int32_t price,
                                             double value) {
  const long double pv = static_cast<long double>(price) * static_cast<long double>(value);
  sums_.groups[group].pv.AddRest(pv);
  if (squares_) {
    sums_.groups[group].ppv.AddRest(pv * static_cast<long double>(price));
    sums_.groups[group].signs =
        static_cast<std::uint8_t>(sums_.groups[group].signs | (value > 0   ? 1u
                                                               : value < 0 ? 2u
                                                                           : 0u));
  }
}

// Positions stored in the inexact list index the bins moved out here, so the two must stay
// together and in order. Start sets the digits again before the next chunk.
ChunkSums ChunkAccumulator::Finish() {
  sums_.bins = table_.Take();
  ChunkSums out = std::move(sums_);
  sums_ = ChunkSums();
  group_index_.Clear();
  have_group_ = false;
  return out;
}

// Like the chunk's Rescale, but an overflowing sum goes to rest_ under the bin's key.
void MergedSums::Rescale(int column, int digits) {
  const int k = digits - digits_[column];
  const Int128 factor = Pow10(k);
  for (BinSums& b : table_.bins()) {
    Int128& sum = b.sum[column];
    Int128 scaled = 0;
    if (__builtin_mul_overflow(sum, factor, &scaled)) {
      std::vector<Compensated>& rest = rest_[b.key];
      // A new map entry is an empty vector; it needs one slot per column before indexing.
      rest.resize(kColumns);
      rest[static_cast<std::size_t>(column)].Add(ToDouble(sum, digits_[column]));
      inexact_[column] = true;
      scaled = 0;
    }
    sum = scaled;
  }
  if (column == 0) {
    for (GroupSums& g : groups_) {
      g.pv.Rescale(k, digits_[0]);
      g.ppv.Rescale(k, digits_[0]);
    }
  }
  digits_[column] = digits;
}

// Chunks must come in input order, since on equal times the bin merged earlier keeps its first
// price.
void MergedSums::Merge(ChunkSums& chunk) {
  // Raising the totals first means no chunk is finer than they are, so every factor below is a
  // whole power of ten: totals at 3 digits and a chunk at 2 give 10.
  for (int c = 0; c < kColumns; ++c) {
    if (chunk.digits[c] > digits_[c]) Rescale(c, chunk.digits[c]);
  }
  std::vector<std::uint32_t> group_ids(chunk.groups.size());
  for (std::size_t g = 0; g < chunk.groups.size(); ++g) {
    group_ids[g] = group_index_.Find(groups_, chunk.groups[g].period, chunk.groups[g].step);
    GroupSums& into = groups_[group_ids[g]];
    into.signs = static_cast<std::uint8_t>(into.signs | chunk.groups[g].signs);
    for (WideSum GroupSums::*sum : {&GroupSums::pv, &GroupSums::ppv}) {
      WideSum in = chunk.groups[g].*sum;
      if (chunk.digits[0] < digits_[0]) in.Rescale(digits_[0] - chunk.digits[0], chunk.digits[0]);
      (into.*sum).Merge(in, digits_[0]);
    }
  }
  Int128 factor[kColumns];
  for (int c = 0; c < kColumns; ++c) factor[c] = Pow10(digits_[c] - chunk.digits[c]);
  const auto rest_of = [&](std::uint64_t key) -> std::vector<Compensated>& {
    std::vector<Compensated>& rest = rest_[key];
    rest.resize(kColumns);
    return rest;
  };
  // Maps a chunk's bin positions to merged keys, for the inexact values at the end. The chunk's
  // group numbers are local, so each key is rebuilt with the merged number.
  std::vector<std::uint64_t> keys(chunk.bins.size());
  for (std::size_t i = 0; i < chunk.bins.size(); ++i) {
    const BinSums& in = chunk.bins[i];
    const std::uint64_t key = BinKey(group_ids[KeyGroup(in.key)], KeyBin(in.key));
    keys[i] = key;
    bool fresh = false;
    BinSums& b = table_.Find(key, fresh);
    if (fresh) {
      b = in;
      b.key = key;
      // The copied sums are at the chunk's scale; zeroing them lets the loop below add them once,
      // rescaled.
      for (int c = 0; c < kColumns; ++c) b.sum[c] = 0;
    } else {
      if (in.first_time < b.first_time) {
        b.first_price = in.first_price;
        b.first_time = in.first_time;
        b.first_seq = in.first_seq;
      }
      b.low = std::min(b.low, in.low);
      b.high = std::max(b.high, in.high);
      b.nonzero = static_cast<std::uint8_t>(b.nonzero | in.nonzero);
    }
    for (int c = 0; c < kColumns; ++c) {
      Int128 units = 0;
      // If scaling or adding overflows, the chunk's whole sum for this column goes to the rest as
      // a double, converted from its unscaled value.
      if (__builtin_mul_overflow(in.sum[c], factor[c], &units) || !AddExact(b.sum[c], units)) {
        rest_of(key)[static_cast<std::size_t>(c)].Add(ToDouble(in.sum[c], chunk.digits[c]));
        inexact_[c] = true;
      }
    }
  }
  for (const InexactValue& v : chunk.inexact) {
    rest_of(keys[v.bin])[v.column].Add(v.value);
    inexact_[v.column] = true;
  }
}

// No Merge may follow. Value still works, as it needs only the bin itself and rest_.
void MergedSums::EndMerging() noexcept {
  table_.DropIndex();
  group_index_.Release();
}

// Points to kColumns entries, or is null when the bin's sums are wholly exact.
const Compensated* MergedSums::InexactOf(std::uint64_t key) const noexcept {
  const auto it = rest_.find(key);
  return it == rest_.end() ? nullptr : it->second.data();
}

// The exact sum seeds a compensated total to which the inexact rest is added. A zero result gets
// its minus sign back if the column saw nothing but -0.0.
double MergedSums::Value(const BinSums& bin, int column) const {
  const bool negative_zero = (bin.nonzero & (1u << column)) == 0;
  const double exact = ToDouble(bin.sum[column], digits_[column], negative_zero);
  const Compensated* rest = InexactOf(bin.key);
  if (rest == nullptr) return exact;
  Compensated total;
  total.sum = exact;
  total.Merge(rest[column]);
  const double v = total.Value();
  return v == 0.0 && negative_zero ? -0.0 : v;
}

}  // namespace vpcli
