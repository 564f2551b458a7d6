/*
 * Turns merged sums, grouped by period and step, into developing rows and final profiles. Rows
 * takes the groups in time order, adds each step's bins to running sums, brings one profile per
 * period up to those sums and calls back once per step. DevelopingSums is the way in for ticks
 * given singly: Add fills chunks through a ChunkParser, EndChunk merges them, and Finish moves the
 * result into a BatchDeveloping. Without a split the step numbers depend on the earliest kept
 * tick, so the ticks wait until Finish knows it and SumDeferred can sum them.
 */
#include "batch_developing.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <numeric>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "batch_parse.h"
#include "vwap.h"

namespace vpcli {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A series over the period so far: its volume, price x volume and price^2 x
// volume (for the VWAP and its deviation), and the two quantities (cvd).
struct Series {
  ColumnSum v, a, b;
  WideSum pv, ppv;
  // The groups' sign bits OR-ed together; Sd tells ApproxSd whether both low bits are set.
  std::uint8_t signs = 0;

  // v and pv are held at the same decimal scale, so it cancels and the integers alone give the
  // quotient: volumes 1.5 at 10 and 2.5 at 20 make 650 / 40 = 16.25. A zero volume gives NaN.
  double Vwap(int d0) const {
    if (!v.inexact && !pv.inexact) return v.exact == 0 ? kNaN : RoundedQuotient(pv.exact, v.exact);
    const long double w = v.Approx(d0);
    const long double x = pv.Value(d0) / w;
    // An infinite volume (huge volumes summed in a double) has no VWAP.
    return w == 0 || !std::isfinite(w) || !std::isfinite(x) ? kNaN : static_cast<double>(x);
  }
  double Sd(int d0) const {
    if (!v.inexact && !pv.inexact && !ppv.inexact) return ExactSd(v.exact, pv.exact, ppv.exact);
    return ApproxSd(v.Approx(d0), pv.Value(d0), ppv.Value(d0), signs == 3);
  }
};

// A bin of the period so far, and what the profile holds of it.
struct Cumulative {
  ColumnSum sum[kColumns];
  std::uint8_t nonzero = 0;
  CSession bin;  // its prices
  // Mirrors what the profile's bin holds, so that Show can work out the differences without
  // reading the profile back.
  double value[kColumns] = {0, 0, 0};
  bool shown = false;
};

// Makes the profile's bin of c hold `target`. The library adds what it is
// given, so the differences are added until the bin holds the target
// exactly: once the two are close their difference is exact (usually one
// round; -0 is added where a column is already right, which leaves it, its
// sign too). False when the profile refused a bin (a NaN volume, no memory).
bool Show(CSessionArray& profile, Cumulative& c, const double (&target)[kColumns]) {
  if (!c.shown) {
    CSession s = c.bin;
    s.m_dVolume = target[0];
    s.m_dAccumA = target[1];
    s.m_dAccumB = target[2];
    if (profile.fnAddRange(s) == 0) return false;
    std::copy(std::begin(target), std::end(target), c.value);
    c.shown = true;
    return true;
  }
  // Compares the bits, so that 0 and -0 count as different and a NaN equals itself.
  const auto same = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  // A bin that holds 5 with a target of 7.5 gets 2.5 in the first round and is found right in the
  // second. Eight rounds without a match count as a refusal.
  for (int round = 0; round < 8; ++round) {
    double add[kColumns];
    bool done = true;
    for (int k = 0; k < kColumns; ++k) {
      const bool right = same(c.value[k], target[k]);
      done = done && right;
      add[k] = right ? -0.0 : target[k] - c.value[k];
    }
    if (done) return true;
    CSession s = c.bin;
    s.m_dVolume = add[0];
    s.m_dAccumA = add[1];
    s.m_dAccumB = add[2];
    if (profile.fnAddRange(s) == 0) return false;
    for (int k = 0; k < kColumns; ++k) c.value[k] += add[k];
  }
  return false;
}

}  // namespace

BatchDeveloping::BatchDeveloping(MergedSums&& sums, TimeNs step, bool whole_range, TimeNs anchor)
    : sums_(std::move(sums)), step_(step), whole_range_(whole_range), anchor_(anchor) {}

