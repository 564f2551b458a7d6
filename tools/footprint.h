// Footprints: for every time bar, the volume bought and sold at every price
// row, with the bar's delta, its diagonal imbalances, stacked imbalance zones
// and the cumulative delta.
//
// The pieces, each usable on its own:
// - RowRule: which row a price falls into (rows of one width, or the
//   library's price-dependent buckets) and the row's bounds.
// - TickTest: a side for trades that have none, from the move of the price.
// - BarClock: the bar and the --split period of an instant, aligned on the
//   local clock like the periods of --split.
// - FootprintBuilder: sums trades into bar partial states, exactly in 128-bit
//   decimals while every volume is a plain decimal (in doubles otherwise);
//   two builders fed with consecutive stretches of the input merge in input
//   order, so a reader that cuts the input into chunks gets what one builder
//   fed with all of it gets (bit for bit while the sums are exact; double
//   sums depend on where the cuts fall). Finish turns the states into the
//   result.
// Everything here is C++17, so the Python module compiles it too.
#ifndef VOLPROFILE_TOOLS_FOOTPRINT_H
#define VOLPROFILE_TOOLS_FOOTPRINT_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "batch_decimal.h"
#include "periods.h"
#include "time_parse.h"

namespace vpcli {

enum class TradeSide : std::int8_t { none = 0, buy = 1, sell = -1 };

// Rows of a footprint, numbered so that neighbouring rows have neighbouring
// numbers: a price's row and a row's bounds. Bounds are cut to the 32-bit
// price range, as the library's row bins are.
class RowRule {
 public:
  // Rows [k*w, k*w + w - 1]; throws std::invalid_argument when width < 1.
  static RowRule Uniform(std::int64_t width);
  // The library's buckets (its fnAddTickVerT widths).
  static RowRule Buckets();

  std::int64_t IndexOf(std::int32_t price) const noexcept;
  // low and high of row `index`
  std::pair<std::int32_t, std::int32_t> Bounds(std::int64_t index) const noexcept;

 private:
  struct Band {
    std::int64_t start;        // first price of the band
    std::int64_t width;        // bucket width inside it
    std::int64_t first_index;  // the row number of its first bucket
  };
  std::int64_t width_ = 1;   // uniform rows; unused with bands
  std::vector<Band> bands_;  // ascending; empty for uniform rows
};

// The tick test over trades in input order: a trade above the previous
// trade's price is a buy, below it a sell, at the same price it takes the
// previous trade's side; until the price first moves, trades have no side.
class TickTest {
 public:
  TradeSide Classify(std::int32_t price) noexcept;
  std::uint64_t buys() const noexcept { return buys_; }
  std::uint64_t sells() const noexcept { return sells_; }
  std::uint64_t unclassified() const noexcept { return none_; }

 private:
  bool started_ = false;
  std::int32_t last_price_ = 0;
  TradeSide last_side_ = TradeSide::none;
  std::uint64_t buys_ = 0, sells_ = 0, none_ = 0;
};

// The bar and the --split period of an instant, and whether it is kept at all
// (inside --from/--to and the --session window).
class BarClock {
 public:
  // bar_step: the bar's length (at most a day). split: the periods over which
  // the cumulative delta runs (none: the whole run).
  BarClock(const Zone& zone, TimeNs bar_step, SplitRule split, std::optional<SessionWindow> session,
           std::optional<TimeNs> from, std::optional<TimeNs> to);
  // False when t is not kept; else the bar, and the start of its period.
  // The bar is the part of the clock's bar inside the period.
  // Throws TimeRangeError for an instant whose bar or period would leave the
  // range of times (the message names --footprint).
  bool Place(TimeNs t, Period& bar, TimeNs& period_start);

