// Searches of the price index on ordered keys, by descent, and ingestion's
// lookups, which start where the last one ended.
#ifndef VOLPROFILE_SRC_PRICE_QUERIES_H
#define VOLPROFILE_SRC_PRICE_QUERIES_H

#include <algorithm>
#include <cstdint>

#include "session_array/tree_ops.h"

namespace volprofile {
namespace detail {

struct PriceQueries {
  using Sep = PriceTraits::Sep;
  using LeafT = Leaf<PriceEntry>;

  // With ordered disjoint ranges: the first entry whose high is at least price.
  template <bool kRank = true>
  static Spot<PriceEntry> FirstHighAtLeast(const PriceIndex& t, std::int32_t price) noexcept {
    return PriceOps::First<kRank>(t, [price](const Sep& s) { return s.m_lHigh >= price; });
  }
  // With ascending reference prices: the first position whose price is at least key.
  static int FirstPriceAtLeast(const PriceIndex& t, std::int64_t key) noexcept {
    return PriceOps::First(t, [key](const Sep& s) { return s.m_lPrice >= key; }).pos;
  }
  // FirstHighAtLeast<false> for ingestion: from the finger when the answer
  // must lie in its leaf or a neighbour of it, which it mostly does for
  // streamed ticks (else a descent per tick). With ordered disjoint ranges
  // every bin before a leaf ends below its first low, so a price from that
  // low to the leaf's last high is answered within the leaf.
  static Spot<PriceEntry> LookupHigh(PriceIndex& t, std::int32_t price) noexcept {
    return FromFinger(
        t, [price](const Sep& s) { return s.m_lHigh >= price; },
        [price](const LeafT* l) {
          return l->e[0].m_lLow <= price && price <= l->e[l->n - 1].m_lHigh;
        });
  }
  // The same for the first reference price at least key, while they ascend.
  static Spot<PriceEntry> LookupPrice(PriceIndex& t, std::int64_t key) noexcept {
    return FromFinger(
        t, [key](const Sep& s) { return s.m_lPrice >= key; },
        [key](const LeafT* l) { return l->e[0].m_lPrice < key && key <= l->e[l->n - 1].m_lPrice; });
  }

 private:
  // The first place of pred, looked for in the finger's leaf from its
  // offset when holds(leaf) says the answer lies there (the next tick of a
  // stream mostly trades a few bins away), else in the finger leaf's
  // neighbours (the walk of the price has left it), else by a descent; the
  // finger then moves to the answer.
  template <class Pred, class Holds>
  static Spot<PriceEntry> FromFinger(PriceIndex& t, Pred pred, Holds holds) noexcept {
    const LeafPos<PriceEntry> f = PriceOps::Finger(t);
    Spot<PriceEntry> s;
    if (f.leaf != nullptr && holds(f.leaf)) {
      const int start = std::min(f.off, f.leaf->n - 1);
      s = {{f.leaf, PriceOps::FirstNear(f.leaf, 0, f.leaf->n, start, pred)}, 0};
    } else if (f.leaf != nullptr && f.leaf->next != nullptr && holds(Next(f.leaf))) {
      s = PriceOps::FirstIn(Next(f.leaf), pred);
    } else if (f.leaf != nullptr && f.leaf->prev != nullptr && holds(Prev(f.leaf))) {
      s = PriceOps::FirstIn(Prev(f.leaf), pred);
    } else {
      s = PriceOps::First<false>(t, pred);
    }
    PriceOps::SetFinger(t, s);
    return s;
  }
  static LeafT* Next(const LeafT* l) noexcept { return static_cast<LeafT*>(l->next); }
  static LeafT* Prev(const LeafT* l) noexcept { return static_cast<LeafT*>(l->prev); }
};

}  // namespace detail
}  // namespace volprofile

#endif  // VOLPROFILE_SRC_PRICE_QUERIES_H
