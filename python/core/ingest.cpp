// Adding to a profile: one tick (add_tick), one bin (add_range) and many
// ticks (add_ticks), either tick by tick or, with aggregate=True, summed per
// price first. The columns arrive converted and checked (convert.cpp); the
// loops run without the GIL.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding.h"

namespace volprofile_py {

bool AddRange(Profile& self, std::int32_t lPrice, std::int32_t lHigh, std::int32_t lLow,
              const Real& volume, const Real& a, const Real& b, bool bBucket, bool bReplace) {
  const double dVolume = Finite(volume, "volume");
  const double dA = Finite(a, "a");
  const double dB = Finite(b, "b");
  InUse use(self);
  const CSession bin(lPrice, lHigh, lLow, dVolume, dA, dB);
  int result;
  if (bReplace) {
    result = bBucket ? self.fnReplaceRangeVerT(bin) : self.fnReplaceRange(bin);
  } else {
    result = bBucket ? self.fnAddRangeVerT(bin) : self.fnAddRange(bin);
  }
  if (result != 0) return true;
  if (self.RefusedAsNaN(lPrice, dVolume, bBucket)) return false;
  RaiseMemoryError("out of memory while adding a range; the profile is unchanged");
}

namespace {

// One tick into the profile, as the mode says. The result is the library's:
// 1 taken, 0 refused for a NaN sum or out of memory.
template <Mode M>
int AddTickAs(Profile& self, std::int64_t rowSize, std::int32_t lPrice, double dVolume, double dA,
              double dB) {
  if constexpr (M == Mode::kRow) {
    CSession bin = volprofile::row_bin(lPrice, rowSize);
    bin.m_dVolume = dVolume;
    bin.m_dAccumA = dA;
    bin.m_dAccumB = dB;
    return self.fnAddRange(bin);
  } else if constexpr (M == Mode::kBucket) {
    return self.fnAddTickVerT(lPrice, dVolume, dA, dB);
  } else {
    return self.fnAddTick(lPrice, dVolume, dA, dB);
  }
}

struct BulkResult {
  py::ssize_t taken = 0;
  py::ssize_t stopped_at = -1;  // position of the tick that ran out of memory
};

// The per-tick loop: every tick in order, exactly as add_tick one by one.
template <Mode M>
BulkResult AddEach(Profile& self, const Ticks& t, const TickMode& m) {
  BulkResult r;
  const py::ssize_t n = t.size();
  for (py::ssize_t i = 0; i < n; ++i) {
    const auto lPrice = At<std::int32_t>(t.price, i);
    double dVolume, dA, dB;
    t.Values(i, dVolume, dA, dB);
    if (AddTickAs<M>(self, m.rowSize, lPrice, dVolume, dA, dB) != 0) {
      ++r.taken;
    } else if (!self.RefusedAsNaN(LookupPrice(m, lPrice), dVolume, M == Mode::kBucket)) {
      r.stopped_at = i;
      break;
    }
  }
  return r;
}

BulkResult AddEachAs(Profile& self, const Ticks& t, const TickMode& m) {
  switch (m.mode) {
    case Mode::kBucket:
      return AddEach<Mode::kBucket>(self, t, m);
    case Mode::kRow:
      return AddEach<Mode::kRow>(self, t, m);
    case Mode::kRange:
      break;
  }
  return AddEach<Mode::kRange>(self, t, m);
}

// ---- the batch path: add_ticks(..., aggregate=True) --------------------------

// The ticks of one call summed per key, in the order in which the keys first
// appear; the key is the tick's price, or in row mode the start of its row
// (as row_bin cuts it to 32 bits). Each sum starts from its key's first tick
// and adds the others in tick order, so a key that has no bin yet gets
// exactly the sums the per-tick loop would give its bin.
struct PriceSums {
  std::vector<std::int32_t> price;
  std::vector<double> volume, a, b;
  std::vector<py::ssize_t> first;   // position of each price's first tick
  std::vector<std::int32_t> byKey;  // the groups in ascending key order, when known

