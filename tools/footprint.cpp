/*
 * Turns trades into footprint bars: volume per price row and side, running delta, imbalances and
 * zones. BarClock gives a trade its bar and period, TickTest a side, and RowRule its row;
 * FootprintBuilder sums it into the bar's state. Double sums and 128-bit decimal sums run side by
 * side until exact_ turns false, which drops the decimal ones. Add and Merge depend on input
 * order, because open, close and the running delta do. Finish derives what needs a bar's final
 * volumes.
 */
#include "footprint.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <new>
#include <stdexcept>

#include "volprofile/analysis.h"
#include "volprofile/rows.h"
#include "volprofile/session_array.h"

namespace vpcli {
namespace {

constexpr std::int64_t kMinPrice = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMaxPrice = std::numeric_limits<std::int32_t>::max();

// The last row of the range may reach past 2147483647; its high is then cut to that price.
std::int32_t Cut(std::int64_t p) noexcept {
  return static_cast<std::int32_t>(std::clamp(p, kMinPrice, kMaxPrice));
}

// The library's bucket width of a price.
class Spreads : public CSessionArray {
 public:
  std::int64_t At(std::int64_t price) { return fnFindSpreadVerT(static_cast<std::int32_t>(price)); }
};

}  // namespace

// Leaves bands_ empty, which is how IndexOf and Bounds know rows of one width. A width of 0 would
// make IndexOf divide by zero.
RowRule RowRule::Uniform(std::int64_t width) {
  if (width < 1) throw std::invalid_argument("row width must be at least 1");
  RowRule r;
  r.width_ = width;
  return r;
}

RowRule RowRule::Buckets() {
  // The bands of equal width, walked from the library's own rule: each band
  // runs while the width of the next bucket stays the same. Below the first
  // band (negative prices included) every price is a bucket of its own.
  Spreads spreads;
  RowRule r;
  std::int64_t p = 0;
  while (spreads.At(p) == 1 && p < kMaxPrice) ++p;
  // Row number and price are equal in this band. It starts at the least 32-bit price, so IndexOf
  // finds a band at or before any price and can step back by one.
  r.bands_.push_back(Band{kMinPrice, 1, kMinPrice});
  std::int64_t index = p;  // rows below p are the prices themselves
  while (p <= kMaxPrice) {
    const std::int64_t width = spreads.At(p);
    // Were the width 5 from 100 up to 200, next would stop at 200: the band is {100, 5, 100} and
    // the following one starts at row 100 + 100 / 5 = 120. next moves in whole widths, so the
    // division leaves no remainder.
    std::int64_t next = p + width;
    while (next <= kMaxPrice && spreads.At(next) == width) next += width;
    r.bands_.push_back(Band{p, width, index});
    index += (next - p) / width;
    p = next;
  }
  return r;
}

// Finds the first band that starts after the price and steps back one. In a band {100, 5, 100}
// price 112 gives 100 + 12 / 5 = row 102.
std::int64_t RowRule::IndexOf(std::int32_t price) const noexcept {
  if (bands_.empty()) return FloorDiv(price, width_);
  const auto after = std::upper_bound(bands_.begin(), bands_.end(), std::int64_t{price},
                                      [](std::int64_t p, const Band& b) { return p < b.start; });
  const Band& b = *(after - 1);
  return b.first_index + (price - b.start) / b.width;
}

// The inverse of IndexOf, for row numbers it gave: row 102 of the band {100, 5, 100} starts at 100
// + 2 * 5 = 110 and ends at 114.
std::pair<std::int32_t, std::int32_t> RowRule::Bounds(std::int64_t index) const noexcept {
  if (bands_.empty()) {
    const std::int64_t low = index * width_;
    return {Cut(low), Cut(low + width_ - 1)};
  }
  const auto after =
      std::upper_bound(bands_.begin(), bands_.end(), index,
                       [](std::int64_t i, const Band& b) { return i < b.first_index; });
  const Band& b = *(after - 1);
  const std::int64_t low = b.start + (index - b.first_index) * b.width;
  return {Cut(low), Cut(low + b.width - 1)};
}

// Prices 100, 100, 101, 101, 99 give none, none, buy, buy, sell. The side outlives the call, so
// trades must come one by one in input order.
TradeSide TickTest::Classify(std::int32_t price) noexcept {
  if (started_ && price != last_price_)
    last_side_ = price > last_price_ ? TradeSide::buy : TradeSide::sell;
  started_ = true;
  last_price_ = price;
  switch (last_side_) {
    case TradeSide::buy:
      ++buys_;
      break;
    case TradeSide::sell:
      ++sells_;
      break;
    case TradeSide::none:
      ++none_;
      break;
  }
  return last_side_;
}

BarClock::BarClock(const Zone& zone, TimeNs bar_step, SplitRule split,
                   std::optional<SessionWindow> session, std::optional<TimeNs> from,
                   std::optional<TimeNs> to)
    : bars_(zone, SplitRule{SplitRule::Kind::steps, bar_step}, session),
      periods_(zone, split, session),
      from_(from),
      to_(to) {
  bars_.NameRule("--footprint " + FormatStep(bar_step));
}

// --from is included, --to is not. With bars of an hour and a new period at 11:30, a trade at
// 11:10 gets the bar 11:00 to 11:30 and one at 11:40 the bar 11:30 to 12:00; their starts differ,
// so the builder keeps two states.
bool BarClock::Place(TimeNs t, Period& bar, TimeNs& period_start) {
  if ((from_ && t < *from_) || (to_ && t >= *to_)) return false;
  if (!bars_.Find(t, bar)) return false;
  Period p;
  periods_.Find(t, p);  // the same session window as the bar's: always found
  period_start = p.start;
  // A bar holds the trades of one period only: where a period starts or ends
  // inside it, it is cut there, as the last bar of a day is at midnight.
  bar.start = std::max(bar.start, p.start);
  bar.end = std::min(bar.end, p.end);
  return true;
}

FootprintBuilder::FootprintBuilder(FootprintOptions options) : options_(std::move(options)) {}

// Trades that follow each other in one bar skip the map lookup. The states sit behind unique_ptr,
// so last_ and the returned reference stay valid while the map grows.
FootprintBuilder::BarState& FootprintBuilder::StateOf(const Period& bar, TimeNs period_start) {
  if (last_ != nullptr && last_->period == bar) return *last_;
  std::unique_ptr<BarState>& slot = bars_[bar.start];
  if (!slot) {
    slot = std::make_unique<BarState>();
    slot->period = bar;
    slot->period_start = period_start;
  }
  last_ = slot.get();
  return *slot;
}

// b.trades grows only at the end, because AddExact and the running extremes still ask whether this
// is the bar's first trade.
void FootprintBuilder::Add(const Period& bar, TimeNs period_start, const FootprintTrade& t) {
  BarState& b = StateOf(bar, period_start);
  const Mark mark{t.time, sequence_++, t.price};
  if (b.trades == 0) {
    b.open = b.close = mark;
    b.high = b.low = t.price;
  } else {
    // Ties in time keep input order: the first of them opens, the last closes.
    if (t.time < b.open.time) b.open = mark;
    if (t.time >= b.close.time) b.close = mark;
    b.high = std::max(b.high, t.price);
    b.low = std::min(b.low, t.price);
  }
  Cell& c = b.cells[options_.rows.IndexOf(t.price)];
  if (exact_) AddExact(b, c, t);
  c.volume += t.volume;
  b.volume += t.volume;
  if (t.side == TradeSide::buy) {
    c.buy += t.volume;
    ++c.buy_trades;
    b.buy += t.volume;
    b.running += t.volume;
  } else if (t.side == TradeSide::sell) {
    c.sell += t.volume;
    ++c.sell_trades;
    b.sell += t.volume;
    b.running -= t.volume;
  }
  // The first trade sets both extremes, not zero: a buy of 5 and then a sell of 2 give a least
  // running delta of 3 and a greatest of 5.
  if (b.trades == 0) {
    b.running_min = b.running_max = b.running;
  } else {
    b.running_min = std::min(b.running_min, b.running);
    b.running_max = std::max(b.running_max, b.running);
  }
  ++b.trades;
}

namespace {

// sum += x and sum -= x; false on an overflow.
bool Plus(Int128& sum, Int128 x) noexcept { return !__builtin_add_overflow(sum, x, &sum); }
bool Minus(Int128& sum, Int128 x) noexcept { return !__builtin_sub_overflow(sum, x, &sum); }

}  // namespace

// Brings the volume to the builder's decimals: at digits_ 2, 1.5 comes as 15 with one digit and
// counts as 150. A volume with more decimals first rescales what is already summed; one without an
// exact decimal ends the exact sums for the whole builder.
void FootprintBuilder::AddExact(BarState& b, Cell& c, const FootprintTrade& t) {
  if (t.exact.digits < 0) {
    exact_ = false;
    return;
  }
  if (t.exact.digits > digits_) {
    Rescale(t.exact.digits);
    if (!exact_) return;
  }
  // At most 18 digits times at most 10^18: inside 128 bits.
  const Int128 u = Int128{t.exact.units} * kPow10Small[digits_ - t.exact.digits];
  bool ok = Plus(c.x.volume, u) && Plus(b.x.volume, u);
  if (t.side == TradeSide::buy) {
    ok = ok && Plus(c.x.buy, u) && Plus(b.x.buy, u) && Plus(b.x_running, u);
  } else if (t.side == TradeSide::sell) {
    ok = ok && Plus(c.x.sell, u) && Plus(b.x.sell, u) && Minus(b.x_running, u);
  }
  if (b.trades == 0) {
    b.x_running_min = b.x_running_max = b.x_running;
  } else {
    b.x_running_min = std::min(b.x_running_min, b.x_running);
    b.x_running_max = std::max(b.x_running_max, b.x_running);
  }
  // Past an overflow the exact sums are left as they are, unused.
  if (!ok) exact_ = false;
}

// Callers pass more decimals than digits_. Going from 2 to 3 turns 150 into 1500 in all bars and
// cells, for sums at mixed decimals could not be added.
void FootprintBuilder::Rescale(int digits) {
  const Int128 factor = Pow10(digits - digits_);
  bool ok = true;
  const auto scale = [&](Int128& x) { ok = ok && !__builtin_mul_overflow(x, factor, &x); };
  for (auto& [start, b] : bars_) {
    for (Int128* x :
         {&b->x.volume, &b->x.buy, &b->x.sell, &b->x_running, &b->x_running_min, &b->x_running_max})
      scale(*x);
    for (auto& [row, c] : b->cells) {
      scale(c.x.volume);
      scale(c.x.buy);
      scale(c.x.sell);
    }
  }
  digits_ = digits;
  if (!ok) exact_ = false;
}

void FootprintBuilder::Merge(FootprintBuilder&& later) {
  const std::uint64_t offset = sequence_;
  if (!later.exact_) exact_ = false;
  if (exact_) {
    // The exact sums of both at the decimals of either, whichever has more.
    if (later.digits_ > digits_) Rescale(later.digits_);
    if (digits_ > later.digits_) later.Rescale(digits_);
    if (!later.exact_) exact_ = false;
  }
  bool ok = true;
  for (auto& [start, theirs] : later.bars_) {
    std::unique_ptr<BarState>& slot = bars_[start];
    theirs->open.sequence += offset;
    theirs->close.sequence += offset;
    // A bar that only the later builder has is taken over whole.
    if (!slot) {
      slot = std::move(theirs);
      continue;
    }
    BarState& b = *slot;
    const BarState& o = *theirs;
    // On equal times this builder's open stays and the later close wins, which is the rule of Add
    // for trades in input order.
    if (o.open.time < b.open.time) b.open = o.open;
    if (o.close.time >= b.close.time) b.close = o.close;
    b.high = std::max(b.high, o.high);
    b.low = std::min(b.low, o.low);
    b.volume += o.volume;
    b.buy += o.buy;
    b.sell += o.sell;
    // The later stretch's running delta starts where this one's ends.
    b.running_min = std::min(b.running_min, b.running + o.running_min);
    // Both extremes need b.running before o.running is added. If this stretch ends at 4 and the
    // later one ranges from -7 to 2, the candidates are -3 and 6.
    b.running_max = std::max(b.running_max, b.running + o.running_max);
    b.running += o.running;
    b.trades += o.trades;
    Int128 low = b.x_running, high = b.x_running;
    ok = ok && Plus(low, o.x_running_min) && Plus(high, o.x_running_max) &&
         Plus(b.x.volume, o.x.volume) && Plus(b.x.buy, o.x.buy) && Plus(b.x.sell, o.x.sell) &&
         Plus(b.x_running, o.x_running);
    b.x_running_min = std::min(b.x_running_min, low);
    b.x_running_max = std::max(b.x_running_max, high);
    for (const auto& [row, oc] : o.cells) {
      Cell& c = b.cells[row];
      c.volume += oc.volume;
      c.buy += oc.buy;
      c.sell += oc.sell;
      c.buy_trades += oc.buy_trades;
      c.sell_trades += oc.sell_trades;
      ok = ok && Plus(c.x.volume, oc.x.volume) && Plus(c.x.buy, oc.x.buy) &&
           Plus(c.x.sell, oc.x.sell);
    }
  }
  if (!ok) exact_ = false;
  sequence_ += later.sequence_;
  later.bars_.clear();
  // Its state now belongs to this builder or is freed, so later must not reach it again.
  later.last_ = nullptr;
  last_ = nullptr;
}

Footprint FootprintBuilder::Finish() const {
  Footprint out;
  out.bars.reserve(bars_.size());
  std::vector<std::pair<std::int64_t, const Cell*>> rows;
  bool have_period = false;
  TimeNs period = 0;
  double cvd = 0;
  Int128 x_cvd = 0;
  // Kept apart from exact_: if only the cumulative sum overflows, cvd goes on in doubles from
  // there while the bars' own sums stay exact.
  bool cvd_exact = exact_;
  // An exact sum as its correctly rounded double; the double sum where the
  // exact ones are not kept.
  const auto value = [&](Int128 x, double d) { return exact_ ? ToDouble(x, digits_) : d; };
  // Subtracts before rounding. Buying 0.3 and selling 0.1 gives 3 - 1 = 2 tenths, hence 0.2, where
  // the doubles would give 0.19999999999999998.
  const auto difference = [&](Int128 x, Int128 y, double d) {
    Int128 r = 0;
    return exact_ && !__builtin_sub_overflow(x, y, &r) ? ToDouble(r, digits_) : d;
  };
  for (const auto& [start, state] : bars_) {
    const BarState& s = *state;
    FootprintBar bar;
    bar.start = s.period.start;
    bar.end = s.period.end;
    bar.period_start = s.period_start;
    bar.open = s.open.price;
    bar.close = s.close.price;
    bar.high = s.high;
    bar.low = s.low;
    bar.volume = value(s.x.volume, s.volume);
    bar.buy = value(s.x.buy, s.buy);
    bar.sell = value(s.x.sell, s.sell);
    bar.delta = difference(s.x.buy, s.x.sell, s.buy - s.sell);
    bar.delta_min = value(s.x_running_min, s.running_min);
    bar.delta_max = value(s.x_running_max, s.running_max);
    bar.trades = s.trades;
    if (!have_period || s.period_start != period) {
      cvd = 0;
      x_cvd = 0;
    }
    have_period = true;
    period = s.period_start;
    cvd += bar.delta;
    Int128 x_delta = 0;
    cvd_exact = cvd_exact && !__builtin_sub_overflow(s.x.buy, s.x.sell, &x_delta) &&
                !__builtin_add_overflow(x_cvd, x_delta, &x_cvd);
    bar.cvd = cvd_exact ? ToDouble(x_cvd, digits_) : cvd;

    rows.clear();
    for (const auto& [row, cell] : s.cells) rows.emplace_back(row, &cell);
    // The hash map has no order, and the neighbour tests below need ascending rows.
    std::sort(rows.begin(), rows.end(),
              [](const auto& x, const auto& y) { return x.first < y.first; });
    bar.rows = static_cast<std::int64_t>(rows.size());
    bar.first_cell = out.cells.size();
    bar.cells = rows.size();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Cell& c = *rows[i].second;
      FootprintCell fc;
      fc.bar_start = bar.start;
      std::tie(fc.low, fc.high) = options_.rows.Bounds(rows[i].first);
      fc.price = fc.low;
      fc.volume = value(c.x.volume, c.volume);
      fc.buy = value(c.x.buy, c.buy);
      fc.sell = value(c.x.sell, c.sell);
      fc.delta = difference(c.x.buy, c.x.sell, c.buy - c.sell);
      fc.buy_trades = c.buy_trades;
      fc.sell_trades = c.sell_trades;
      out.cells.push_back(fc);
    }
    // The diagonals, on the cells' final volumes: the buying at a row against
    // the selling one row lower, the selling against the buying one row
    // higher; a row where nothing traded counts as zero. And the point of
    // control by the library's rule, over the bar's rows.
    CSessionArray profile;
    // Taken after the bar's last push_back, as that may move the array.
    FootprintCell* const cells = out.cells.data() + bar.first_cell;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      FootprintCell& fc = cells[i];
      const double sell_below =
          i > 0 && rows[i - 1].first == rows[i].first - 1 ? cells[i - 1].sell : 0.0;
      const double buy_above =
          i + 1 < rows.size() && rows[i + 1].first == rows[i].first + 1 ? cells[i + 1].buy : 0.0;
      // At ratio 3, a buy of 30 over a sell of 10 one row lower is flagged, over 11 it is not.
      // Against an empty row the ratio asks for nothing, so the own volume and imbalance_min
      // decide.
      if (fc.buy > 0 && fc.buy >= options_.imbalance_min &&
          fc.buy >= options_.imbalance_ratio * sell_below)
        fc.imbalance |= kBuyImbalance;
      if (fc.sell > 0 && fc.sell >= options_.imbalance_min &&
          fc.sell >= options_.imbalance_ratio * buy_above)
        fc.imbalance |= kSellImbalance;
      CSession bin;
      bin.m_lPrice = bin.m_lLow = fc.low;
      bin.m_lHigh = fc.high;
      bin.m_dVolume = fc.volume;
      if (profile.fnAddRange(bin) == 0) throw std::bad_alloc();
    }
    const std::optional<int> poc = volprofile::point_of_control(profile);
    bar.poc = poc ? profile.fnGetSessionByPrice(*poc).m_lPrice : bar.open;

