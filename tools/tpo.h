// Letter profiles (time at price): the periods of a profile lettered in time
// order, each marking the rows where price was during it; the letters of
// every row, the letter count's point of control and value area, the initial
// balance and its extensions, single prints, poor highs and lows, excess and
// where the profile opened against the value area of the one before.
//
// The pieces:
// - TpoLabel: the letter of a period.
// - RowSet: the rows one period traded at (--tpo-fill trades).
// - TpoBuilder: takes the trades of each profile (the profile's period and
//   the trade's time and price), keeping per letter period only its lowest
//   and highest price (and with --tpo-fill trades the rows it traded at);
//   two builders fed with consecutive stretches of the input merge in input
//   order into what one builder fed with all of it holds. Finish makes the
//   letter profiles, each row's volume taken from the run's own profile.
// Everything here is C++17, so the Python module compiles it too.
#ifndef VOLPROFILE_TOOLS_TPO_H
#define VOLPROFILE_TOOLS_TPO_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "footprint.h"
#include "periods.h"
#include "time_parse.h"
#include "volprofile/analysis.h"
#include "volprofile/session_array.h"

namespace vpcli {

// The label of the letter period k (0 the first): A to Z, then a to z, then
// the same 52 letters again followed by how many times they have gone round:
// A1 (k = 52) to z1, A2 (k = 104) ... A label is a letter and optional digits,
// so a row's labels written one after the other read back unambiguously.
std::string TpoLabel(std::int64_t k);
void AppendTpoLabel(std::string& out, std::int64_t k);

// Which rows a letter period marks: every row from the row of its lowest
// trade to that of its highest (price passed through them), or only the
// rows holding one of its trades.
enum class TpoFill { range, trades };

// A set of row numbers: a bitmap over the rows between the least and the
// greatest inserted, or an ordered set once that span grows past kMaxSpan
// rows (prices far apart), so memory follows the rows actually inserted.
class RowSet {
 public:
  static constexpr std::int64_t kMaxSpan = std::int64_t{1} << 22;
  void Insert(std::int64_t row);
  void Merge(const RowSet& other);
  bool empty() const noexcept { return words_.empty() && sparse_.empty(); }
  // The rows in ascending order.
  std::vector<std::int64_t> Rows() const;

 private:
  void ToSparse();
  std::int64_t base_ = 0;             // the row of bit 0 of words_[0], a multiple of 64
  std::vector<std::uint64_t> words_;  // bitmap mode while sparse_ is empty
  std::set<std::int64_t> sparse_;     // sparse mode: words_ is empty
};

struct TpoOptions {
  RowRule rows = RowRule::Uniform(1);
  TimeNs period = 30 * kNsPerMinute;  // the letter period, at most a day
  TpoFill fill = TpoFill::range;
  int ib = 2;      // the initial balance: the first ib letter periods (from 1)
  int excess = 2;  // a run of at least this many single prints at an extreme is excess (from 1)
  double value_area = 0.70;  // the share of all letters the value area holds
  // How the value area grows (--va-step, --va-gaps, --va-tie); with gaps ==
  // zero, row_size (uniform rows) or buckets names the grid of `rows`.
  volprofile::value_area_rules va;
};

// A row of a letter profile: the periods that marked it are
// TpoProfile::marks[first_mark .. first_mark + tpo), ascending.
struct TpoRow {
  std::int64_t row = 0;            // the row number of TpoOptions::rows
  std::int32_t low = 0, high = 0;  // its bounds; its price is its low
  std::size_t first_mark = 0;
  std::int64_t tpo = 0;  // the number of periods that marked it, at least 1
  double volume = 0;     // of the trades in it (0 for rows only passed through)
};

// A letter period that traded.
struct TpoPeriod {
  std::int64_t index = 0;          // k: its label is TpoLabel(k)
  TimeNs start = 0, end = 0;       // the last one of a profile ends with it
  std::int32_t low = 0, high = 0;  // its lowest and highest traded price
  std::int64_t low_row = 0, high_row = 0;
};

// Adjacent rows marked by exactly one period.
struct TpoRun {
  std::int32_t low = 0, high = 0;  // the low of its lowest row, the high of its highest
  std::int64_t rows = 0;
};

enum class OpenRelation { none, above, below, inside };
const char* OpenRelationName(OpenRelation r) noexcept;  // "" for none

struct TpoProfile {
  Period period;                    // the profile's; letter k starts at period.start + k x period
  std::vector<TpoPeriod> periods;   // those that traded, ascending
  std::vector<TpoRow> rows;         // the marked rows, ascending price
  std::vector<std::int32_t> marks;  // period indexes of each row's letters
  std::int64_t tpo = 0;             // all letters
  double volume = 0;                // the rows' volumes summed (batch path: the exact sum)
  std::int32_t open = 0;            // the first trade in time (input order among equal times)
  OpenRelation open_relation = OpenRelation::none;  // against the previous profile's value area
  // Positions in rows: the letter count's point of control and value area;
  // the value area's bounds (with --va-gaps zero its outermost rows may be
  // rows no period marked).
  std::size_t poc = 0, va_low = 0, va_high = 0;
  std::int32_t va_price_low = 0, va_price_high = 0;
  // The initial balance: the rows its periods marked (none when none of
  // them traded), the rows of the grid above and below it up to the
  // profile's high and low, and the first period that reached beyond it.
  bool has_ib = false;
  std::int32_t ib_low = 0, ib_high = 0;
  std::int64_t ext_up = 0, ext_down = 0;
  std::optional<std::int64_t> ext_up_by, ext_down_by;  // period indexes
  bool poor_high = false, poor_low = false;
  std::optional<std::int32_t> excess_high;  // the low of the single-print run at the top
  std::optional<std::int32_t> excess_low;   // the high of the single-print run at the bottom
  std::vector<TpoRun> single_prints;        // ascending
};

// The letters of a row: its periods' labels in period order.
std::string TpoLetters(const TpoProfile& p, const TpoRow& row);

// Thrown by Finish when a profile would hold more marks (period x row) than
// kMaxMarks, so that prices far apart on narrow rows cannot exhaust memory.
class TpoTooLarge : public std::runtime_error {
 public:
  TpoTooLarge(TimeNs profile_start, const std::string& what)
      : std::runtime_error(what), start_(profile_start) {}
  TimeNs profile_start() const noexcept { return start_; }

