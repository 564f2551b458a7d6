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

namespace volprofile_py {
namespace {

using vpcli::TradeSide;

template <class T>
py::array_t<T> Column(std::size_t n) {
  return py::array_t<T>(static_cast<py::ssize_t>(n));
}

py::dict Footprint(
    const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& time,
    const py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>& price,
    const py::array_t<double, py::array::c_style | py::array::forcecast>& volume,
    const std::optional<py::array_t<std::int8_t, py::array::c_style>>& side, const std::string& bar,
    const std::string& tz, std::int64_t row_size, const std::optional<std::string>& session,
    double ratio, double minimum, int stacked, bool infer) {
  const std::size_t n = static_cast<std::size_t>(time.size());
  if (static_cast<std::size_t>(price.size()) != n || static_cast<std::size_t>(volume.size()) != n ||
      (side && static_cast<std::size_t>(side->size()) != n))
    throw py::value_error("time, price, volume and side must have the same length");
  const std::optional<vpcli::TimeNs> step = vpcli::ParseStep(bar);
  if (!step) throw py::value_error("bar: '" + bar + "' is not Ns, Nmin or Nh (at most a day)");
  std::optional<vpcli::SessionWindow> window;
  if (session) {
    window = vpcli::ParseSession(*session);
    if (!window)
      throw py::value_error("session: '" + *session +
                            "' is not HH:MM-HH:MM with two different times");
  }
  vpcli::Zone zone;
  try {
    zone = vpcli::Zone::Locate(tz);
  } catch (const std::runtime_error& e) {
    throw py::value_error(std::string("tz: ") + e.what());
  }
  if (row_size < 1) throw py::value_error("row_size must be a positive number of price units");

  const vpcli::FootprintOptions options{vpcli::RowRule::Uniform(row_size), ratio, minimum, stacked};
  const std::int64_t* t = time.data();
  const std::int32_t* p = price.data();
  const double* v = volume.data();
  const std::int8_t* s = side ? side->data() : nullptr;
  vpcli::TickTest tick_test;
  vpcli::Footprint fp;
  std::string range_error;
  {
    py::gil_scoped_release nogil;
    // The tick test runs through every trade in order first.
    std::vector<std::int8_t> inferred;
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
    const std::size_t stretches = (n + kStretch - 1) / kStretch;
    std::vector<vpcli::FootprintBuilder> parts;
    parts.reserve(stretches);
    for (std::size_t k = 0; k < stretches; ++k) parts.emplace_back(options);
    std::vector<std::string> errors(stretches);
    const auto build = [&](std::size_t k) {
      vpcli::BarClock clock(zone, *step, vpcli::SplitRule{}, window, std::nullopt, std::nullopt);
      for (std::size_t i = k * kStretch; i < std::min(n, (k + 1) * kStretch); ++i) {
        // The volume as the shortest decimal that reads back as it: the text
        // the command reads, for any volume written with at most 15 digits.
        vpcli::Decimal exact{0, -1, false};
        if (!vpcli::DoubleAsDecimal(v[i], exact)) exact.digits = -1;
        vpcli::Period period;
        vpcli::TimeNs period_start = 0;
        try {
          if (!clock.Place(t[i], period, period_start)) continue;
        } catch (const vpcli::TimeRangeError& e) {
          errors[k] = "time at position " + std::to_string(i) + ": " + e.what();
          return;
        }
        parts[k].Add(period, period_start,
                     vpcli::FootprintTrade{t[i], p[i], v[i], static_cast<TradeSide>(s[i]), exact});
      }
    };
    const std::size_t threads = std::min<std::size_t>(
        stretches, std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
    std::vector<std::thread> pool;
    std::atomic<std::size_t> next{0};
    for (std::size_t w = 0; w < threads; ++w) {
      pool.emplace_back([&] {
        for (std::size_t k = next++; k < stretches; k = next++) build(k);
      });
    }
    for (std::thread& th : pool) th.join();
    vpcli::FootprintBuilder whole(options);
    for (std::size_t k = 0; k < stretches && range_error.empty(); ++k) {
      range_error = errors[k];
      whole.Merge(std::move(parts[k]));
    }
    if (range_error.empty()) fp = whole.Finish();
  }
  if (!range_error.empty()) throw py::value_error(range_error);

  py::dict out;
  {
    const std::size_t m = fp.cells.size();
    auto bar_start = Column<std::int64_t>(m);
    auto cprice = Column<std::int32_t>(m), low = Column<std::int32_t>(m),
         high = Column<std::int32_t>(m);
    auto vol = Column<double>(m), buy = Column<double>(m), sell = Column<double>(m),
         delta = Column<double>(m);
    auto bt = Column<std::int64_t>(m), st = Column<std::int64_t>(m);
    auto flags = Column<std::uint8_t>(m);
    for (std::size_t i = 0; i < m; ++i) {
      const vpcli::FootprintCell& c = fp.cells[i];
      const auto k = static_cast<py::ssize_t>(i);
      bar_start.mutable_at(k) = c.bar_start;
      cprice.mutable_at(k) = c.price;
      low.mutable_at(k) = c.low;
      high.mutable_at(k) = c.high;
      vol.mutable_at(k) = c.volume;
      buy.mutable_at(k) = c.buy;
      sell.mutable_at(k) = c.sell;
      delta.mutable_at(k) = c.delta;
      bt.mutable_at(k) = static_cast<std::int64_t>(c.buy_trades);
      st.mutable_at(k) = static_cast<std::int64_t>(c.sell_trades);
      flags.mutable_at(k) = c.imbalance;
    }
    py::dict cells;
    cells["bar_start"] = bar_start;
    cells["price"] = cprice;
    cells["low"] = low;
    cells["high"] = high;
    cells["volume"] = vol;
    cells["buy"] = buy;
    cells["sell"] = sell;
    cells["delta"] = delta;
    cells["buy_trades"] = bt;
    cells["sell_trades"] = st;
    cells["imbalance"] = flags;
    out["cells"] = cells;
  }
  {
    const std::size_t m = fp.bars.size();
    auto start = Column<std::int64_t>(m), end = Column<std::int64_t>(m);
    auto open = Column<std::int32_t>(m), high = Column<std::int32_t>(m),
         low = Column<std::int32_t>(m), close = Column<std::int32_t>(m),
         poc = Column<std::int32_t>(m);
    auto vol = Column<double>(m), buy = Column<double>(m), sell = Column<double>(m),
         delta = Column<double>(m), dmin = Column<double>(m), dmax = Column<double>(m),
         cvd = Column<double>(m);
    auto trades = Column<std::int64_t>(m), rows = Column<std::int64_t>(m);
    auto first_zone = Column<std::int64_t>(m), zones = Column<std::int64_t>(m);
    for (std::size_t i = 0; i < m; ++i) {
      const vpcli::FootprintBar& b = fp.bars[i];
      const auto k = static_cast<py::ssize_t>(i);
      start.mutable_at(k) = b.start;
      end.mutable_at(k) = b.end;
      open.mutable_at(k) = b.open;
      high.mutable_at(k) = b.high;
      low.mutable_at(k) = b.low;
      close.mutable_at(k) = b.close;
      poc.mutable_at(k) = b.poc;
      vol.mutable_at(k) = b.volume;
      buy.mutable_at(k) = b.buy;
      sell.mutable_at(k) = b.sell;
      delta.mutable_at(k) = b.delta;
      dmin.mutable_at(k) = b.delta_min;
      dmax.mutable_at(k) = b.delta_max;
      cvd.mutable_at(k) = b.cvd;
      trades.mutable_at(k) = static_cast<std::int64_t>(b.trades);
      rows.mutable_at(k) = b.rows;
      first_zone.mutable_at(k) = static_cast<std::int64_t>(b.first_zone);
      zones.mutable_at(k) = static_cast<std::int64_t>(b.zones);
    }
    py::dict bars;
    bars["bar_start"] = start;
    bars["bar_end"] = end;
    bars["open"] = open;
    bars["high"] = high;
    bars["low"] = low;
    bars["close"] = close;
    bars["volume"] = vol;
    bars["buy"] = buy;
    bars["sell"] = sell;
    bars["delta"] = delta;
    bars["delta_min"] = dmin;
    bars["delta_max"] = dmax;
    bars["cvd"] = cvd;
    bars["trades"] = trades;
    bars["poc"] = poc;
    bars["rows"] = rows;
    bars["first_zone"] = first_zone;
    bars["zones"] = zones;
    out["bars"] = bars;
  }
  {
    const std::size_t m = fp.zones.size();
    auto buy = Column<bool>(m);
    auto low = Column<std::int32_t>(m), high = Column<std::int32_t>(m);
    auto rows = Column<std::int64_t>(m);
    for (std::size_t i = 0; i < m; ++i) {
      const auto k = static_cast<py::ssize_t>(i);
      buy.mutable_at(k) = fp.zones[i].side == TradeSide::buy;
      low.mutable_at(k) = fp.zones[i].low;
      high.mutable_at(k) = fp.zones[i].high;
      rows.mutable_at(k) = fp.zones[i].rows;
    }
    py::dict z;
    z["buy"] = buy;
    z["low"] = low;
    z["high"] = high;
    z["rows"] = rows;
    out["zones"] = z;
  }
  out["inferred"] = py::make_tuple(tick_test.buys(), tick_test.sells(), tick_test.unclassified());
  return out;
}

}  // namespace

void BindFootprint(py::module_& m) {
  m.def("_footprint", &Footprint, py::arg("time"), py::arg("price"), py::arg("volume"),
        py::arg("side"), py::arg("bar"), py::arg("tz"), py::arg("row_size"), py::arg("session"),
        py::arg("imbalance_ratio"), py::arg("imbalance_min"), py::arg("stacked"), py::arg("infer"),
        "The footprint's columns as arrays (time in ns since 1970 UTC, prices in units);\n"
        "volprofile.footprint is the public form.");
}

}  // namespace volprofile_py
