// volprofile._core._tpo: the letter profiles of arrays of trades, by the
// command's own code (tools/tpo.cpp, its periods from tools/periods.cpp), and
// the rows' volumes and each profile's volume summed as the command's batch
// path sums them (exactly, as decimals, tools/batch_table.cpp), so that the
// module and the command give the same numbers. volprofile/_tpo.py converts
// the arguments and builds the tables.
#include "tpo.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch_decimal.h"
#include "batch_table.h"
#include "batch_totals.h"
#include "binding.h"
#include "periods.h"
#include "time_parse.h"
#include "volprofile/rows.h"

namespace volprofile_py {
namespace {

template <class T>
py::array_t<T> Column(std::size_t n) {
  return py::array_t<T>(static_cast<py::ssize_t>(n));
}

// The trades summed a chunk at a time, as the batch path's workers sum theirs.
constexpr std::size_t kChunk = std::size_t{1} << 20;

py::dict Tpo(const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& time,
             const py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>& price,
             const std::optional<py::array_t<double, py::array::c_style>>& volume,
             const std::string& period, const std::string& split, const std::string& tz,
             const std::optional<std::string>& session, std::int64_t row_size,
             const std::string& fill, int ib, int excess, double value_area,
             const std::string& va_step, const std::string& va_gaps, const std::string& va_tie) {
  const std::size_t n = static_cast<std::size_t>(time.size());
  if (static_cast<std::size_t>(price.size()) != n ||
      (volume && static_cast<std::size_t>(volume->size()) != n))
    throw py::value_error("time, price and volume must have the same length");
  const std::optional<vpcli::TimeNs> step = vpcli::ParseStep(period);
  if (!step)
    throw py::value_error("period: '" + period + "' is not Ns, Nmin or Nh (at most a day)");
  const std::optional<vpcli::SplitRule> rule = vpcli::ParseSplit(split);
  if (!rule)
    throw py::value_error("split: '" + split +
                          "' is not day, week, hour, Nmin or Nh (at most a day)");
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
  if (fill != "range" && fill != "trades")
    throw py::value_error("fill: '" + fill + "' is neither 'range' nor 'trades'");
  if (ib < 1) throw py::value_error("ib must be a whole number from 1");
  if (excess < 1) throw py::value_error("excess must be a whole number from 1");
  if (!(value_area > 0 && value_area <= 1))
    throw py::value_error("value_area must be a fraction in (0, 1]");

  vpcli::TpoOptions options;
  options.rows = vpcli::RowRule::Uniform(row_size);
  options.period = *step;
  options.fill = fill == "trades" ? vpcli::TpoFill::trades : vpcli::TpoFill::range;
  options.ib = ib;
  options.excess = excess;
  options.value_area = value_area;
  // The words of --va-step, --va-gaps and --va-tie (volprofile/_tpo.py checks them).
  options.va.step =
      va_step == "one" ? volprofile::expansion::one_row : volprofile::expansion::two_rows;
  options.va.tie = va_tie == "down"          ? volprofile::va_tie::down
                   : va_tie == "larger-next" ? volprofile::va_tie::larger_next
                                             : volprofile::va_tie::up;
  if (va_gaps == "zero") {
    options.va.gaps = volprofile::va_gaps::zero;
    options.va.row_size = row_size;
  }
  vpcli::TpoBuilder builder(options);
  vpcli::PeriodFinder finder(zone, *rule, window);
  const std::int64_t* t = time.data();
  const std::int32_t* p = price.data();
  const double* v = volume ? volume->data() : nullptr;
  std::vector<vpcli::TpoProfile> profiles;
  std::map<vpcli::TimeNs, CSessionArray> rows;
  std::string error;
  {
    py::gil_scoped_release nogil;
    try {
      vpcli::MergedSums sums;
      vpcli::ChunkAccumulator acc;
      for (std::size_t from = 0; from < n && error.empty(); from += kChunk) {
        int digits[vpcli::kColumns] = {sums.digits(0), 0, 0};
        acc.Start(digits);
        for (std::size_t i = from; i < std::min(n, from + kChunk); ++i) {
          vpcli::Period where;
          try {
            if (!finder.Find(t[i], where)) continue;
          } catch (const vpcli::TimeRangeError& e) {
            error = "time at position " + std::to_string(i) + ": " + e.what();
            break;
          }
          builder.Add(where, t[i], p[i]);
          if (v == nullptr) continue;
          std::uint32_t pos = 0;
          acc.Bin(acc.Group(where, 0), vpcli::FloorDiv(p[i], row_size) * row_size, p[i], 0, i, pos);
          vpcli::Decimal d;
          if (vpcli::DoubleAsDecimal(v[i], d)) {
            acc.Add(pos, 0, d);
          } else {
            acc.AddInexact(pos, 0, v[i]);
          }
        }
        vpcli::ChunkSums chunk = acc.Finish();
        sums.Merge(chunk);
      }
      if (error.empty() && builder.trades() > 0) {
        // Each profile's volume is its exact sum, as the command's is.
        std::map<vpcli::TimeNs, vpcli::ColumnSum> totals;
        for (const vpcli::BinSums& b : sums.table().bins()) {
          CSession bin = volprofile::row_bin(b.first_price, row_size);
          bin.m_dVolume = sums.Value(b, 0);
          const vpcli::TimeNs start = sums.groups()[vpcli::KeyGroup(b.key)].period.start;
          if (rows[start].fnAddRange(bin) == 0) throw std::bad_alloc();
          vpcli::ColumnSum& total = totals[start];
          total.Add(b.sum[0], sums.digits(0));
          if (const vpcli::Compensated* rest = sums.InexactOf(b.key)) total.AddRest(rest[0]);
        }
        std::map<vpcli::TimeNs, const CSessionArray*> volumes;
        for (const auto& [start, profile] : rows) volumes[start] = &profile;
        profiles = builder.Finish(volumes);
        for (vpcli::TpoProfile& q : profiles) {
          const auto it = totals.find(q.period.start);
          if (it != totals.end()) q.volume = it->second.Value(sums.digits(0), false);
        }
      }
    } catch (const vpcli::TpoTooLarge& e) {
      error = "the letter profile of the period from " +
              vpcli::FormatTime(e.profile_start(), zone) + ": " + e.what();
    }
  }
  if (!error.empty()) throw py::value_error(error);

  std::size_t m = 0, runs = 0;
  for (const vpcli::TpoProfile& q : profiles) {
    m += q.rows.size();
    runs += q.single_prints.size();
  }
  py::dict out;
  {
    auto start = Column<std::int64_t>(m);
    auto low = Column<std::int32_t>(m), high = Column<std::int32_t>(m);
    auto tpo = Column<std::int64_t>(m);
    auto vol = Column<double>(m);
    py::list letters;
    py::ssize_t k = 0;
    for (const vpcli::TpoProfile& q : profiles) {
      for (const vpcli::TpoRow& r : q.rows) {
        start.mutable_at(k) = q.period.start;
        low.mutable_at(k) = r.low;
        high.mutable_at(k) = r.high;
        tpo.mutable_at(k) = r.tpo;
        vol.mutable_at(k) = r.volume;
        letters.append(vpcli::TpoLetters(q, r));
        ++k;
      }
    }
    py::dict r;
    r["period"] = start;
    r["low"] = low;
    r["high"] = high;
    r["letters"] = letters;
    r["tpo"] = tpo;
    r["volume"] = vol;
    out["rows"] = r;
  }
  {
    const std::size_t np = profiles.size();
    auto start = Column<std::int64_t>(np), end = Column<std::int64_t>(np);
    auto poc = Column<std::int32_t>(np), va_low = Column<std::int32_t>(np),
         va_high = Column<std::int32_t>(np), ib_low = Column<std::int32_t>(np),
         ib_high = Column<std::int32_t>(np), excess_high = Column<std::int32_t>(np),
         excess_low = Column<std::int32_t>(np), open = Column<std::int32_t>(np);
    auto has_ib = Column<bool>(np), has_excess_high = Column<bool>(np),
         has_excess_low = Column<bool>(np), poor_high = Column<bool>(np),
         poor_low = Column<bool>(np);
    auto ext_up = Column<std::int64_t>(np), ext_down = Column<std::int64_t>(np),
         ext_up_by = Column<std::int64_t>(np), ext_down_by = Column<std::int64_t>(np),
         tpo = Column<std::int64_t>(np), periods = Column<std::int64_t>(np),
         first_run = Column<std::int64_t>(np), run_count = Column<std::int64_t>(np);
    auto vol = Column<double>(np);
    py::list relation;
    auto run_low = Column<std::int32_t>(runs), run_high = Column<std::int32_t>(runs);
    auto run_rows = Column<std::int64_t>(runs);
    py::ssize_t j = 0;
    for (std::size_t i = 0; i < np; ++i) {
      const vpcli::TpoProfile& q = profiles[i];
      const auto k = static_cast<py::ssize_t>(i);
      start.mutable_at(k) = q.period.start;
      end.mutable_at(k) = q.period.end;
      poc.mutable_at(k) = q.rows[q.poc].low;
      va_low.mutable_at(k) = q.va_price_low;
      va_high.mutable_at(k) = q.va_price_high;
      has_ib.mutable_at(k) = q.has_ib;
      ib_low.mutable_at(k) = q.ib_low;
      ib_high.mutable_at(k) = q.ib_high;
      ext_up.mutable_at(k) = q.ext_up;
      ext_down.mutable_at(k) = q.ext_down;
      ext_up_by.mutable_at(k) = q.ext_up_by.value_or(-1);
      ext_down_by.mutable_at(k) = q.ext_down_by.value_or(-1);
      poor_high.mutable_at(k) = q.poor_high;
      poor_low.mutable_at(k) = q.poor_low;
      has_excess_high.mutable_at(k) = q.excess_high.has_value();
      excess_high.mutable_at(k) = q.excess_high.value_or(0);
      has_excess_low.mutable_at(k) = q.excess_low.has_value();
      excess_low.mutable_at(k) = q.excess_low.value_or(0);
      open.mutable_at(k) = q.open;
      relation.append(vpcli::OpenRelationName(q.open_relation));
      tpo.mutable_at(k) = q.tpo;
      periods.mutable_at(k) = static_cast<std::int64_t>(q.periods.size());
      vol.mutable_at(k) = q.volume;
      first_run.mutable_at(k) = j;
      run_count.mutable_at(k) = static_cast<std::int64_t>(q.single_prints.size());
      for (const vpcli::TpoRun& s : q.single_prints) {
        run_low.mutable_at(j) = s.low;
        run_high.mutable_at(j) = s.high;
        run_rows.mutable_at(j) = s.rows;
        ++j;
      }
    }
    py::dict r;
    r["period"] = start;
    r["period_end"] = end;
    r["tpo_poc"] = poc;
    r["tpo_va_low"] = va_low;
    r["tpo_va_high"] = va_high;
    r["has_ib"] = has_ib;
    r["ib_low"] = ib_low;
    r["ib_high"] = ib_high;
    r["poor_high"] = poor_high;
    r["poor_low"] = poor_low;
    r["has_excess_high"] = has_excess_high;
    r["excess_high"] = excess_high;
    r["has_excess_low"] = has_excess_low;
    r["excess_low"] = excess_low;
    r["open"] = open;
    r["open_relation"] = relation;
    r["ext_up"] = ext_up;
    r["ext_up_by"] = ext_up_by;
    r["ext_down"] = ext_down;
    r["ext_down_by"] = ext_down_by;
    r["tpo"] = tpo;
    r["periods"] = periods;
    r["volume"] = vol;
    r["first_run"] = first_run;
    r["runs"] = run_count;
    out["profiles"] = r;
    py::dict s;
    s["low"] = run_low;
    s["high"] = run_high;
    s["rows"] = run_rows;
    out["single_prints"] = s;
  }
  return out;
}

}  // namespace

void BindTpo(py::module_& m) {
  m.def("_tpo", &Tpo, py::arg("time"), py::arg("price"), py::arg("volume"), py::arg("period"),
        py::arg("split"), py::arg("tz"), py::arg("session"), py::arg("row_size"), py::arg("fill"),
        py::arg("ib"), py::arg("excess"), py::arg("value_area"), py::arg("va_step"),
        py::arg("va_gaps"), py::arg("va_tie"),
        "The letter profiles' columns as arrays (times in ns since 1970 UTC, prices in\n"
        "units); volprofile.tpo is the public form.");
}

}  // namespace volprofile_py
