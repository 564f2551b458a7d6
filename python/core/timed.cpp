// volprofile._core._developing and _levels: the developing rows and the
// levels of arrays of trades, by the command's own code (tools/timed_run.cpp
// and what it uses), so that the module and `volprofile --developing` or
// `--levels` give the same numbers, bit for bit. volprofile/_timed.py
// converts the arguments and builds the DataFrames.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "anchors.h"
#include "batch_developing.h"
#include "binding.h"
#include "levels.h"
#include "periods.h"
#include "time_parse.h"
#include "timed_run.h"
#include "trade_args.h"

namespace volprofile_py {
namespace {

using Int64s = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
using Int32s = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>;
using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// numpy's NaT: the times of a missing anchor or touch.
constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();
// Fills the double columns where a line has no value: no value area, no series, or a result that
// is not finite.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Copies the vector into a numpy array of its own, so the vector may go away afterwards. It
// creates a Python object and therefore needs the GIL: the callers use it only after their
// gil_scoped_release blocks have ended.
template <class T>
py::array_t<T> ArrayOf(const std::vector<T>& v) {
  py::array_t<T> out(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), out.mutable_data());
  return out;
}

// The rules both calls share, checked as the command checks its options.
vpcli::TimedRules Rules(const std::string& tz, const std::optional<std::string>& split,
                        const std::optional<std::string>& session, std::int64_t row_size,
                        long long rows, bool bucket, double fraction, const std::string& va_step,
                        const std::string& va_gaps, const std::string& va_tie) {
  vpcli::TimedRules r;
  r.zone = ZoneArg(tz);
  // None leaves r.split empty. SumBySteps then falls back on a default SplitRule, while Levels
  // refuses None before it gets here.
  if (split) {
    r.split = vpcli::ParseSplit(*split);
    if (!r.split)
      throw py::value_error("split: '" + *split +
                            "' is not day, week, hour, Nmin or Nh (at most a day), or None");
  }
  r.session = SessionArg(session);
  // Written as a negated range test so that NaN fails too: both comparisons with NaN are false,
  // and the negation makes that an error.
  if (!(fraction > 0.0 && fraction <= 1.0))
    throw py::value_error("fraction must be in (0, 1], got " + FloatRepr(fraction));
  vpcli::AnalysisRules& a = r.analysis;
  a.row_size = row_size;
  a.rows = rows;
  a.bucket_mode = bucket;
  a.fraction = fraction;
  // A value of 0 for row_size or rows means that the rule is not used, so only values above 0
  // clash with buckets. Developing has no rows argument and passes 0.
  if (bucket && (row_size > 0 || rows > 0))
    throw py::value_error(
        "bucket=True makes buckets that widen with the price; it cannot be "
        "combined with row_size or rows");
  // Here and in the two choices below, the words 'two', 'skip' and 'up' are accepted without
  // assigning anything. They rely on the defaults that AnalysisRules gives its va member, so a
  // change of those defaults would change what these words mean.
  if (va_step == "one") {
    a.va.step = volprofile::expansion::one_row;
  } else if (va_step != "two") {
    throw py::value_error("va_step: '" + va_step + "' is neither 'one' nor 'two'");
  }
  if (va_gaps == "zero") {
    a.va.gaps = volprofile::va_gaps::zero;
    // Without a grid there are no empty rows to count. For a call from Developing, where rows is
    // 0, only row_size or bucket can meet this condition.
    if (row_size == 0 && rows == 0 && !bucket)
      throw py::value_error(
          "va_gaps='zero' counts the rows of a grid where nothing traded; it needs row_size, "
          "rows or bucket=True");
  } else if (va_gaps != "skip") {
    throw py::value_error("va_gaps: '" + va_gaps + "' is neither 'skip' nor 'zero'");
  }
  if (va_tie == "down") {
    a.va.tie = volprofile::va_tie::down;
  } else if (va_tie == "larger-next") {
    a.va.tie = volprofile::va_tie::larger_next;
  } else if (va_tie != "up") {
    throw py::value_error("va_tie: '" + va_tie + "' is not 'up', 'down' or 'larger-next'");
  }
  return r;
}

// The number of trades: the length of every column; ValueError otherwise.
std::size_t SameLength(const Int64s& time, const Int32s& price, const Doubles& volume,
                       const Doubles& a, const Doubles& b) {
  // The length of time is the yardstick for the other four. Collect and SumBySteps read all five
  // columns through raw pointers up to this count, so a shorter column that passed here would be
  // read beyond its end.
  const auto n = time.size();
  if (price.size() != n || volume.size() != n || a.size() != n || b.size() != n)
    throw py::value_error("time, price, volume and side must have the same length");
  return static_cast<std::size_t>(n);
}

// Every trade into its period, in the order given; the first whose period
// would pass either end of the range is a ValueError naming its position.
void Collect(vpcli::PeriodCollector& collector, const Int64s& time, const Int32s& price,
             const Doubles& volume, const Doubles& a, const Doubles& b) {
  // The lengths are checked before any pointer is taken. The array types ask for C order and the
  // exact element type, which is what makes plain indexing from data() valid.
  const std::size_t n = SameLength(time, price, volume, a, b);
  const std::int64_t* t = time.data();
  const std::int32_t* p = price.data();
  const double *v = volume.data(), *qa = a.data(), *qb = b.data();
  // Carries a failure out of the block that runs without the GIL, to be raised after it. Empty
  // means no failure, a lone newline means out of memory, and other text is the message of a
  // ValueError. The newline cannot be confused with a time message, which starts with "time at
  // position".
  std::string error;
  {
    py::gil_scoped_release nogil;
    // The loop ends at the first failure, so the position reported is that of the earliest bad
    // trade in the order given.
    for (std::size_t i = 0; i < n && error.empty(); ++i) {
      try {
        vpcli::PeriodState* state = collector.Place(t[i]);
        // A null state means that the trade goes into no period. It is passed over without an
        // error.
        if (state == nullptr) continue;
        if (!collector.Add(*state, vpcli::TimedTick{t[i], p[i], v[i], qa[i], qb[i]}))
          error = "\n";  // memory
      } catch (const vpcli::TimeRangeError& e) {
        // Positions count from 0, as numpy's do: a bad third trade is reported as position 2.
        error = "time at position " + std::to_string(i) + ": " + e.what();
      }
    }
  }
  // Must come before the general test below, because the newline is not empty either and would
  // otherwise end up as a ValueError with a blank message.
  if (error == "\n") RaiseMemoryError("out of memory while adding trades to their periods");
  if (!error.empty()) throw py::value_error(error);
}

// Every trade into its period and step as the batch path sums them, in the
// order given; the first whose period or step would pass either end of the
// range is a ValueError naming its position.
std::unique_ptr<vpcli::BatchDeveloping> SumBySteps(const vpcli::TimedRules& rules,
                                                   const Int64s& time, const Int32s& price,
                                                   const Doubles& volume, const Doubles& a,
                                                   const Doubles& b) {
  const std::size_t n = SameLength(time, price, volume, a, b);
  const std::int64_t* t = time.data();
  const std::int32_t* p = price.data();
  const double *v = volume.data(), *qa = a.data(), *qb = b.data();
  std::string error;
  // Stays null until every trade has been added and Finish has run. Both kinds of failure throw
  // before the return, so a caller never receives the null of a failed run.
  std::unique_ptr<vpcli::BatchDeveloping> out;
  {
    py::gil_scoped_release nogil;
    try {
      // Reads rules.developing, so the caller must have set the step first. The anchor rule is not
      // handed over, which is why Developing comes here only when no anchor is given.
      vpcli::DevelopingSums sums(rules.zone, rules.split.value_or(vpcli::SplitRule{}),
                                 rules.session, rules.from, rules.to, rules.developing,
                                 rules.analysis.row_size, rules.analysis.bucket_mode);
      for (std::size_t i = 0; i < n && error.empty(); ++i) {
        // The inner try knows i and can name the trade's position. The outer one catches a failed
        // allocation wherever it happens: in the constructor, in Add or in Finish.
        try {
          sums.Add(t[i], p[i], v[i], qa[i], qb[i]);
        } catch (const vpcli::TimeRangeError& e) {
          error = "time at position " + std::to_string(i) + ": " + e.what();
        }
      }
      // Sums that stopped at a bad trade are not finished, since the error discards them anyway.
      if (error.empty()) out = sums.Finish();
    } catch (const std::bad_alloc&) {
      error = "\n";
    }
  }
  if (error == "\n") RaiseMemoryError("out of memory while adding trades to their steps");
  if (!error.empty()) throw py::value_error(error);
  return out;
}

// Checks the arguments, gathers the trades by one of two paths, then lets that path call one
// shared row callback, which appends to plain C++ vectors. Only when all rows are in do the
// vectors become numpy arrays. The keys of the returned dict and the order of "bands" are what the
// Python side reads.
py::dict Developing(const Int64s& time, const Int32s& price, const Doubles& volume,
                    const Doubles& a, const Doubles& b, const std::string& step,
                    const std::optional<std::string>& split, const std::string& tz,
                    const std::optional<std::string>& session, std::int64_t row_size, bool bucket,
                    double fraction, const std::string& va_step, const std::string& va_gaps,
                    const std::string& va_tie, const std::vector<double>& bands,
                    const std::string& anchor_kind, const std::vector<std::int64_t>& anchor_times,
                    int digits) {
  vpcli::TimedRules rules =
      Rules(tz, split, session, row_size, 0, bucket, fraction, va_step, va_gaps, va_tie);
  const std::optional<vpcli::TimeNs> step_ns = vpcli::ParseStep(step);
  if (!step_ns) throw py::value_error("step: '" + step + "' is not Ns, Nmin or Nh (at most a day)");
  // Set before either path starts: SumBySteps passes it on to DevelopingSums, and the collector is
  // constructed from these rules.
  rules.developing = *step_ns;
  for (const double k : bands) {
    // The first test turns away zero, negative numbers and NaN, the second infinity.
    if (!(k > 0) || !std::isfinite(k))
      throw py::value_error("vwap_bands: " + FloatRepr(k) + " is not a positive number");
  }
  if (anchor_kind == "week") {
    rules.anchor.kind = vpcli::AnchorRule::Kind::week;
  } else if (anchor_kind == "times") {
    rules.anchor.kind = vpcli::AnchorRule::Kind::times;
    rules.anchor.times.assign(anchor_times.begin(), anchor_times.end());
    // Sorting puts equal instants side by side, which is all that adjacent_find can see: 5, 3, 5
    // becomes 3, 5, 5 and the pair is found. The rules keep the times in ascending order, whatever
    // order the caller gave.
    std::sort(rules.anchor.times.begin(), rules.anchor.times.end());
    if (std::adjacent_find(rules.anchor.times.begin(), rules.anchor.times.end()) !=
        rules.anchor.times.end())
      throw py::value_error("anchor: the same instant is given twice");
  }
  // The series of a period come from the batch path's sums by step, as the
  // command's do; those of --anchor from the trades one by one.
  std::unique_ptr<vpcli::BatchDeveloping> batch;
  // Constructed in both cases, but it receives trades only when an anchor is given. Otherwise it
  // stays empty and batch does the work.
  vpcli::PeriodCollector collector(rules);
  if (rules.anchor.given()) {
    Collect(collector, time, price, volume, a, b);
  } else {
    batch = SumBySteps(rules, time, price, volume, a, b);
  }

  // Prices arrive as whole units of the last decimal place. With digits = 2 the scale is 100, and
  // a price of 12345 is returned as 123.45.
  const double scale = std::pow(10.0, digits);
  // For results that may not be finite: infinities and NaN alike come out as NaN, anything else is
  // scaled to a price.
  const auto units = [&](double u) { return std::isfinite(u) ? u / scale : kNaN; };
  // These vectors are parallel columns. Each call of line below must push exactly one entry to
  // every one of them, and to every band column, or the rows of the table would no longer match
  // up.
  std::vector<std::int64_t> period, anchor, at;
  std::vector<double> poc, low, high, vol, delta, cvd, vwap, sd;
  // Two columns for each multiplier, upper before lower. For bands 1 and 2 the order is upper 1,
  // lower 1, upper 2, lower 2.
  std::vector<std::vector<double>> band(2 * bands.size());
  std::string error;
  {
    py::gil_scoped_release nogil;
    try {
      // Runs while the GIL is released, so it may touch only C++ data. A numpy array or Python
      // list must not be created or filled in here.
      const auto row = [&](const vpcli::Period& p, const vpcli::DevelopingRow& r) {
        // The lines of the command's CSV: one per series, or one without any.
        const auto line = [&](const vpcli::AnchorValue* s) {
          period.push_back(p.start);
          // A series can exist without an anchor rule. The column then still gets NaT, so that
          // only a given anchor shows up in it.
          anchor.push_back(s != nullptr && rules.anchor.given() ? s->start : kNaT);
          at.push_back(r.time);
          // Decides four columns together: poc, both edges and the volume are NaN when the row has
          // no value area. The delta is written regardless.
          const bool va = r.value_area.has_value();
          poc.push_back(va ? r.poc_price / scale : kNaN);
          low.push_back(va ? r.value_area->price_low / scale : kNaN);
          high.push_back(va ? r.value_area->price_high / scale : kNaN);
          vol.push_back(va ? r.value_area->total : kNaN);
          delta.push_back(r.delta);
          cvd.push_back(s != nullptr ? s->cvd : kNaN);
          vwap.push_back(s != nullptr ? units(s->vwap) : kNaN);
          sd.push_back(s != nullptr ? units(s->sd) : kNaN);
          for (std::size_t k = 0; k < bands.size(); ++k) {
            band[2 * k].push_back(s != nullptr ? units(vpcli::BandUpper(*s, bands[k])) : kNaN);
            band[2 * k + 1].push_back(s != nullptr ? units(vpcli::BandLower(*s, bands[k])) : kNaN);
          }
        };
        // A row with three anchors gives three lines that repeat its period, time, profile values
        // and delta, and differ in the series columns. A row with none still gives one line, with
        // NaN for the series.
        if (r.anchors.empty()) line(nullptr);
        for (const vpcli::AnchorValue& s : r.anchors) line(&s);
      };
      // batch is set exactly when no anchor was given, so this picks the path that holds the
      // trades. The profiles vector is only an argument that Rows needs; its contents are not used
      // here.
      if (batch) {
        std::vector<vpcli::BatchProfile> profiles;
        batch->Rows(rules.analysis, row, profiles);
      } else {
        collector.Develop(rules.analysis, row);
      }
    } catch (const vpcli::AnalysisError& e) {
      error = e.what();
    }
  }
  // Thrown before the dict is built, so columns that were partly filled when the analysis failed
  // are dropped and never returned.
  if (!error.empty()) throw py::value_error(error);
  py::dict out;
  out["period"] = ArrayOf(period);
  out["anchor"] = ArrayOf(anchor);
  out["time"] = ArrayOf(at);
  out["poc"] = ArrayOf(poc);
  out["va_low"] = ArrayOf(low);
  out["va_high"] = ArrayOf(high);
  out["volume"] = ArrayOf(vol);
  out["delta"] = ArrayOf(delta);
  out["cvd"] = ArrayOf(cvd);
  out["vwap"] = ArrayOf(vwap);
  out["vwap_sd"] = ArrayOf(sd);
  py::list bands_out;
  for (const std::vector<double>& column : band) bands_out.append(ArrayOf(column));
  out["bands"] = bands_out;
  return out;
}

// Sorts the trades into periods, analyses each period's profile, and has FindLevels derive the
// levels and their first touches from all periods together. Filtering and scaling to prices come
// last.
py::dict Levels(const Int64s& time, const Int32s& price, const Doubles& volume, const Doubles& a,
                const Doubles& b, const std::optional<std::string>& split, const std::string& tz,
                const std::optional<std::string>& session, std::int64_t row_size, long long rows,
                bool bucket, double fraction, const std::string& va_step,
                const std::string& va_gaps, const std::string& va_tie, bool naked_only,
                int digits) {
  if (!split) throw py::value_error("levels follow each period's levels; split must be given");
  // Rules tests only for rows above 0, so a negative number would pass there as if no rows were
  // asked for. 0 itself is accepted and means just that.
  if (rows < 0) throw py::value_error("rows must be a positive number of rows");
  vpcli::TimedRules rules =
      Rules(tz, split, session, row_size, rows, bucket, fraction, va_step, va_gaps, va_tie);
  // Set before the collector is constructed, because the collector gets its rules at that point.
  rules.levels = true;
  vpcli::PeriodCollector collector(rules);
  Collect(collector, time, price, volume, a, b);

  std::vector<vpcli::Level> levels;
  std::vector<vpcli::Period> periods;
  std::string error;
  {
    py::gil_scoped_release nogil;
    try {
      // Comes after the last trade and before the touches are read through the sources below.
      collector.FinishTouches();
      std::vector<vpcli::ProfileAnalysis> analyses;
      // The reservation is needed for correctness, not just speed. The sources keep pointers to
      // elements of analyses, and a vector that grew during the loop would move its elements and
      // leave those pointers dangling. Exactly one analysis is added per period, so this capacity
      // is enough.
      analyses.reserve(collector.periods().size());
      std::vector<vpcli::LevelSource> sources;
      for (const auto& [start, state] : collector.periods()) {
        analyses.push_back(vpcli::AnalyseProfile(state->profile, rules.analysis));
        // Holds bare pointers and owns nothing: the profile and touches belong to the collector,
        // the analysis to the vector above. All of them must outlive the call of FindLevels.
        sources.push_back({&state->profile, &analyses.back(), state->touches.get()});
        // Filled in step with sources, so that the period numbers in a Level can be used as
        // indexes into this vector after the block.
        periods.push_back(state->period);
      }
      levels = vpcli::FindLevels(sources, bucket);
    } catch (const vpcli::AnalysisError& e) {
      error = e.what();
    }
  }
  if (!error.empty()) throw py::value_error(error);
  const double scale = std::pow(10.0, digits);
  std::vector<std::int64_t> period, touched_at, touched_in;
  std::vector<double> level_price, level_low, level_high;
  py::list kind;
  for (const vpcli::Level& l : levels) {
    // The filter works on finished levels, so leaving out the touched ones does not change how the
    // others were found.
    if (naked_only && l.touched_at) continue;
    period.push_back(periods[l.period].start);
    kind.append(vpcli::KindName(l.kind));
    level_price.push_back(l.price / scale);
    level_low.push_back(l.low / scale);
    level_high.push_back(l.high / scale);
    touched_at.push_back(l.touched_at ? *l.touched_at : kNaT);
    // touched_in holds the number of a period, not a time. It is turned into that period's start,
    // or NaT when there is none.
    touched_in.push_back(l.touched_in ? periods[*l.touched_in].start : kNaT);
  }
  py::dict out;
  out["period"] = ArrayOf(period);
  out["kind"] = kind;
  out["price"] = ArrayOf(level_price);
  out["low"] = ArrayOf(level_low);
  out["high"] = ArrayOf(level_high);
  out["touched_at"] = ArrayOf(touched_at);
  out["touched_in"] = ArrayOf(touched_in);
  return out;
}

// Instants as the command reads --anchor's: ISO 8601 (without an offset on
// the clock of tz) or epoch numbers by magnitude.
std::vector<std::int64_t> Instants(const std::vector<std::string>& texts, const std::string& tz) {
  // Read once, before the texts, so a bad tz is reported even when the list is empty.
  const vpcli::Zone zone = ZoneArg(tz);
  std::vector<std::int64_t> out;
  for (const std::string& text : texts) {
    const vpcli::TimeParse p = vpcli::ParseTime(text, vpcli::TimeUnit::automatic, zone);
    if (p.status != vpcli::TimeStatus::ok) {
      // The command's own words for what is wrong with the text, but for the
      // hint about an option the module does not have.
      throw py::value_error(
          "anchor: '" + text + "' " +
          (p.status == vpcli::TimeStatus::early_epoch
               ? std::string("is before 1980 as epoch seconds: give the anchor as an ISO 8601 "
                             "date-time or an epoch number of ms, us or ns")
               : vpcli::TimeProblem(p.status, zone)));
    }
    // The order given and any duplicates are kept. Sorting and the refusal of equal instants
    // happen in Developing.
    out.push_back(p.value);
  }
  return out;
}

}  // namespace