  void Start(std::int32_t lPrice, double dV, double dA, double dB, py::ssize_t i) {
    price.push_back(lPrice);
    volume.push_back(dV);
    a.push_back(dA);
    b.push_back(dB);
    first.push_back(i);
  }
  void Add(std::size_t g, double dV, double dA, double dB) noexcept {
    volume[g] += dV;
    a[g] += dA;
    b[g] += dB;
  }
  bool AllFinite() const noexcept {
    for (std::size_t g = 0; g < price.size(); ++g) {
      if (!std::isfinite(volume[g]) || !std::isfinite(a[g]) || !std::isfinite(b[g])) return false;
    }
    return true;
  }
};

// Open addressing from a price to its group, for prices spread too widely
// for a direct table. Grows at half load.
class PriceToGroup {
 public:
  // The group of lPrice, or -1 with the place where it goes noted for Insert.
  std::int32_t Find(std::int32_t lPrice) noexcept {
    std::size_t h = Hash(lPrice) & mask_;
    while (slots_[h].group >= 0) {
      if (slots_[h].price == lPrice) return slots_[h].group;
      h = (h + 1) & mask_;
    }
    free_ = h;
    return -1;
  }
  void Insert(std::int32_t lPrice, std::int32_t group) {
    slots_[free_] = {lPrice, group};
    if (static_cast<std::size_t>(++used_) * 2 > slots_.size()) Grow();
  }

 private:
  struct Slot {
    std::int32_t price;
    std::int32_t group;
  };
  static std::size_t Hash(std::int32_t v) noexcept {
    return static_cast<std::size_t>(
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)) * 0x9E3779B97F4A7C15ull) >> 20);
  }
  void Grow() {
    std::vector<Slot> old(slots_.size() * 2, Slot{0, -1});
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& e : old) {
      if (e.group < 0) continue;
      std::size_t h = Hash(e.price) & mask_;
      while (slots_[h].group >= 0) h = (h + 1) & mask_;
      slots_[h] = e;
    }
  }
  std::vector<Slot> slots_ = std::vector<Slot>(1024, Slot{0, -1});
  std::size_t mask_ = 1023;
  std::size_t free_ = 0;
  std::int64_t used_ = 0;
};

// The grouping key of tick i.
template <Mode M>
inline std::int32_t KeyAt(const Ticks& t, const TickMode& m, py::ssize_t i) {
  const auto lPrice = At<std::int32_t>(t.price, i);
  if constexpr (M == Mode::kRow) {
    return volprofile::row_bin(lPrice, m.rowSize).m_lPrice;
  } else {
    return lPrice;
  }
}

// Sums the ticks per key. Throws std::bad_alloc (nothing added yet).
template <Mode M>
PriceSums SumPerKey(const Ticks& t, const TickMode& m) {
  PriceSums sums;
  const py::ssize_t n = t.size();
  if (n == 0) return sums;
  std::int32_t lo = KeyAt<M>(t, m, 0), hi = lo;
  for (py::ssize_t i = 1; i < n; ++i) {
    const auto p = KeyAt<M>(t, m, i);
    lo = std::min(lo, p);
    hi = std::max(hi, p);
  }
  const std::int64_t span = static_cast<std::int64_t>(hi) - lo + 1;
  double dV, dA, dB;
  if (span <= std::max<std::int64_t>(std::int64_t{1} << 16, 4 * static_cast<std::int64_t>(n))) {
    // Prices close together (the usual case): a direct table by price.
    std::vector<std::int32_t> group(static_cast<std::size_t>(span), -1);
    for (py::ssize_t i = 0; i < n; ++i) {
      const auto p = KeyAt<M>(t, m, i);
      t.Values(i, dV, dA, dB);
      std::int32_t& g = group[static_cast<std::size_t>(static_cast<std::int64_t>(p) - lo)];
      if (g < 0) {
        g = static_cast<std::int32_t>(sums.price.size());
        sums.Start(p, dV, dA, dB, i);
      } else {
        sums.Add(static_cast<std::size_t>(g), dV, dA, dB);
      }
    }
    sums.byKey.reserve(sums.price.size());
    for (const std::int32_t g : group) {
      if (g >= 0) sums.byKey.push_back(g);
    }
    return sums;
  }
  PriceToGroup group;
  for (py::ssize_t i = 0; i < n; ++i) {
    const auto p = KeyAt<M>(t, m, i);
    t.Values(i, dV, dA, dB);
    const std::int32_t g = group.Find(p);
    if (g < 0) {
      group.Insert(p, static_cast<std::int32_t>(sums.price.size()));
      sums.Start(p, dV, dA, dB, i);
    } else {
      sums.Add(static_cast<std::size_t>(g), dV, dA, dB);
    }
  }
  return sums;
}

