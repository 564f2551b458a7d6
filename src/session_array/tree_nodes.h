// The nodes of the counted B+-trees, and every operation on one node or two
// neighbours under one parent, written once for leaves and inner nodes. The
// kinds differ only in how items are copied, what one weighs (an entry, or
// the entries below a child) and how it is recorded where it stands (a
// slot's leaf record, a child's parent link); each move records what it
// moves and sets the parent's counts and separators: Open, Close (inside a
// node), MoveRight, MoveLeft (between neighbours), and over them Split,
// Spread, Rebalance, Merge, Emplace, Remove, Shift. Nodes come from the
// tree's spares, which tree_ops.h fills before a change.
#ifndef VOLPROFILE_SRC_TREE_NODES_H
#define VOLPROFILE_SRC_TREE_NODES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "detail/assert.h"
#include "volprofile/detail/index_tree.h"

namespace volprofile {
namespace detail {

// Node sizes, in 64-byte cache lines (default build):
//
//   node                         items  bytes   lines
//   price leaf (16-byte entry)      64   1064      17
//   volume leaf (12-byte entry)     64    808      13
//   inner node: counts              64    256       4
//               children            64    512       8
//               separators          64    512       8  (price: high and price; volume: volume)
//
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
static_assert(kLeafMax <= kLeafRoom && kInnerMax <= kInnerRoom && kLeafMin >= 2 && kInnerMin >= 2,
              "node sizes");

// For the few steps of the per-tick path that GCC would otherwise call out
// of line: the calls and their register saves cost more than the steps.
#if defined(__GNUC__)
#define VOLPROFILE_INLINE __attribute__((always_inline)) inline
#else
#define VOLPROFILE_INLINE inline
#endif

// What differs between the two indexes.
struct PriceTraits {
  using Entry = PriceEntry;
  struct Sep {
    std::int32_t m_lHigh;
    std::int32_t m_lPrice;
  };
  static Sep SepOf(const Entry& e) noexcept { return {e.m_lHigh, e.m_lPrice}; }
  // Nothing reads a price entry's offset in its leaf: only the leaf is recorded.
  static constexpr bool kOffsets = false;
};

struct VolumeTraits {
  using Entry = VolumeEntry;
  using Sep = double;
  static Sep SepOf(const Entry& e) noexcept { return e.m_dVolume; }
  // Re-ranking and the shrink start from a slot's own entry: its offset,
  // when it was last placed, is recorded beside its leaf.
  static constexpr bool kOffsets = true;
};

template <class TraitsT>
struct Nodes {
  using Traits = TraitsT;
  using Entry = typename Traits::Entry;
  using Sep = typename Traits::Sep;
  using LeafT = Leaf<Entry>;
  using Tree = IndexTree<Entry>;
  using Pos = LeafPos<Entry>;
  struct Inner : InnerNode {
    Sep sep[kInnerRoom];  // separator of each child's last entry
  };

  static LeafT* AsLeaf(NodeLinks* c) noexcept { return static_cast<LeafT*>(c); }
  static const LeafT* AsLeaf(const NodeLinks* c) noexcept { return static_cast<const LeafT*>(c); }
  static Inner* AsInner(NodeLinks* c) noexcept { return static_cast<Inner*>(c); }
  static const Inner* AsInner(const NodeLinks* c) noexcept { return static_cast<const Inner*>(c); }
  template <class Node>
  static constexpr bool kIsLeaf = std::is_same<Node, LeafT>::value;

  // ---- slot records ----------------------------------------------------------
  // The offsets of the volume index: one byte per slot after the leaf records.
  static std::uint8_t* Offsets(const Tree& t) noexcept {
    return reinterpret_cast<std::uint8_t*>(t.place_ + t.place_cap_);
  }
  // Records where the entry at (l, off) now stands; for an entry that
  // moved inside its leaf, only its offset.
  static void Record(Tree& t, LeafT* l, int off) noexcept {
    t.place_[l->e[off].nSlot] = l;
    RecordOffset(t, l, off);
  }
  static void RecordOffset(Tree& t, LeafT* l, int off) noexcept {
    if constexpr (Traits::kOffsets) Offsets(t)[l->e[off].nSlot] = static_cast<std::uint8_t>(off);
  }

