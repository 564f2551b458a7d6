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
#include <utility>
#include <vector>

#include "batch_decimal.h"
#include "batch_table.h"
#include "batch_totals.h"
#include "binding.h"
#include "periods.h"
#include "time_parse.h"
#include "trade_args.h"
#include "volprofile/rows.h"

namespace volprofile_py {
namespace {

// The trades summed a chunk at a time, as the batch path's workers sum theirs.
constexpr std::size_t kChunk = std::size_t{1} << 20;

// Checks the arguments, then feeds every trade to two consumers in one pass: the builder, which
// makes the letters, and the decimal sums, which make the volumes. The two meet at builder.Finish,
// and the results are then laid out as three dicts of columns. The volume may be None, in which
// case nothing is summed. It also lacks the forcecast of time and price, so numpy's unsafe casts
// are not applied to it.
py::dict Tpo(const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& time,
             const py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>& price,
             const std::optional<py::array_t<double, py::array::c_style>>& volume,
             const std::string& period, const std::string& split, const std::string& tz,
             const std::optional<std::string>& session, std::int64_t row_size,
             const std::string& fill, int ib, int excess, double value_area,
             const std::string& va_step, const std::string& va_gaps, const std::string& va_tie) {
  // The count that bounds the raw pointers t, p and v below, so the other columns must match it
  // before they are read.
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
  const std::optional<vpcli::SessionWindow> window = SessionArg(session);
  const vpcli::Zone zone = ZoneArg(tz);
  // Comes before row_size is used as a divisor in the loop below.
  CheckRowSize(row_size);
  if (fill != "range" && fill != "trades")
    throw py::value_error("fill: '" + fill + "' is neither 'range' nor 'trades'");
  if (ib < 1) throw py::value_error("ib must be a whole number from 1");
  if (excess < 1) throw py::value_error("excess must be a whole number from 1");
  // The negated form also refuses NaN, for which both comparisons are false.
  if (!(value_area > 0 && value_area <= 1))
    throw py::value_error("value_area must be a fraction in (0, 1]");

  vpcli::TpoOptions options;
  options.rows = vpcli::RowRule::Uniform(row_size);
  options.period = *step;
  // Only 'range' and 'trades' get past the check above, so everything else here is 'range'.
  options.fill = fill == "trades" ? vpcli::TpoFill::trades : vpcli::TpoFill::range;
  options.ib = ib;
  options.excess = excess;
  options.value_area = value_area;
  // The words of --va-step, --va-gaps and --va-tie (volprofile/_tpo.py checks them).
  options.va.step =
      va_step == "one" ? volprofile::expansion::one_row : volprofile::expansion::two_rows;
  // A word that is not recognised falls through to up without an error, just as an unknown va_step
  // above gives two_rows.
  options.va.tie = va_tie == "down"          ? volprofile::va_tie::down
                   : va_tie == "larger-next" ? volprofile::va_tie::larger_next
                                             : volprofile::va_tie::up;
  // The row size is handed to the value area only together with zero gaps; otherwise both members
  // keep their defaults.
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
  // Each period's volume rows, by the period's start. Pointers to these arrays are taken further
  // down, which a std::map allows because its elements do not move when others are inserted.
  std::map<vpcli::TimeNs, CSessionArray> rows;
  // Holds the message of a failure inside the block without the GIL, to be thrown after it; empty
  // means none.
  std::string error;
  {
    py::gil_scoped_release nogil;
    try {
      vpcli::MergedSums sums;
      vpcli::ChunkAccumulator acc;
      // With 2,500,000 trades the chunks start at 0, 1,048,576 and 2,097,152, and the last one
      // holds 402,848. A bad time ends this loop as well as the inner one.
      for (std::size_t from = 0; from < n && error.empty(); from += kChunk) {
        // Column 0 is the volume and starts from the digits of the sums merged so far. The other
        // columns start at 0, as nothing is added to them here.
        int digits[vpcli::kColumns] = {sums.digits(0), 0, 0};
        acc.Start(digits);
        for (std::size_t i = from; i < std::min(n, from + kChunk); ++i) {
          vpcli::Period where;
          try {
            // A trade that belongs to no period is passed over before either consumer sees it, so
            // the letters and the volumes cover the same trades.
            if (!finder.Find(t[i], where)) continue;
          } catch (const vpcli::TimeRangeError& e) {
            // The break leaves only the inner loop. The incomplete chunk is still merged after it,
            // which has no effect on the result because nothing is built once error is set.
            error = "time at position " + std::to_string(i) + ": " + e.what();
            break;
          }
          // Comes before the test for volumes: the letters need only times and prices, so they are
          // built even when volume is None.
          builder.Add(where, t[i], p[i]);
          if (v == nullptr) continue;
          std::uint32_t pos = 0;
          // Dividing and multiplying back gives the low edge of the price's row: with row_size 5,
          // a price of 13 goes to the row at 10. The call sets pos, which the additions below use
          // to reach the same bin.
          acc.Bin(acc.Group(where, 0), vpcli::FloorDiv(p[i], row_size) * row_size, p[i], 0, i, pos);
          vpcli::Decimal d;
          // A volume that can be taken as a decimal joins the exact sum. One that cannot is added
          // to a separate inexact sum, which is fetched through InexactOf when the totals are
          // made.
          if (vpcli::DoubleAsDecimal(v[i], d)) {
            acc.Add(pos, 0, d);
          } else {
            acc.AddInexact(pos, 0, v[i]);
          }
        }
        vpcli::ChunkSums chunk = acc.Finish();
        sums.Merge(chunk);
      }
      // Without any kept trade the profiles stay empty, and the code below returns tables with no
      // rows.
      if (error.empty() && builder.trades() > 0) {
        // Each profile's volume is its exact sum, as the command's is.
        std::map<vpcli::TimeNs, vpcli::ColumnSum> totals;
        // Each bin is one row of one period. The group number within its key leads back to the
        // period whose start is the map key here.
        for (const vpcli::BinSums& b : sums.table().bins()) {
          CSession bin = volprofile::row_bin(b.first_price, row_size);
          bin.m_dVolume = sums.Value(b, 0);
          const vpcli::TimeNs start = sums.groups()[vpcli::KeyGroup(b.key)].period.start;
          // Indexing creates the period's array on its first bin. A return of 0 is treated as a
          // failed allocation. This bad_alloc is not caught below: it leaves the block, which
          // takes the GIL back, and pybind11 turns it into a MemoryError.
          if (rows[start].fnAddRange(bin) == 0) throw std::bad_alloc();
          // The total is built from the decimal sums and the inexact rests, not from the doubles
          // already stored in the rows. Adding rounded doubles can shift the last bits: 0.1 + 0.2
          // gives 0.30000000000000004, while the decimal sum is 0.3.
          vpcli::ColumnSum& total = totals[start];
          total.Add(b.sum[0], sums.digits(0));
          if (const vpcli::Compensated* rest = sums.InexactOf(b.key)) total.AddRest(rest[0]);
        }
        // Finish gets pointers to the arrays in rows, not copies, so rows must stay unchanged
        // until it returns.
        std::map<vpcli::TimeNs, const CSessionArray*> volumes;
        for (const auto& [start, profile] : rows) volumes[start] = &profile;
        profiles = builder.Finish(volumes);
        for (vpcli::TpoProfile& q : profiles) {
          // A period without summed volume has no entry and keeps the volume that Finish gave it.
          const auto it = totals.find(q.period.start);
          if (it != totals.end()) q.volume = it->second.Value(sums.digits(0), false);
        }
      }
    } catch (const vpcli::TpoTooLarge& e) {
      // Names the period by its start on the clock of tz, since no single trade is to blame for
      // the size.
      error = "the letter profile of the period from " +
              vpcli::FormatTime(e.profile_start(), zone) + ": " + e.what();
    }
  }
  if (!error.empty()) throw py::value_error(error);

  // Counted first, so that the row arrays are created once at their final length and the vector of
  // runs can reserve its space.
  std::size_t m = 0, runs = 0;
  for (const vpcli::TpoProfile& q : profiles) {
    m += q.rows.size();
    runs += q.single_prints.size();
  }
  py::dict out;
  {
    auto start = ArrayOfSize<std::int64_t>(m);
    auto low = ArrayOfSize<std::int32_t>(m), high = ArrayOfSize<std::int32_t>(m);
    auto tpo = ArrayOfSize<std::int64_t>(m);
    auto vol = ArrayOfSize<double>(m);
    py::list letters;
    // Runs on across all profiles instead of restarting for each. Entry k of every array and of
    // the letters list therefore describes the same row, and a profile's rows lie together.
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
    using Profile = vpcli::TpoProfile;
    py::dict r;
    r["period"] = ColumnOf<std::int64_t>(profiles, [](const Profile& q) { return q.period.start; });
    r["period_end"] =
        ColumnOf<std::int64_t>(profiles, [](const Profile& q) { return q.period.end; });
    // poc is an index into the profile's rows, not a price; the column gets that row's low price.
    r["tpo_poc"] =
        ColumnOf<std::int32_t>(profiles, [](const Profile& q) { return q.rows[q.poc].low; });
    r["tpo_va_low"] =
        ColumnOf<std::int32_t>(profiles, [](const Profile& q) { return q.va_price_low; });
    r["tpo_va_high"] =
        ColumnOf<std::int32_t>(profiles, [](const Profile& q) { return q.va_price_high; });
    // Tells the reader whether ib_low and ib_high mean anything for this profile, as an integer
    // column has no value for missing.
    r["has_ib"] = ColumnOf<bool>(profiles, [](const Profile& q) { return q.has_ib; });
    r["ib_low"] = ColumnOf<std::int32_t>(profiles, [](const Profile& q) { return q.ib_low; });
    r["ib_high"] = ColumnOf<std::int32_t>(profiles, [](const Profile& q) { return q.ib_high; });
    r["poor_high"] = ColumnOf<bool>(profiles, [](const Profile& q) { return q.poor_high; });
    r["poor_low"] = ColumnOf<bool>(profiles, [](const Profile& q) { return q.poor_low; });
    r["has_excess_high"] =
        ColumnOf<bool>(profiles, [](const Profile& q) { return q.excess_high.has_value(); });
    // The 0 is only a filler and could also be a real price, so has_excess_high must be consulted
    // first. The low side works the same way.
    r["excess_high"] = ColumnOf<std::int32_t>(
        profiles, [](const Profile& q) { return q.excess_high.value_or(0); });
    r["has_excess_low"] =
        ColumnOf<bool>(profiles, [](const Profile& q) { return q.excess_low.has_value(); });
    r["excess_low"] =
        ColumnOf<std::int32_t>(profiles, [](const Profile& q) { return q.excess_low.value_or(0); });
    r["open"] = ColumnOf<std::int32_t>(profiles, [](const Profile& q) { return q.open; });
    py::list relation;
    for (const Profile& q : profiles) relation.append(vpcli::OpenRelationName(q.open_relation));
    r["open_relation"] = relation;
    r["ext_up"] = ColumnOf<std::int64_t>(profiles, [](const Profile& q) { return q.ext_up; });
    // Here -1 marks a missing value, so no separate flag column is needed, unlike for the prices
    // above.
    r["ext_up_by"] =
        ColumnOf<std::int64_t>(profiles, [](const Profile& q) { return q.ext_up_by.value_or(-1); });
    r["ext_down"] = ColumnOf<std::int64_t>(profiles, [](const Profile& q) { return q.ext_down; });
    r["ext_down_by"] = ColumnOf<std::int64_t>(
        profiles, [](const Profile& q) { return q.ext_down_by.value_or(-1); });
    r["tpo"] = ColumnOf<std::int64_t>(profiles, [](const Profile& q) { return q.tpo; });
    r["periods"] =
        ColumnOf<std::int64_t>(profiles, [](const Profile& q) { return q.periods.size(); });
    r["volume"] = ColumnOf<double>(profiles, [](const Profile& q) { return q.volume; });
    // Each profile's first single-print run in "single_prints", the runs of
    // the profiles before it counted as the column is made in their order.
    std::size_t first = 0;
    // Profiles with 2, 0 and 3 runs get 0, 2 and 2, and first ends at 5. Together with "runs" this
    // gives each profile's slice of the single prints. The lambda changes first, so it must be
    // called once per profile, in order.
    r["first_run"] = ColumnOf<std::int64_t>(profiles, [&](const Profile& q) {
      return std::exchange(first, first + q.single_prints.size());
    });
    r["runs"] =
        ColumnOf<std::int64_t>(profiles, [](const Profile& q) { return q.single_prints.size(); });
    out["profiles"] = r;
    std::vector<vpcli::TpoRun> all;
    all.reserve(runs);
    // The same order of profiles as in "first_run", or the slices would point at another profile's
    // runs.
    for (const Profile& q : profiles)
      all.insert(all.end(), q.single_prints.begin(), q.single_prints.end());
    py::dict s;
    s["low"] = ColumnOf<std::int32_t>(all, [](const vpcli::TpoRun& u) { return u.low; });
    s["high"] = ColumnOf<std::int32_t>(all, [](const vpcli::TpoRun& u) { return u.high; });
    s["rows"] = ColumnOf<std::int64_t>(all, [](const vpcli::TpoRun& u) { return u.rows; });
    out["single_prints"] = s;
  }
  return out;
}

}  // namespace

// The names are matched to Tpo's parameters by position, so both lists must be changed together.
void BindTpo(py::module_& m) {
  m.def("_tpo", &Tpo, py::arg("time"), py::arg("price"), py::arg("volume"), py::arg("period"),
        py::arg("split"), py::arg("tz"), py::arg("session"), py::arg("row_size"), py::arg("fill"),
        py::arg("ib"), py::arg("excess"), py::arg("value_area"), py::arg("va_step"),
        py::arg("va_gaps"), py::arg("va_tie"),
        "The letter profiles' columns as arrays (times in ns since 1970 UTC, prices in\n"
        "units); volprofile.tpo is the public form.");
}

}  // namespace volprofile_py
