/*
 * Builds letter profiles: each trade marks its price row in the letter period it falls in, and the
 * marks become rows with their letters, value area, initial balance, single prints and excess.
 * TpoBuilder gathers marks by profile start, Merge joins a builder fed with later input, and
 * Finish evaluates the profiles in time order, comparing each open with the value area before it.
 * RowSet holds the marked rows as a bitmap and turns to an ordered set when they spread too far.
 */
#include "tpo.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <stdexcept>
#include <utility>

namespace vpcli {
namespace {

// The rows a period marks, as runs of consecutive row numbers [first, last].
using Runs = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Rows must be ascending and distinct, as RowSet::Rows gives them: 3, 4, 5, 9 becomes [3, 5] and
// [9, 9].
void AppendRuns(Runs& out, const std::vector<std::int64_t>& rows) {
  for (std::size_t i = 0; i < rows.size();) {
    std::size_t j = i + 1;
    while (j < rows.size() && rows[j] == rows[j - 1] + 1) ++j;
    out.emplace_back(rows[i], rows[j - 1]);
    i = j;
  }
}

}  // namespace

// Goes A to Z, then a to z, then starts again with a number behind the letter: 27 is "b", 52 is
// "A1" and 55 is "D1".
void AppendTpoLabel(std::string& out, std::int64_t k) {
  assert(k >= 0);
  const std::int64_t letter = k % 52;
  out += static_cast<char>(letter < 26 ? 'A' + letter : 'a' + (letter - 26));
  if (k >= 52) out += std::to_string(k / 52);
}

std::string TpoLabel(std::int64_t k) {
  std::string out;
  AppendTpoLabel(out, k);
  return out;
}

// A row's letters are the slice of p.marks that starts at first_mark and is tpo long, in period
// order.
std::string TpoLetters(const TpoProfile& p, const TpoRow& row) {
  std::string out;
  for (std::size_t i = 0; i < static_cast<std::size_t>(row.tpo); ++i)
    AppendTpoLabel(out, p.marks[row.first_mark + i]);
  return out;
}

const char* OpenRelationName(OpenRelation r) noexcept {
  switch (r) {
    case OpenRelation::above:
      return "above";
    case OpenRelation::below:
      return "below";
    case OpenRelation::inside:
      return "inside";
    case OpenRelation::none:
      break;
  }
  return "";
}

// A non-empty sparse_ is what tells that the set has left the bitmap, and from then on rows go
// only there. In the bitmap, base_ is a multiple of 64 and bit n of word w stands for row base_ +
// 64 * w + n. Rounding down keeps this true for negative rows: row -1 gets word start -64 and bit
// 63.
void RowSet::Insert(std::int64_t row) {
  if (!sparse_.empty()) {
    sparse_.insert(row);
    return;
  }
  const std::int64_t word_start = FloorDiv(row, 64) * 64;
  if (words_.empty()) {
    base_ = word_start;
    words_.assign(1, 0);
  }
  const auto size = static_cast<std::int64_t>(words_.size());
  // The span is checked before the bitmap grows, so two rows far apart cost a set entry each and
  // not the words between them. Growing downwards puts zero words in front, and base_ must move
  // with them or the rows already marked would shift.
  if (row < base_) {
    if (base_ + 64 * size - word_start > kMaxSpan) {
      ToSparse();
      sparse_.insert(row);
      return;
    }
    words_.insert(words_.begin(), static_cast<std::size_t>((base_ - word_start) / 64), 0);
    base_ = word_start;
  } else if (row >= base_ + 64 * size) {
    if (word_start + 64 - base_ > kMaxSpan) {
      ToSparse();
      sparse_.insert(row);
      return;
    }
    words_.resize(static_cast<std::size_t>((word_start - base_) / 64 + 1), 0);
  }
  const std::int64_t bit = row - base_;
  words_[static_cast<std::size_t>(bit / 64)] |= std::uint64_t{1} << (bit % 64);
}

// Called only when the bitmap already holds a row, so sparse_ ends up non-empty and the switch
// takes effect. Rows() is read in full before the first insert changes which form it reads.
void RowSet::ToSparse() {
  for (const std::int64_t r : Rows()) sparse_.insert(r);
  words_.clear();
  words_.shrink_to_fit();
}

void RowSet::Merge(const RowSet& other) {
  for (const std::int64_t r : other.Rows()) Insert(r);
}

std::vector<std::int64_t> RowSet::Rows() const {
  if (!sparse_.empty()) return {sparse_.begin(), sparse_.end()};
  std::vector<std::int64_t> out;
  for (std::size_t w = 0; w < words_.size(); ++w) {
    // Takes the lowest set bit and then clears it, so rows come out ascending: bits 1010 give 1,
    // then 3.
    for (std::uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
      out.push_back(base_ + static_cast<std::int64_t>(w) * 64 + __builtin_ctzll(bits));
    }
  }
  return out;
}

// AddSlow divides by the letter period, so zero must not get through.
TpoBuilder::TpoBuilder(TpoOptions options) : options_(std::move(options)) {
  if (options_.period < kNsPerSecond || options_.period > kNsPerDay)
    throw std::invalid_argument("the letter period must be from 1 s to a day");
  if (options_.ib < 1) throw std::invalid_argument("the initial balance needs at least 1 period");
  if (options_.excess < 1) throw std::invalid_argument("excess needs at least 1 row");
}

// Finds or makes the profile and the letter period of a trade, and leaves them in last_ and
// current_ with the bounds of that letter period. t must lie inside the profile.
void TpoBuilder::AddSlow(const Period& profile, TimeNs t, std::int32_t price) {
  assert(t >= profile.start && t < profile.end);
  if (last_ == nullptr || last_->period.start != profile.start) {
    std::unique_ptr<ProfileState>& slot = profiles_[profile.start];
    if (!slot) {
      slot = std::make_unique<ProfileState>();
      slot->period = profile;
      slot->open = Open{t, sequence_, price};
    }
    last_ = slot.get();
  }
  // Letter periods step in elapsed time from the profile's start; the
  // difference of two instants is taken unsigned, where it always fits.
  const std::uint64_t span =
      static_cast<std::uint64_t>(t) - static_cast<std::uint64_t>(profile.start);
  const std::uint64_t k = span / static_cast<std::uint64_t>(options_.period);
  // Resizing can move the marks, so current_ is taken only afterwards. Letter periods passed over
  // without a trade get entries too, which FinishOne skips by their traded flag.
  if (k >= last_->marks.size()) last_->marks.resize(static_cast<std::size_t>(k) + 1);
  current_ = &last_->marks[static_cast<std::size_t>(k)];
  current_profile_ = profile.start;
  current_start_ = static_cast<TimeNs>(static_cast<std::uint64_t>(profile.start) +
                                       k * static_cast<std::uint64_t>(options_.period));
  TimeNs end = 0;
  // The profile's end cuts the last letter period short: with 30-minute periods from 09:30 to
  // 16:15, the one that starts at 16:00 ends at 16:15. If the sum overflows, the profile's end is
  // the nearer bound anyway.
  current_end_ =
      CheckedAdd(current_start_, options_.period, end) ? std::min(end, profile.end) : profile.end;
  Take(*current_, *last_, t, price);
}

// The trades of later must follow this builder's in the input, since ties on time go to this side.
// Profiles found only there are moved over whole, the others are joined period by period, and
// later is left without profiles.
void TpoBuilder::Merge(TpoBuilder&& later) {
  const std::uint64_t offset = sequence_;
  for (auto& [start, theirs] : later.profiles_) {
    // Puts their sequence numbers after this builder's: with sequence_ at 100 here, their 5
    // becomes 105.
    theirs->open.sequence += offset;
    std::unique_ptr<ProfileState>& slot = profiles_[start];
    if (!slot) {
      slot = std::move(theirs);
      continue;
    }
    ProfileState& s = *slot;
    // Equal times: this builder's trade came first in the input.
    if (theirs->open.time < s.open.time) s.open = theirs->open;
    if (theirs->marks.size() > s.marks.size()) s.marks.resize(theirs->marks.size());
    for (std::size_t k = 0; k < theirs->marks.size(); ++k) {
      const Marks& o = theirs->marks[k];
      if (!o.traded) continue;
      Marks& m = s.marks[k];
      if (!m.traded) {
        m = o;
        continue;
      }
      m.low = std::min(m.low, o.low);
      m.high = std::max(m.high, o.high);
      m.rows.Merge(o.rows);
    }
  }
  sequence_ += later.sequence_;
  later.profiles_.clear();
  later.last_ = nullptr;
  later.current_ = nullptr;
  // The resizes above may have moved the marks current_ points to, so the next trade has to look
  // its place up again.
  last_ = nullptr;
  current_ = nullptr;
}

std::vector<TpoProfile> TpoBuilder::Finish(
    const std::map<TimeNs, const CSessionArray*>& volumes) const {
  std::vector<TpoProfile> out;
  out.reserve(profiles_.size());
  for (const auto& [start, state] : profiles_) {
    const auto v = volumes.find(start);
    out.push_back(FinishOne(*state, v == volumes.end() ? nullptr : v->second));
    // Where it opened against the value area of the profile before it.
    TpoProfile& p = out.back();
    // The first profile has none before it and keeps its default relation. An open on the edge of
    // the value area counts as inside: with 100 to 110, an open of 110 is inside and 111 is above.
    if (out.size() >= 2) {
      const TpoProfile& prev = out[out.size() - 2];
      const std::int32_t low = prev.va_price_low;
      const std::int32_t high = prev.va_price_high;
      p.open_relation = p.open > high  ? OpenRelation::above
                        : p.open < low ? OpenRelation::below
                                       : OpenRelation::inside;
    }
  }
  return out;
}

TpoProfile TpoBuilder::FinishOne(const ProfileState& s, const CSessionArray* volumes) const {
  const RowRule& rule = options_.rows;
  TpoProfile out;
  out.period = s.period;
  out.open = s.open.price;

  // The periods that traded, and the rows each marks as runs.
  std::vector<Runs> runs;
  std::uint64_t marks = 0;
  for (std::size_t k = 0; k < s.marks.size(); ++k) {
    const Marks& m = s.marks[k];
    if (!m.traded) continue;
    TpoPeriod p;
    p.index = static_cast<std::int64_t>(k);
    // Inside the profile, which holds one of its trades: no overflow.
    p.start = static_cast<TimeNs>(static_cast<std::uint64_t>(s.period.start) +
                                  static_cast<std::uint64_t>(k) *
                                      static_cast<std::uint64_t>(options_.period));
    TimeNs end = 0;
    p.end = CheckedAdd(p.start, options_.period, end) ? std::min(end, s.period.end) : s.period.end;
    p.low = m.low;
    p.high = m.high;
    p.low_row = rule.IndexOf(m.low);
    p.high_row = rule.IndexOf(m.high);
    out.periods.push_back(p);
    Runs r;
    // Range fill marks each row from the period's low to its high, traded or not; otherwise only
    // the rows with trades are marked.
    if (options_.fill == TpoFill::range) {
      r.emplace_back(p.low_row, p.high_row);
    } else {
      AppendRuns(r, m.rows.Rows());
    }
    // Counted from the run lengths, so the limit stops a profile before its runs are spread out
    // into rows and letters.
    for (const auto& [a, b] : r) marks += static_cast<std::uint64_t>(b - a + 1);
    if (marks > kMaxMarks) {
      throw TpoTooLarge(s.period.start, "it would hold more than " + std::to_string(kMaxMarks) +
                                            " letters (wider rows or longer letter periods make "
                                            "fewer)");
    }
    // Entry j of runs belongs to entry j of out.periods; the filling of the letters relies on it.
    runs.push_back(std::move(r));
  }
  // A profile is made by its first trade, so a period has traded and the front() and back() calls
  // on the rows below have something to return.
  assert(!out.periods.empty());

  // The marked rows: the union of every period's runs.
  Runs all;
  for (const Runs& r : runs) all.insert(all.end(), r.begin(), r.end());
  std::sort(all.begin(), all.end());
  std::vector<std::int64_t> rows;
  // Overlaps are listed once: after [1, 4], the run [3, 6] starts at 5 and adds 5 and 6.
  for (const auto& [a, b] : all) {
    // Past the rows listed so far: the runs come by ascending start.
    for (std::int64_t r = rows.empty() ? a : std::max(a, rows.back() + 1); r <= b; ++r)
      rows.push_back(r);
  }
  const auto position = [&](std::int64_t row) {
    return static_cast<std::size_t>(std::lower_bound(rows.begin(), rows.end(), row) - rows.begin());
  };

  // Letters per row: counted, then filled in period order.
  std::vector<std::int64_t> count(rows.size() + 1, 0);
  // Each run adds 1 where it starts and takes 1 off just past its end, and the running sum gives
  // the letters per row. Runs [1, 4] and [3, 6] over rows 1 to 6 give 1, 1, 2, 2, 1, 1. The extra
  // slot in count takes the end of a run that reaches the last row.
  for (const Runs& r : runs) {
    for (const auto& [a, b] : r) {
      const std::size_t pos = position(a);
      count[pos] += 1;
      count[pos + static_cast<std::size_t>(b - a + 1)] -= 1;
    }
  }
  out.rows.resize(rows.size());
  std::int64_t running = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    running += count[i];
    TpoRow& row = out.rows[i];
    row.row = rows[i];
    std::tie(row.low, row.high) = rule.Bounds(rows[i]);
    row.tpo = running;
    row.first_mark = first;
    first += static_cast<std::size_t>(running);
    out.tpo += running;
  }
  out.marks.resize(first);
  std::vector<std::size_t> fill(rows.size());
  // One write position per row, starting at its slice of marks. Going through the periods in order
  // leaves the letters of each row ascending.
  for (std::size_t i = 0; i < rows.size(); ++i) fill[i] = out.rows[i].first_mark;
  for (std::size_t j = 0; j < runs.size(); ++j) {
    for (const auto& [a, b] : runs[j]) {
      const std::size_t pos = position(a);
      for (std::size_t i = pos; i <= pos + static_cast<std::size_t>(b - a); ++i)
        out.marks[fill[i]++] = static_cast<std::int32_t>(out.periods[j].index);
    }
  }