  // ---- kinds -------------------------------------------------------------------
  static int Least(const LeafT*) noexcept { return kLeafMin; }
  static int Least(const Inner*) noexcept { return kInnerMin; }
  static void Copy(LeafT* to, int at, const LeafT* from, int first, int k) noexcept {
    std::memmove(&to->e[at], &from->e[first], static_cast<std::size_t>(k) * sizeof(Entry));
  }
  static void Copy(Inner* to, int at, const Inner* from, int first, int k) noexcept {
    const auto n = static_cast<std::size_t>(k);
    std::memmove(&to->child[at], &from->child[first],
                 n * sizeof(NodeLinks*));  // NOLINT(bugprone-sizeof-expression)
    std::memmove(&to->count[at], &from->count[first], n * sizeof(std::int32_t));
    std::memmove(&to->sep[at], &from->sep[first], n * sizeof(Sep));
  }
  static int Weight(const LeafT*, int, int k) noexcept { return k; }
  static int Weight(const Inner* p, int first, int k) noexcept {
    int w = 0;
    for (int j = first; j < first + k; ++j) w += p->count[j];
    return w;
  }
  // Items [first, first + k) of a node where they now stand; moved: they
  // came from another node. An entry that shifts inside its leaf keeps its
  // record: the leaf is the same, and an offset is only a hint (writing the
  // offsets of every entry a shift passes over was measured dearer than
  // looking an entry up near its hint, docs/performance.md).
  static void Claim(Tree& t, LeafT* l, int first, int k, bool moved) noexcept {
    if (!moved) return;
    for (int j = first; j < first + k; ++j) Record(t, l, j);
  }
  static void Claim(Tree&, Inner* p, int first, int k, bool) noexcept {
    for (int j = first; j < first + k; ++j) {
      p->child[j]->parent = p;
      p->child[j]->pidx = j;
    }
  }
  static Sep LastSep(const LeafT* l) noexcept { return Traits::SepOf(l->e[l->n - 1]); }
  static Sep LastSep(const Inner* p) noexcept { return p->sep[p->n - 1]; }
  static Sep LastSep(const NodeLinks* c) noexcept {
    return c->level == 0 ? LastSep(AsLeaf(c)) : LastSep(AsInner(c));
  }
  static int CountOf(const NodeLinks* c) noexcept {
    return c->level == 0 ? c->n : Weight(AsInner(c), 0, c->n);
  }

  // ---- moves, written once --------------------------------------------------------
  // Opens k places at offset at of node c: its items from there on move up.
  template <class Node>
  static void Open(Tree& t, Node* c, int at, int k) noexcept {
    VOLPROFILE_ASSERT(k >= 0 && at >= 0 && at <= c->n && c->n + k <= c->room);
    Copy(c, at + k, c, at, c->n - at);
    c->n += k;
    Claim(t, c, at + k, c->n - at - k, false);
  }
  // Removes the k items from offset at on; the items after them move down.
  template <class Node>
  static void Close(Tree& t, Node* c, int at, int k) noexcept {
    VOLPROFILE_ASSERT(k >= 0 && at >= 0 && at + k <= c->n);
    Copy(c, at, c, at + k, c->n - at - k);
    c->n -= k;
    Claim(t, c, at, c->n - at, false);
  }
  // Moves the last k items of left to the front of right, its neighbour
  // under the same parent, whose counts and separators for both follow
  // (the entries below the parent, and so everything above it, stay).
  template <class Node>
  static void MoveRight(Tree& t, Node* left, Node* right, int k) noexcept {
    VOLPROFILE_ASSERT(left->parent != nullptr && left->parent == right->parent &&
                      right->pidx == left->pidx + 1 && k > 0 && k < left->n &&
                      right->n + k <= right->room);
    const int w = Weight(left, left->n - k, k);
    Open(t, right, 0, k);
    Copy(right, 0, left, left->n - k, k);
    left->n -= k;
    Claim(t, right, 0, k, true);
    Inner* p = AsInner(left->parent);
    p->count[left->pidx] -= w;
    p->count[right->pidx] += w;
    p->sep[left->pidx] = LastSep(left);
    p->sep[right->pidx] = LastSep(right);
  }
  // Moves the first k items of right to the end of left, its neighbour
  // under the same parent; all of them when right is merged away.
  template <class Node>
  static void MoveLeft(Tree& t, Node* left, Node* right, int k) noexcept {
    VOLPROFILE_ASSERT(left->parent != nullptr && left->parent == right->parent &&
                      right->pidx == left->pidx + 1 && k > 0 && k <= right->n &&
                      left->n + k <= left->room);
    const int w = Weight(right, 0, k);
    Copy(left, left->n, right, 0, k);
    left->n += k;
    Claim(t, left, left->n - k, k, true);
    Close(t, right, 0, k);
    Inner* p = AsInner(left->parent);
    p->count[left->pidx] += w;
    p->count[right->pidx] -= w;
    p->sep[left->pidx] = LastSep(left);
  }

