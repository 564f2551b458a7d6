// The implementations the benchmark compares: volprofile and the structures a
// user would otherwise write. Every one keeps the same bins with the same
// merge rules, and (except the floor) both orders after every operation:
//
//   B1     std::map by price + std::multimap by volume (node handles re-key)
//   B2     Boost.MultiIndex: ordered unique price index + ranked non-unique
//          volume index
//   B3     absl::btree_map by price + absl::btree_set keyed by (volume, price)
//          (B1 and B3 are one template over their containers)
//   floor  absl::flat_hash_map accumulating per price; no order kept
//
// Shared rules: a range-mode tick merges into the bin whose [low, high] holds
// its price, a bucket-mode tick into the bin whose price lies in the tick's
// bucket, otherwise it becomes a new bin; a merge adds the three quantities;
// an append widens the receiving range; a shrink pass lets the smallest bin
// that is not at either end be absorbed by its nearer price neighbour (then
// the larger, then the one towards the nearer end).
#ifndef VOLPROFILE_BENCH_IMPLS_H
#define VOLPROFILE_BENCH_IMPLS_H

#include <absl/container/btree_map.h>
#include <absl/container/btree_set.h>
#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/ranked_index.hpp>
#include <boost/multi_index_container.hpp>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <numeric>
#include <type_traits>
#include <utility>
#include <vector>

#include "volprofile/session_array.h"
#include "workloads.h"

namespace vpbench {

inline std::int32_t Spread(std::int32_t p) {
  std::int32_t scale = 1;
  while (p >= 50000) {
    p /= 10;
    scale *= 10;
  }
  return p < 10000 ? scale : 5 * scale;
}

inline std::int64_t BucketLow(std::int32_t p) {
  const std::int32_t s = Spread(p);
  return static_cast<std::int64_t>(p / s) * s;
}

// Which neighbour absorbs a bin: the nearer by price, then the larger, then
// the one on the side of the nearer end of the whole profile.
inline bool IntoNext(std::int32_t drop, std::int32_t prev, std::int32_t next, double vprev,
                     double vnext, std::int32_t bottom, std::int32_t top) {
  const std::int64_t dn = std::int64_t{next} - drop;
  const std::int64_t dp = std::int64_t{drop} - prev;
  if (dn != dp) return dn < dp;
  if (vnext > vprev) return true;
  if (vnext == vprev) return std::int64_t{top} - drop < std::int64_t{drop} - bottom;
  return false;
}

// ---- volprofile --------------------------------------------------------------

class VolprofileImpl {
 public:
  static constexpr const char* kName = "volprofile";
  static constexpr bool kOrdered = true;

  // Pre-filled profiles are set whole through RestoreState (one bin per
  // tick, both indexes sorted): it is the state the ingestion of
  // those ticks leaves, reached without an O(n^2) build outside the timed
  // region. The copy then hands over an ordinary container.
  void Prefill(const std::vector<Tick>& ticks, bool /*bucket*/ = false) {
    Builder b;
    b.Build(ticks);
    a_ = CSessionArray(static_cast<const CSessionArray&>(b));
  }
  void Add(const Tick& t) { a_.fnAddTick(t.price, t.volume, t.a, t.b); }
  void AddBucket(const Tick& t) { a_.fnAddTickVerT(t.price, t.volume, t.a, t.b); }
  void Append(const VolprofileImpl& o) { a_.fnAppendArray(o.a_); }
  void Shrink(int target) { a_.fnShrink(target); }
  int Size() const { return a_.fnGetSize(); }
  double Read() const {
    double sum = 0;
    const int n = a_.fnGetSize();
    for (int i = 0; i < std::min(10, n); ++i) sum += a_.fnGetSessionByVolume(i).m_dVolume;
    for (int i = 0; i < n; ++i) {
      const CSession& s = a_.fnGetSessionByPrice(i);
      sum += s.m_dVolume + s.m_lPrice;
    }
    return sum;
  }
  // W4i: the same read through the iteration ranges, as a C++ user would
  // write it with range-for.
  double ReadIter() const {
    double sum = 0;
    int k = 0;
    for (const CSession& s : a_.ByVolume()) {
      if (k++ == 10) break;
      sum += s.m_dVolume;
    }
    for (const CSession& s : a_.ByPrice()) sum += s.m_dVolume + s.m_lPrice;
    return sum;
  }
  std::vector<Bin> Bins() const {
    std::vector<Bin> out;
    for (int i = 0; i < a_.fnGetSize(); ++i) {
      const CSession& s = a_.fnGetSessionByPrice(i);
      out.push_back({s.m_lPrice, s.m_lHigh, s.m_lLow, s.m_dVolume, s.m_dAccumA, s.m_dAccumB});
    }
    return out;
  }
  std::vector<double> VolumeOrder() const {
    std::vector<double> out;
    for (int i = 0; i < a_.fnGetSize(); ++i) out.push_back(a_.fnGetSessionByVolume(i).m_dVolume);
    return out;
  }

