/*
 * Checks a CSessionArray from the outside and describes the first rule it finds broken; an empty
 * string means none was found. CheckInvariants copies the container's state into a Snapshot,
 * checks sizes, flags and slot numbers on those flat copies, then has CheckTrees walk the two live
 * index trees, and finally tests price and volume order against storage. The sequence matters,
 * because later steps use slot numbers and node links as subscripts and pointers that earlier
 * steps have already checked. One CheckTree template covers both trees, with the Ops class
 * supplying the entry, leaf and separator types. Capture, SameBits and SameState use the same
 * snapshots to compare whole states.
 */
#include "support/invariants.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "session_array/tree_ops.h"
#include "support/internals.h"

namespace vptest {

namespace {

using volprofile::detail::InnerNode;
using volprofile::detail::kInnerMax;
using volprofile::detail::kInnerMin;
using volprofile::detail::kLeafMax;
using volprofile::detail::kLeafMin;
using volprofile::detail::NodeLinks;

// Compares representations, not values: 0.0 and -0.0 differ here, while a NaN equals a NaN with
// the same bits, which == would deny.
bool SameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Keys of an entry against its bin, bit for bit.
bool KeysMatch(const volprofile::detail::PriceEntry& e, const CSession& bin) {
  return e.m_lLow == bin.m_lLow && e.m_lHigh == bin.m_lHigh && e.m_lPrice == bin.m_lPrice;
}
bool KeysMatch(const volprofile::detail::VolumeEntry& e, const CSession& bin) {
  return SameDouble(e.m_dVolume, bin.m_dVolume);
}
bool SameSep(const volprofile::detail::PriceTraits::Sep& a,
             const volprofile::detail::PriceTraits::Sep& b) {
  return a.m_lHigh == b.m_lHigh && a.m_lPrice == b.m_lPrice;
}
// Overload for the volume tree, whose separators are plain doubles; CheckTree picks between the
// two by the type that Ops::SepAt returns.
bool SameSep(double a, double b) { return SameDouble(a, b); }

// Every structural invariant of one index tree: levels, parent links,
// subtree counts, separators equal to each subtree's last key, node fill
// and room (only a root leaf sized to what it holds), the leaf chain in
// order, the nodes-in-use counts, every entry's keys equal to its bin and
// every slot's leaf record.
template <class Ops>
std::string CheckTree(const char* name, const typename Ops::Tree& t,
                      const std::vector<CSession>& storage) {
  using Entry = typename Ops::Entry;
  using LeafT = typename Ops::LeafT;
  std::ostringstream err;
  const NodeLinks* root = Ops::Root(t);
  // Root, first leaf and last leaf must be null together, and exactly when the size is 0. Later
  // steps rely on this: an empty tree skips the walk and the first and last leaf comparison.
  if ((root == nullptr) != (t.GetSize() == 0) || (Ops::Head(t) == nullptr) != (root == nullptr) ||
      (Ops::Tail(t) == nullptr) != (root == nullptr)) {
    err << name << " tree: root, first and last leaf disagree with size " << t.GetSize();
    return err.str();
  }
  std::vector<const LeafT*> leaves;
  int inners = 0;
  // Shared by all levels of the recursion below. Once it is set, each caller returns without
  // looking further, so the first fault is the one reported and the 0 returned with it is not a
  // count.
  std::string bad;
  // Returns the entries below c; records the leaves in order.
  auto walk = [&](auto&& self, const NodeLinks* c, int level) -> long {
    if (!bad.empty()) return 0;
    // The level decides whether the node is cast to a leaf or an inner node, so it is compared
    // first. The expected level drops by one per step, which also bounds the recursion if links
    // form a loop.
    if (c->level != level) {
      bad =
          "node level " + std::to_string(c->level) + " where " + std::to_string(level) + " belongs";
      return 0;
    }
    const bool is_root = c == root;
    if (level == 0) {
      const auto* l = static_cast<const LeafT*>(c);
      // A root leaf may hold as little as one entry and have less room than kLeafMax; any other
      // leaf needs full room and at least kLeafMin entries.
      if (l->n > l->room || l->room > kLeafMax || (!is_root && l->room != kLeafMax) ||
          l->n < (is_root ? 1 : kLeafMin)) {
        bad = "leaf holds " + std::to_string(l->n) + " entries in room for " +
              std::to_string(l->room);
        return 0;
      }
      leaves.push_back(l);
      return l->n;
    }
    ++inners;
    const auto* p = static_cast<const InnerNode*>(c);
    // The lower bound matters to the code below as well as to the tree's shape: with at least one
    // child, child[n - 1] in the descent to the last leaf is a valid element.
    if (p->n > kInnerMax || p->room != kInnerMax || p->n < (is_root ? 2 : kInnerMin)) {
      bad = "inner node has " + std::to_string(p->n) + " children";
      return 0;
    }
    long total = 0;
    for (int j = 0; j < p->n; ++j) {
      const NodeLinks* ch = p->child[j];
      if (ch->parent != p || ch->pidx != j) {
        bad = "child " + std::to_string(j) + " has a wrong parent link";
        return 0;
      }
      // The subtree is walked before its count and separator are compared, so the descent that
      // follows passes only through nodes whose level and fill have been accepted.
      const long below = self(self, ch, level - 1);
      if (!bad.empty()) return 0;
      if (below != p->count[j]) {
        bad = "child " + std::to_string(j) + " counts " + std::to_string(p->count[j]) +
              " entries but holds " + std::to_string(below);
        return 0;
      }
      // Follows the last child down to the leaf with the subtree's greatest position; that leaf's
      // last entry is what the separator must repeat.
      const NodeLinks* last = ch;
      while (last->level > 0) {
        const auto* q = static_cast<const InnerNode*>(last);
        last = q->child[q->n - 1];
      }
      const auto* ll = static_cast<const LeafT*>(last);
      if (!SameSep(Ops::SepAt(p, j), Ops::LastSep(ll))) {
        bad = "separator of child " + std::to_string(j) + " differs from its last entry";
        return 0;
      }
      total += below;
    }
    return total;
  };
  if (root != nullptr) {
    if (root->parent != nullptr || root->level != Ops::Height(t)) bad = "root link or height wrong";
    const long total = bad.empty() ? walk(walk, root, Ops::Height(t)) : 0;
    if (bad.empty() && total != t.GetSize()) bad = "holds " + std::to_string(total) + " entries";
  }
  if (!bad.empty()) return std::string(name) + " tree: " + bad;
  // The walk sees only nodes linked from the root, so a node that was unlinked but is still
  // counted as in use shows up as a difference here.
  if (static_cast<int>(leaves.size()) != Ops::LeavesInUse(t) || inners != Ops::InnersInUse(t)) {
    err << name << " tree: " << leaves.size() << " leaves and " << inners
        << " inner nodes, but counted " << Ops::LeavesInUse(t) << " and " << Ops::InnersInUse(t);
    return err.str();
  }
  // The walk collected the leaves from left to right, so each must link to its neighbours in that
  // list, with null at both outer ends.
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    const auto* prev = i > 0 ? leaves[i - 1] : nullptr;
    const auto* next = i + 1 < leaves.size() ? leaves[i + 1] : nullptr;
    if (leaves[i]->prev != prev || leaves[i]->next != next) {
      err << name << " tree: leaf chain broken at leaf " << i;
      return err.str();
    }
  }
  if (!leaves.empty() && (Ops::Head(t) != leaves.front() || Ops::Tail(t) != leaves.back())) {
    err << name << " tree: first or last leaf wrong";
    return err.str();
  }
  // Maps each slot to the leaf where its entry was found. Slots without an entry, such as absorbed
  // ones, stay null.
  std::vector<const LeafT*> holder(storage.size(), nullptr);
  int pos = 0;
  for (const LeafT* l : leaves) {
    for (int k = 0; k < l->n; ++k, ++pos) {
      const Entry& e = l->e[k];
      const auto s = static_cast<std::size_t>(e.nSlot);
      if (e.nSlot < 0 || s >= storage.size()) {
        err << name << " tree: position " << pos << " holds slot " << e.nSlot << " outside storage";
        return err.str();
      }
      if (!KeysMatch(e, storage[s])) {
        err << name << " tree: the keys at position " << pos << " differ from slot " << e.nSlot;
        return err.str();
      }
      // Compares addresses, not slot numbers: reading by position must arrive at this very entry,
      // so positional lookup is tested against the order of the leaf chain.
      if (&t[pos] != &e.nSlot) {
        err << name << " tree: reading position " << pos << " does not reach its entry";
        return err.str();
      }
      holder[s] = l;
    }
  }
  // Runs over all slots, not just the indexed ones, so a record left behind for a slot that has no
  // entry is reported too.
  for (std::size_t s = 0; s < storage.size(); ++s) {
    if (Ops::PlaceOf(t, static_cast<int>(s)) != holder[s]) {
      err << name << " tree: the leaf record of slot " << s << " is wrong";
      return err.str();
    }
  }
  return {};
}

std::string CheckTrees(const CSessionArray& array, const std::vector<CSession>& storage) {
  using Access = volprofile::detail::StateAccess;
  std::string e = CheckTree<volprofile::detail::PriceOps>("price", Access::Prices(array), storage);
  if (e.empty())
    e = CheckTree<volprofile::detail::VolumeOps>("volume", Access::Volumes(array), storage);
  if (!e.empty()) return e;
  // A set flag promises its order (a clear one promises nothing).
  const auto& price = Access::Prices(array);
  // Ranges must be strictly apart: a high of 109 followed by a low of 109 counts as touching,
  // while a following low of 110 passes. Prices only have to not fall, so equal neighbours are
  // accepted.
  for (int i = 0; i < price.GetSize(); ++i) {
    const auto& b = price.EntryAt(i);
    if (Access::RangesOrdered(array) && b.m_lLow > b.m_lHigh)
      return "ranges flagged in order, but one is reversed";
    if (i == 0) continue;
    const auto& a = price.EntryAt(i - 1);
    if (Access::RangesOrdered(array) && a.m_lHigh >= b.m_lLow)
      return "ranges flagged disjoint, but two touch";
    if (Access::PricesAscend(array) && a.m_lPrice > b.m_lPrice)
      return "prices flagged ascending, but not";
  }
  const auto& vol = Access::Volumes(array);
  for (int i = 0; i < vol.GetSize(); ++i) {
    const double v = vol.EntryAt(i).m_dVolume;
    // NaN needs its own test, since a comparison with NaN is false and would let it through as
    // ordered.
    if (Access::VolumesOrdered(array) &&
        (std::isnan(v) || (i > 0 && vol.EntryAt(i - 1).m_dVolume < v)))
      return "volumes flagged in order, but not";
  }
  return {};
}

}  // namespace