    // Stacked zones: runs of at least `stacked` adjacent rows flagged on one side.
    bar.first_zone = out.zones.size();
    for (const TradeSide side : {TradeSide::buy, TradeSide::sell}) {
      const std::uint8_t flag = side == TradeSide::buy ? kBuyImbalance : kSellImbalance;
      std::size_t i = 0;
      while (i < rows.size()) {
        if ((out.cells[bar.first_cell + i].imbalance & flag) == 0) {
          ++i;
          continue;
        }
        std::size_t j = i + 1;
        // With stacked 3 and flagged rows 10, 11, 12 and 14, the run 10 to 12 makes a zone; the
        // gap at 13 ends it and 14 alone is too short.
        while (j < rows.size() && rows[j].first == rows[j - 1].first + 1 &&
               (out.cells[bar.first_cell + j].imbalance & flag) != 0)
          ++j;
        if (j - i >= static_cast<std::size_t>(options_.stacked)) {
          out.zones.push_back(StackedZone{bar.start, side, out.cells[bar.first_cell + i].low,
                                          out.cells[bar.first_cell + j - 1].high,
                                          static_cast<std::int64_t>(j - i)});
        }
        i = j;
      }
    }
    // Buy zones were added first, so a stable sort keeps them ahead at equal lows. It starts at
    // first_zone to leave the earlier bars' zones in place.
    std::stable_sort(out.zones.begin() + static_cast<std::ptrdiff_t>(bar.first_zone),
                     out.zones.end(),
                     [](const StackedZone& x, const StackedZone& y) { return x.low < y.low; });
    bar.zones = out.zones.size() - bar.first_zone;
    out.bars.push_back(bar);
  }
  return out;
}

}  // namespace vpcli