 private:
  // Slots in tick order, the price index sorted by price, the volume index
  // stably by descending volume; set through RestoreState.
  struct Builder : CSessionArray {
    void Build(const std::vector<Tick>& ticks) {
      const int n = static_cast<int>(ticks.size());
      std::vector<CSession> bins;
      bins.reserve(ticks.size());
      for (const Tick& t : ticks) bins.emplace_back(t.price, t.price, t.price, t.volume, t.a, t.b);
      std::vector<std::int32_t> valid(ticks.size(), 1);
      std::vector<std::int32_t> price(ticks.size());
      std::iota(price.begin(), price.end(), 0);
      std::vector<std::int32_t> vol(price);
      std::sort(price.begin(), price.end(), [&bins](int x, int y) {
        return bins[static_cast<std::size_t>(x)].m_lPrice <
               bins[static_cast<std::size_t>(y)].m_lPrice;
      });
      std::stable_sort(vol.begin(), vol.end(), [&bins](int x, int y) {
        return bins[static_cast<std::size_t>(x)].m_dVolume >
               bins[static_cast<std::size_t>(y)].m_dVolume;
      });
      RestoreState(bins.data(), valid.data(), n, price.data(), vol.data(), n);
    }
  };
  CSessionArray a_;
};

// ---- B1 and B3: a map by price beside an index by volume -----------------------
//
// The two differ only in their containers: C names them and says how a bin
// keeps track of its entry in the volume index.

// B1: std::map + std::multimap. Each bin keeps the iterator of its entry, and
// a merge re-keys the entry's node in place (a node handle), allocating nothing.
struct StdMapContainers {
  static constexpr const char* kName = "B1_std_map";
  template <class Node>
  using PriceMap = std::map<std::int32_t, Node>;
  using VolIndex = std::multimap<double, std::int32_t, std::greater<double>>;
  using VolRef = VolIndex::iterator;
  static VolRef Insert(VolIndex& ix, double volume, std::int32_t price) {
    return ix.emplace(volume, price);
  }
  static void Rekey(VolIndex& ix, VolRef& ref, double /*old_volume*/, std::int32_t /*price*/,
                    double volume) {
    auto handle = ix.extract(ref);
    handle.key() = volume;
    ref = ix.insert(std::move(handle));
  }
  static void Erase(VolIndex& ix, VolRef ref, double /*volume*/, std::int32_t /*price*/) {
    ix.erase(ref);
  }
};

// B3: absl::btree_map + absl::btree_set of (volume, price). B-tree iterators
// do not survive an insert, so an entry is found by its key.
struct AbslBtreeContainers {
  static constexpr const char* kName = "B3_absl_btree";
  template <class Node>
  using PriceMap = absl::btree_map<std::int32_t, Node>;
  using VolKey = std::pair<double, std::int32_t>;
  using VolIndex = absl::btree_set<VolKey, std::greater<VolKey>>;
  struct VolRef {};
  static VolRef Insert(VolIndex& ix, double volume, std::int32_t price) {
    ix.insert({volume, price});
    return {};
  }
  static void Rekey(VolIndex& ix, VolRef& /*ref*/, double old_volume, std::int32_t price,
                    double volume) {
    ix.erase({old_volume, price});
    ix.insert({volume, price});
  }
  static void Erase(VolIndex& ix, VolRef /*ref*/, double volume, std::int32_t price) {
    ix.erase({volume, price});
  }
};

template <class C>
class TwoTreeImpl {
 public:
  static constexpr const char* kName = C::kName;
  static constexpr bool kOrdered = true;