namespace {
// Reads the protected arrays of any CSessionArray (not only of an Inspect)
// through pointers to members named from a derived class, which is legal
// where a downcast of a plain container would not be.
struct Access : CSessionArray {
  template <class Array>
  static std::vector<typename Array::value_type> Copy(const Array& a) {
    return {a.begin(), a.end()};
  }
  static Snapshot Take(const CSessionArray& array) {
    // A pointer to member named through Access has the type of the class that declares the member,
    // so it can be applied to a plain CSessionArray.
    return {Copy(array.*(&Access::m_arySession)), Copy(array.*(&Access::m_aryValid)),
            Copy(array.*(&Access::m_aryPriceIdx)), Copy(array.*(&Access::m_aryVolIdx))};
  }
};
}  // namespace

Snapshot Capture(const CSessionArray& array) { return Access::Take(array); }

namespace {}  // namespace

// Compares field by field rather than the whole struct, so padding bytes cannot make equal bins
// look different.
bool SameBits(const CSession& a, const CSession& b) {
  return a.m_lPrice == b.m_lPrice && a.m_lHigh == b.m_lHigh && a.m_lLow == b.m_lLow &&
         std::memcmp(&a.m_dVolume, &b.m_dVolume, sizeof(double)) == 0 &&
         std::memcmp(&a.m_dAccumA, &b.m_dAccumA, sizeof(double)) == 0 &&
         std::memcmp(&a.m_dAccumB, &b.m_dAccumB, sizeof(double)) == 0;
}