  // Volumes: each bin of the run's profile lies in one row, which traded.
  if (volumes != nullptr) {
    // One forward pass serves all bins, which needs them in ascending price order; pos never goes
    // back.
    std::size_t pos = 0;
    for (int i = 0; i < volumes->fnGetSize(); ++i) {
      const CSession& bin = volumes->fnGetSessionByPrice(i);
      const std::int64_t row = rule.IndexOf(bin.m_lPrice);
      while (pos < rows.size() && rows[pos] < row) ++pos;
      if (pos == rows.size() || rows[pos] != row)
        throw std::logic_error("a bin of the profile lies in no row of its letter profile");
      out.rows[pos].volume += bin.m_dVolume;
    }
  }
  for (const TpoRow& r : out.rows) out.volume += r.volume;

  // The letter count's point of control and value area, by the profile's
  // rules, on a profile of the rows with their letter counts as volumes.
  CSessionArray counts;
  // One bin per row, added from the lowest up, so the positions in the value area result are used
  // as indexes into out.rows.
  for (const TpoRow& r : out.rows) {
    CSession bin;
    bin.m_lPrice = bin.m_lLow = r.low;
    bin.m_lHigh = r.high;
    bin.m_dVolume = static_cast<double>(r.tpo);
    if (counts.fnAddRange(bin) == 0) throw std::bad_alloc();
  }
  const std::optional<volprofile::value_area_result> va =
      volprofile::value_area(counts, options_.value_area, options_.va);
  out.poc = static_cast<std::size_t>(va->poc);
  out.va_low = static_cast<std::size_t>(va->low);
  out.va_high = static_cast<std::size_t>(va->high);
  out.va_price_low = va->price_low;
  out.va_price_high = va->price_high;