  TwoTreeImpl() = default;
  TwoTreeImpl(const TwoTreeImpl& o) { *this = o; }
  TwoTreeImpl& operator=(const TwoTreeImpl& o) {
    bins_ = o.bins_;
    if constexpr (std::is_empty_v<typename C::VolRef>) {
      vol_ = o.vol_;
    } else {  // the bins' iterators must point into the copy's own index
      vol_.clear();
      for (auto& [price, node] : bins_) node.vit = C::Insert(vol_, node.volume, price);
    }
    return *this;
  }

  void Prefill(const std::vector<Tick>& ticks, bool bucket = false) {
    for (const Tick& t : ticks) bucket ? AddBucket(t) : Add(t);
  }
  void Add(const Tick& t) {
    auto it = Holder(t.price);
    if (it != bins_.end()) return Merge(it, t.volume, t.a, t.b);
    NewBin({t.price, t.price, t.price, t.volume, t.a, t.b});
  }
  void AddBucket(const Tick& t) {
    const std::int64_t lo = BucketLow(t.price);
    auto it = bins_.lower_bound(static_cast<std::int32_t>(lo));
    if (it != bins_.end() && it->first < lo + Spread(t.price)) return Merge(it, t.volume, t.a, t.b);
    NewBin({t.price, t.price, t.price, t.volume, t.a, t.b});
  }
  void Append(const TwoTreeImpl& o) {
    for (const auto& [price, node] : o.bins_) {
      auto it = Holder(price);
      if (it == bins_.end()) {
        NewBin({price, node.high, node.low, node.volume, node.a, node.b});
        continue;
      }
      it->second.high = std::max(it->second.high, node.high);
      it->second.low = std::min(it->second.low, node.low);
      Merge(it, node.volume, node.a, node.b);
    }
  }
  void Shrink(int target) {
    for (std::int64_t pass = static_cast<std::int64_t>(bins_.size()) - target; pass > 0; --pass) {
      if (bins_.size() < 3) return;
      const std::int32_t bottom = bins_.begin()->first;
      const std::int32_t top = bins_.rbegin()->first;
      auto v = vol_.rbegin();
      while (v->second == bottom || v->second == top) ++v;
      auto drop = bins_.find(v->second);
      auto prev = std::prev(drop);
      auto next = std::next(drop);
      const bool into_next = IntoNext(drop->first, prev->first, next->first, prev->second.volume,
                                      next->second.volume, bottom, top);
      auto keep = into_next ? next : prev;
      const Node d = drop->second;
      if (into_next) {
        keep->second.low = std::min(keep->second.low, d.low);
      } else {
        keep->second.high = std::max(keep->second.high, d.high);
      }
      C::Erase(vol_, d.vit, d.volume, drop->first);
      Merge(keep, d.volume, d.a, d.b);
      bins_.erase(drop);  // last: erasing from a B-tree invalidates the other iterators
    }
  }
  int Size() const { return static_cast<int>(bins_.size()); }
  // Already an iteration: W4i reads the same way.
  double ReadIter() const { return Read(); }
  double Read() const {
    double sum = 0;
    int k = 0;
    for (auto it = vol_.begin(); it != vol_.end() && k < 10; ++it, ++k) sum += it->first;
    for (const auto& [price, node] : bins_) sum += node.volume + price;
    return sum;
  }
  std::vector<Bin> Bins() const {
    std::vector<Bin> out;
    for (const auto& [p, n] : bins_) out.push_back({p, n.high, n.low, n.volume, n.a, n.b});
    return out;
  }
  std::vector<double> VolumeOrder() const {
    std::vector<double> out;
    for (const auto& [v, p] : vol_) out.push_back(v);
    return out;
  }

