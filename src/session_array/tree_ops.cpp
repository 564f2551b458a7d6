// The trees' positional descent, their slot records' growth and their release.
#include "session_array/tree_ops.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace volprofile {
namespace detail {

namespace {

// Children are freed first, because the array that names them lies inside the node itself.
void FreeNodes(NodeLinks* c) noexcept {
  if (c->level > 0) {
    auto* p = static_cast<InnerNode*>(c);
    for (int j = 0; j < p->n; ++j) FreeNodes(p->child[j]);
  }
  ::operator delete(c);
}

}  // namespace

// Needs a root and 0 <= pos < size: the inner loop has no bound on j and stops only because the
// counts add up to more than pos.
const NodeLinks* IndexTreeBase::Descend(int pos) const noexcept {
  const NodeLinks* node = root_;
  int start = 0;
  while (node->level > 0) {
    const auto* p = static_cast<const InnerNode*>(node);
    // With counts 3, 5, 4 and pos 6, the first child is skipped, start becomes 3 and j stops at 1:
    // the entry is number 3 below that child.
    int j = 0;
    while (pos - start >= p->count[j]) start += p->count[j++];
    node = p->child[j];
  }
  cursor_start_ = start;
  return cursor_ = node;
}

void FetchAhead(const Leaf<PriceEntry>* l, bool forward, const GrowArray<CSession>& bins) noexcept {
  FetchBinsAhead<PriceEntry>(l, forward, bins);
}

void FetchAhead(const Leaf<VolumeEntry>* l, bool forward,
                const GrowArray<CSession>& bins) noexcept {
  FetchBinsAhead<VolumeEntry>(l, forward, bins);
}

// Takes ownership of fresh, which must have room for cap records; cap may not be below the old
// capacity.
void MovePlaces(IndexTreeBase& t, NodeLinks** fresh, int cap, bool offsets) noexcept {
  const auto old = static_cast<std::size_t>(t.place_cap_);
  const auto now = static_cast<std::size_t>(cap);
  std::copy(t.place_, t.place_ + old, fresh);
  std::fill(fresh + old, fresh + now, nullptr);
  // The offsets begin right after the last pointer, so growing from 4 to 8 slots moves their start
  // and they need a copy of their own.
  if (offsets) {
    auto* to = reinterpret_cast<std::uint8_t*>(fresh + now);
    std::copy(reinterpret_cast<std::uint8_t*>(t.place_ + old),
              reinterpret_cast<std::uint8_t*>(t.place_ + old) + old, to);
    std::fill(to + old, to + now, std::uint8_t{0});
  }
  ::operator delete(t.place_);
  t.place_ = fresh;
  t.place_cap_ = cap;
}

void ReleaseTree(IndexTreeBase& t) noexcept {
  // Spares hang on their own chains, not below the root, so the loops that follow free them
  // separately.
  if (t.root_ != nullptr) FreeNodes(t.root_);
  while (t.spare_leaves_ != nullptr) {
    NodeLinks* next = static_cast<LeafLinks*>(t.spare_leaves_)->next;
    ::operator delete(t.spare_leaves_);
    t.spare_leaves_ = next;
  }
  while (t.spare_inners_ != nullptr) {
    NodeLinks* next = static_cast<InnerNode*>(t.spare_inners_)->child[0];
    ::operator delete(t.spare_inners_);
    t.spare_inners_ = next;
  }
  ::operator delete(t.place_);
  t.root_ = t.head_ = t.tail_ = nullptr;
  t.spare_leaves_ = t.spare_inners_ = nullptr;
  t.nspare_leaves_ = t.nspare_inners_ = 0;
  t.place_ = nullptr;
  t.place_cap_ = 0;
  t.size_ = t.capacity_ = t.height_ = t.leaves_ = t.inners_ = 0;
  t.cursor_ = nullptr;
  t.cursor_start_ = 0;
}

}  // namespace detail
}  // namespace volprofile
