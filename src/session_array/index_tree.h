// Counted B+-trees behind the price and the volume index.
//
// Leaves hold between kLeafMin and kLeafMax entries (the root leaf fewer),
// inner nodes between kInnerMin and kInnerMax children (the root at least
// two). An inner node keeps, per child, the number of entries below it and
// the separator of its last entry, so a position is found by descending on
// counts and, in an ordered index, a key by descending on separators. Every
// slot's record in place_ names the leaf holding its entry, kept exact on
// every split, merge and move.
//
// Allocation: nodes come from spare lists filled by Reserve* beforehand;
// inserting, erasing and rebalancing never allocate, so a change that has
// secured its nodes cannot fail half-way.
#ifndef VOLPROFILE_SRC_INDEX_TREE_H
#define VOLPROFILE_SRC_INDEX_TREE_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "detail/assert.h"
#include "session_array/grow_array.h"
#include "volprofile/detail/index_tree.h"

namespace volprofile {
namespace detail {

#if defined(VOLPROFILE_TINY_NODES)
// Test builds: tiny nodes, so that small profiles cross many splits and merges.
constexpr int kLeafMax = 4;
constexpr int kInnerMax = 4;
#else
constexpr int kLeafMax = kLeafRoom;
constexpr int kInnerMax = kInnerRoom;
#endif
// The fill below which a node borrows or merges: half, so that the two
// halves of a split are legal nodes; a lower minimum would rebalance less
// often at the cost of sparser nodes and deeper trees.
constexpr int kLeafMin = kLeafMax / 2;
constexpr int kInnerMin = kInnerMax / 2;
// Nodes built by a bulk load (copy, RestoreState) are filled to three
// quarters: insertions find room before the first split, at a third more
// nodes than packing them full.
constexpr int kLeafLoadFill = kLeafMax * 3 / 4;
constexpr int kInnerLoadFill = kInnerMax * 3 / 4;
// Spares kept between changes: what one insertion can use (one leaf and
// height + 2 inner nodes, enough for a split that cascades to the root and
// adds a new root), so that a single change mostly needs no allocation, at
// the cost of that much idle memory.
constexpr int kSpareLeavesForOne = 1;
constexpr int kSpareInnersAboveHeight = 2;
// The slot records grow by at least this factor: amortised O(1) per new
// slot, at the cost of up to that many times the memory they need.
constexpr std::int64_t kPlaceGrowthFactor = 2;
static_assert(kLeafMax <= kLeafRoom && kInnerMax <= kInnerRoom && kLeafMin >= 2 && kInnerMin >= 2,
              "node sizes");

// A position found in a tree: the leaf, the offset in it (n for the end of
// the last leaf) and the position itself.
template <class Entry>
struct Spot {
  Leaf<Entry>* leaf;
  int off;
  int pos;
};

struct PriceTraits {
  using Entry = PriceEntry;
  struct Sep {
    std::int32_t m_lHigh;
    std::int32_t m_lPrice;
  };
  static Sep SepOf(const Entry& e) noexcept { return {e.m_lHigh, e.m_lPrice}; }
};

struct VolumeTraits {
  using Entry = VolumeEntry;
  using Sep = double;
  static Sep SepOf(const Entry& e) noexcept { return e.m_dVolume; }
};

// The work of FetchAhead (include/volprofile/detail/index_tree.h), also for
// the library's own walks (ReadOn): a walk along an index that has entered a
// leaf calls this with the leaf after it in the walk's direction (null when
// there is none). It fetches
// into the cache the bins of that leaf's entries, so that they have arrived
// when the walk gets there, and the leaf after that one, whose entries the
// next call reads; nothing when the storage is below kPrefetchFromBins.
// Both ends of each bin are fetched: bins are not aligned to cache lines (of
// 48-byte bins, every second spans two), and a bin whose second line is
// missed stalls the walk as if nothing had been fetched. Benchmark row W4 at
// 100k bins (medians of interleaved runs): 1.7 ms fetching nothing, 1.4 to
// 1.9 ms the first line of each bin, 0.58 to 0.86 ms both ends, 0.49 to
// 0.66 ms with the leaf as well; fetching two leaves ahead did not pay, nor
// fetching below kPrefetchFromBins (W4 at 10k). Always inlined: GCC deletes
// calls of a function whose only effect is a prefetch (it counts as having
// none).
#if defined(__GNUC__)
template <class Entry, class Bins>
__attribute__((always_inline)) inline void FetchBinsAhead(const LeafLinks* l, bool forward,
                                                          const Bins& bins) noexcept {
  if (l == nullptr || bins.GetSize() < kPrefetchFromBins) return;
  const auto* leaf = static_cast<const Leaf<Entry>*>(l);
  for (int k = 0; k < leaf->n; ++k) {
    const char* bin = reinterpret_cast<const char*>(&bins[leaf->e[k].nSlot]);
    __builtin_prefetch(bin);
    __builtin_prefetch(bin + sizeof(bins[0]) - 1);
  }
  const char* after = reinterpret_cast<const char*>(forward ? l->next : l->prev);
  if (after == nullptr) return;
  for (std::size_t b = 0; b < sizeof(Leaf<Entry>); b += 64) __builtin_prefetch(after + b);
}
#else
template <class Entry, class Bins>
inline void FetchBinsAhead(const LeafLinks*, bool, const Bins&) noexcept {}
#endif

template <class Traits>
struct TreeOps {
  using Entry = typename Traits::Entry;
  using Sep = typename Traits::Sep;
  using LeafT = Leaf<Entry>;
  using Tree = IndexTree<Entry>;
  struct Inner : InnerNode {
    Sep sep[kInnerRoom];  // separator of each child's last entry
  };

