// Queries of the volume index (descending volumes, exact comparisons): its
// two literal searches written once over comparisons, the counts that
// replay them on an ordered index, and where a volume goes from a hint.
#ifndef VOLPROFILE_SRC_VOLUME_QUERIES_H
#define VOLPROFILE_SRC_VOLUME_QUERIES_H

#include <cmath>

#include "session_array/tree_ops.h"

// A condition whose outcome a branch predictor cannot guess: the compiler
// then selects a value with a conditional move rather than a jump.
#if defined(__clang__)
#define VOLPROFILE_UNPREDICTABLE(c) __builtin_unpredictable(c)
#elif defined(__GNUC__)
#define VOLPROFILE_UNPREDICTABLE(c) __builtin_expect_with_probability((c), 1, 0.5)
#else
#define VOLPROFILE_UNPREDICTABLE(c) (c)
#endif

namespace volprofile {
namespace detail {

// The comparisons of the sought volume d with the volume at a position.
// Literal compares with the volumes at(i) gives (of the index, or of a flat
// copy of it); Replayed answers from two counts in an ordered index without
// NaN, where the volumes above d fill [0, above) and those equal to it
// [above, atLeast), so every comparison is decided by where its position lies.
template <class At>
struct LiteralVolumes {
  At at;
  double d;
  bool Gt(int i) const noexcept { return d > at(i); }
  bool Lt(int i) const noexcept { return d < at(i); }
  bool Ge(int i) const noexcept { return d >= at(i); }
  bool Le(int i) const noexcept { return d <= at(i); }
  bool Eq(int i) const noexcept { return at(i) == d; }
};
template <class At>
LiteralVolumes<At> Literal(At at, double d) noexcept {
  return {at, d};
}
inline auto Literal(const VolumeIndex& t, double d) noexcept {
  return Literal([&t](int i) { return t.EntryAt(i).m_dVolume; }, d);
}
struct ReplayedVolumes {
  int above;
  int atLeast;
  bool Gt(int i) const noexcept { return i >= atLeast; }
  bool Lt(int i) const noexcept { return i < above; }
  bool Ge(int i) const noexcept { return i >= above; }
  bool Le(int i) const noexcept { return i < atLeast; }
  bool Eq(int i) const noexcept { return above <= i && i < atLeast; }
};

// Insertion position of d among n volumes: among equal volumes the entry
// lands where the bisection meets the run (always in [above, atLeast]).
template <class C>
int VolumePosSteps(int n, const C& c) noexcept {
  if (n <= 0 || c.Gt(0)) return 0;
  if (c.Lt(n - 1)) return n;
  if (n == 1) return 0;
  int lo = 0;
  int hi = n - 1;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    // Written so that the bounds move without a jump: only the end of the
    // loop is a branch whose outcome is hard to predict.
    const bool gt = c.Gt(mid);
    const bool lt = c.Lt(mid);
    if (!(gt | lt)) return mid;
    hi = VOLPROFILE_UNPREDICTABLE(gt) ? mid : hi;
    lo = VOLPROFILE_UNPREDICTABLE(lt) ? mid : lo;
  }
  if (c.Ge(lo)) return lo;
  if (c.Le(hi)) return hi + 1;
  return lo + 1;
}

// Position of nSlot sought under d: bisection to the run of d, then a scan
// of that run (or of the final window); -1 when the slot is not met.
template <class C>
int VolumeIdxSteps(const VolumeIndex& idx, const C& c, int nSlot) noexcept {
  const int n = idx.GetSize();
  if (n < 1) return -1;
  int lo = 0;
  int hi = n - 1;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (c.Gt(mid)) {
      hi = mid;
    } else if (c.Lt(mid)) {
      lo = mid;
    } else {
      if (idx[mid] == nSlot) return mid;
      lo = mid;
      while (lo >= 1 && c.Eq(lo - 1)) --lo;
      hi = mid;
      while (hi + 1 < n && c.Eq(hi + 1)) ++hi;
      break;
    }
  }
  for (int r = lo; r <= hi; ++r) {
    if (idx[r] == nSlot) return r;
  }
  return -1;
}

// Where a volume goes: the first entry not above it, whether that one equals
// it (a tie: the replay decides among equal volumes), and whether it was
// found in the leaf the search started from.
struct VolumePlace {
  LeafPos<VolumeEntry> at;
  bool tie;
  bool found;
};

