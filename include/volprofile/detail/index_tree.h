// The layout of CSessionArray's two indexes, as far as its inline readers
// and iterators need it; the algorithms are the library's own. Each index is
// a counted B+-tree: leaves hold the entries in index order (slot and keys),
// inner nodes their children with the entries below each. A handle reads
// position i by descending on those counts and remembers the leaf it read
// last, so reading positions one after another costs O(1) each. A place is a
// leaf and an offset in it (LeafPos).
#ifndef VOLPROFILE_DETAIL_INDEX_TREE_H
#define VOLPROFILE_DETAIL_INDEX_TREE_H

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "volprofile/detail/grow_array.h"
#include "volprofile/export.h"

namespace volprofile {
namespace detail {

// An entry of the price index: the bin's range, reference price and slot.
struct PriceEntry {
  std::int32_t m_lLow;
  std::int32_t m_lHigh;
  std::int32_t m_lPrice;
  std::int32_t nSlot;
};

// An entry of the volume index: the bin's volume and slot, 12 bytes (the
// volume aligned to 4): a third more of them in a leaf's memory.
#pragma pack(push, 4)
struct VolumeEntry {
  double m_dVolume;
  std::int32_t nSlot;
};
#pragma pack(pop)

// Room in a node; how much of it the library fills is its own choice.
// Larger nodes give shallower trees and fewer node visits per search, at the
// cost of longer shifts inside a leaf on every insertion and erasure.
constexpr int kLeafRoom = 64;
// Larger inner nodes give fewer levels, at the cost of a longer scan of the
// counts at each level of a descent.
constexpr int kInnerRoom = 64;

struct InnerNode;

// What every node starts with.
struct NodeLinks {
  InnerNode* parent;
  std::int32_t n;      // entries of a leaf, children of an inner node
  std::int32_t pidx;   // place among the parent's children
  std::int32_t level;  // 0 for a leaf
  std::int32_t room;   // most entries or children the library lets it hold
};

// A leaf's neighbours in index order.
struct LeafLinks : NodeLinks {
  LeafLinks* prev;
  LeafLinks* next;
};

// A leaf's memory holds kLeafRoom entries, but for a root leaf sized to
// what it holds: then only room of them.
template <class Entry>
struct Leaf : LeafLinks {
  Entry e[kLeafRoom];
};

// The part of an inner node that positional reads use; the library's own
// node type adds the separators of each child.
struct InnerNode : NodeLinks {
  std::int32_t count[kInnerRoom];  // entries below each child
  NodeLinks* child[kInnerRoom];
};

// A place in an index: a leaf and an offset 0..n in it (n: after its last
// entry, the end in the last leaf; a null leaf: an empty index), with the
// steps to the neighbouring places along the leaf chain.
template <class Entry>
struct LeafPos {
  Leaf<Entry>* leaf = nullptr;
  int off = 0;

  Entry& operator*() const noexcept { return leaf->e[off]; }
  Entry* operator->() const noexcept { return &leaf->e[off]; }
  // The entry's place after this one, or the end of the last leaf.
  LeafPos Next() const noexcept {
    if (off + 1 < leaf->n || leaf->next == nullptr) return {leaf, off + 1};
    return {static_cast<Leaf<Entry>*>(leaf->next), 0};
  }
  // The place before this one (not the first).
  LeafPos Prev() const noexcept {
    if (off > 0) return {leaf, off - 1};
    auto* p = static_cast<Leaf<Entry>*>(leaf->prev);
    return {p, p->n - 1};
  }
  bool IsFirst() const noexcept { return off == 0 && leaf->prev == nullptr; }
  bool IsLast() const noexcept { return off + 1 >= leaf->n && leaf->next == nullptr; }
  // The entries either side of the entry here (null at an end).
  Entry* Before() const noexcept { return IsFirst() ? nullptr : &*Prev(); }
  Entry* After() const noexcept { return IsLast() ? nullptr : &*Next(); }
  friend bool operator==(const LeafPos& a, const LeafPos& b) noexcept {
    return a.leaf == b.leaf && a.off == b.off;
  }
  friend bool operator!=(const LeafPos& a, const LeafPos& b) noexcept { return !(a == b); }
};

template <class>
struct TreeOps;  // the library's algorithms on a tree
template <class>
struct Nodes;  // the library's operations on nodes
template <class, class>
class BinOrder;
class IndexTreeBase;
void ReleaseTree(IndexTreeBase& t) noexcept;  // by the library, for its container
void MovePlaces(IndexTreeBase& t, NodeLinks** fresh, int cap, bool offsets) noexcept;

// State shared by both index types.
class IndexTreeBase {
 public:
  IndexTreeBase() noexcept = default;
  IndexTreeBase(const IndexTreeBase&) = delete;
  IndexTreeBase& operator=(const IndexTreeBase&) = delete;
  // The container that holds the tree releases its nodes.
  ~IndexTreeBase() = default;