  static LeafT* AsLeaf(NodeLinks* c) noexcept { return static_cast<LeafT*>(c); }
  static const LeafT* AsLeaf(const NodeLinks* c) noexcept { return static_cast<const LeafT*>(c); }
  static Inner* AsInner(NodeLinks* c) noexcept { return static_cast<Inner*>(c); }
  static Inner* AsInner(InnerNode* c) noexcept { return static_cast<Inner*>(c); }
  static const Inner* AsInner(const NodeLinks* c) noexcept { return static_cast<const Inner*>(c); }

  // ---- read access ---------------------------------------------------------
  static LeafT* Head(const Tree& t) noexcept { return AsLeaf(t.head_); }
  static LeafT* Tail(const Tree& t) noexcept { return AsLeaf(t.tail_); }
  // The leaf holding slot's entry; null when it has none.
  static LeafT* PlaceOf(const Tree& t, int slot) noexcept {
    return slot >= 0 && slot < t.place_cap_ ? AsLeaf(t.place_[slot]) : nullptr;
  }
  // Where slot's record lies (slot in range), for fetching it ahead.
  static const void* PlaceAddress(const Tree& t, int slot) noexcept { return &t.place_[slot]; }
  // The same for a slot known to be live.
  static LeafT* LeafOf(const Tree& t, int slot) noexcept {
    VOLPROFILE_ASSERT(slot >= 0 && slot < t.place_cap_ && t.place_[slot] != nullptr);
    return AsLeaf(t.place_[slot]);
  }
  static const NodeLinks* Root(const Tree& t) noexcept { return t.root_; }
  static int Height(const Tree& t) noexcept { return t.height_; }
  static int PlaceCapacity(const Tree& t) noexcept { return t.place_cap_; }
  static int LeavesInUse(const Tree& t) noexcept { return t.leaves_; }
  static int InnersInUse(const Tree& t) noexcept { return t.inners_; }
  static Sep SepAt(const NodeLinks* inner, int j) noexcept { return AsInner(inner)->sep[j]; }