// The callback gets the same DevelopingRow each time, refilled, so it must copy what it wants to
// keep.
void BatchDeveloping::Rows(const AnalysisRules& rules, const RowFn& row,
                           std::vector<BatchProfile>& profiles) {
  const BinTable& table = sums_.table();
  const std::vector<GroupSums>& groups = sums_.groups();
  // The bins by group, then by bin: each step's in price order.
  std::vector<const BinSums*> order;
  order.reserve(table.size());
  for (const BinSums& b : table.bins()) order.push_back(&b);
  std::sort(order.begin(), order.end(),
            [](const BinSums* x, const BinSums* y) { return x->key < y->key; });
  // The bins of group g end up at first_of[g] up to first_of[g + 1]. For three groups and bins of
  // groups 0, 0, 2, the backward pass leaves 0, 3, 2, 3, and the loop after it closes the gap of
  // the empty group 1: 0, 2, 2, 3.
  std::vector<std::size_t> first_of(groups.size() + 1, order.size());
  for (std::size_t i = order.size(); i-- > 0;) first_of[KeyGroup(order[i]->key)] = i;
  for (std::size_t g = groups.size(); g-- > 0;)
    first_of[g] = std::min(first_of[g], first_of[g + 1]);
  // The groups in time order: by period, then by step.
  std::vector<std::uint32_t> by_time(groups.size());
  std::iota(by_time.begin(), by_time.end(), 0u);
  std::sort(by_time.begin(), by_time.end(), [&](std::uint32_t x, std::uint32_t y) {
    return std::make_pair(groups[x].period.start, groups[x].step) <
           std::make_pair(groups[y].period.start, groups[y].step);
  });

  const int digits[kColumns] = {sums_.digits(0), sums_.digits(1), sums_.digits(2)};
  BucketBounds buckets;
  for (std::size_t first = 0; first < by_time.size();) {
    const Period period = groups[by_time[first]].period;
    std::size_t last = first;
    while (last < by_time.size() && groups[by_time[last]].period.start == period.start) ++last;
    // The rows get this period, which starts at the anchor for a whole range; out.period below
    // keeps the period's own start.
    Period steps = period;
    if (whole_range_) steps.start = anchor_;
    // The end of step k, cut short at the period's end.
    const auto step_end = [&](std::int64_t k) {
      // With steps from 1000 and a step of 300, step 2 runs from 1600 to 1900, or to 1800 if the
      // period ends there. A sum that overflows also falls back to the period's end.
      TimeNs end = 0;
      const TimeNs start = steps.start + k * step_;
      return CheckedAdd(start, step_, end) && end < steps.end ? end : steps.end;
    };

    CSessionArray profile;
    std::unordered_map<std::int64_t, Cumulative> bins;
    Series series;
    DevelopingRow r{};
    bool changed = false;  // the profile changed since its last analysis
    std::size_t at = first;
    // Counts through the steps without ticks too: groups at steps 2 and 5 give rows for 2, 3, 4
    // and 5. This relies on one group per period and step, since k passes each number once and a
    // second group with the same step would never be taken.
    for (std::int64_t k = groups[by_time[first]].step; at < last; ++k) {
      ColumnSum step_a, step_b;
      if (groups[by_time[at]].step == k) {
        const std::uint32_t g = by_time[at++];
        for (std::size_t i = first_of[g]; i < first_of[g + 1]; ++i) {
          const BinSums& b = *order[i];
          const auto [it, fresh] = bins.try_emplace(KeyBin(b.key));
          Cumulative& c = it->second;
          // Set once, by the first step that has the bin. The steps come in time order, so this is
          // the bin's earliest reference price.
          if (fresh) c.bin = BinOf(b, rules.row_size, rules.bucket_mode, buckets);
          c.nonzero = static_cast<std::uint8_t>(c.nonzero | b.nonzero);
          const Compensated* rest = sums_.InexactOf(b.key);
          double target[kColumns];
          for (int col = 0; col < kColumns; ++col) {
            c.sum[col].Add(b.sum[col], digits[col]);
            if (rest != nullptr) c.sum[col].AddRest(rest[col]);
            // Rounded afresh from the whole sum, so no error builds up over the steps: ten steps
            // of 0.1 give 1, where ten added doubles would give 0.9999999999999999.
            target[col] = c.sum[col].Value(digits[col], (c.nonzero & (1u << col)) == 0);
          }
          series.v.Add(b.sum[0], digits[0]);
          step_a.Add(b.sum[1], digits[1]);
          step_b.Add(b.sum[2], digits[2]);
          if (rest != nullptr) {
            series.v.AddRest(rest[0]);
            step_a.AddRest(rest[1]);
            step_b.AddRest(rest[2]);
          }
          if (!Show(profile, c, target)) {
            throw AnalysisError(
                std::isnan(target[0])
                    ? "the volume of the bin at price " + std::to_string(c.bin.m_lPrice) +
                          " sums to NaN"
                    : std::string("the profile could not take a bin (out of memory)"));
          }
        }
        // Prices are integers, so price x volume has the decimals of the volume alone.
        series.pv.Merge(groups[g].pv, digits[0]);
        series.ppv.Merge(groups[g].ppv, digits[0]);
        series.signs = static_cast<std::uint8_t>(series.signs | groups[g].signs);
        changed = true;
      }
      // The series' quantities so far, for cvd.
      series.a.Add(step_a.exact, digits[1]);
      series.b.Add(step_b.exact, digits[2]);
      if (step_a.inexact) series.a.AddRest(step_a.rest);
      if (step_b.inexact) series.b.AddRest(step_b.rest);

      r.time = step_end(k);
      r.delta = Difference(step_a, digits[1], step_b, digits[2]);
      // A step without ticks leaves the profile as it was, so r keeps the last analysis and only
      // its time, delta and anchor values are set again.
      if (changed) {
        AnalyseStep(profile, rules, r);
        // The volume so far is the exact sum, not the bins' doubles added up.
        if (r.value_area) r.value_area->total = series.v.Value(digits[0], false);
        r.anchors.assign(1, AnchorValue{});
        changed = false;
      }
      // There is an element here from the first pass on: k starts at the first group's own step,
      // so changed is true then and the anchors are assigned.
      AnchorValue& v = r.anchors.front();
      v.start = steps.start;
      v.vwap = series.Vwap(digits[0]);
      v.sd = series.Sd(digits[0]);
      v.cvd = Difference(series.a, digits[1], series.b, digits[2]);
      row(steps, r);
    }

    // The period's profile, built in price order from its bins' final sums.
    std::vector<std::pair<std::int64_t, const Cumulative*>> sorted;
    sorted.reserve(bins.size());
    // The pointers stay good because bins is not touched again before the period is done.
    for (const auto& [bin, c] : bins) sorted.emplace_back(bin, &c);
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& x, const auto& y) { return x.first < y.first; });
    BatchProfile out;
    out.period = period;
    out.sums = ProfileSums(digits);
    for (const auto& [bin, c] : sorted) {
      Int128 exact[kColumns];
      Compensated rest[kColumns];
      bool inexact = false;
      for (int col = 0; col < kColumns; ++col) {
        exact[col] = c->sum[col].exact;
        rest[col] = c->sum[col].rest;
        inexact = inexact || c->sum[col].inexact;
      }
      // One inexact column is enough to hand over the rests of all the columns.
      out.sums.AddBin(exact, inexact ? rest : nullptr, c->bin.m_lLow, c->bin.m_lHigh);
      CSession s = c->bin;
      s.m_dVolume = c->value[0];
      s.m_dAccumA = c->value[1];
      s.m_dAccumB = c->value[2];
      if (out.profile.fnAddRange(s) == 0)
        throw AnalysisError("the profile could not take a bin (out of memory)");
    }
    out.sums.Finish();
    out.vwap = series.Vwap(digits[0]);
    profiles.push_back(std::move(out));
    first = last;
  }
}