 private:
  PeriodFinder bars_;
  PeriodFinder periods_;
  std::optional<TimeNs> from_, to_;
};

struct FootprintTrade {
  TimeNs time = 0;
  std::int32_t price = 0;
  double volume = 0;
  TradeSide side = TradeSide::none;
  // The volume as an exact decimal, when it is one; digits < 0 when it is
  // not (a trade without it sends the whole footprint to its double sums).
  Decimal exact{0, -1, false};
};

struct FootprintOptions {
  RowRule rows = RowRule::Uniform(1);
  double imbalance_ratio = 3;  // buy[r] >= ratio * sell[r - 1], sell[r] >= ratio * buy[r + 1]
  double imbalance_min = 0;    // and the own side at least this
  int stacked = 3;             // this many adjacent imbalanced rows of one side make a zone
};

// Imbalance flags of a cell.
enum : std::uint8_t { kBuyImbalance = 1, kSellImbalance = 2 };

struct FootprintCell {
  TimeNs bar_start = 0;
  std::int32_t price = 0;  // the row's reference price: its low
  std::int32_t low = 0, high = 0;
  double volume = 0, buy = 0, sell = 0, delta = 0;
  std::uint64_t buy_trades = 0, sell_trades = 0;
  std::uint8_t imbalance = 0;  // kBuyImbalance | kSellImbalance
};

struct StackedZone {
  TimeNs bar_start = 0;
  TradeSide side = TradeSide::none;
  std::int32_t low = 0, high = 0;  // the low of the lowest row, the high of the highest
  std::int64_t rows = 0;
};

struct FootprintBar {
  TimeNs start = 0, end = 0;
  TimeNs period_start = 0;  // of the --split period; the same for every bar without one
  std::int32_t open = 0, high = 0, low = 0, close = 0;
  double volume = 0, buy = 0, sell = 0, delta = 0;
  double delta_min = 0, delta_max = 0;  // of the running delta after each of the bar's trades
  double cvd = 0;                       // the period's delta up to the bar's end
  std::uint64_t trades = 0;
  std::int32_t poc = 0;  // the reference price of the row with the largest volume
  std::int64_t rows = 0;
  // The bar's cells (ascending price) and zones (ascending price, buy before sell at
  // equal lows) in the result's arrays.
  std::size_t first_cell = 0, cells = 0;
  std::size_t first_zone = 0, zones = 0;
};

struct Footprint {
  std::vector<FootprintBar> bars;  // ascending start
  std::vector<FootprintCell> cells;
  std::vector<StackedZone> zones;
};

class FootprintBuilder {
 public:
  explicit FootprintBuilder(FootprintOptions options);

  // One trade of bar `bar` in the period starting at period_start, in input
  // order.
  void Add(const Period& bar, TimeNs period_start, const FootprintTrade& t);
  // Takes the trades of `later`, which come after this builder's in the input.
  void Merge(FootprintBuilder&& later);
  std::uint64_t trades() const noexcept { return sequence_; }
  // True while every volume came as an exact decimal and no exact sum
  // overflowed: the result's sums are then the correctly rounded doubles of
  // the exact decimal sums; otherwise double sums taken in input order.
  bool exact() const noexcept { return exact_; }
  int exact_digits() const noexcept { return digits_; }

  // The footprint of every bar that received a trade. Throws
  // std::bad_alloc when memory runs out.
  Footprint Finish() const;

 private:
  // Exact sums in units of 10^-digits_.
  struct Exact {
    Int128 volume = 0, buy = 0, sell = 0;
  };
  struct Cell {
    double volume = 0, buy = 0, sell = 0;
    std::uint64_t buy_trades = 0, sell_trades = 0;
    Exact x;
  };
  // The first or last trade of a bar, as (time, position in the input).
  struct Mark {
    TimeNs time;
    std::uint64_t sequence;
    std::int32_t price;
  };
  struct BarState {
    Period period;
    TimeNs period_start;
    Mark open, close;
    std::int32_t high, low;
    double volume = 0, buy = 0, sell = 0;
    // The running delta from the bar's first trade: its last value, its
    // least and greatest.
    double running = 0, running_min = 0, running_max = 0;
    std::uint64_t trades = 0;
    Exact x;
    Int128 x_running = 0, x_running_min = 0, x_running_max = 0;
    std::unordered_map<std::int64_t, Cell> cells;  // by row number
  };
  BarState& StateOf(const Period& bar, TimeNs period_start);
  // The exact sums of a trade (b and c before it counts in them).
  void AddExact(BarState& b, Cell& c, const FootprintTrade& t);
  // Every exact sum to `digits` decimals; clears exact_ on an overflow.
  void Rescale(int digits);

  FootprintOptions options_;
  std::map<TimeNs, std::unique_ptr<BarState>> bars_;  // by start
  BarState* last_ = nullptr;
  std::uint64_t sequence_ = 0;  // trades taken so far
  bool exact_ = true;           // the exact sums hold (see exact())
  int digits_ = 0;              // their decimals: the most of any volume so far
};

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_FOOTPRINT_H
