/*
 * Collects the first trade time of each price in a period, turns a period's analysis into price
 * ranges, and looks in later periods for the first trade inside each range. Trades go in through
 * Add and Finish builds the index; only then may FindLevels run, since it queries through First.
 * Periods must come in time order, because the search stops at the first one that answers.
 */
#include "levels.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace vpcli {

void PriceTouches::Add(std::int32_t price, TimeNs t) {
  const auto [it, fresh] = pending_.try_emplace(price, t);
  // Trades may come out of time order, so an earlier time replaces the one kept.
  if (!fresh && t < it->second) it->second = t;
  if (empty()) {
    // The first price replaces the empty marker 1, 0, which min and max would otherwise mix into
    // the envelope.
    low_ = high_ = price;
  } else {
    low_ = std::min(low_, price);
    high_ = std::max(high_, price);
  }
}

void PriceTouches::Finish() {
  std::vector<std::pair<std::int32_t, TimeNs>> sorted(pending_.begin(), pending_.end());
  // The swap releases the map's memory, which clear() need not do. A second Finish would find
  // nothing pending and empty the index.
  std::unordered_map<std::int32_t, TimeNs>().swap(pending_);
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  prices_.resize(n);
  tree_.assign(2 * n, std::numeric_limits<TimeNs>::max());
  for (std::size_t i = 0; i < n; ++i) {
    prices_[i] = sorted[i].first;
    tree_[n + i] = sorted[i].second;
  }
  // Goes from n - 1 down to 1, so that children are ready before their parent. With n = 3 the
  // leaves are 3 to 5, node 2 covers 4 and 5, and node 1 covers 2 and 3.
  for (std::size_t i = n; i-- > 1;) tree_[i] = std::min(tree_[2 * i], tree_[2 * i + 1]);
}

bool PriceTouches::First(std::int64_t low, std::int64_t high, TimeNs& at) const {
  // The prices inside [low, high] fill the positions [from, to).
  std::size_t from = static_cast<std::size_t>(
      std::lower_bound(prices_.begin(), prices_.end(), low,
                       [](std::int32_t p, std::int64_t v) { return p < v; }) -
      prices_.begin());
  std::size_t to = static_cast<std::size_t>(
      std::upper_bound(prices_.begin(), prices_.end(), high,
                       [](std::int64_t v, std::int32_t p) { return v < p; }) -
      prices_.begin());
  // Here at keeps its old value, so callers must check the result.
  if (from >= to) return false;
  // The minimum over the leaves [from, to), bottom up.
  TimeNs best = std::numeric_limits<TimeNs>::max();
  const std::size_t n = prices_.size();
  // An odd from is a right child, and an odd to has a left child just before it; their parents
  // reach outside the range, so these nodes are taken alone. With n = 4 and positions [1, 4), node
  // 5 is taken, then node 3 for leaves 6 and 7.
  for (from += n, to += n; from < to; from /= 2, to /= 2) {
    if (from % 2 == 1) best = std::min(best, tree_[from++]);
    if (to % 2 == 1) best = std::min(best, tree_[--to]);
  }
  at = best;
  return true;
}

const char* KindName(Level::Kind kind) {
  switch (kind) {
    case Level::Kind::poc:
      return "poc";
    case Level::Kind::va_high:
      return "va_high";
    case Level::Kind::va_low:
      return "va_low";
  }
  return "";
}

namespace {

// The prices a bin's trades lie at.
std::pair<std::int32_t, std::int32_t> Span(const CSession& b) {
  return {std::min(b.m_lLow, b.m_lPrice), std::max(b.m_lHigh, b.m_lPrice)};
}

// The levels of one period, from its analysis.
void PeriodLevels(std::size_t index, const LevelSource& src, bool bucket_mode,
                  std::vector<Level>& out) {
  const ProfileAnalysis& a = *src.analysis;
  if (!a.poc || !a.value_area) return;
  const CSessionArray& p = *src.profile;
  const auto level = [&](Level::Kind kind, std::int32_t price,
                         std::pair<std::int32_t, std::int32_t> span) {
    out.push_back(Level{index, kind, price, span.first, span.second, std::nullopt, std::nullopt});
  };
  level(Level::Kind::poc, p.fnGetSessionByPrice(*a.poc).m_lPrice,
        Span(p.fnGetSessionByPrice(*a.poc)));
  const volprofile::value_area_result& va = *a.value_area;
  BucketRule buckets;
  // A value area that ends on an empty row (--va-gaps zero): that row.
  std::pair<std::int32_t, std::int32_t> top = Span(p.fnGetSessionByPrice(va.high));
  // With row_size 5, price_high 109 and a top bin traded at 100 to 104, the range becomes 105 to
  // 109.
  if (va.price_high > top.second) {
    top = {bucket_mode ? buckets.Bounds(va.price_high).first
                       : static_cast<std::int32_t>(va.price_high - a.row_size + 1),
           va.price_high};
  }
  std::pair<std::int32_t, std::int32_t> bottom = Span(p.fnGetSessionByPrice(va.low));
  if (va.price_low < bottom.first) {
    bottom = {va.price_low, bucket_mode ? buckets.Bounds(va.price_low).second
                                        : static_cast<std::int32_t>(va.price_low + a.row_size - 1)};
  }
  level(Level::Kind::va_high, va.price_high, top);
  level(Level::Kind::va_low, va.price_low, bottom);
}

}  // namespace

std::vector<Level> FindLevels(const std::vector<LevelSource>& periods, bool bucket_mode) {
  const std::size_t n = periods.size();
  // ahead_low[j], ahead_high[j]: the envelope of the trades of periods j and later.
  std::vector<std::int64_t> ahead_low(n + 1, std::numeric_limits<std::int64_t>::max());
  // The 64-bit extremes lie outside all 32-bit prices, so entry n, with no period ahead, misses
  // every level.
  std::vector<std::int64_t> ahead_high(n + 1, std::numeric_limits<std::int64_t>::min());
  for (std::size_t j = n; j-- > 0;) {
    ahead_low[j] = ahead_low[j + 1];
    ahead_high[j] = ahead_high[j + 1];
    const PriceTouches& t = *periods[j].touches;
    if (t.empty()) continue;
    ahead_low[j] = std::min<std::int64_t>(ahead_low[j], t.low());
    ahead_high[j] = std::max<std::int64_t>(ahead_high[j], t.high());
  }
  std::vector<Level> levels;
  for (std::size_t i = 0; i < n; ++i) PeriodLevels(i, periods[i], bucket_mode, levels);
  for (Level& l : levels) {
    for (std::size_t j = l.period + 1; j < n; ++j) {
      if (ahead_low[j] > l.high || ahead_high[j] < l.low) break;  // nothing ahead reaches it
      const PriceTouches& t = *periods[j].touches;
      if (t.empty() || t.low() > l.high || t.high() < l.low) continue;
      TimeNs at = 0;
      // An envelope can span the range without a trade in it: prices 100 and 110 miss 103 to 105,
      // and the search goes on.
      if (t.First(l.low, l.high, at)) {
        l.touched_at = at;
        l.touched_in = j;
        break;
      }
    }
  }
  return levels;
}

}  // namespace vpcli