  static int OffsetOf(const LeafT* l, int slot) noexcept {
    int off = 0;
    while (l->e[off].nSlot != slot) ++off;
    return off;
  }
  // The same for the live slot's own leaf, from the offset recorded with it
  // when that is still right or one place off (entries mostly shift by
  // one between two changes of a slot, rows W1), else by a scan.
  static int OffsetInLeaf(const Tree& t, const LeafT* l, int slot) noexcept {
    const int h = Hints(t)[slot];
    if (h < l->n && l->e[h].nSlot == slot) return h;
    if (h + 1 < l->n && l->e[h + 1].nSlot == slot) return h + 1;
    if (h > 0 && h - 1 < l->n && l->e[h - 1].nSlot == slot) return h - 1;
    return OffsetOf(l, slot);
  }
  static std::uint8_t* Hints(const Tree& t) noexcept {
    return reinterpret_cast<std::uint8_t*>(t.place_ + t.place_cap_);
  }
  // Position of the first entry of leaf l.
  static int Start(const NodeLinks* c) noexcept {
    int pos = 0;
    for (; c->parent != nullptr; c = c->parent) {
      const InnerNode* p = c->parent;
      for (int j = 0; j < c->pidx; ++j) pos += p->count[j];
    }
    return pos;
  }
  // Position of slot's entry; the slot must have one.
  static int PositionOf(const Tree& t, int slot) noexcept {
    const LeafT* l = LeafOf(t, slot);
    return Start(l) + OffsetOf(l, slot);
  }
  // The entry at position pos (0 <= pos < size) through the read cursor.
  // When the cursor moves on to the next leaf (or back to the previous one),
  // the bins of the leaf beyond are fetched into the cache (FetchBinsAhead), so
  // that a walk position after position finds them there.
  template <class Bins>
  static const Entry& ReadOn(const Tree& t, int pos, const Bins& bins) noexcept {
    const auto* was = static_cast<const LeafLinks*>(t.cursor_);
    const auto* l = static_cast<const LeafLinks*>(t.Seek(pos));
    // Seek returns the leaf holding pos, never null for 0 <= pos < size.
    if (was != nullptr) {
      if (l == was->next)
        FetchBinsAhead<Entry>(l->next, true, bins);  // NOLINT(clang-analyzer-core.NullDereference)
      if (l == was->prev)
        FetchBinsAhead<Entry>(l->prev, false, bins);  // NOLINT(clang-analyzer-core.NullDereference)
    }
    return AsLeaf(l)->e[pos - t.cursor_start_];
  }
  // Leaf and offset of position pos, 0 <= pos <= size (size: the end).
  static Spot<Entry> At(const Tree& t, int pos) noexcept {
    if (pos >= t.size_) return {Tail(t), t.tail_ == nullptr ? 0 : t.tail_->n, pos};
    const NodeLinks* c = t.Seek(pos);
    return {AsLeaf(const_cast<NodeLinks*>(c)), pos - t.cursor_start_, pos};
  }
  // First position whose separator satisfies pred, monotone false..true
  // along the index (size when none does). Meaningful in an ordered index.
  // kRank false: the position is left 0 (the descent skips summing counts).
  template <bool kRank = true, class Pred>
  static Spot<Entry> First(const Tree& t, Pred pred) noexcept {
    if (t.root_ == nullptr) return {nullptr, 0, 0};
    return FirstFrom<kRank>(t.root_, 0, pred);
  }
  // First(pred) started from leaf l, valid when the answer lies in l (the
  // position is left 0).
  template <class Pred>
  static Spot<Entry> FirstIn(LeafT* l, Pred pred) noexcept {
    return {l, FirstIn(l, 0, l->n, pred), 0};
  }
  // The first offset in [lo, hi) of leaf l whose separator satisfies pred
  // (hi when none does), looked for from offset start: up to kNear steps one
  // by one towards the answer, then a bisection of the rest. A streamed tick
  // mostly lands a few places from the last one, where the steps cost one
  // mispredicted jump and a bisection several (rows W1, W1q). More steps
  // find farther answers without a bisection, at the cost of more compares
  // when the answer is far; a branchless count of a window was slower at
  // n <= 1k.
  static constexpr int kNear = 8;
  template <class Pred>
  static int FirstNear(const LeafT* l, int lo, int hi, int start, Pred pred) noexcept {
    const auto at = [l, pred](int j) { return pred(Traits::SepOf(l->e[j])); };
    if (lo >= hi) return lo;
    int j = std::min(start, hi - 1);
    if (at(j)) {
      for (int k = 0; k < kNear; ++k, --j) {
        if (j == lo || !at(j - 1)) return j;
      }
      return FirstIn(l, lo, j, pred);
    }
    ++j;
    for (int k = 0; k < kNear; ++k, ++j) {
      if (j == hi || at(j)) return j;
    }
    return FirstIn(l, j, hi, pred);
  }
  // The first offset in [lo, hi) of leaf l whose separator satisfies pred.
  template <class Pred>
  static int FirstIn(const LeafT* l, int lo, int hi, Pred pred) noexcept {
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      if (pred(Traits::SepOf(l->e[mid]))) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  }
  static LeafT* Finger(const Tree& t) noexcept { return AsLeaf(t.finger_); }
  static int FingerOffset(const Tree& t) noexcept { return t.finger_off_; }
  static void SetFinger(Tree& t, LeafT* l, int off) noexcept {
    t.finger_ = l;
    t.finger_off_ = off;
  }
  // The first child of inner node p whose separator satisfies pred (the
  // last child when none does: it takes everything beyond).
  template <class Pred>
  static int ChildFor(const Inner* p, Pred pred) noexcept {
    int lo = 0;
    int hi = p->n - 1;
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      if (pred(p->sep[mid])) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  }
  template <bool kRank, class Pred>
  static Spot<Entry> FirstFrom(NodeLinks* c, int pos, Pred pred) noexcept {
    while (c->level > 0) {
      Inner* p = AsInner(c);
      const int j = ChildFor(p, pred);
      if (kRank) {
        for (int k = 0; k < j; ++k) pos += p->count[k];
      }
      c = p->child[j];
    }
    LeafT* l = AsLeaf(c);
    const int off = FirstIn(l, 0, l->n, pred);
    return {l, off, pos + off};
  }
  // The first positions for two predicates, in one descent while their
  // paths agree.
  template <class P1, class P2>
  static void First2(const Tree& t, P1 p1, P2 p2, int& pos1, int& pos2) noexcept {
    pos1 = pos2 = 0;
    if (t.root_ == nullptr) return;
    NodeLinks* c = t.root_;
    int pos = 0;
    while (c->level > 0) {
      Inner* p = AsInner(c);
      const int j1 = ChildFor(p, p1);
      const int j2 = ChildFor(p, p2);
      if (j1 != j2) {
        int r1 = pos;
        for (int k = 0; k < j1; ++k) r1 += p->count[k];
        int r2 = r1;
        for (int k = j1; k < j2; ++k) r2 += p->count[k];
        pos1 = FirstFrom<true>(p->child[j1], r1, p1).pos;
        pos2 = FirstFrom<true>(p->child[j2], r2, p2).pos;
        return;
      }
      for (int k = 0; k < j1; ++k) pos += p->count[k];
      c = p->child[j1];
    }
    pos1 = FirstFrom<true>(c, pos, p1).pos;
    pos2 = FirstFrom<true>(c, pos, p2).pos;
  }