 private:
  struct Node {
    std::int32_t high, low;
    double volume, a, b;
    [[no_unique_address]] typename C::VolRef vit;
  };
  using Map = typename C::template PriceMap<Node>;

  // With disjoint ranges each holding its own price, the holder of p is the
  // last bin priced at or below p or the first priced above it.
  typename Map::iterator Holder(std::int32_t p) {
    auto it = bins_.upper_bound(p);
    if (it != bins_.begin()) {
      auto below = std::prev(it);
      if (below->second.low <= p && p <= below->second.high) return below;
    }
    if (it != bins_.end() && it->second.low <= p && p <= it->second.high) return it;
    return bins_.end();
  }
  void Merge(typename Map::iterator it, double v, double a, double b) {
    Node& n = it->second;
    const double old_volume = n.volume;
    n.volume = n.volume + v;
    n.a += a;
    n.b += b;
    C::Rekey(vol_, n.vit, old_volume, it->first, n.volume);
  }
  void NewBin(const Bin& b) {
    auto [it, fresh] = bins_.emplace(b.price, Node{b.high, b.low, b.volume, b.a, b.b, {}});
    it->second.vit = C::Insert(vol_, b.volume, b.price);
  }

  Map bins_;
  typename C::VolIndex vol_;
};

using StdMapImpl = TwoTreeImpl<StdMapContainers>;
using AbslBtreeImpl = TwoTreeImpl<AbslBtreeContainers>;

// ---- B2: Boost.MultiIndex -------------------------------------------------------

class MultiIndexImpl {
 public:
  static constexpr const char* kName = "B2_multi_index";
  static constexpr bool kOrdered = true;

  void Prefill(const std::vector<Tick>& ticks, bool bucket = false) {
    for (const Tick& t : ticks) bucket ? AddBucket(t) : Add(t);
  }
  void Add(const Tick& t) {
    auto it = Holder(t.price);
    if (it != set_.end()) return Merge(it, t.volume, t.a, t.b, it->high, it->low);
    set_.insert(Bin{t.price, t.price, t.price, t.volume, t.a, t.b});
  }
  void AddBucket(const Tick& t) {
    const std::int64_t lo = BucketLow(t.price);
    auto it = set_.lower_bound(static_cast<std::int32_t>(lo));
    if (it != set_.end() && it->price < lo + Spread(t.price))
      return Merge(it, t.volume, t.a, t.b, it->high, it->low);
    set_.insert(Bin{t.price, t.price, t.price, t.volume, t.a, t.b});
  }
  void Append(const MultiIndexImpl& o) {
    for (const Bin& in : o.set_) {
      auto it = Holder(in.price);
      if (it == set_.end()) {
        set_.insert(in);
        continue;
      }
      Merge(it, in.volume, in.a, in.b, std::max(it->high, in.high), std::min(it->low, in.low));
    }
  }
  void Shrink(int target) {
    auto& byvol = set_.get<1>();
    for (std::int64_t pass = static_cast<std::int64_t>(set_.size()) - target; pass > 0; --pass) {
      if (set_.size() < 3) return;
      const std::int32_t bottom = set_.begin()->price;
      const std::int32_t top = set_.rbegin()->price;
      auto v = byvol.rbegin();
      while (v->price == bottom || v->price == top) ++v;
      auto drop = set_.find(v->price);
      auto prev = std::prev(drop);
      auto next = std::next(drop);
      const bool into_next =
          IntoNext(drop->price, prev->price, next->price, prev->volume, next->volume, bottom, top);
      const Bin d = *drop;
      set_.erase(drop);
      if (into_next) {
        Merge(next, d.volume, d.a, d.b, next->high, std::min(next->low, d.low));
      } else {
        Merge(prev, d.volume, d.a, d.b, std::max(prev->high, d.high), prev->low);
      }
    }
  }
  int Size() const { return static_cast<int>(set_.size()); }
  // Already an iteration: W4i reads the same way.
  double ReadIter() const { return Read(); }
  double Read() const {
    double sum = 0;
    const auto& byvol = set_.get<1>();
    int k = 0;
    for (auto it = byvol.begin(); it != byvol.end() && k < 10; ++it, ++k) sum += it->volume;
    for (const Bin& b : set_) sum += b.volume + b.price;
    return sum;
  }
  std::vector<Bin> Bins() const { return {set_.begin(), set_.end()}; }
  std::vector<double> VolumeOrder() const {
    std::vector<double> out;
    for (const Bin& b : set_.get<1>()) out.push_back(b.volume);
    return out;
  }

