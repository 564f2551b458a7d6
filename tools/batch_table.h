// The sums of the batch path: per chunk of input, then merged in chunk
// order. Each bin of a group (a period, or a step of a developing period)
// has exact sums of its volume and two quantities; quantities that are not
// exact decimals go to compensated double sums beside them.
#ifndef VOLPROFILE_TOOLS_BATCH_TABLE_H
#define VOLPROFILE_TOOLS_BATCH_TABLE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "batch_decimal.h"
#include "periods.h"
#include "time_parse.h"

namespace vpcli {

inline constexpr int kColumns = 3;  // volume, a, b

// A bin's key: its group and its bin within the group (an exact price, a
// row's start or a bucket's low), packed in 64 bits.
inline constexpr int kBinBits = 34;
inline std::uint64_t BinKey(std::uint32_t group, std::int64_t bin) noexcept {
  return (std::uint64_t{group} << kBinBits) |
         static_cast<std::uint64_t>(bin + (std::int64_t{1} << (kBinBits - 1)));
}
inline std::uint32_t KeyGroup(std::uint64_t key) noexcept {
  return static_cast<std::uint32_t>(key >> kBinBits);
}
inline std::int64_t KeyBin(std::uint64_t key) noexcept {
  return static_cast<std::int64_t>(key & ((std::uint64_t{1} << kBinBits) - 1)) -
         (std::int64_t{1} << (kBinBits - 1));
}

// Adds units into sum; false (sum unchanged) when that would pass 128 bits.
inline bool AddExact(Int128& sum, Int128 units) noexcept {
  Int128 r = 0;
  if (__builtin_add_overflow(sum, units, &r)) return false;
  sum = r;
  return true;
}

struct BinSums {
  std::uint64_t key = 0;
  Int128 sum[kColumns] = {0, 0, 0};  // in units of 10^-digits of the column
  // The first tick's price (bucket mode shows it) and, with --developing,
  // its time and place in the input, which decide "first" there.
  std::int32_t first_price = 0;
  TimeNs first_time = 0;
  std::uint64_t first_seq = 0;
  std::int32_t low = 0, high = 0;  // the prices or ranges that went in
  std::uint8_t nonzero = 0;        // bit c: column c had an addend that is not -0
};

// Open addressing over a dense array of bins: the bins stay in the order they
// were first met, and clearing costs the index only.
class BinTable {
 public:
  // The bin of key, made (zeroed, with fresh set) when missing. References
  // stay valid until the next Find.
  BinSums& Find(std::uint64_t key, bool& fresh);
  BinSums* Lookup(std::uint64_t key) noexcept;
  std::vector<BinSums>& bins() noexcept { return bins_; }
  const std::vector<BinSums>& bins() const noexcept { return bins_; }
  std::size_t size() const noexcept { return bins_.size(); }
  // Empties the table, keeping its memory.
  void Clear() noexcept;
  // Hands the bins over and empties the table.
  std::vector<BinSums> Take();
  // Frees the index; Lookup finds nothing after it, and Find builds it anew.
  void DropIndex() noexcept;

 private:
  void Grow();
  std::size_t Slot(std::uint64_t key) const noexcept {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  std::vector<BinSums> bins_;
  std::vector<std::uint32_t> index_;  // bin number + 1; 0 for an empty slot
  int shift_ = 64;
};

// A quantity that went to the compensated sums, in input order.
struct InexactValue {
  std::uint32_t bin;  // position in the chunk's bins
  std::uint8_t column;
  double value;
};

// The groups a chunk's ticks fell into: a period and, with --developing, a
// step of it (0 otherwise), with the sums of price x volume and, with
// --developing (for the standard deviation of price), of price^2 x volume
// of its ticks.
struct GroupSums {
  Period period;
  std::int64_t step = 0;
  WideSum pv;
  WideSum ppv;
  std::uint8_t signs = 0;  // with ppv: bit 0, a volume above 0 went in; bit 1, one below
};

// The number of each group in an array of groups by its (period start,
// step): open addressing over the array, as BinTable's index, so that it
// costs at most 16 bytes a group and lies in one block.
class GroupIndex {
 public:
  // The number of the group (period, step) in groups, appended (its sums
  // zero) when missing.
  std::uint32_t Find(std::vector<GroupSums>& groups, const Period& period, std::int64_t step);
  // Empties the index, keeping its memory (for groups that start anew).
  void Clear() noexcept { std::fill(slots_.begin(), slots_.end(), 0u); }
  // Frees the index; Find builds it anew.
  void Release() noexcept;