  // ---- node supply -----------------------------------------------------------
  // Most leaves and inner nodes a tree of m entries can use.
  static std::int64_t LeafBound(std::int64_t m) noexcept {
    return std::max<std::int64_t>(1, m / kLeafMin);
  }
  static std::int64_t InnerBound(std::int64_t m) noexcept {
    std::int64_t x = LeafBound(m);
    std::int64_t total = 0;
    while (x > 1) {
      x = std::max<std::int64_t>(1, x / kInnerMin);
      total += x;
    }
    return total;
  }
  static int HeightBound(std::int64_t m) noexcept {
    const std::int64_t leaves = LeafBound(m);
    if (leaves <= 1) return 0;
    int h = 1;
    std::int64_t least = 2;  // leaves under a root of height h
    while (least * kInnerMin <= leaves) {
      least *= kInnerMin;
      ++h;
    }
    return h;
  }
  // Spare nodes for k insertions (with any number of erasures and moves
  // among them) into a tree that then holds at most size + k entries, and
  // place records for nSlots slots. Throws std::bad_alloc; what it has
  // allocated by then stays spare.
  static void ReserveFor(Tree& t, std::int64_t k, int nSlots) {
    const std::int64_t m = static_cast<std::int64_t>(t.size_) + k + 1;
    const int h = std::max(HeightBound(m), t.height_);
    const std::int64_t leaves =
        std::min<std::int64_t>(k, std::max<std::int64_t>(0, LeafBound(m) - t.leaves_)) +
        kSpareLeavesForOne;
    const std::int64_t inners =
        std::min<std::int64_t>(k * (h + 1), std::max<std::int64_t>(0, InnerBound(m) - t.inners_)) +
        h + kSpareInnersAboveHeight;
    ReservePlaces(t, nSlots);
    while (t.nspare_leaves_ < leaves) GiveLeaf(t, Allocate<LeafT>());
    while (t.nspare_inners_ < inners) GiveInner(t, Allocate<Inner>());
  }
  // Whether one insertion has its nodes without allocating.
  static bool HasSpareForOne(const Tree& t) noexcept {
    return t.nspare_leaves_ >= kSpareLeavesForOne &&
           t.nspare_inners_ >= t.height_ + kSpareInnersAboveHeight;
  }
  static void ReservePlaces(Tree& t, int nSlots) {
    if (nSlots <= t.place_cap_) return;
    const int cap = static_cast<int>(
        std::min<std::int64_t>(std::numeric_limits<int>::max(),
                               std::max<std::int64_t>(nSlots, kPlaceGrowthFactor * t.place_cap_)));
    // The leaf records (pointers), then the offset bytes, in one block.
    constexpr std::size_t kRecordBytes =
        sizeof(NodeLinks*) + 1;  // NOLINT(bugprone-sizeof-expression)
    auto* fresh =
        static_cast<NodeLinks**>(::operator new(static_cast<std::size_t>(cap) * kRecordBytes));
    auto* hints = reinterpret_cast<std::uint8_t*>(fresh + cap);
    if (t.place_cap_ > 0) {
      std::copy(t.place_, t.place_ + t.place_cap_, fresh);
      std::copy(Hints(t), Hints(t) + t.place_cap_, hints);
    }
    std::fill(fresh + t.place_cap_, fresh + cap, nullptr);
    std::fill(hints + t.place_cap_, hints + cap, std::uint8_t{0});
    ::operator delete(t.place_);
    t.place_ = fresh;
    t.place_cap_ = cap;
  }
  // Frees spare nodes beyond what one insertion needs.
  static void TrimSpares(Tree& t) noexcept {
    while (t.nspare_leaves_ > kSpareLeavesForOne) ::operator delete(TakeLeafRaw(t));
    while (t.nspare_inners_ > t.height_ + kSpareInnersAboveHeight)
      ::operator delete(TakeInnerRaw(t));
  }
  // A node's memory; nodes are plain data, freed with ::operator delete
  // (ReleaseTree frees any tree without knowing its entry type).
  template <class Node>
  static Node* Allocate() {
    return ::new (::operator new(sizeof(Node))) Node;
  }

  static void GiveLeaf(Tree& t, LeafT* l) noexcept {
    l->next = AsLeaf(t.spare_leaves_);
    t.spare_leaves_ = l;
    ++t.nspare_leaves_;
  }
  static void GiveInner(Tree& t, Inner* p) noexcept {
    p->child[0] = t.spare_inners_;
    t.spare_inners_ = p;
    ++t.nspare_inners_;
  }
  static LeafT* TakeLeafRaw(Tree& t) noexcept {
    LeafT* l = AsLeaf(t.spare_leaves_);
    t.spare_leaves_ = l->next;
    --t.nspare_leaves_;
    return l;
  }
  static Inner* TakeInnerRaw(Tree& t) noexcept {
    Inner* p = AsInner(t.spare_inners_);
    t.spare_inners_ = p->child[0];
    --t.nspare_inners_;
    return p;
  }
  static LeafT* NewLeaf(Tree& t) noexcept {
    VOLPROFILE_ASSERT(t.nspare_leaves_ > 0);
    LeafT* l = TakeLeafRaw(t);
    l->parent = nullptr;
    l->n = 0;
    l->pidx = 0;
    l->level = 0;
    l->prev = nullptr;
    l->next = nullptr;
    ++t.leaves_;
    return l;
  }
  static Inner* NewInner(Tree& t, int level) noexcept {
    VOLPROFILE_ASSERT(t.nspare_inners_ > 0);
    Inner* p = TakeInnerRaw(t);
    p->parent = nullptr;
    p->n = 0;
    p->pidx = 0;
    p->level = level;
    ++t.inners_;
    return p;
  }
  static void FreeLeaf(Tree& t, LeafT* l) noexcept {
    if (t.finger_ == l) t.finger_ = nullptr;
    --t.leaves_;
    GiveLeaf(t, l);
  }
  static void FreeInner(Tree& t, Inner* p) noexcept {
    --t.inners_;
    GiveInner(t, p);
  }

