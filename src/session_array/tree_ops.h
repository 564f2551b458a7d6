// The counted B+-trees behind the two indexes, as trees: places, searches
// (by counts, or by separators in an ordered index), insertion, erasure and
// moves of entries, the memory a change needs, and the bulk load (nodes:
// tree_nodes.h). Before a change the container calls Secure, which may throw
// and installs nothing observable; inserting, erasing and rebalancing never
// allocate, so a change cannot fail half-way.
#ifndef VOLPROFILE_SRC_TREE_OPS_H
#define VOLPROFILE_SRC_TREE_OPS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

#include "detail/assert.h"
#include "session_array/tree_nodes.h"
#include "volprofile/detail/index_tree.h"

namespace volprofile {
namespace detail {

// Nodes built by a bulk load (copy, RestoreState) are filled to three
// quarters: insertions find room before the first split, at a third more
// nodes than packing them full.
constexpr int kLeafLoadFill = kLeafMax * 3 / 4;
constexpr int kInnerLoadFill = kInnerMax * 3 / 4;
// From this many entries on, a full leaf taking a new entry first spreads to
// a neighbour (Nodes::Spread): fuller leaves at the cost of moving entries
// more often (docs/performance.md); tiny test nodes spread early.
#if defined(VOLPROFILE_TINY_NODES)
constexpr int kSpreadFrom = 8;
#else
constexpr int kSpreadFrom = 16384;
#endif
// The slot records grow by at least this factor: amortised O(1) per new
// slot, at the cost of up to that many times the memory they need.
constexpr std::int64_t kPlaceGrowthFactor = 2;

// A place found by a search, with its position (0 where the search was
// told not to sum counts for it).
template <class Entry>
struct Spot : LeafPos<Entry> {
  int pos = 0;
};

// The work of FetchAhead (include/volprofile/detail/index_tree.h), also for
// the library's own walks (ReadOn): the bins of leaf l's entries, and leaf l
// after it, into the cache. Both ends of each bin: bins are not aligned to
// cache lines, and a bin whose second line is missed stalls the walk as if
// nothing had been fetched (docs/performance.md). Always inlined: GCC
// deletes calls of a function whose only effect is a prefetch.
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
struct TreeOps : Nodes<Traits> {
  using N = Nodes<Traits>;
  using Entry = typename N::Entry;
  using Sep = typename N::Sep;
  using LeafT = typename N::LeafT;
  using Tree = typename N::Tree;
  using Pos = typename N::Pos;
  using Inner = typename N::Inner;
  using N::AsInner;
  using N::AsLeaf;
  using N::LastSep;

  // ---- reading -----------------------------------------------------------------
  static LeafT* Head(const Tree& t) noexcept { return AsLeaf(t.head_); }
  static LeafT* Tail(const Tree& t) noexcept { return AsLeaf(t.tail_); }
  static const NodeLinks* Root(const Tree& t) noexcept { return t.root_; }
  static int Height(const Tree& t) noexcept { return t.height_; }
  static int LeavesInUse(const Tree& t) noexcept { return t.leaves_; }
  static int InnersInUse(const Tree& t) noexcept { return t.inners_; }
  static Sep SepAt(const NodeLinks* inner, int j) noexcept { return AsInner(inner)->sep[j]; }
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
  // The place of live slot's entry in its leaf: at its offset hint or one
  // place off (entries mostly shift by one between two changes of a slot),
  // else by a scan from offset from (a caller's bisection on the keys).
  static Pos Find(const Tree& t, int slot, int from = 0) noexcept {
    LeafT* l = LeafOf(t, slot);
    if constexpr (Traits::kOffsets) {
      const int h = N::Offsets(t)[slot];
      if (h < l->n && l->e[h].nSlot == slot) return {l, h};
      if (h + 1 < l->n && l->e[h + 1].nSlot == slot) return {l, h + 1};
      if (h > 0 && h - 1 < l->n && l->e[h - 1].nSlot == slot) return {l, h - 1};
    }
    int off = from;
    while (l->e[off].nSlot != slot) ++off;
    return {l, off};
  }
  // Position of the first entry of the subtree of c.
  static int Start(const NodeLinks* c) noexcept {
    int pos = 0;
    for (; c->parent != nullptr; c = c->parent) {
      const InnerNode* p = c->parent;
      for (int j = 0; j < c->pidx; ++j) pos += p->count[j];
    }
    return pos;
  }
  // Position of live slot's entry.
  static int PositionOf(const Tree& t, int slot) noexcept {
    const Pos at = Find(t, slot);
    return Start(at.leaf) + at.off;
  }
  // The entry at position pos (0 <= pos < size) through the read cursor; a
  // step to the next or previous leaf fetches the leaf beyond ahead.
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
  // The place of position pos, 0 <= pos <= size (size: the end).
  static Spot<Entry> At(const Tree& t, int pos) noexcept {
    if (pos >= t.size_) return {{Tail(t), t.tail_ == nullptr ? 0 : t.tail_->n}, pos};
    const NodeLinks* c = t.Seek(pos);
    return {{AsLeaf(const_cast<NodeLinks*>(c)), pos - t.cursor_start_}, pos};
  }