  // ---- structure ---------------------------------------------------------------
  // Puts node r, empty, right after c under c's parent, making room there
  // first: a full parent splits, a root c gets a new root above it.
  template <class Node>
  static void AddAfter(Tree& t, Node* c, Node* r) noexcept {
    Inner* p = AsInner(c->parent);
    if (p == nullptr) {
      p = TakeInner(t, c->level + 1);
      p->n = 1;
      p->child[0] = c;
      p->count[0] = CountOf(c);
      p->sep[0] = LastSep(c);
      c->parent = p;
      c->pidx = 0;
      t.root_ = p;
      t.height_ = p->level;
    } else if (p->n == p->room) {
      Split(t, p);
      p = AsInner(c->parent);
    }
    const int at = c->pidx + 1;
    Open(t, p, at, 1);
    p->child[at] = r;
    p->count[at] = 0;
    p->sep[at] = p->sep[c->pidx];  // r holds nothing yet; the move into it sets this
    r->parent = p;
    r->pidx = at;
  }
  // Halves full node c (the first half stays) into a new right neighbour,
  // which it returns.
  template <class Node>
  static Node* Split(Tree& t, Node* c) noexcept {
    Node* r = nullptr;
    if constexpr (kIsLeaf<Node>) {
      r = TakeLeaf(t);
      r->prev = c;
      r->next = c->next;
      if (c->next != nullptr) {
        c->next->prev = r;
      } else {
        t.tail_ = r;
      }
      c->next = r;
    } else {
      r = TakeInner(t, c->level);
    }
    AddAfter(t, c, r);
    MoveRight(t, c, r, c->n / 2);
    return r;
  }
  // Full leaf l, about to take an entry at offset off, passes half the room
  // of a neighbour with room for two or more into it; returns the leaf the
  // entry goes to (off set for it), or null when no neighbour has the room.
  static LeafT* Spread(Tree& t, LeafT* l, int& off) noexcept {
    const Inner* p = AsInner(l->parent);
    if (p == nullptr) return nullptr;
    auto* left = l->pidx > 0 ? AsLeaf(p->child[l->pidx - 1]) : nullptr;
    if (left != nullptr && left->room - left->n >= 2) {
      const int k = (left->room - left->n) / 2;
      const int was = left->n;
      MoveLeft(t, left, l, k);
      if (off >= k) return off -= k, l;
      return off += was, left;
    }
    auto* right = l->pidx + 1 < p->n ? AsLeaf(p->child[l->pidx + 1]) : nullptr;
    if (right != nullptr && right->room - right->n >= 2) {
      MoveRight(t, l, right, (right->room - right->n) / 2);
      if (off <= l->n) return l;
      return off -= l->n, right;
    }
    return nullptr;
  }
  // Node c, not the root, fell under its minimum: it takes items from a
  // neighbour with more, else merges with one. A borrow takes half of what
  // the neighbour holds beyond its minimum (at least one), so that erasures
  // in a row, as a shrink makes them, find room in both nodes again instead
  // of rebalancing at every erasure.
  template <class Node>
  static void Rebalance(Tree& t, Node* c) noexcept {
    Inner* p = AsInner(c->parent);
    const int j = c->pidx;
    Node* left = j > 0 ? static_cast<Node*>(p->child[j - 1]) : nullptr;
    Node* right = j + 1 < p->n ? static_cast<Node*>(p->child[j + 1]) : nullptr;
    if (left != nullptr && left->n > Least(left)) {
      MoveRight(t, left, c, (left->n - Least(left) + 1) / 2);
    } else if (right != nullptr && right->n > Least(right)) {
      MoveLeft(t, c, right, (right->n - Least(right) + 1) / 2);
    } else {
      Node* a = left != nullptr ? left : c;
      Node* b = left != nullptr ? c : right;
      // A node below an inner node has a neighbour.
      VOLPROFILE_ASSERT(b != nullptr);
      if (b != nullptr) Merge(t, a, b);
    }
  }
  // Right neighbour b of a empties into a and goes; their parent lost a child.
  template <class Node>
  static void Merge(Tree& t, Node* a, Node* b) noexcept {
    MoveLeft(t, a, b, b->n);
    if constexpr (kIsLeaf<Node>) {
      a->next = b->next;
      if (b->next != nullptr) {
        b->next->prev = a;
      } else {
        t.tail_ = a;
      }
    }
    Inner* p = AsInner(a->parent);
    Close(t, p, b->pidx, 1);
    Give(t, b);
    if (p->parent != nullptr) {
      if (p->n < kInnerMin) Rebalance(t, p);
    } else if (p->n == 1) {
      // A root with one child gives way to it.
      a->parent = nullptr;
      a->pidx = 0;
      t.root_ = a;
      t.height_ = a->level;
      Give(t, p);
    }
  }