// Works in rounds of as many chunks as threads, so that no more than a round's sums are held
// before merging: 10 chunks on 4 threads go as 4, 4 and 2. keys.anchor must be set by now, since
// Replay numbers the steps from it.
void SumDeferred(const BatchKeys& keys, DeferredTicks& deferred, MergedSums& sums, int threads) {
  // The thread count may be 0, which hardware_concurrency returns when it cannot tell.
  const auto round = static_cast<std::size_t>(std::max(1, threads));
  const std::atomic<std::uint64_t> no_stop{std::numeric_limits<std::uint64_t>::max()};
  for (std::size_t begin = 0; begin < deferred.size(); begin += round) {
    const std::size_t end = std::min(deferred.size(), begin + round);
    std::vector<ChunkSums> chunk(end - begin);
    std::vector<std::exception_ptr> errors(end - begin);
    const auto sum = [&](std::size_t i) {
      // An exception that left a thread's function would end the program, so it is kept and thrown
      // again after the joins.
      try {
        ChunkParser parser(keys, no_stop);
        chunk[i - begin] = parser.Replay(deferred[i].second, deferred[i].first);
        // Gives the memory back at once; clear() would keep the capacity.
        std::vector<StepTick>().swap(deferred[i].second);
      } catch (...) {
        errors[i - begin] = std::current_exception();
      }
    };
    if (end - begin == 1) {
      sum(begin);
    } else {
      std::vector<std::thread> workers;
      for (std::size_t i = begin; i < end; ++i) workers.emplace_back(sum, i);
      for (std::thread& w : workers) w.join();
    }
    // The first error in chunk order wins, and it is thrown before anything of this round is
    // merged.
    for (const std::exception_ptr& e : errors) {
      if (e) std::rethrow_exception(e);
    }
    for (ChunkSums& c : chunk) sums.Merge(c);
  }
  deferred.clear();
}