 private:
  using Set = boost::multi_index_container<
      Bin, boost::multi_index::indexed_by<
               boost::multi_index::ordered_unique<
                   boost::multi_index::member<Bin, std::int32_t, &Bin::price>>,
               boost::multi_index::ranked_non_unique<
                   boost::multi_index::member<Bin, double, &Bin::volume>, std::greater<double>>>>;

  Set::iterator Holder(std::int32_t p) {
    auto it = set_.upper_bound(p);
    if (it != set_.begin()) {
      auto below = std::prev(it);
      if (below->low <= p && p <= below->high) return below;
    }
    if (it != set_.end() && it->low <= p && p <= it->high) return it;
    return set_.end();
  }
  void Merge(Set::iterator it, double v, double a, double b, std::int32_t high, std::int32_t low) {
    set_.modify(it, [&](Bin& x) {
      x.volume = x.volume + v;
      x.a += a;
      x.b += b;
      x.high = high;
      x.low = low;
    });
  }

  Set set_;
};

// ---- floor: hash map, no order ----------------------------------------------------

class FlatHashFloor {
 public:
  static constexpr const char* kName = "floor_flat_hash";
  static constexpr bool kOrdered = false;

  void Prefill(const std::vector<Tick>& ticks, bool bucket = false) {
    for (const Tick& t : ticks) bucket ? AddBucket(t) : Add(t);
  }
  void Add(const Tick& t) { Into(t.price, t.price, t); }
  void AddBucket(const Tick& t) { Into(static_cast<std::int32_t>(BucketLow(t.price)), t.price, t); }
  void Append(const FlatHashFloor& o) {
    for (const auto& [key, in] : o.bins_) {
      auto [it, fresh] = bins_.try_emplace(key, in);
      if (fresh) continue;
      Bin& b = it->second;
      b.high = std::max(b.high, in.high);
      b.low = std::min(b.low, in.low);
      b.volume = b.volume + in.volume;
      b.a += in.a;
      b.b += in.b;
    }
  }
  void Shrink(int) {}
  int Size() const { return static_cast<int>(bins_.size()); }
  double Read() const { return 0; }
  double ReadIter() const { return 0; }
  std::vector<Bin> Bins() const {
    std::vector<Bin> out;
    for (const auto& [k, b] : bins_) out.push_back(b);
    std::sort(out.begin(), out.end(), [](const Bin& x, const Bin& y) { return x.price < y.price; });
    return out;
  }
  std::vector<double> VolumeOrder() const {
    std::vector<double> out;
    for (const auto& [k, b] : bins_) out.push_back(b.volume);
    std::sort(out.begin(), out.end(), std::greater<double>());
    return out;
  }

 private:
  void Into(std::int32_t key, std::int32_t price, const Tick& t) {
    auto [it, fresh] = bins_.try_emplace(key, Bin{price, price, price, t.volume, t.a, t.b});
    if (fresh) return;
    Bin& b = it->second;
    b.volume = b.volume + t.volume;
    b.a += t.a;
    b.b += t.b;
  }
  absl::flat_hash_map<std::int32_t, Bin> bins_;
};

}  // namespace vpbench

#endif  // VOLPROFILE_BENCH_IMPLS_H