  // ---- entries of a leaf, with the counts up the tree -----------------------------
  static void AddCount(NodeLinks* c, int d) noexcept {
    for (; c->parent != nullptr; c = c->parent) c->parent->count[c->pidx] += d;
  }
  // After the last entry of c changed: separators up while it is last.
  static void FixSep(NodeLinks* c) noexcept {
    for (; c->parent != nullptr; c = c->parent) {
      Inner* p = AsInner(c->parent);
      p->sep[c->pidx] = LastSep(c);
      if (c->pidx != p->n - 1) break;
    }
  }
  // Puts x at offset off of leaf l, which has room.
  static void Emplace(Tree& t, LeafT* l, int off, const Entry& x) noexcept {
    Open(t, l, off, 1);
    l->e[off] = x;
    Record(t, l, off);
    AddCount(l, 1);
    if (off == l->n - 1) FixSep(l);
  }
  // Takes out the entry at offset off of leaf l; the caller forgets or
  // re-records its slot. A root leaf may be left empty.
  static void Remove(Tree& t, LeafT* l, int off) noexcept {
    Close(t, l, off, 1);
    if (l->parent == nullptr) return;
    AddCount(l, -1);
    if (off == l->n) FixSep(l);
    if (l->n < kLeafMin) Rebalance(t, l);
  }
  // Moves the entry at offset from of leaf l to offset to of the same leaf,
  // with the keys of e (same slot); the entries between shift by one. Entry
  // by entry: most moves are a few places, where a call of memmove costs
  // more than the copies (GCC would turn the loops into one).
#if defined(__GNUC__) && !defined(__clang__)
  __attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif
  static void
  Shift(Tree& t, LeafT* l, int from, int to, const Entry& e) noexcept {
    VOLPROFILE_ASSERT(from >= 0 && from < l->n && to >= 0 && to < l->n &&
                      l->e[from].nSlot == e.nSlot);
    for (int j = from; j > to; --j) l->e[j] = l->e[j - 1];
    for (int j = from; j < to; ++j) l->e[j] = l->e[j + 1];
    l->e[to] = e;
    RecordOffset(t, l, to);
    if (from == l->n - 1 || to == l->n - 1) FixSep(l);
  }

  // ---- the spare nodes ---------------------------------------------------------------
  // Spares are full-sized nodes allocated before a change that needs them,
  // or given back by one; they are chained through next (leaves) and child[0]
  // (inner nodes).
  static LeafT* TakeLeaf(Tree& t) noexcept {
    VOLPROFILE_ASSERT(t.nspare_leaves_ > 0);
    LeafT* l = AsLeaf(t.spare_leaves_);
    t.spare_leaves_ = l->next;
    --t.nspare_leaves_;
    l->parent = nullptr;
    l->n = 0;
    l->pidx = 0;
    l->level = 0;
    l->room = kLeafMax;
    l->prev = nullptr;
    l->next = nullptr;
    ++t.leaves_;
    return l;
  }
  static Inner* TakeInner(Tree& t, int level) noexcept {
    VOLPROFILE_ASSERT(t.nspare_inners_ > 0);
    Inner* p = AsInner(t.spare_inners_);
    t.spare_inners_ = p->child[0];
    --t.nspare_inners_;
    p->parent = nullptr;
    p->n = 0;
    p->pidx = 0;
    p->level = level;
    p->room = kInnerMax;
    ++t.inners_;
    return p;
  }
  // A node out of use becomes a spare (TrimSpares frees them after a shrink
  // or an append); a root leaf sized to what it held is freed at once.
  static void Give(Tree& t, LeafT* l) noexcept {
    --t.leaves_;
    if constexpr (std::is_same<Entry, PriceEntry>::value) {
      if (t.finger_.leaf == l) t.finger_ = Pos{};
    }
    if (l->room < kLeafMax) {
      ::operator delete(l);
    } else {
      Spare(t, l);
    }
  }
  static void Give(Tree& t, Inner* p) noexcept {
    --t.inners_;
    Spare(t, p);
  }
  static void Spare(Tree& t, LeafT* l) noexcept {
    l->next = AsLeaf(t.spare_leaves_);
    t.spare_leaves_ = l;
    ++t.nspare_leaves_;
  }
  static void Spare(Tree& t, Inner* p) noexcept {
    p->child[0] = t.spare_inners_;
    t.spare_inners_ = p;
    ++t.nspare_inners_;
  }
};

}  // namespace detail
}  // namespace volprofile

#endif  // VOLPROFILE_SRC_TREE_NODES_H