  // Releases every node and record; the tree is empty with capacity 0.
  static void Release(Tree& t) noexcept { ReleaseTree(t); }
  static void Swap(Tree& a, Tree& b) noexcept {
    std::swap(a.root_, b.root_);
    std::swap(a.head_, b.head_);
    std::swap(a.tail_, b.tail_);
    std::swap(a.size_, b.size_);
    std::swap(a.capacity_, b.capacity_);
    std::swap(a.height_, b.height_);
    std::swap(a.leaves_, b.leaves_);
    std::swap(a.inners_, b.inners_);
    std::swap(a.spare_leaves_, b.spare_leaves_);
    std::swap(a.spare_inners_, b.spare_inners_);
    std::swap(a.nspare_leaves_, b.nspare_leaves_);
    std::swap(a.nspare_inners_, b.nspare_inners_);
    std::swap(a.place_, b.place_);
    std::swap(a.place_cap_, b.place_cap_);
    std::swap(a.finger_, b.finger_);
    std::swap(a.finger_off_, b.finger_off_);
    a.cursor_ = b.cursor_ = nullptr;
    a.cursor_start_ = b.cursor_start_ = 0;
  }
  static void SetCapacity(Tree& t, int capacity) noexcept { t.capacity_ = capacity; }
  static void Forget(Tree& t, int slot) noexcept {
    if (slot >= 0 && slot < t.place_cap_) t.place_[slot] = nullptr;
  }

  // ---- bulk load -------------------------------------------------------------
  // Number of nodes for n items at about fill per node, each between lo and
  // hi (one node when n <= hi).
  static std::int64_t NodesFor(std::int64_t n, int fill, int lo, int hi) noexcept {
    if (n <= hi) return 1;
    std::int64_t m = (n + fill - 1) / fill;
    if (n / m < lo) m = (n + hi - 1) / hi;
    return m;
  }
  static std::int64_t NodesToLoad(std::int64_t n, bool leaves) noexcept {
    if (n == 0) return 0;
    std::int64_t x = NodesFor(n, kLeafLoadFill, kLeafMin, kLeafMax);
    if (leaves) return x;
    std::int64_t total = 0;
    while (x > 1) {
      x = NodesFor(x, kInnerLoadFill, kInnerMin, kInnerMax);
      total += x;
    }
    return total;
  }
  // Builds an empty tree from n entries in index order, get(i) giving the
  // i-th; records the leaves in place_ (which covers every slot). The nodes
  // must be spare already (ReserveToLoad).
  static void ReserveToLoad(Tree& t, std::int64_t n, int nSlots) {
    ReservePlaces(t, nSlots);
    while (t.nspare_leaves_ < NodesToLoad(n, true)) GiveLeaf(t, Allocate<LeafT>());
    while (t.nspare_inners_ < NodesToLoad(n, false)) GiveInner(t, Allocate<Inner>());
  }
  // Spares for loading up to n entries once every node in use has been given
  // back (Recycle). Throws std::bad_alloc; what it has allocated stays spare.
  static void ReserveToReload(Tree& t, std::int64_t n) {
    while (t.nspare_leaves_ + t.leaves_ < NodesToLoad(n, true)) GiveLeaf(t, Allocate<LeafT>());
    while (t.nspare_inners_ + t.inners_ < NodesToLoad(n, false)) GiveInner(t, Allocate<Inner>());
  }
  // Gives every node in use back to the spares and empties the tree; the
  // slot records stay as they are (Load sets those of the entries it loads).
  static void Recycle(Tree& t) noexcept {
    if (t.root_ != nullptr) RecycleFrom(t, t.root_);
    t.root_ = t.head_ = t.tail_ = nullptr;
    t.size_ = t.height_ = 0;
    t.finger_ = nullptr;
    t.cursor_ = nullptr;
    t.cursor_start_ = 0;
  }
  static void RecycleFrom(Tree& t, NodeLinks* c) noexcept {
    if (c->level == 0) {
      --t.leaves_;
      GiveLeaf(t, AsLeaf(c));
      return;
    }
    Inner* p = AsInner(c);
    for (int j = 0; j < p->n; ++j) RecycleFrom(t, p->child[j]);
    --t.inners_;
    GiveInner(t, p);
  }
  template <class Get>
  static void Load(Tree& t, int n, Get get) noexcept {
    VOLPROFILE_ASSERT(t.root_ == nullptr);
    if (n <= 0) return;
    // Leaves, linked in order (at least one for n > 0).
    const std::int64_t nleaves = NodesFor(n, kLeafLoadFill, kLeafMin, kLeafMax);
    if (nleaves <= 0) return;
    LeafT* prev = nullptr;
    int i = 0;
    NodeLinks* first_of_level = nullptr;
    for (std::int64_t j = 0; j < nleaves; ++j) {
      const int k = static_cast<int>((n * (j + 1)) / nleaves - (n * j) / nleaves);
      LeafT* l = NewLeaf(t);
      for (int o = 0; o < k; ++o) {
        l->e[o] = get(i++);
        Note(t, l->e[o], l, o);
      }
      l->n = k;
      l->prev = prev;
      if (prev != nullptr) {
        prev->next = l;
      } else {
        first_of_level = l;
      }
      prev = l;
    }
    t.head_ = first_of_level;
    t.tail_ = prev;
    t.size_ = n;
    // Inner levels: nodes of one level are chained through their parent
    // pointer until the level above claims them.
    std::int64_t count = nleaves;
    int level = 0;
    NodeLinks* level_first = first_of_level;
    auto next_in_level = [&](NodeLinks* c, int lvl) -> NodeLinks* {
      if (lvl == 0) return AsLeaf(c)->next;
      return c->parent;
    };
    while (count > 1) {
      const std::int64_t nup = NodesFor(count, kInnerLoadFill, kInnerMin, kInnerMax);
      NodeLinks* c = level_first;
      NodeLinks* up_first = nullptr;
      Inner* up_prev = nullptr;
      for (std::int64_t j = 0; j < nup; ++j) {
        const int k = static_cast<int>((count * (j + 1)) / nup - (count * j) / nup);
        Inner* p = NewInner(t, level + 1);
        for (int o = 0; o < k; ++o) {
          NodeLinks* next = next_in_level(c, level);
          p->child[o] = c;
          c->parent = p;
          c->pidx = o;
          c = next;
        }
        p->n = k;
        for (int o = 0; o < k; ++o) {
          p->count[o] = CountOf(p->child[o]);
          p->sep[o] = LastSep(p->child[o]);
        }
        // Chain through parent until the next level sets it.
        p->parent = nullptr;
        if (up_prev != nullptr) {
          up_prev->parent = p;
        } else {
          up_first = p;
        }
        up_prev = p;
      }
      if (up_prev != nullptr) up_prev->parent = nullptr;
      level_first = up_first;
      count = nup;
      ++level;
    }
    level_first->parent = nullptr;
    level_first->pidx = 0;
    t.root_ = level_first;
    t.height_ = level;
    t.cursor_ = nullptr;
  }

