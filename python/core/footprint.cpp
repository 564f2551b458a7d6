// volprofile._core._footprint: the footprint of arrays of trades, by the
// command's own code (tools/footprint.cpp with its bars and zones from
// tools/periods.cpp), so the module and the command give the same numbers.
// volprofile/_footprint.py converts the arguments and builds the tables.
#include "footprint.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "binding.h"
#include "periods.h"
#include "time_parse.h"
#include "trade_args.h"

namespace volprofile_py {
namespace {

using vpcli::TradeSide;

// Arguments are checked and their data pointers taken with the GIL held, the trades are worked
// through without it, and the finished cells, bars and zones become dicts of arrays once it is
// held again. The side array lacks forcecast, so a cast that NumPy deems unsafe, such as int64 to
// int8, is refused instead of wrapping values.
py::dict Footprint(
    const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& time,
    const py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>& price,
    const py::array_t<double, py::array::c_style | py::array::forcecast>& volume,
    const std::optional<py::array_t<std::int8_t, py::array::c_style>>& side, const std::string& bar,
    const std::string& tz, std::int64_t row_size, const std::optional<std::string>& session,
    double ratio, double minimum, int stacked, bool infer) {
  const std::size_t n = static_cast<std::size_t>(time.size());
  // The loops below index every array with the same i < n and check no bounds, so unequal lengths
  // must be refused here.
  if (static_cast<std::size_t>(price.size()) != n || static_cast<std::size_t>(volume.size()) != n ||
      (side && static_cast<std::size_t>(side->size()) != n))
    throw py::value_error("time, price, volume and side must have the same length");
  const std::optional<vpcli::TimeNs> step = vpcli::ParseStep(bar);
  if (!step) throw py::value_error("bar: '" + bar + "' is not Ns, Nmin or Nh (at most a day)");
  const std::optional<vpcli::SessionWindow> window = SessionArg(session);
  const vpcli::Zone zone = ZoneArg(tz);
  CheckRowSize(row_size);

  const vpcli::FootprintOptions options{vpcli::RowRule::Uniform(row_size), ratio, minimum, stacked};
  // c_style makes the arrays contiguous, so plain t[i] indexing is valid. The arguments keep the
  // arrays alive for the whole call, threads included.
  const std::int64_t* t = time.data();
  const std::int32_t* p = price.data();
  const double* v = volume.data();
  const std::int8_t* s = side ? side->data() : nullptr;
  vpcli::TickTest tick_test;
  vpcli::Footprint fp;
  // Takes a time error out of the block below, to be thrown once the GIL is held again.
  std::string range_error;
  {
    // From here to the end of the block only raw pointers and C++ values may be used, no Python
    // object.
    py::gil_scoped_release nogil;
    // The tick test runs through every trade in order first.
    std::vector<std::int8_t> inferred;
    // One tick test serves all trades, so this pass stays on a single thread. Its codes replace
    // any side that was passed in, and the vector has to outlive the workers, which read it
    // through s.
    if (infer) {
      inferred.resize(n);
      for (std::size_t i = 0; i < n; ++i)
        inferred[i] = static_cast<std::int8_t>(tick_test.Classify(p[i]));
      s = inferred.data();
    }
    // Stretches of a fixed number of trades, each built on its own by a
    // few threads and merged in order: exact sums do not depend on how the
    // trades are cut, and the cuts do not depend on the number of threads.
    constexpr std::size_t kStretch = std::size_t{1} << 18;
    // Division rounded up: 600000 trades give 3 stretches, two of 262144 and a last one of 75712.
    // No trades give 0 stretches, hence no threads and an empty footprint.
    const std::size_t stretches = (n + kStretch - 1) / kStretch;
    std::vector<vpcli::FootprintBuilder> parts;
    parts.reserve(stretches);
    // Builders and error slots all exist before any thread starts. Each worker writes only to the
    // elements of its own stretch and the vectors never reallocate, so no lock is needed.
    for (std::size_t k = 0; k < stretches; ++k) parts.emplace_back(options);
    std::vector<std::string> errors(stretches);
    const auto build = [&](std::size_t k) {
      // A clock per stretch, so that threads share no clock state.
      vpcli::BarClock clock(zone, *step, vpcli::SplitRule{}, window, std::nullopt, std::nullopt);
      for (std::size_t i = k * kStretch; i < std::min(n, (k + 1) * kStretch); ++i) {
        // The volume as the shortest decimal that reads back as it: the text
        // the command reads, for any volume written with at most 15 digits.
        vpcli::Decimal exact{0, -1, false};
        // Digits of -1 mark a volume without such a decimal; they are set again on failure,
        // whatever the call left in exact.
        if (!vpcli::DoubleAsDecimal(v[i], exact)) exact.digits = -1;
        vpcli::Period period;
        vpcli::TimeNs period_start = 0;
        try {
          // A trade the clock does not place is left out of the footprint, although the tick test
          // has already seen it.
          if (!clock.Place(t[i], period, period_start)) continue;
        } catch (const vpcli::TimeRangeError& e) {
          // An exception leaving a thread's function would end the process, so the error is kept
          // as text. The stretch stops at its first bad time, which is therefore its lowest
          // position.
          errors[k] = "time at position " + std::to_string(i) + ": " + e.what();
          return;
        }
        parts[k].Add(period, period_start,
                     vpcli::FootprintTrade{t[i], p[i], v[i], static_cast<TradeSide>(s[i]), exact});
      }
    };
    // hardware_concurrency may return 0, which counts as 1. With 16 cores and 3 stretches, 3
    // threads start; with 20 stretches, 8.
    const std::size_t threads = std::min<std::size_t>(
        stretches, std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
    std::vector<std::thread> pool;
    std::atomic<std::size_t> next{0};
    for (std::size_t w = 0; w < threads; ++w) {
      pool.emplace_back([&] {
        // The atomic counter hands each stretch to exactly one worker, and a worker that finishes
        // early takes the next.
        for (std::size_t k = next++; k < stretches; k = next++) build(k);
      });
    }
    // Joining makes the workers' results visible here and must come before parts and errors are
    // read.
    for (std::thread& th : pool) th.join();
    vpcli::FootprintBuilder whole(options);
    // Going through the stretches in order and stopping at the first error reports the earliest
    // bad trade, whichever thread failed first. Finish is then skipped.
    for (std::size_t k = 0; k < stretches && range_error.empty(); ++k) {
      range_error = errors[k];
      whole.Merge(std::move(parts[k]));
    }
    if (range_error.empty()) fp = whole.Finish();
  }
  if (!range_error.empty()) throw py::value_error(range_error);

  using Cell = vpcli::FootprintCell;
  using Bar = vpcli::FootprintBar;
  using Zone = vpcli::StackedZone;
  // Entry i of each array in a dict describes the same cell, bar or zone.
  py::dict cells;
  cells["bar_start"] = ColumnOf<std::int64_t>(fp.cells, [](const Cell& c) { return c.bar_start; });
  cells["price"] = ColumnOf<std::int32_t>(fp.cells, [](const Cell& c) { return c.price; });
  cells["low"] = ColumnOf<std::int32_t>(fp.cells, [](const Cell& c) { return c.low; });
  cells["high"] = ColumnOf<std::int32_t>(fp.cells, [](const Cell& c) { return c.high; });
  cells["volume"] = ColumnOf<double>(fp.cells, [](const Cell& c) { return c.volume; });
  cells["buy"] = ColumnOf<double>(fp.cells, [](const Cell& c) { return c.buy; });
  cells["sell"] = ColumnOf<double>(fp.cells, [](const Cell& c) { return c.sell; });
  cells["delta"] = ColumnOf<double>(fp.cells, [](const Cell& c) { return c.delta; });
  cells["buy_trades"] =
      ColumnOf<std::int64_t>(fp.cells, [](const Cell& c) { return c.buy_trades; });
  cells["sell_trades"] =
      ColumnOf<std::int64_t>(fp.cells, [](const Cell& c) { return c.sell_trades; });
  cells["imbalance"] = ColumnOf<std::uint8_t>(fp.cells, [](const Cell& c) { return c.imbalance; });
  py::dict bars;
  bars["bar_start"] = ColumnOf<std::int64_t>(fp.bars, [](const Bar& b) { return b.start; });
  bars["bar_end"] = ColumnOf<std::int64_t>(fp.bars, [](const Bar& b) { return b.end; });
  bars["open"] = ColumnOf<std::int32_t>(fp.bars, [](const Bar& b) { return b.open; });
  bars["high"] = ColumnOf<std::int32_t>(fp.bars, [](const Bar& b) { return b.high; });
  bars["low"] = ColumnOf<std::int32_t>(fp.bars, [](const Bar& b) { return b.low; });
  bars["close"] = ColumnOf<std::int32_t>(fp.bars, [](const Bar& b) { return b.close; });
  bars["volume"] = ColumnOf<double>(fp.bars, [](const Bar& b) { return b.volume; });
  bars["buy"] = ColumnOf<double>(fp.bars, [](const Bar& b) { return b.buy; });
  bars["sell"] = ColumnOf<double>(fp.bars, [](const Bar& b) { return b.sell; });
  bars["delta"] = ColumnOf<double>(fp.bars, [](const Bar& b) { return b.delta; });
  bars["delta_min"] = ColumnOf<double>(fp.bars, [](const Bar& b) { return b.delta_min; });
  bars["delta_max"] = ColumnOf<double>(fp.bars, [](const Bar& b) { return b.delta_max; });
  bars["cvd"] = ColumnOf<double>(fp.bars, [](const Bar& b) { return b.cvd; });
  bars["trades"] = ColumnOf<std::int64_t>(fp.bars, [](const Bar& b) { return b.trades; });
  bars["poc"] = ColumnOf<std::int32_t>(fp.bars, [](const Bar& b) { return b.poc; });
  bars["rows"] = ColumnOf<std::int64_t>(fp.bars, [](const Bar& b) { return b.rows; });
  bars["first_zone"] = ColumnOf<std::int64_t>(fp.bars, [](const Bar& b) { return b.first_zone; });
  bars["zones"] = ColumnOf<std::int64_t>(fp.bars, [](const Bar& b) { return b.zones; });
  py::dict zones;
  zones["buy"] = ColumnOf<bool>(fp.zones, [](const Zone& z) { return z.side == TradeSide::buy; });
  zones["low"] = ColumnOf<std::int32_t>(fp.zones, [](const Zone& z) { return z.low; });
  zones["high"] = ColumnOf<std::int32_t>(fp.zones, [](const Zone& z) { return z.high; });
  zones["rows"] = ColumnOf<std::int64_t>(fp.zones, [](const Zone& z) { return z.rows; });
  py::dict out;
  out["cells"] = cells;
  out["bars"] = bars;
  out["zones"] = zones;
  // Without infer these are the values of a tick test that has seen no trade.
  out["inferred"] = py::make_tuple(tick_test.buys(), tick_test.sells(), tick_test.unclassified());
  return out;
}

}  // namespace

void BindFootprint(py::module_& m) {
  // pybind11 matches these names to the parameters by position, so both lists must keep the same
  // order. None has a default: callers pass all twelve, with None allowed for side and session.
  m.def("_footprint", &Footprint, py::arg("time"), py::arg("price"), py::arg("volume"),
        py::arg("side"), py::arg("bar"), py::arg("tz"), py::arg("row_size"), py::arg("session"),
        py::arg("imbalance_ratio"), py::arg("imbalance_min"), py::arg("stacked"), py::arg("infer"),
        "The footprint's columns as arrays (time in ns since 1970 UTC, prices in units);\n"
        "volprofile.footprint is the public form.");
}

}  // namespace volprofile_py
