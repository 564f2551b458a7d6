// The value area: a run of rows around the point of control, grown a step at
// a time under the rules of value_area_rules.
//
// The rows beyond each end of the run are walked by a cursor: the outermost
// bin on that side and the number of empty rows (gaps == zero) already taken
// past it. Between two bins with a gap of E grid rows the cursor first yields
// E empty rows of volume 0, then the next bin. A run of steps that only takes
// empty rows and would take the same decision again is made in one move, so
// the work stays linear in the number of bins however wide the gaps are.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "volprofile/analysis.h"

namespace volprofile {
namespace {

std::string FormatDouble(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

// The rows of a grid as consecutive whole numbers (row indices) and back.
class Grid {
 public:
  // No grid: every bin is its own row and gaps hold none.
  Grid() = default;
  static Grid Rows(std::int64_t width) { return Grid(Kind::rows, width); }
  static Grid Buckets() { return Grid(Kind::buckets, 0); }

  bool none() const noexcept { return kind_ == Kind::none; }

  // The index of the row holding price.
  std::int64_t Index(std::int64_t price) const noexcept {
    if (kind_ == Kind::rows) return FloorDiv(price, width_);
    if (price < kBucketStart) return price;  // spread 1 below 10000, negatives too
    // From 10^(4+k), 8000 buckets of 5 x 10^k up to 5 x 10^(4+k), then 5000
    // of 10^(k+1) up to 10^(5+k): 13000 rows per power of ten.
    std::int64_t decade = kBucketStart, unit = 1, base = kBucketStart;
    while (price >= 10 * decade) {
      decade *= 10;
      unit *= 10;
      base += kBucketsPerDecade;
    }
    if (price < 5 * decade) return base + (price - decade) / (5 * unit);
    return base + kFiveUnitBuckets + (price - 5 * decade) / (10 * unit);
  }

  // The first and last price of row i.
  std::int64_t Start(std::int64_t i) const noexcept {
    if (kind_ == Kind::rows) return i * width_;
    if (i < kBucketStart) return i;
    std::int64_t decade = kBucketStart, unit = 1;
    std::int64_t r = i - kBucketStart;
    while (r >= kBucketsPerDecade) {
      r -= kBucketsPerDecade;
      decade *= 10;
      unit *= 10;
    }
    if (r < kFiveUnitBuckets) return decade + r * 5 * unit;
    return 5 * decade + (r - kFiveUnitBuckets) * 10 * unit;
  }
  std::int64_t End(std::int64_t i) const noexcept { return Start(i + 1) - 1; }

 private:
  enum class Kind { none, rows, buckets };
  static constexpr std::int64_t kBucketStart = 10000;
  static constexpr std::int64_t kFiveUnitBuckets = 8000;
  static constexpr std::int64_t kBucketsPerDecade = 13000;

  Grid(Kind kind, std::int64_t width) : kind_(kind), width_(width) {}
  static std::int64_t FloorDiv(std::int64_t a, std::int64_t b) noexcept {
    return a / b - ((a % b != 0) && (a < 0) ? 1 : 0);
  }

  Kind kind_ = Kind::none;
  std::int64_t width_ = 1;
};

class Expansion {
 public:
  Expansion(const CSessionArray& profile, const Grid& grid)
      : profile_(profile), grid_(grid), last_(profile.fnGetSize() - 1) {}

  double Volume(int pos) const { return profile_.fnGetSessionByPrice(pos).m_dVolume; }

  // The empty grid rows between the bins at pos and pos + 1.
  std::int64_t GapAbove(int pos) const {
    if (grid_.none()) return 0;
    const CSession& a = profile_.fnGetSessionByPrice(pos);
    const CSession& b = profile_.fnGetSessionByPrice(pos + 1);
    const std::int64_t top = grid_.Index(std::max(a.m_lHigh, a.m_lPrice));
    const std::int64_t bottom = grid_.Index(std::min(b.m_lLow, b.m_lPrice));
    return std::max<std::int64_t>(0, bottom - top - 1);
  }

  // One end of the run: its outermost bin and the empty rows taken past it.
  struct Side {
    int dir;  // +1 above the run, -1 below
    int pos;
    std::int64_t taken = 0;
  };

  // The gap between side.pos and the next bin outwards; 0 when there is none.
  std::int64_t Gap(const Side& side, int pos) const {
    if (side.dir > 0) return pos < last_ ? GapAbove(pos) : 0;
    return pos > 0 ? GapAbove(pos - 1) : 0;
  }
  bool HasRows(const Side& side) const { return side.dir > 0 ? side.pos < last_ : side.pos > 0; }
  std::int64_t LeadingEmpty(const Side& side) const { return Gap(side, side.pos) - side.taken; }

  // The sum of the n rows outwards that follow the first `skip` ones (as
  // many as exist), nearer row first; empty rows add nothing.
  double Sum(const Side& side, std::int64_t skip, std::int64_t n) const {
    int pos = side.pos;
    std::int64_t taken = side.taken;
    double sum = 0.0;
    const std::int64_t end = skip + n;
    for (std::int64_t row = 0; row < end;) {
      const std::int64_t empty = Gap(side, pos) - taken;
      if (empty > 0) {
        const std::int64_t k = std::min(empty, end - row);
        taken += k;
        row += k;
        continue;
      }
      const int next = pos + side.dir;
      if (next < 0 || next > last_) break;
      pos = next;
      taken = 0;
      if (row >= skip) sum += Volume(pos);
      ++row;
    }
    return sum;
  }

  // Takes n rows outwards (as many as exist) into the run, nearer row first.
  void Take(Side& side, std::int64_t n, double& run) const {
    while (n > 0) {
      const std::int64_t empty = Gap(side, side.pos) - side.taken;
      if (empty > 0) {
        const std::int64_t k = std::min(empty, n);
        side.taken += k;
        n -= k;
        continue;
      }
      const int next = side.pos + side.dir;
      if (next < 0 || next > last_) return;
      side.pos = next;
      side.taken = 0;
      run += Volume(next);
      --n;
    }
  }

  // The outer price bound of the side's outermost row.
  std::int32_t OuterPrice(const Side& side) const {
    const CSession& bin = profile_.fnGetSessionByPrice(side.pos);
    if (side.taken == 0) return side.dir > 0 ? bin.m_lHigh : bin.m_lLow;
    // An empty row lies between two bins' prices, so inside the 32-bit range.
    const std::int64_t row = side.dir > 0
                                 ? grid_.Index(std::max(bin.m_lHigh, bin.m_lPrice)) + side.taken
                                 : grid_.Index(std::min(bin.m_lLow, bin.m_lPrice)) - side.taken;
    return static_cast<std::int32_t>(side.dir > 0 ? grid_.End(row) : grid_.Start(row));
  }

 private:
  const CSessionArray& profile_;
  Grid grid_;
  int last_;
};

Grid GridOf(const value_area_rules& rules) {
  if (rules.row_size < 0) {
    throw std::invalid_argument("volprofile::value_area: row_size must not be negative, got " +
                                std::to_string(rules.row_size));
  }
  if (rules.gaps == va_gaps::skip) return Grid();
  if ((rules.row_size > 0) == rules.buckets) {
    throw std::invalid_argument(
        "volprofile::value_area: gaps zero needs one row grid, row_size >= 1 or buckets");
  }
  return rules.buckets ? Grid::Buckets() : Grid::Rows(rules.row_size);
}

}  // namespace

std::optional<value_area_result> value_area(const CSessionArray& profile, double fraction,
                                            expansion rule) {
  value_area_rules rules;
  rules.step = rule;
  return value_area(profile, fraction, rules);
}

std::optional<value_area_result> value_area(const CSessionArray& profile, double fraction,
                                            const value_area_rules& rules) {
  if (!(fraction > 0.0 && fraction <= 1.0)) {
    throw std::invalid_argument("volprofile::value_area: fraction must be in (0, 1], got " +
                                FormatDouble(fraction));
  }
  const Grid grid = GridOf(rules);
  const int nSize = profile.fnGetSize();
  if (nSize == 0) return std::nullopt;

  const Expansion ex(profile, grid);
  double dTotal = 0.0;
  for (int i = 0; i < nSize; ++i) dTotal += ex.Volume(i);
  const double dTarget = fraction * dTotal;

  const int nPoc = *point_of_control(profile);
  const int nStep = rules.step == expansion::two_rows ? 2 : 1;
  // With larger_next a decision also reads the step's worth of rows beyond
  // the candidates.
  const std::int64_t nLook = rules.tie == va_tie::larger_next ? nStep : 0;
  Expansion::Side up{+1, nPoc};
  Expansion::Side down{-1, nPoc};
  double dRun = ex.Volume(nPoc);
  // Written as !(run >= target) so that a NaN target (a profile holding both
  // +inf and -inf) grows the run to the whole profile instead of stopping.
  while (!(dRun >= dTarget) && (ex.HasRows(up) || ex.HasRows(down))) {
    bool bTakeUp = false;
    if (!ex.HasRows(down)) {
      bTakeUp = true;
    } else if (ex.HasRows(up)) {
      const double dUp = ex.Sum(up, 0, nStep);
      const double dDown = ex.Sum(down, 0, nStep);
      switch (rules.tie) {
        case va_tie::up:  // the lower side wins only when its sum is strictly larger
          bTakeUp = !(dDown > dUp);
          break;
        case va_tie::down:
          bTakeUp = dUp > dDown;
          break;
        case va_tie::larger_next:
          if (dUp > dDown || dDown > dUp) {
            bTakeUp = dUp > dDown;
          } else {
            bTakeUp = !(ex.Sum(down, nStep, nStep) > ex.Sum(up, nStep, nStep));
          }
          break;
      }
    }
    Expansion::Side& side = bTakeUp ? up : down;
    const std::int64_t empty = ex.LeadingEmpty(side);
    std::int64_t rows = nStep;
    // A step of empty rows leaves the run and the other side as they were, so
    // while the candidates (and the rows a tie reads) stay empty, the next
    // steps decide the same way: take them all at once.
    if (empty >= nStep + nLook) rows = ((empty - nStep - nLook) / nStep + 1) * nStep;
    ex.Take(side, rows, dRun);
  }

  value_area_result result{};
  result.poc = nPoc;
  result.low = down.pos;
  result.high = up.pos;
  result.price_low = ex.OuterPrice(down);
  result.price_high = ex.OuterPrice(up);
  result.volume = dRun;
  result.total = dTotal;
  return result;
}

}  // namespace volprofile