  int GetSize() const noexcept { return size_; }
  // Follows the growth rule of the container's arrays (1, 41, 81, ...);
  // nodes are allocated as the tree needs them.
  int GetCapacity() const noexcept { return capacity_; }
  int GetGrowBy() const noexcept { return kGrowthStep; }

 protected:
  // Points the read cursor at the leaf holding position pos (0 <= pos <
  // size) and returns it: the next or previous leaf for reads that walk the
  // index, else the library's descent on the subtree counts.
  const NodeLinks* Seek(int pos) const noexcept {
    const auto* c = static_cast<const LeafLinks*>(cursor_);
    if (c != nullptr) {
      const int end = cursor_start_ + c->n;
      if (pos >= end && c->next != nullptr && pos < end + c->next->n) {
        cursor_start_ = end;
        return cursor_ = c->next;
      }
      if (pos < cursor_start_ && c->prev != nullptr && pos >= cursor_start_ - c->prev->n) {
        cursor_start_ -= c->prev->n;
        return cursor_ = c->prev;
      }
    }
    return Descend(pos);
  }
  VOLPROFILE_EXPORT const NodeLinks* Descend(int pos) const noexcept;

  template <class>
  friend struct TreeOps;
  template <class>
  friend struct Nodes;
  template <class, class>
  friend class BinOrder;
  friend void ReleaseTree(IndexTreeBase& t) noexcept;
  friend void MovePlaces(IndexTreeBase& t, NodeLinks** fresh, int cap, bool offsets) noexcept;

  NodeLinks* root_ = nullptr;
  NodeLinks* head_ = nullptr;  // first leaf
  NodeLinks* tail_ = nullptr;  // last leaf
  int size_ = 0;
  int capacity_ = 0;
  int height_ = 0;  // inner levels above the leaves
  int leaves_ = 0;  // nodes in use
  int inners_ = 0;
  // Nodes allocated before a change that needs them, or given back by one,
  // so that a change never allocates half-way.
  NodeLinks* spare_leaves_ = nullptr;
  NodeLinks* spare_inners_ = nullptr;
  int nspare_leaves_ = 0;
  int nspare_inners_ = 0;
  // Per slot, the leaf holding its entry (null when it has none); in the
  // volume index the same block goes on with one byte per slot, the entry's
  // offset in that leaf.
  NodeLinks** place_ = nullptr;
  int place_cap_ = 0;
  // The leaf read last and the position of its first entry; null after any change.
  mutable const NodeLinks* cursor_ = nullptr;
  mutable int cursor_start_ = 0;
};

// What only one of the two indexes keeps.
template <class Entry>
struct IndexExtras {};
template <>
struct IndexExtras<PriceEntry> {
 protected:
  template <class>
  friend struct TreeOps;
  template <class>
  friend struct Nodes;
  // The place where the last price lookup of ingestion ended (null leaf
  // when it left the tree); streamed ticks mostly land in that leaf again,
  // near that offset. Where searches start, checked before use, never an
  // answer by itself.
  LeafPos<PriceEntry> finger_;
};

template <class Entry>
class IndexTree : public IndexTreeBase, public IndexExtras<Entry> {
 public:
  using value_type = std::int32_t;
  using const_iterator = PositionIter<const IndexTree, const std::int32_t>;
  using iterator = const_iterator;

  // The slot at position i (0 <= i < GetSize()).
  const std::int32_t& operator[](int i) const noexcept { return EntryAt(i).nSlot; }
  const Entry& EntryAt(int i) const noexcept {
    const Entry* e = Cached(i);
    if (e != nullptr) return *e;
    return static_cast<const Leaf<Entry>*>(Seek(i))->e[i - cursor_start_];
  }
  // The entry at position i when it lies in the leaf read last, else null.
  const Entry* Cached(int i) const noexcept {
    const NodeLinks* c = cursor_;
    const auto off = static_cast<unsigned>(i) - static_cast<unsigned>(cursor_start_);
    if (c == nullptr || off >= static_cast<unsigned>(c->n)) return nullptr;
    return &static_cast<const Leaf<Entry>*>(c)->e[off];
  }
  const_iterator begin() const noexcept { return const_iterator(this, 0); }
  const_iterator end() const noexcept { return const_iterator(this, size_); }
};

using PriceIndex = IndexTree<PriceEntry>;
using VolumeIndex = IndexTree<VolumeEntry>;

// Storage of at least this many bins is larger than a core's private cache,
// so a walk along an index, which visits the bins in no order of their
// slots, mostly misses the cache; below it the bins are mostly cached and
// fetching them ahead only costs instructions (docs/performance.md).
constexpr int kPrefetchFromBins = 16384;

// A walk along an index that has entered a leaf calls this with the leaf
// after it in the walk's direction (null when there is none): the library
// fetches the bins of that leaf and the leaf after it into the cache, so
// that they have arrived when the walk gets there (storage of at least
// kPrefetchFromBins bins only). Once per leaf, out of line.
VOLPROFILE_EXPORT void FetchAhead(const Leaf<PriceEntry>* l, bool forward,
                                  const GrowArray<CSession>& bins) noexcept;
VOLPROFILE_EXPORT void FetchAhead(const Leaf<VolumeEntry>* l, bool forward,
                                  const GrowArray<CSession>& bins) noexcept;

// Iterator over the bins of an index in index order, yielding each entry's
// bin from the storage (Bins: GrowArray<CSession>): a place that steps by
// entry pointer inside a leaf, cheaper per bin than an offset
// (docs/performance.md), and by LeafPos between leaves. It only reads (not
// the readers' cursor). Bidirectional; every iterator that reaches the
// place after the last entry compares equal to end().
template <class Entry, class Bins>
class BinOrderIter {
 public:
  using iterator_category = std::bidirectional_iterator_tag;
  using value_type = typename Bins::value_type;
  using difference_type = std::ptrdiff_t;
  using reference = const value_type&;
  using pointer = const value_type*;