  // The initial balance and the periods that went beyond it.
  std::int64_t ib_low = 0, ib_high = 0;
  // Goes by period index, not by the count of periods that traded: with ib 2, a profile whose
  // first trade falls in index 2 has no initial balance.
  for (const TpoPeriod& p : out.periods) {
    if (p.index >= options_.ib) break;
    ib_low = out.has_ib ? std::min(ib_low, p.low_row) : p.low_row;
    ib_high = out.has_ib ? std::max(ib_high, p.high_row) : p.high_row;
    out.has_ib = true;
  }
  if (out.has_ib) {
    out.ib_low = rule.Bounds(ib_low).first;
    out.ib_high = rule.Bounds(ib_high).second;
    // Extensions are differences of row numbers, so rows without letters in between count too: a
    // balance up to row 20 under a top row of 25 gives 5.
    out.ext_up = out.rows.back().row - ib_high;
    out.ext_down = ib_low - out.rows.front().row;
    // Periods come in time order and only the first to pass each side is kept.
    for (const TpoPeriod& p : out.periods) {
      if (!out.ext_up_by && p.high_row > ib_high) out.ext_up_by = p.index;
      if (!out.ext_down_by && p.low_row < ib_low) out.ext_down_by = p.index;
    }
  }

  // Single prints, poor extremes and excess.
  out.poor_high = out.rows.back().tpo >= 2;
  out.poor_low = out.rows.front().tpo >= 2;
  // Collects runs of rows with exactly one letter; a gap in the row numbers ends a run just as a
  // second letter does. Letter counts 1, 1, 2, 2, 1, 1 on rows 1 to 6 give the runs 1 to 2 and 5
  // to 6.
  for (std::size_t i = 0; i < out.rows.size();) {
    if (out.rows[i].tpo != 1) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < out.rows.size() && out.rows[j].tpo == 1 &&
           out.rows[j].row == out.rows[j - 1].row + 1)
      ++j;
    out.single_prints.push_back(
        TpoRun{out.rows[i].low, out.rows[j - 1].high, static_cast<std::int64_t>(j - i)});
    const bool long_enough = static_cast<std::int64_t>(j - i) >= options_.excess;
    // Excess is a long enough run that touches an end of the profile, and its inner edge is what
    // is stored. With excess 2 in the example above, excess_low is the high of row 2 and
    // excess_high the low of row 5. A profile made of one single run sets both.
    if (long_enough && i == 0) out.excess_low = out.rows[j - 1].high;
    if (long_enough && j == out.rows.size()) out.excess_high = out.rows[i].low;
    i = j;
  }
  return out;
}

}  // namespace vpcli