  // ---- structure upkeep ----------------------------------------------------
  static int CountOf(const NodeLinks* c) noexcept {
    if (c->level == 0) return c->n;
    const Inner* p = AsInner(c);
    int s = 0;
    for (int j = 0; j < p->n; ++j) s += p->count[j];
    return s;
  }
  static Sep LastSep(const NodeLinks* c) noexcept {
    if (c->level == 0) {
      const LeafT* l = AsLeaf(c);
      return Traits::SepOf(l->e[l->n - 1]);
    }
    const Inner* p = AsInner(c);
    return p->sep[p->n - 1];
  }
  // Recomputes the count and separator of c and of every ancestor.
  static void RefreshUp(NodeLinks* c) noexcept {
    for (; c->parent != nullptr; c = c->parent) {
      Inner* p = AsInner(c->parent);
      p->count[c->pidx] = CountOf(c);
      p->sep[c->pidx] = LastSep(c);
    }
  }
  // After the last entry of leaf l changed: separators up while it is last.
  static void FixSep(NodeLinks* c) noexcept {
    for (; c->parent != nullptr; c = c->parent) {
      Inner* p = AsInner(c->parent);
      p->sep[c->pidx] = LastSep(c);
      if (c->pidx != p->n - 1) break;
    }
  }
  static void AddCount(NodeLinks* c, int d) noexcept {
    for (; c->parent != nullptr; c = c->parent) c->parent->count[c->pidx] += d;
  }
  static void Note(Tree& t, const Entry& e, LeafT* l, int off) noexcept {
    t.place_[e.nSlot] = l;
    Hints(t)[e.nSlot] = static_cast<std::uint8_t>(off);
  }
  static void NoteOffset(Tree& t, int slot, int off) noexcept {
    Hints(t)[slot] = static_cast<std::uint8_t>(off);
  }

  // ---- changes -------------------------------------------------------------
  // Replaces the keys of the entry at (l, off), which keeps its slot.
  static void Rekey(Tree& t, LeafT* l, int off, const Entry& e) noexcept {
    t.cursor_ = nullptr;
    l->e[off] = e;
    if (off == l->n - 1) FixSep(l);
  }

  // Moves the entry at offset off of leaf l to offset to of the same leaf,
  // with the keys of e (same slot); the entries between shift by one.
  // Entry by entry: most moves are a few places, where a call of memmove
  // costs more than the copies (GCC would turn the loops into one).
#if defined(__GNUC__) && !defined(__clang__)
  __attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif
  static void
  Shift(Tree& t, LeafT* l, int off, int to, const Entry& e) noexcept {
    for (int j = off; j > to; --j) l->e[j] = l->e[j - 1];
    for (int j = off; j < to; ++j) l->e[j] = l->e[j + 1];
    Rekey(t, l, to, e);
    if (off == l->n - 1) FixSep(l);
    NoteOffset(t, e.nSlot, to);
  }