// The searches on an ordered volume index (no NaN, never rising).
struct VolumeQueries {
  using Pos = LeafPos<VolumeEntry>;
  using LeafT = Leaf<VolumeEntry>;
  // The first position whose volume is below d.
  static int FirstBelow(const VolumeIndex& t, double d) noexcept {
    return VolumeOps::First(t, [d](double v) { return v < d; }).pos;
  }
  // The numbers of volumes above d and at or above d (d not NaN), in one descent.
  static ReplayedVolumes Count(const VolumeIndex& t, double d) noexcept {
    ReplayedVolumes c{0, 0};
    VolumeOps::First2(
        t, [d](double v) { return v <= d; }, [d](double v) { return v < d; }, c.above, c.atLeast);
    return c;
  }
  // fnFindVolumePos's answer, replayed on counts when ordered; without an
  // equal volume the bisection ends at the one place that keeps the order.
  static int InsertionPos(const VolumeIndex& t, bool ordered, double d) noexcept {
    if (ordered && !std::isnan(d)) {
      const ReplayedVolumes c = Count(t, d);
      if (c.above == c.atLeast) return c.above;
      return VolumePosSteps(t.GetSize(), c);
    }
    return VolumePosSteps(t.GetSize(), Literal(t, d));
  }

  // Where d goes in an ordered index, looked for from the entry at from
  // (none: a null leaf), whose volume the search counts as was: in from's
  // leaf, stepping from its offset, when the place must lie there (a larger
  // volume moves towards the leaf's first entry and that one is above d, a
  // smaller one towards its last and that one is below d, so that a run of
  // d found there ends there too); for a larger volume in the leaf before
  // when that one starts above d; else by a descent.
  VOLPROFILE_INLINE static VolumePlace Where(const VolumeIndex& t, double d, Pos from,
                                             double was) noexcept {
    const auto atMost = [d](double v) { return v <= d; };
    LeafT* l = from.leaf;
    if (l != nullptr && d != was) {
      const bool up = d > was;
      if (up ? (l->prev == nullptr || l->e[0].m_dVolume > d)
             : (l->next == nullptr || l->e[l->n - 1].m_dVolume < d)) {
        const int j = up ? VolumeOps::FirstNear(l, 0, from.off, from.off, atMost)
                         : VolumeOps::FirstNear(l, from.off + 1, l->n, from.off + 1, atMost);
        return {{l, j}, j < l->n && l->e[j].m_dVolume == d, true};
      }
      auto* prev = static_cast<LeafT*>(l->prev);
      if (up && prev->e[0].m_dVolume > d) {
        Spot<VolumeEntry> s = VolumeOps::FirstIn(prev, atMost);
        if (s.off == prev->n) s = {{l, 0}, 0};
        return {s, IsTie(s, d), false};
      }
    }
    const Spot<VolumeEntry> s = VolumeOps::First<false>(t, atMost);
    return {s, IsTie(s, d), false};
  }
  // The place of position pos, in leaf l (first entry at start) if there.
  static Pos PlaceOf(const VolumeIndex& t, int pos, LeafT* l, int start) noexcept {
    if (pos >= start && pos <= start + l->n) return {l, pos - start};
    return VolumeOps::At(t, pos);
  }
  // Where's place for d, and for a tie the place the search's replay gives
  // on the bounds of the run of d: read in the leaf where Where found its
  // start when the run ends there too, else counted by descents.
  VOLPROFILE_INLINE static Pos Destination(const VolumeIndex& t, double d, Pos from,
                                           double was) noexcept {
    const VolumePlace p = Where(t, d, from, was);
    if (!p.tie) return p.at;
    if (!p.found) return VolumeOps::At(t, VolumePosSteps(t.GetSize(), Count(t, d)));
    LeafT* l = p.at.leaf;
    int k = p.at.off;
    while (k < l->n && l->e[k].m_dVolume == d) ++k;
    const int start = VolumeOps::Start(l);
    const ReplayedVolumes c{start + p.at.off, k < l->n ? start + k : FirstBelow(t, d)};
    return PlaceOf(t, VolumePosSteps(t.GetSize(), c), l, start);
  }

 private:
  static bool IsTie(const Pos& s, double d) noexcept {
    return s.leaf != nullptr && s.off < s.leaf->n && s.leaf->e[s.off].m_dVolume == d;
  }
};

}  // namespace detail
}  // namespace volprofile

#endif  // VOLPROFILE_SRC_VOLUME_QUERIES_H