  // The price index's finger (IndexExtras<PriceEntry>).
  static Pos Finger(const Tree& t) noexcept { return t.finger_; }
  static void SetFinger(Tree& t, Pos at) noexcept { t.finger_ = at; }

  // ---- searches ------------------------------------------------------------------
  // First place whose separator satisfies pred, monotone false..true along
  // the index (the end when none does). Meaningful in an ordered index.
  // kRank false: the position is left 0 (the descent skips summing counts).
  template <bool kRank = true, class Pred>
  static Spot<Entry> First(const Tree& t, Pred pred) noexcept {
    if (t.root_ == nullptr) return {};
    return FirstFrom<kRank>(t.root_, 0, pred);
  }
  // First(pred) in leaf l alone, when the answer lies there (position 0).
  template <class Pred>
  static Spot<Entry> FirstIn(LeafT* l, Pred pred) noexcept {
    return {{l, FirstIn(l, 0, l->n, pred)}, 0};
  }
  // The first offset in [lo, hi) of leaf l whose separator satisfies pred
  // (hi when none does), by bisection.
  template <class Pred>
  static int FirstIn(const LeafT* l, int lo, int hi, Pred pred) noexcept {
    return Bisect(lo, hi, [l, pred](int j) { return pred(Traits::SepOf(l->e[j])); });
  }
  // The first i in [lo, hi) where monotone at(i) holds (hi when none does).
  template <class At>
  static int Bisect(int lo, int hi, At at) noexcept {
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      if (at(mid)) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  }
  // The same looked for from offset start: up to kNear steps towards the
  // answer, then a bisection of the rest. A streamed tick mostly lands a few
  // places from the last one, where the steps cost one mispredicted jump and
  // a bisection several; more steps cost compares when the answer is far
  // (docs/performance.md).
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
  // The first child of inner node p whose separator satisfies pred (the
  // last child when none does: it takes everything beyond).
  template <class Pred>
  static int ChildFor(const Inner* p, Pred pred) noexcept {
    return Bisect(0, p->n - 1, [p, pred](int j) { return pred(p->sep[j]); });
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
    return {{l, off}, pos + off};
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

  // ---- changes -----------------------------------------------------------------------
  // Replaces the keys of the entry at at, which keeps its slot.
  static void Rekey(Tree& t, Pos at, const Entry& e) noexcept {
    t.cursor_ = nullptr;
    *at = e;
    if (at.off == at.leaf->n - 1) N::FixSep(at.leaf);
  }
  // Inserts x before the entry at at (at the leaf's end: after its last
  // one), with what Secure secured. spread: a full leaf spreads before it
  // splits (for new entries only: a move's old entry must stay put).
  static void Insert(Tree& t, Pos at, const Entry& x, bool spread = false) noexcept {
    t.cursor_ = nullptr;
    ++t.size_;
    LeafT* l = at.leaf;
    int off = at.off;
    VOLPROFILE_ASSERT(l != nullptr && (l->n < l->room || l->room == kLeafMax));
    // Secure gave an empty tree a root leaf, so at names a leaf.
    if (l->n == l->room) {  // NOLINT(clang-analyzer-core.NullDereference)
      LeafT* to = spread && t.size_ > kSpreadFrom ? N::Spread(t, l, off) : nullptr;
      if (to == nullptr) {
        LeafT* r = N::Split(t, l);
        to = off > l->n ? r : l;
        if (to == r) off -= l->n;
      }
      l = to;
    }
    N::Emplace(t, l, off, x);
  }
  // Removes the entry at at; the caller forgets or re-records its slot.
  static void Erase(Tree& t, Pos at) noexcept {
    t.cursor_ = nullptr;
    --t.size_;
    if (at.leaf->parent == nullptr && at.leaf->n == 1) {
      t.root_ = t.head_ = t.tail_ = nullptr;
      t.height_ = 0;
      N::Give(t, at.leaf);
      return;
    }
    N::Remove(t, at.leaf, at.off);
  }
  // Moves the entry at from, keys e (same slot), to where inserting it
  // before to and removing the old one would put it: a shift within one
  // leaf, else an insertion (Secure it) and an erasure.
  static void Move(Tree& t, Pos from, Pos to, const Entry& e) noexcept {
    if (to.leaf == from.leaf) {
      t.cursor_ = nullptr;
      N::Shift(t, from.leaf, from.off, to.off <= from.off ? to.off : to.off - 1, e);
      return;
    }
    // Another leaf: the insertion splits that leaf at most (no spreading),
    // so the old entry stays where it is until it is erased.
    Insert(t, to, e);
    Erase(t, from);
  }

  // ---- memory ----------------------------------------------------------------------
  // Whether inserting at at, with records for nSlots slots, needs nothing new.
  static bool Ready(const Tree& t, const Pos& at, int nSlots) noexcept {
    return nSlots <= t.place_cap_ && at.leaf != nullptr && at.leaf->n < at.leaf->room;
  }
  // Secures what k insertions need (with erasures and moves among them)
  // and records for nSlots slots; for one at a known place at, only what it
  // uses: nothing when its leaf has room, else a split's nodes up to the
  // first ancestor with room. Installed at once, none of it observable: a
  // larger block of records, a root leaf sized to what the tree will hold
  // (at follows its entries; an empty tree gets an empty root leaf, which
  // DropEmptyRoot takes away if the change fails), spares. Throws bad_alloc.
  static void Secure(Tree& t, std::int64_t k, int nSlots, Pos* at = nullptr) {
    if (nSlots > t.place_cap_) {
      const auto cap = static_cast<int>(std::min<std::int64_t>(
          std::numeric_limits<int>::max(),
          std::max<std::int64_t>(nSlots, kPlaceGrowthFactor * t.place_cap_)));
      MovePlaces(
          t, static_cast<NodeLinks**>(::operator new(static_cast<std::size_t>(cap) * kRecordBytes)),
          cap, Traits::kOffsets);
    }
    const std::int64_t m = std::int64_t{t.size_} + k;
    if (SmallRoot(t)) {
      // A root leaf sized to what it holds gives way to one of twice its
      // room (up to full size) before it would overflow.
      const int room = t.root_ == nullptr ? 0 : t.root_->room;
      if (m > room)
        ResizeRoot(t,
                   static_cast<int>(std::min<std::int64_t>(
                       kLeafMax, std::max<std::int64_t>(m, 2 * std::int64_t{room}))),
                   at);
      if (m > kLeafMax) AddSpares(t, LeafBound(m + 1), InnerBound(m + 1) + HeightBound(m + 1) + 1);
    } else if (k == 1 && at != nullptr) {
      if (at->leaf->n < at->leaf->room) return;
      // A split of the leaf, of each full ancestor, and a new root when
      // every ancestor is full.
      int inners = 0;
      const InnerNode* p = at->leaf->parent;
      for (; p != nullptr && p->n == p->room; p = p->parent) ++inners;
      AddSpares(t, 1, inners + (p == nullptr ? 1 : 0));
    } else if (k > 0) {
      const std::int64_t bound = m + 1;
      const int h = std::max(HeightBound(bound), t.height_);
      AddSpares(
          t, std::min<std::int64_t>(k, std::max<std::int64_t>(0, LeafBound(bound) - t.leaves_)) + 1,
          std::min<std::int64_t>(k * (h + 1),
                                 std::max<std::int64_t>(0, InnerBound(bound) - t.inners_)) +
              h + 1);
    }
  }
  // Takes away the empty root leaf Secure gave an empty tree for a failed change.
  static void DropEmptyRoot(Tree& t) noexcept {
    if (t.root_ == nullptr || t.root_->n > 0) return;
    LeafT* l = AsLeaf(t.root_);
    t.root_ = t.head_ = t.tail_ = nullptr;
    N::Give(t, l);
  }
  // Spares up to leaves leaves and inners inner nodes.
  static void AddSpares(Tree& t, std::int64_t leaves, std::int64_t inners) {
    while (t.nspare_leaves_ < leaves) N::Spare(t, NewLeafMemory(kLeafMax));
    while (t.nspare_inners_ < inners) N::Spare(t, ::new (::operator new(sizeof(Inner))) Inner);
  }
  // Puts a root leaf of room entries in place of the root leaf (or of none),
  // with its entries; a place at in the old one follows them.
  static void ResizeRoot(Tree& t, int room, Pos* at) {
    LeafT* r = NewLeafMemory(room);
    r->parent = nullptr;
    r->n = r->pidx = r->level = 0;
    r->prev = r->next = nullptr;
    LeafT* old = AsLeaf(t.root_);
    t.root_ = t.head_ = t.tail_ = r;
    t.cursor_ = nullptr;
    ++t.leaves_;
    if (old == nullptr) {
      if (at != nullptr) *at = {r, 0};
      return;
    }
    N::Copy(r, 0, old, 0, old->n);
    r->n = old->n;
    N::Claim(t, r, 0, r->n, true);
    if constexpr (std::is_same<Entry, PriceEntry>::value) {
      if (t.finger_.leaf == old) t.finger_.leaf = r;
    }
    if (at != nullptr && at->leaf == old) at->leaf = r;
    N::Give(t, old);
  }
  // Frees spares beyond what one insertion can use (a leaf, an inner node
  // per level and one more), kept so that a change mostly allocates nothing,
  // at the cost of that much idle memory; none under a small root leaf.
  static void TrimSpares(Tree& t) noexcept {
    const bool small = SmallRoot(t);
    for (; t.nspare_leaves_ > (small ? 0 : 1); --t.nspare_leaves_)
      ::operator delete(std::exchange(t.spare_leaves_, AsLeaf(t.spare_leaves_)->next));
    for (; t.nspare_inners_ > (small ? 0 : t.height_ + 1); --t.nspare_inners_)
      ::operator delete(std::exchange(t.spare_inners_, AsInner(t.spare_inners_)->child[0]));
  }
  static bool SmallRoot(const Tree& t) noexcept {
    return t.root_ == nullptr || (t.root_->level == 0 && t.root_->room < kLeafMax);
  }
  // Most leaves, inner nodes and inner levels a tree of m entries can use.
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
  // A leaf's memory for room entries (its last member), plain data freed
  // with ::operator delete (ReleaseTree frees any tree's nodes).
  static LeafT* NewLeafMemory(int room) {
    const std::size_t bytes =
        sizeof(LeafT) - static_cast<std::size_t>(kLeafRoom - room) * sizeof(Entry);
    auto* l = static_cast<LeafT*>(::operator new(bytes));
    l->room = room;
    l->next = nullptr;
    return l;
  }
  // The leaf records (pointers), then in the volume index the offsets, in one block.
  static constexpr std::size_t kRecordBytes =
      sizeof(NodeLinks*) + (Traits::kOffsets ? 1 : 0);  // NOLINT(bugprone-sizeof-expression)

  // Releases every node and record; the tree is empty with capacity 0.
  static void Release(Tree& t) noexcept {
    ReleaseTree(t);
    if constexpr (std::is_same<Entry, PriceEntry>::value) t.finger_ = Pos{};
  }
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
    if constexpr (std::is_same<Entry, PriceEntry>::value) std::swap(a.finger_, b.finger_);
    a.cursor_ = b.cursor_ = nullptr;
    a.cursor_start_ = b.cursor_start_ = 0;
  }
  static void SetCapacity(Tree& t, int capacity) noexcept { t.capacity_ = capacity; }
  static void Forget(Tree& t, int slot) noexcept {
    if (slot >= 0 && slot < t.place_cap_) t.place_[slot] = nullptr;
  }