// Covers absorbed slots as well as live ones. Capacities and order flags are not part of a
// Snapshot, so two equal states may still differ in those.
bool SameState(const Snapshot& a, const Snapshot& b) {
  if (a.storage.size() != b.storage.size()) return false;
  for (std::size_t i = 0; i < a.storage.size(); ++i)
    if (!SameBits(a.storage[i], b.storage[i])) return false;
  return a.valid == b.valid && a.price_idx == b.price_idx && a.vol_idx == b.vol_idx;
}

// Volume order is required on every call, but price order only when prices is kAscend.
std::string CheckInvariants(const CSessionArray& array, PriceOrder prices) {
  const Snapshot state = Capture(array);
  std::ostringstream err;
  const std::vector<CSession>& storage = state.storage;
  const std::vector<std::int32_t>& valid = state.valid;
  const std::vector<std::int32_t>& price = state.price_idx;
  const std::vector<std::int32_t>& vol = state.vol_idx;
  const std::size_t slots = storage.size();

  if (valid.size() != slots) {
    err << "storage has " << slots << " slots but flags " << valid.size();
    return err.str();
  }
  if (price.size() != vol.size()) {
    err << "price index has " << price.size() << " entries but volume index " << vol.size();
    return err.str();
  }
  if (static_cast<int>(price.size()) != array.fnGetSize()) {
    err << "fnGetSize() is " << array.fnGetSize() << " but the indexes hold " << price.size();
    return err.str();
  }
  std::size_t live = 0;
  for (std::size_t s = 0; s < slots; ++s) {
    if (valid[s] != 0 && valid[s] != 1) {
      err << "flag of slot " << s << " is " << valid[s];
      return err.str();
    }
    live += static_cast<std::size_t>(valid[s]);
  }
  // Together with the loops below this proves each index complete without searching for missing
  // slots. With 5 slots of which 2 are absorbed, 3 are live; 3 entries that are all live and all
  // distinct must name each live slot once.
  if (live != price.size()) {
    err << live << " slots are flagged live but the indexes hold " << price.size();
    return err.str();
  }
  std::vector<int> seen_price(slots, 0), seen_vol(slots, 0);
  for (std::size_t i = 0; i < price.size(); ++i) {
    const std::int32_t s = price[i];
    // Must come before the lookups below, which use s as a subscript into valid and seen_price.
    if (s < 0 || static_cast<std::size_t>(s) >= slots) {
      err << "price index position " << i << " holds slot " << s << " outside storage";
      return err.str();
    }
    if (valid[static_cast<std::size_t>(s)] != 1) {
      err << "price index position " << i << " holds absorbed slot " << s;
      return err.str();
    }
    if (++seen_price[static_cast<std::size_t>(s)] > 1) {
      err << "slot " << s << " stands twice in the price index";
      return err.str();
    }
  }
  for (std::size_t i = 0; i < vol.size(); ++i) {
    const std::int32_t s = vol[i];
    if (s < 0 || static_cast<std::size_t>(s) >= slots) {
      err << "volume index position " << i << " holds slot " << s << " outside storage";
      return err.str();
    }
    if (valid[static_cast<std::size_t>(s)] != 1) {
      err << "volume index position " << i << " holds absorbed slot " << s;
      return err.str();
    }
    if (++seen_vol[static_cast<std::size_t>(s)] > 1) {
      err << "slot " << s << " stands twice in the volume index";
      return err.str();
    }
  }
  // The trees are checked before the orders, so that a state whose order a
  // protected call broke is still checked for what the container believes
  // about it.
  if (std::string tree = CheckTrees(array, storage); !tree.empty()) return tree;
  // With any other PriceOrder the condition is false at once and the loop does nothing. Equal
  // neighbouring prices pass.
  for (std::size_t i = 1; prices == PriceOrder::kAscend && i < price.size(); ++i) {
    if (storage[static_cast<std::size_t>(price[i - 1])].m_lPrice >
        storage[static_cast<std::size_t>(price[i])].m_lPrice) {
      err << "price order broken at price position " << i;
      return err.str();
    }
  }
  // Starts at 0, unlike the price loop, so that the first bin is also tested for NaN. Volumes must
  // not rise: 4, 3, 3, 1 passes, while 3, 4 is reported at position 1. This reads storage directly
  // and holds whatever the order flags say.
  for (std::size_t i = 0; i < vol.size(); ++i) {
    const double vcur = storage[static_cast<std::size_t>(vol[i])].m_dVolume;
    if (std::isnan(vcur)) {
      err << "slot " << vol[i] << " holds a NaN volume";
      return err.str();
    }
    if (i > 0 && storage[static_cast<std::size_t>(vol[i - 1])].m_dVolume < vcur) {
      err << "volume order broken at volume position " << i;
      return err.str();
    }
  }
  return {};
}

}  // namespace vptest