 private:
  void Grow(const std::vector<GroupSums>& groups);
  std::size_t Slot(TimeNs start, std::int64_t step) const noexcept {
    const std::uint64_t h = static_cast<std::uint64_t>(start) ^
                            (static_cast<std::uint64_t>(step) * 0xC2B2AE3D27D4EB4Full);
    return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  std::vector<std::uint32_t> slots_;  // group number + 1; 0 for an empty slot
  int shift_ = 64;
};

// What a chunk sums, in the numbers of decimals of its own columns.
struct ChunkSums {
  std::vector<BinSums> bins;
  int digits[kColumns] = {0, 0, 0};
  std::vector<InexactValue> inexact;
  std::vector<GroupSums> groups;
};

// Sums one chunk's ticks: bins found or made by key, quantities added
// exactly at the chunk's numbers of decimals, which grow (rescaling the sums
// so far) when a quantity has more.
class ChunkAccumulator {
 public:
  // Starts a chunk; digits: the decimals to start each column at (those
  // seen so far, so that rescaling stays rare).
  void Start(const int (&digits)[kColumns]);
  // Whether the groups also sum price^2 x volume (GroupSums::ppv).
  void SumSquares(bool on) noexcept { squares_ = on; }
  // The local number of a group, made on first use.
  std::uint32_t Group(const Period& period, std::int64_t step);
  // The bin for a tick at price (bin: its price, row or bucket), with its
  // position in bins(); time and seq tell the first tick with --developing.
  BinSums& Bin(std::uint32_t group, std::int64_t bin, std::int32_t price, TimeNs time,
               std::uint64_t seq, std::uint32_t& pos);
  // Adds a quantity to a column of the bin at pos; volume (column 0) also
  // adds price x quantity to the group's sum.
  void Add(std::uint32_t pos, int column, const Decimal& d);
  void AddInexact(std::uint32_t pos, int column, double value);
  void AddPriceVolume(std::uint32_t group, std::int32_t price, const Decimal& d);
  void AddPriceVolumeInexact(std::uint32_t group, std::int32_t price, double value);
  // A trade with a side, all at once: its volume into column 0 and into
  // column side (1 buy, 2 sell), an implicit +0 into the other column, price
  // x volume into the group's sum.
  void AddTrade(std::uint32_t pos, std::uint32_t group, std::int32_t price, const Decimal& d,
                int side) {
    if (d.digits > sums_.digits[0]) Rescale(0, d.digits);
    if (d.digits > sums_.digits[side]) Rescale(side, d.digits);
    BinSums& b = table_.bins()[pos];
    const int d0 = sums_.digits[0];
    const int ds = sums_.digits[side];
    const Int128 units = Int128{d.units} * kPow10Small[d0 - d.digits];
    const Int128 side_units = ds == d0 ? units : Int128{d.units} * kPow10Small[ds - d.digits];
    const unsigned other = 3u - static_cast<unsigned>(side);
    const unsigned counts = d.units == 0 && d.negative ? 0u : 1u;  // -0 leaves a sum's sign
    b.nonzero =
        static_cast<std::uint8_t>(b.nonzero | (counts * (1u | (1u << side))) | (1u << other));
    if (!AddExact(b.sum[0], units)) Spill(pos, 0, units, d0);
    if (!AddExact(b.sum[side], side_units)) Spill(pos, side, side_units, ds);
    AddPriceUnits(group, price, units);
  }
  // Marks a column as having had an addend that is not -0 (an implicit +0).
  void SeeZero(std::uint32_t pos, int column) noexcept {
    table_.bins()[pos].nonzero =
        static_cast<std::uint8_t>(table_.bins()[pos].nonzero | (1u << column));
  }
  std::size_t size() const noexcept { return table_.size(); }
  // Widens the range of the bin added to last by the given one.
  void Widen(std::int32_t low, std::int32_t high) noexcept {
    BinSums& b = table_.bins()[last_bin_];
    b.low = std::min(b.low, low);
    b.high = std::max(b.high, high);
  }
  // Ends the chunk, handing its sums over.
  ChunkSums Finish();

 private:
  void Rescale(int column, int digits);
  // units (at digits decimals) that would take the column of the bin at
  // pos past 128 bits go to the compensated sums instead.
  void Spill(std::uint32_t pos, int column, Int128 units, int digits);
  // price x units (units at the volume's decimals) into the group's sum.
  void AddPriceUnits(std::uint32_t group, std::int32_t price, Int128 units) {
    GroupSums& g = sums_.groups[group];
    const int digits = sums_.digits[0];
    const auto add = [&](WideSum& sum, Int128 factor) {
      Int128 product = 0;
      if (__builtin_mul_overflow(units, factor, &product)) {
        sum.AddRest(static_cast<long double>(factor) * static_cast<long double>(units) /
                    static_cast<long double>(Pow10(digits)));
        return;
      }
      sum.AddExact(product, digits);
    };
    add(g.pv, Int128{price});
    if (squares_) {
      add(g.ppv, Int128{price} * price);
      g.signs = static_cast<std::uint8_t>(g.signs | (units > 0 ? 1u : units < 0 ? 2u : 0u));
    }
  }

  BinTable table_;
  ChunkSums sums_;
  // A chunk of many short periods meets tens of thousands of groups.
  GroupIndex group_index_;
  std::uint32_t last_group_ = 0;
  bool have_group_ = false;
  std::uint32_t last_bin_ = 0;
  bool squares_ = false;
};

// The sums of every chunk merged so far, in chunk order.
class MergedSums {
 public:
  void Merge(ChunkSums& chunk);
  const BinTable& table() const noexcept { return table_; }
  BinTable& table() noexcept { return table_; }
  int digits(int column) const noexcept { return digits_[column]; }
  // The compensated part of a bin, or nullptr when it has none.
  const Compensated* InexactOf(std::uint64_t key) const noexcept;
  // The value of a bin's column as a double: the exact sum correctly
  // rounded, with the compensated part added when there is one.
  double Value(const BinSums& bin, int column) const;
  const std::vector<GroupSums>& groups() const noexcept { return groups_; }
  // Hands the groups over (the bins keep their group numbers); once taken,
  // nothing more merges.
  std::vector<GroupSums> TakeGroups() noexcept { return std::move(groups_); }
  // Frees what only merging reads: the index of the bins and that of the
  // groups. The bins and their values stay readable; nothing more merges.
  void EndMerging() noexcept;
  // True when the column had a quantity that is not an exact decimal, or a
  // sum beyond 128 bits.
  bool inexact(int column) const noexcept { return inexact_[column]; }

 private:
  void Rescale(int column, int digits);

  BinTable table_;
  int digits_[kColumns] = {0, 0, 0};
  bool inexact_[kColumns] = {false, false, false};
  std::unordered_map<std::uint64_t, std::vector<Compensated>> rest_;  // kColumns each
  std::vector<GroupSums> groups_;
  GroupIndex group_index_;  // of groups_
};

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_BATCH_TABLE_H