 private:
  TimeNs start_;
};

class TpoBuilder {
 public:
  static constexpr std::uint64_t kMaxMarks = std::uint64_t{1} << 27;

  // Throws std::invalid_argument for a period outside 1 s to a day, or ib or
  // excess below 1.
  explicit TpoBuilder(TpoOptions options);

  // A trade of the profile `profile` (whose period holds t), in input order.
  void Add(const Period& profile, TimeNs t, std::int32_t price) {
    if (current_ != nullptr && t >= current_start_ && t < current_end_ &&
        profile.start == current_profile_) {
      Take(*current_, *last_, t, price);
      return;
    }
    AddSlow(profile, t, price);
  }
  // Takes the trades of `later`, which come after this builder's in the input.
  void Merge(TpoBuilder&& later);
  std::uint64_t trades() const noexcept { return sequence_; }
  const TpoOptions& options() const noexcept { return options_; }

  // The letter profiles in time order. volumes maps each profile's start to
  // the profile of its trades as the run built it, each bin inside one row
  // (after the rows' regroup, or buckets); a profile missing from it gets
  // zero volumes. Throws TpoTooLarge, and std::bad_alloc when memory runs out.
  std::vector<TpoProfile> Finish(const std::map<TimeNs, const CSessionArray*>& volumes) const;

 private:
  struct Marks {
    bool traded = false;
    std::int32_t low = 0, high = 0;
    std::int32_t last_price = 0;  // trades fill: the last price whose row was inserted
    RowSet rows;                  // trades fill only
  };
  struct Open {
    TimeNs time;
    std::uint64_t sequence;
    std::int32_t price;
  };
  struct ProfileState {
    Period period;
    Open open{0, 0, 0};
    std::vector<Marks> marks;  // by letter period
  };

  void Take(Marks& m, ProfileState& s, TimeNs t, std::int32_t price) {
    const std::uint64_t seq = sequence_++;
    if (t < s.open.time) s.open = Open{t, seq, price};
    if (!m.traded) {
      m.traded = true;
      m.low = m.high = price;
      if (options_.fill == TpoFill::trades) Insert(m, price);
      return;
    }
    if (price < m.low) m.low = price;
    if (price > m.high) m.high = price;
    if (options_.fill == TpoFill::trades && price != m.last_price) Insert(m, price);
  }
  void Insert(Marks& m, std::int32_t price) {
    m.last_price = price;
    m.rows.Insert(options_.rows.IndexOf(price));
  }
  void AddSlow(const Period& profile, TimeNs t, std::int32_t price);
  TpoProfile FinishOne(const ProfileState& s, const CSessionArray* volumes) const;

  TpoOptions options_;
  std::map<TimeNs, std::unique_ptr<ProfileState>> profiles_;  // by start
  ProfileState* last_ = nullptr;
  // The letter period the last trade went to: its marks and instants.
  Marks* current_ = nullptr;
  TimeNs current_profile_ = 0, current_start_ = 0, current_end_ = 0;
  std::uint64_t sequence_ = 0;  // trades taken so far
};

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_TPO_H