// pybind11 pairs the py::arg names with the C++ parameters by position. A parameter that is added
// or moved in Developing, Levels or Instants must be added or moved here as well, or keyword calls
// would fill the wrong one.
void BindTimed(py::module_& m) {
  m.def("_developing", &Developing, py::arg("time"), py::arg("price"), py::arg("volume"),
        py::arg("a"), py::arg("b"), py::arg("step"), py::arg("split"), py::arg("tz"),
        py::arg("session"), py::arg("row_size"), py::arg("bucket"), py::arg("fraction"),
        py::arg("va_step"), py::arg("va_gaps"), py::arg("va_tie"), py::arg("bands"),
        py::arg("anchor_kind"), py::arg("anchor_times"), py::arg("digits"),
        "The developing rows' columns as arrays (times in ns since 1970 UTC, NaT's value\n"
        "where none); volprofile.developing is the public form.");
  m.def("_levels", &Levels, py::arg("time"), py::arg("price"), py::arg("volume"), py::arg("a"),
        py::arg("b"), py::arg("split"), py::arg("tz"), py::arg("session"), py::arg("row_size"),
        py::arg("rows"), py::arg("bucket"), py::arg("fraction"), py::arg("va_step"),
        py::arg("va_gaps"), py::arg("va_tie"), py::arg("naked_only"), py::arg("digits"),
        "The levels' columns as arrays; volprofile.levels is the public form.");
  m.def("_instants", &Instants, py::arg("texts"), py::arg("tz"),
        "Instants in ns since 1970 UTC, read as the command reads --anchor's.");
}

}  // namespace volprofile_py