namespace {

// Ticks per chunk of DevelopingSums.
constexpr std::uint32_t kGivenChunk = 1u << 16;

}  // namespace

struct DevelopingSums::Impl {
  BatchKeys keys;
  // The parser keeps a reference to this, so it is declared before the parser and destroyed after
  // it.
  std::atomic<std::uint64_t> stop{std::numeric_limits<std::uint64_t>::max()};
  std::unique_ptr<ChunkParser> parser;
  MergedSums sums;
  DeferredTicks deferred;
  std::uint64_t seq = 0;
  std::uint32_t in_chunk = 0;
  // Whether min_time holds anything; its 0 cannot tell, being a time like any other.
  bool have_time = false;
  TimeNs min_time = 0;

  void EndChunk() {
    ChunkResult r = parser->End();
    in_chunk = 0;
    ++seq;
    // The chunk's min_time means something only if it kept a tick.
    if (r.kept > 0) {
      min_time = have_time ? std::min(min_time, r.min_time) : r.min_time;
      have_time = true;
    }
    sums.Merge(r.sums);
    // The chunk's number goes along, so that Replay gives each tick the same place in the input.
    if (!r.step_ticks.empty()) deferred.emplace_back(r.seq, std::move(r.step_ticks));
  }
};

DevelopingSums::DevelopingSums(const Zone& zone, SplitRule split,
                               std::optional<SessionWindow> session, std::optional<TimeNs> from,
                               std::optional<TimeNs> to, TimeNs step, std::int64_t row_size,
                               bool bucket_mode)
    : impl_(std::make_unique<Impl>()) {
  BatchKeys& k = impl_->keys;
  k.timed = true;
  k.zone = zone;
  k.split = split;
  k.session = session;
  k.from = from;
  k.to = to;
  k.developing = step;
  k.row_size = row_size;
  k.bucket_mode = bucket_mode;
  // Without a split the steps count from the midnight before the first tick, and a later call may
  // still bring an earlier one.
  k.defer_steps = split.kind == SplitRule::Kind::none;
  // Made only now, because the parser's constructor already reads the keys.
  impl_->parser = std::make_unique<ChunkParser>(k, impl_->stop);
}

// Defined here, where Impl is complete, as unique_ptr needs to delete it.
DevelopingSums::~DevelopingSums() = default;

void DevelopingSums::Add(TimeNs time, std::int32_t price, double volume, double a, double b) {
  Impl& s = *impl_;
  // A chunk is opened by its first tick, so an input that ends on a full chunk leaves no empty one
  // behind.
  if (s.in_chunk == 0) s.parser->Begin(s.seq);
  Decimal d[kColumns];
  const double value[kColumns] = {volume, a, b};
  const Decimal* exact[kColumns];
  // A null pointer tells the parser to sum the plain double instead.
  for (int c = 0; c < kColumns; ++c) exact[c] = DoubleAsDecimal(value[c], d[c]) ? &d[c] : nullptr;
  s.parser->Take(time, price, exact[0], volume, exact[1], a, exact[2], b);
  if (++s.in_chunk == kGivenChunk) s.EndChunk();
}

std::unique_ptr<BatchDeveloping> DevelopingSums::Finish() {
  Impl& s = *impl_;
  if (s.in_chunk > 0) s.EndChunk();
  // If no tick was kept there is nothing deferred and no day to anchor to.
  if (s.keys.defer_steps && s.have_time) {
    s.keys.anchor = PeriodFinder(s.keys.zone, s.keys.split, s.keys.session, s.keys.developing)
                        .DayStartOf(s.min_time);
    s.keys.defer_steps = false;
    SumDeferred(s.keys, s.deferred, s.sums, static_cast<int>(std::thread::hardware_concurrency()));
  }
  // Moves the sums out, so this is the last call the object can take.
  return std::make_unique<BatchDeveloping>(std::move(s.sums), s.keys.developing,
                                           s.keys.split.kind == SplitRule::Kind::none,
                                           s.keys.anchor);
}

}  // namespace vpcli
