// Levels of earlier periods and the first later trade that touched them:
// each period's point of control, value-area high and value-area low, as a
// price range (its row or bucket, or one price with exact prices). A level
// no later trade reached is naked.
//
// Each period keeps the first time each of its prices traded, sorted by
// price with a tree of minima over them, and its price envelope (lowest and
// highest trade). A level walks the later periods in order: a period whose
// envelope misses the level is passed in O(1), and so is the rest of the run
// once the envelope of all the periods still ahead misses it; a period that
// might touch it answers with the first time a price of the range traded in
// O(log prices).
#ifndef VOLPROFILE_TOOLS_LEVELS_H
#define VOLPROFILE_TOOLS_LEVELS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "analyse.h"
#include "periods.h"
#include "time_parse.h"
#include "volprofile/session_array.h"

namespace vpcli {

// The trades of one period, by price: when each price first traded.
class PriceTouches {
 public:
  void Add(std::int32_t price, TimeNs t);
  // Sorts the prices and builds the tree; call once every trade is in.
  void Finish();
  bool empty() const noexcept { return low_ > high_; }
  std::int32_t low() const noexcept { return low_; }
  std::int32_t high() const noexcept { return high_; }
  // The first time a trade at a price in [low, high] happened; false when
  // none did. Only after Finish.
  bool First(std::int64_t low, std::int64_t high, TimeNs& at) const;

 private:
  std::unordered_map<std::int32_t, TimeNs> pending_;
  std::vector<std::int32_t> prices_;  // ascending
  std::vector<TimeNs>
      tree_;  // tree_[n + i]: first time of prices_[i]; tree_[i]: minimum of its two children
  std::int32_t low_ = 1, high_ = 0;  // the envelope; low_ > high_ while empty
};

struct Level {
  enum class Kind { poc, va_high, va_low };
  std::size_t period;  // the index of the period that made it
  Kind kind;
  std::int32_t price;      // the point of control's price, or the value area's bound
  std::int32_t low, high;  // the prices that touch it
  std::optional<TimeNs> touched_at;
  std::optional<std::size_t> touched_in;  // the index of the touching period
};

const char* KindName(Level::Kind kind);

// One analysed period: the profile after its rules, its analysis (row_size
// the rows' width, for a value area that ends on an empty row) and its
// trades.
struct LevelSource {
  const CSessionArray* profile;
  const ProfileAnalysis* analysis;
  const PriceTouches* touches;
};

// The levels of every period in order (poc, va_high, va_low of each), each
// with the first trade of a later period inside its range. bucket_mode: an
// empty row at a value area's end is a bucket.
std::vector<Level> FindLevels(const std::vector<LevelSource>& periods, bool bucket_mode);

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_LEVELS_H