struct BatchResult {
  bool bFellBack = false;       // a sum overflowed: the per-tick loop ran instead
  BulkResult each;              // its result then
  std::size_t applied = 0;      // prices whose sums went in
  std::size_t total = 0;        // prices in the call
  py::ssize_t stopped_at = -1;  // first tick of the price that ran out of memory
};

template <Mode M>
BatchResult AddSums(Profile& self, const Ticks& t, const TickMode& m) {
  BatchResult r;
  const PriceSums sums = SumPerKey<M>(t, m);
  r.total = sums.price.size();
  if (!sums.AllFinite()) {
    // A sum of finite ticks overflowed. Added whole, it could meet an
    // infinity of the other sign in its bin as NaN where the ticks one by one
    // would not; the per-tick loop gives the exact result instead.
    r.bFellBack = true;
    r.each = AddEach<M>(self, t, m);
    return r;
  }
  if constexpr (M != Mode::kBucket) {
    if (self.fnGetSize() == 0 && r.total > 0) {
      // Into an empty profile each key becomes one bin, in order of first
      // appearance: the whole state is set at once.
      self.BuildFromSums(sums, m.mode == Mode::kRow ? m.rowSize : 0);
      r.applied = r.total;
      return r;
    }
  }
  for (std::size_t g = 0; g < r.total; ++g) {
    // Finite sums never make a NaN bin volume, so a 0 is a lack of memory.
    if (AddTickAs<M>(self, m.rowSize, sums.price[g], sums.volume[g], sums.a[g], sums.b[g]) == 0) {
      r.stopped_at = sums.first[g];
      break;
    }
    ++r.applied;
  }
  return r;
}

}  // namespace

// The bins of the keys, slot g for key g (the order in which the per-tick
// loop would create them); the price index sorted by price, the volume index
// by descending volume with equal volumes by descending price, the order
// sort_equal_volumes gives. Throws std::bad_alloc, leaving the profile empty.
template <class Sums>
void Profile::BuildFromSums(const Sums& sums, std::int64_t rowSize) {
  const std::size_t n = sums.price.size();
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max())) throw std::bad_alloc();
  std::vector<CSession> bins(n);
  for (std::size_t g = 0; g < n; ++g) {
    CSession bin = rowSize > 0
                       ? volprofile::row_bin(sums.price[g], rowSize)
                       : CSession(sums.price[g], sums.price[g], sums.price[g], 0.0, 0.0, 0.0);
    bin.m_dVolume = sums.volume[g];
    bin.m_dAccumA = sums.a[g];
    bin.m_dAccumB = sums.b[g];
    bins[g] = bin;
  }
  const std::vector<std::int32_t> valid(n, 1);
  std::vector<std::int32_t> byPrice = sums.byKey;
  if (byPrice.size() != n) {
    const std::int32_t* price = sums.price.data();
    byPrice.resize(n);
    for (std::size_t g = 0; g < n; ++g) byPrice[g] = static_cast<std::int32_t>(g);
    std::sort(byPrice.begin(), byPrice.end(),
              [&](std::int32_t x, std::int32_t y) { return price[x] < price[y]; });
  }
  // Sorted as records, which keeps the comparisons in cache.
  struct Rank {
    double volume;
    std::int32_t price, slot;
  };
  std::vector<Rank> ranks(n);
  for (std::size_t g = 0; g < n; ++g) {
    ranks[g] = {sums.volume[g], sums.price[g], static_cast<std::int32_t>(g)};
  }
  std::sort(ranks.begin(), ranks.end(), [](const Rank& x, const Rank& y) {
    return x.volume > y.volume || (x.volume == y.volume && x.price > y.price);
  });
  std::vector<std::int32_t> byVolume(n);
  for (std::size_t g = 0; g < n; ++g) byVolume[g] = ranks[g].slot;
  RestoreState(bins.data(), valid.data(), static_cast<int>(n), byPrice.data(), byVolume.data(),
               static_cast<int>(n));
}

namespace {

BatchResult AddSumsAs(Profile& self, const Ticks& t, const TickMode& m) {
  switch (m.mode) {
    case Mode::kBucket:
      return AddSums<Mode::kBucket>(self, t, m);
    case Mode::kRow:
      return AddSums<Mode::kRow>(self, t, m);
    case Mode::kRange:
      break;
  }
  return AddSums<Mode::kRange>(self, t, m);
}

}  // namespace