  // ---- bulk load -------------------------------------------------------------------
  // Number of nodes for n items at about fill per node, each between lo and
  // hi (one node when n <= hi).
  static std::int64_t NodesFor(std::int64_t n, int fill, int lo, int hi) noexcept {
    if (n <= hi) return 1;
    std::int64_t m = (n + fill - 1) / fill;
    if (n / m < lo) m = (n + hi - 1) / hi;
    return m;
  }
  // Leaves, or inner nodes, a load of n entries builds.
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
  // Secures what loading n entries into the empty tree needs (a root leaf
  // sized to them, or the nodes) and records for nSlots slots.
  static void SecureLoad(Tree& t, std::int64_t n, int nSlots) {
    VOLPROFILE_ASSERT(t.root_ == nullptr);
    Secure(t, 0, nSlots);
    if (n > 0 && n <= kLeafMax) {
      ResizeRoot(t, static_cast<int>(n), nullptr);
    } else {
      AddSpares(t, NodesToLoad(n, true), NodesToLoad(n, false));
    }
  }
  // Spares for loading up to n entries once every node in use has been
  // given back (Recycle). Throws std::bad_alloc.
  static void ReserveToReload(Tree& t, std::int64_t n) {
    const int small = SmallRoot(t) && t.root_ != nullptr ? 1 : 0;
    AddSpares(t, NodesToLoad(n, true) - t.leaves_ + small, NodesToLoad(n, false) - t.inners_);
  }
  // Gives every node back to the spares and empties the tree; the records
  // stay (Load sets those of the entries it loads).
  static void Recycle(Tree& t, NodeLinks* c) noexcept {
    if (c->level == 0) return N::Give(t, AsLeaf(c));
    for (int j = 0; j < c->n; ++j) Recycle(t, AsInner(c)->child[j]);
    N::Give(t, AsInner(c));
  }
  static void Recycle(Tree& t) noexcept {
    if (t.root_ != nullptr) Recycle(t, t.root_);
    t.root_ = t.head_ = t.tail_ = nullptr;
    t.size_ = t.height_ = 0;
    t.cursor_ = nullptr;
  }
  // Calls f(k) for each of nodes nodes in order: as even a share k of the
  // count items as whole items allow.
  template <class F>
  static void Distribute(std::int64_t count, std::int64_t nodes, F f) noexcept {
    for (std::int64_t j = 0; j < nodes; ++j)
      f(static_cast<int>((count * (j + 1)) / nodes - (count * j) / nodes));
  }
  // Builds the empty tree (or its empty root leaf) from n entries in index
  // order, get(i) giving the i-th, with what SecureLoad or ReserveToReload
  // secured for as many or more; records the slots of the entries it loads.
  template <class Get>
  static void Load(Tree& t, int n, Get get) noexcept {
    VOLPROFILE_ASSERT(t.size_ == 0 && (t.root_ == nullptr || t.root_->n == 0));
    if (n <= 0) return;
    // Leaves, linked in order; the first is the empty root leaf, if there is one.
    LeafT* first = AsLeaf(t.root_);
    LeafT* prev = nullptr;
    int i = 0;
    Distribute(n, NodesFor(n, kLeafLoadFill, kLeafMin, kLeafMax), [&](int k) {
      LeafT* l = first != nullptr ? first : N::TakeLeaf(t);
      first = nullptr;
      for (int o = 0; o < k; ++o) {
        l->e[o] = get(i++);
        N::Record(t, l, o);
      }
      l->n = k;
      l->prev = prev;
      if (prev != nullptr) {
        prev->next = l;
      } else {
        t.head_ = l;
      }
      prev = l;
    });
    t.tail_ = prev;
    t.size_ = n;
    // Inner levels: nodes of one level are chained through their parent
    // pointer until the level above claims them.
    std::int64_t count = NodesFor(n, kLeafLoadFill, kLeafMin, kLeafMax);
    int level = 0;
    NodeLinks* level_first = t.head_;
    while (count > 1) {
      const std::int64_t nup = NodesFor(count, kInnerLoadFill, kInnerMin, kInnerMax);
      NodeLinks* c = level_first;
      NodeLinks* up_first = nullptr;
      Inner* up_prev = nullptr;
      Distribute(count, nup, [&](int k) {
        Inner* p = N::TakeInner(t, level + 1);
        for (int o = 0; o < k; ++o) {
          NodeLinks* next = level == 0 ? static_cast<NodeLinks*>(AsLeaf(c)->next)
                                       : static_cast<NodeLinks*>(c->parent);
          p->child[o] = c;
          c = next;
        }
        p->n = k;
        N::Claim(t, p, 0, k, true);
        for (int o = 0; o < k; ++o) {
          p->count[o] = N::CountOf(p->child[o]);
          p->sep[o] = LastSep(p->child[o]);
        }
        if (up_prev != nullptr) {
          up_prev->parent = p;
        } else {
          up_first = p;
        }
        up_prev = p;
      });
      up_prev->parent = nullptr;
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
};

using PriceOps = TreeOps<PriceTraits>;
using VolumeOps = TreeOps<VolumeTraits>;

}  // namespace detail
}  // namespace volprofile

#endif  // VOLPROFILE_SRC_TREE_OPS_H