  BinOrderIter() noexcept = default;

  reference operator*() const noexcept { return (*bins_)[e_->nSlot]; }
  pointer operator->() const noexcept { return &(*bins_)[e_->nSlot]; }

  BinOrderIter& operator++() noexcept {
    if (++e_ == end_) NextLeaf();
    return *this;
  }
  BinOrderIter operator++(int) noexcept {
    BinOrderIter t = *this;
    ++*this;
    return t;
  }
  BinOrderIter& operator--() noexcept {
    Enter(LeafPos<Entry>{leaf_, static_cast<int>(e_ - leaf_->e)}.Prev());
    return *this;
  }
  BinOrderIter operator--(int) noexcept {
    BinOrderIter t = *this;
    --*this;
    return t;
  }

  // Entry addresses are distinct within one index, and the end's is one past
  // the last leaf's entries, where no other entry lies.
  friend bool operator==(const BinOrderIter& a, const BinOrderIter& b) noexcept {
    return a.e_ == b.e_;
  }
  friend bool operator!=(const BinOrderIter& a, const BinOrderIter& b) noexcept {
    return a.e_ != b.e_;
  }

 private:
  template <class, class>
  friend class BinOrder;
  BinOrderIter(LeafPos<Entry> at, const Bins* bins) noexcept
      : leaf_(at.leaf),
        e_(at.leaf == nullptr ? nullptr : at.leaf->e + at.off),
        end_(at.leaf == nullptr ? nullptr : at.leaf->e + at.leaf->n),
        bins_(bins) {}

  void Enter(LeafPos<Entry> at) noexcept {
    leaf_ = at.leaf;
    e_ = at.leaf->e + at.off;
    end_ = at.leaf->e + at.leaf->n;
  }
  // Past the last entry of a leaf: on to the next leaf, or stay as the end.
  void NextLeaf() noexcept {
    auto* next = static_cast<Leaf<Entry>*>(leaf_->next);
    if (next == nullptr) return;
    Enter({next, 0});
    FetchAhead(static_cast<const Leaf<Entry>*>(next->next), true, *bins_);
  }

  Leaf<Entry>* leaf_ = nullptr;
  const Entry* e_ = nullptr;
  const Entry* end_ = nullptr;  // one past the entries of leaf_
  const Bins* bins_ = nullptr;
};

// The bins of an index in index order, as a range for C++ loops and
// algorithms (begin, end, size, empty).
template <class Entry, class Bins>
class BinOrder {
 public:
  using iterator = BinOrderIter<Entry, Bins>;
  using const_iterator = iterator;

  BinOrder(const IndexTree<Entry>& tree, const Bins& bins) noexcept : tree_(&tree), bins_(&bins) {}

  iterator begin() const noexcept { return iterator({Leaf(tree_->head_), 0}, bins_); }
  iterator end() const noexcept {
    auto* tail = Leaf(tree_->tail_);
    return iterator({tail, tail == nullptr ? 0 : tail->n}, bins_);
  }
  int size() const noexcept { return tree_->size_; }
  bool empty() const noexcept { return tree_->size_ == 0; }

 private:
  static detail::Leaf<Entry>* Leaf(NodeLinks* c) noexcept {
    return static_cast<detail::Leaf<Entry>*>(c);
  }
  const IndexTree<Entry>* tree_;
  const Bins* bins_;
};

}  // namespace detail
}  // namespace volprofile

#endif  // VOLPROFILE_DETAIL_INDEX_TREE_H