  // Inserts x before the entry at (l, off) (off == n: after the last one;
  // l null in an empty tree). Needs HasSpareForOne.
  static void Insert(Tree& t, LeafT* l, int off, const Entry& x) noexcept {
    t.cursor_ = nullptr;
    ++t.size_;
    if (t.root_ == nullptr) {
      l = NewLeaf(t);
      t.root_ = t.head_ = t.tail_ = l;
      t.height_ = 0;
      l->e[0] = x;
      l->n = 1;
      Note(t, x, l, 0);
      return;
    }
    if (l->n < kLeafMax) {
      std::memmove(&l->e[off + 1], &l->e[off],
                   static_cast<std::size_t>(l->n - off) * sizeof(Entry));
      l->e[off] = x;
      ++l->n;
      Note(t, x, l, off);
      AddCount(l, 1);
      if (off == l->n - 1) FixSep(l);
      return;
    }
    // Full: kLeafMax + 1 entries, the first half stays.
    LeafT* r = NewLeaf(t);
    constexpr int kKeep = (kLeafMax + 1) / 2;
    if (off < kKeep) {
      const int moved = kLeafMax - (kKeep - 1);
      std::memcpy(&r->e[0], &l->e[kKeep - 1], static_cast<std::size_t>(moved) * sizeof(Entry));
      r->n = moved;
      std::memmove(&l->e[off + 1], &l->e[off],
                   static_cast<std::size_t>(kKeep - 1 - off) * sizeof(Entry));
      l->e[off] = x;
      l->n = kKeep;
      Note(t, x, l, off);
    } else {
      const int before = off - kKeep;
      std::memcpy(&r->e[0], &l->e[kKeep], static_cast<std::size_t>(before) * sizeof(Entry));
      r->e[before] = x;
      std::memcpy(&r->e[before + 1], &l->e[off],
                  static_cast<std::size_t>(kLeafMax - off) * sizeof(Entry));
      r->n = kLeafMax + 1 - kKeep;
      l->n = kKeep;
    }
    for (int j = 0; j < r->n; ++j) Note(t, r->e[j], r, j);
    r->next = l->next;
    r->prev = l;
    if (l->next != nullptr) {
      l->next->prev = r;
    } else {
      t.tail_ = r;
    }
    l->next = r;
    AddChildAfter(t, l, r);
    RefreshUp(l);
    RefreshUp(r);
  }

  // Puts node r into the tree right after its left neighbour c (same level).
  static void AddChildAfter(Tree& t, NodeLinks* c, NodeLinks* r) noexcept {
    Inner* p = AsInner(c->parent);
    if (p == nullptr) {
      p = NewInner(t, c->level + 1);
      p->n = 1;
      p->child[0] = c;
      p->count[0] = CountOf(c);
      p->sep[0] = LastSep(c);
      c->parent = p;
      c->pidx = 0;
      t.root_ = p;
      t.height_ = p->level;
    }
    const int at = c->pidx + 1;
    if (p->n < kInnerMax) {
      for (int j = p->n; j > at; --j) {
        p->child[j] = p->child[j - 1];
        p->count[j] = p->count[j - 1];
        p->sep[j] = p->sep[j - 1];
        p->child[j]->pidx = j;
      }
      p->child[at] = r;
      p->count[at] = CountOf(r);
      p->sep[at] = LastSep(r);
      r->parent = p;
      r->pidx = at;
      ++p->n;
      return;
    }
    // Full: kInnerMax + 1 children, the first half stays.
    NodeLinks* kids[kInnerRoom + 1];
    for (int j = 0, k = 0; j <= p->n; ++j) kids[j] = j == at ? r : p->child[k++];
    Inner* q = NewInner(t, p->level);
    constexpr int kKeep = (kInnerMax + 1) / 2;
    p->n = kKeep;
    q->n = kInnerMax + 1 - kKeep;
    for (int j = 0; j < kKeep; ++j) Adopt(p, j, kids[j]);
    for (int j = 0; j < q->n; ++j) Adopt(q, j, kids[kKeep + j]);
    AddChildAfter(t, p, q);
    RefreshUp(p);
    RefreshUp(q);
  }
  static void Adopt(Inner* p, int j, NodeLinks* c) noexcept {
    p->child[j] = c;
    p->count[j] = CountOf(c);
    p->sep[j] = LastSep(c);
    c->parent = p;
    c->pidx = j;
  }

  // Removes the entry at (l, off); the caller forgets or re-records its slot.
  static void Erase(Tree& t, LeafT* l, int off) noexcept {
    t.cursor_ = nullptr;
    --t.size_;
    std::memmove(&l->e[off], &l->e[off + 1],
                 static_cast<std::size_t>(l->n - off - 1) * sizeof(Entry));
    --l->n;
    if (l->parent == nullptr) {
      if (l->n == 0) {
        FreeLeaf(t, l);
        t.root_ = t.head_ = t.tail_ = nullptr;
        t.height_ = 0;
      }
      return;
    }
    AddCount(l, -1);
    if (l->n >= kLeafMin) {
      if (off == l->n) FixSep(l);
      return;
    }
    RebalanceLeaf(t, l);
  }