bool AddOne(Profile& self, std::int32_t lPrice, const Real& volume, const Real& a, const Real& b,
            const TickMode& m, bool bReplace) {
  const double dVolume = Finite(volume, "volume");
  const double dA = Finite(a, "a");
  const double dB = Finite(b, "b");
  InUse use(self);
  int result;
  switch (m.mode) {
    case Mode::kRow: {
      CSession bin = volprofile::row_bin(lPrice, m.rowSize);
      bin.m_dVolume = dVolume;
      bin.m_dAccumA = dA;
      bin.m_dAccumB = dB;
      result = bReplace ? self.fnReplaceRange(bin) : self.fnAddRange(bin);
      break;
    }
    case Mode::kBucket:
      result = bReplace ? self.fnReplaceTickVerT(lPrice, dVolume, dA, dB)
                        : self.fnAddTickVerT(lPrice, dVolume, dA, dB);
      break;
    case Mode::kRange:
    default:
      result = bReplace ? self.fnReplaceTick(lPrice, dVolume, dA, dB)
                        : self.fnAddTick(lPrice, dVolume, dA, dB);
      break;
  }
  if (result != 0) return true;
  if (self.RefusedAsNaN(LookupPrice(m, lPrice), dVolume, m.mode == Mode::kBucket)) return false;
  RaiseMemoryError("out of memory while adding a tick; the profile is unchanged");
}

py::ssize_t AddTicks(Profile& self, py::handle prices, py::handle volumes, py::handle a,
                     py::handle b, py::handle side, const TickMode& mode, std::int64_t k,
                     bool bAggregate) {
  InUse use(self);
  // Every column is converted and checked before the first tick goes in.
  Ticks t;
  t.price = PriceColumn(prices, k);
  t.volume = DoubleColumn(volumes, "volumes");
  const py::ssize_t n = t.price.size;
  if (!side.is_none()) {
    if (!a.is_none() || !b.is_none()) {
      throw py::value_error("side fills a and b: pass either side or a and b");
    }
    t.side = ReadSide(side);
  }
  t.a = a.is_none() ? ZeroColumn(n) : DoubleColumn(a, "a");
  t.b = b.is_none() ? ZeroColumn(n) : DoubleColumn(b, "b");
  if (t.side) {
    if (t.volume.size != n || t.side->column.size != n) {
      throw py::value_error("prices, volumes and side must have the same length, got " +
                            std::to_string(n) + ", " + std::to_string(t.volume.size) + " and " +
                            std::to_string(t.side->column.size));
    }
  } else if (t.volume.size != n || t.a.size != n || t.b.size != n) {
    // The columns given, by name: a and b left out are zeros of the right length.
    std::vector<std::pair<const char*, py::ssize_t>> given{{"prices", n},
                                                           {"volumes", t.volume.size}};
    if (!a.is_none()) given.emplace_back("a", t.a.size);
    if (!b.is_none()) given.emplace_back("b", t.b.size);
    std::string names, sizes;
    for (std::size_t i = 0; i < given.size(); ++i) {
      const char* sep = i == 0 ? "" : i + 1 == given.size() ? " and " : ", ";
      names += sep + std::string(given[i].first);
      sizes += sep + std::to_string(given[i].second);
    }
    throw py::value_error(names + " must have the same length, got " + sizes);
  }
  BulkResult r;
  if (bAggregate) {
    BatchResult batch;
    bool bOutOfMemory = false;
    {
      py::gil_scoped_release nogil;
      try {
        batch = AddSumsAs(self, t, mode);
      } catch (const std::bad_alloc&) {
        bOutOfMemory = true;  // while summing, or building an empty profile whole
      }
    }
    if (bOutOfMemory) {
      RaiseMemoryError("out of memory while summing the ticks per price; the profile is unchanged");
    }
    if (!batch.bFellBack) {
      if (batch.stopped_at >= 0) {
        RaiseMemoryError("out of memory at the sum of the price of tick " +
                         std::to_string(batch.stopped_at) + " (price " +
                         std::to_string(batch.applied + 1) + " of " + std::to_string(batch.total) +
                         " in order of first appearance); the sums of the " +
                         std::to_string(batch.applied) + " prices before it stay in the profile");
      }
      return n;
    }
    r = batch.each;
  } else {
    py::gil_scoped_release nogil;
    r = AddEachAs(self, t, mode);
  }
  if (r.stopped_at >= 0) {
    RaiseMemoryError("out of memory at tick " + std::to_string(r.stopped_at) + " of " +
                     std::to_string(n) + "; the " + std::to_string(r.taken) +
                     " ticks taken before it stay in the profile");
  }
  return r.taken;
}

}  // namespace volprofile_py