  static void RebalanceLeaf(Tree& t, LeafT* l) noexcept {
    Inner* p = AsInner(l->parent);
    const int j = l->pidx;
    LeafT* left = j > 0 ? AsLeaf(p->child[j - 1]) : nullptr;
    LeafT* right = j + 1 < p->n ? AsLeaf(p->child[j + 1]) : nullptr;
    // A borrow moves entries between two children of p: the counts above p
    // stay, only p's two counts and separators change. It takes half of
    // what the neighbour holds beyond the minimum (at least one), so that
    // erasures in a row, as a shrink makes them, find room in both leaves
    // again instead of rebalancing at every erasure.
    if (left != nullptr && left->n > kLeafMin) {
      const int k = (left->n - kLeafMin + 1) / 2;
      std::memmove(&l->e[k], &l->e[0], static_cast<std::size_t>(l->n) * sizeof(Entry));
      left->n -= k;
      std::memcpy(&l->e[0], &left->e[left->n], static_cast<std::size_t>(k) * sizeof(Entry));
      l->n += k;
      for (int i = 0; i < k; ++i) Note(t, l->e[i], l, i);
      p->count[j - 1] -= k;
      p->count[j] += k;
      p->sep[j - 1] = LastSep(left);
      FixSep(l);
      return;
    }
    if (right != nullptr && right->n > kLeafMin) {
      const int k = (right->n - kLeafMin + 1) / 2;
      std::memcpy(&l->e[l->n], &right->e[0], static_cast<std::size_t>(k) * sizeof(Entry));
      for (int i = 0; i < k; ++i) Note(t, l->e[l->n + i], l, l->n + i);
      l->n += k;
      std::memmove(&right->e[0], &right->e[k],
                   static_cast<std::size_t>(right->n - k) * sizeof(Entry));
      right->n -= k;
      p->count[j] += k;
      p->count[j + 1] -= k;
      p->sep[j] = LastSep(l);
      return;
    }
    // Merge with a neighbour: the right one of the pair empties into the left.
    LeafT* a = left != nullptr ? left : l;
    LeafT* b = left != nullptr ? l : right;
    if (b == nullptr) {  // an only child: cannot happen below an inner node
      RefreshUp(l);
      return;
    }
    std::memcpy(&a->e[a->n], &b->e[0], static_cast<std::size_t>(b->n) * sizeof(Entry));
    for (int k = 0; k < b->n; ++k) Note(t, b->e[k], a, a->n + k);
    a->n += b->n;
    a->next = b->next;
    if (b->next != nullptr) {
      b->next->prev = a;
    } else {
      t.tail_ = a;
    }
    p->count[a->pidx] += p->count[b->pidx];
    RemoveChild(t, p, b->pidx);
    FreeLeaf(t, b);
    FixSep(a);
    AfterChildRemoved(t, p);
  }

  static void RemoveChild(Tree&, Inner* p, int at) noexcept {
    for (int j = at; j + 1 < p->n; ++j) {
      p->child[j] = p->child[j + 1];
      p->count[j] = p->count[j + 1];
      p->sep[j] = p->sep[j + 1];
      p->child[j]->pidx = j;
    }
    --p->n;
  }

  // Inner node p lost a child: collapse a root with one child, or rebalance.
  static void AfterChildRemoved(Tree& t, Inner* p) noexcept {
    if (p->parent == nullptr) {
      if (p->n == 1) {
        NodeLinks* c = p->child[0];
        c->parent = nullptr;
        c->pidx = 0;
        t.root_ = c;
        t.height_ = c->level;
        FreeInner(t, p);
      }
      return;
    }
    if (p->n >= kInnerMin) return;
    Inner* g = AsInner(p->parent);
    const int j = p->pidx;
    Inner* left = j > 0 ? AsInner(g->child[j - 1]) : nullptr;
    Inner* right = j + 1 < g->n ? AsInner(g->child[j + 1]) : nullptr;
    if (left != nullptr && left->n > kInnerMin) {
      for (int k = p->n; k > 0; --k) {
        p->child[k] = p->child[k - 1];
        p->count[k] = p->count[k - 1];
        p->sep[k] = p->sep[k - 1];
        p->child[k]->pidx = k;
      }
      ++p->n;
      Adopt(p, 0, left->child[--left->n]);
      RefreshUp(left);
      RefreshUp(p);
      return;
    }
    if (right != nullptr && right->n > kInnerMin) {
      Adopt(p, p->n++, right->child[0]);
      RemoveChild(t, right, 0);
      RefreshUp(p);
      RefreshUp(right);
      return;
    }
    Inner* a = left != nullptr ? left : p;
    Inner* b = left != nullptr ? p : right;
    if (b == nullptr) return;  // an only child: cannot happen below an inner node
    for (int k = 0; k < b->n; ++k) Adopt(a, a->n + k, b->child[k]);
    a->n += b->n;
    RemoveChild(t, g, b->pidx);
    FreeInner(t, b);
    RefreshUp(a);
    AfterChildRemoved(t, g);
  }
};

using PriceOps = TreeOps<PriceTraits>;
using VolumeOps = TreeOps<VolumeTraits>;

}  // namespace detail
}  // namespace volprofile

#endif  // VOLPROFILE_SRC_INDEX_TREE_H
