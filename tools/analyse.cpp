/*
 * Reshapes one price profile and reads its figures, and names how two value areas lie against each
 * other. AnalyseProfile works in place and in a fixed order: bucket bounds or rows, the shrink,
 * the order of equal volumes, and last the figures, which so describe the reshaped bins. The row
 * width found on the way goes through GridRules into the value area. A logic_error from the
 * regrouping, or a shrink that returns 0, leaves as AnalysisError.
 */
#include "analyse.h"

#include <algorithm>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "volprofile/rows.h"

namespace vpcli {

// The division drops the remainder: price 1234 at spread 5 gives low 1230 and high 1234. The high
// is worked out in 64 bits, since low + spread - 1 can pass the 32-bit maximum before it is cut.
std::pair<std::int32_t, std::int32_t> BucketRule::Bounds(std::int32_t p) {
  const std::int32_t spread = Spread(p);
  const std::int32_t low = p / spread * spread;
  return {low, static_cast<std::int32_t>(std::min<std::int64_t>(
                   std::int64_t{low} + spread - 1, std::numeric_limits<std::int32_t>::max()))};
}

void ShowBucketBounds(CSessionArray& profile) {
  // The protected arrays of any container, and RestoreState, through
  // pointers to members named from the derived class.
  struct Access : BucketRule {
    static void Apply(CSessionArray& p) {
      const auto& bins = p.*(&Access::m_arySession);
      const auto& valid = p.*(&Access::m_aryValid);
      const auto& price_idx = p.*(&Access::m_aryPriceIdx);
      const auto& vol_idx = p.*(&Access::m_aryVolIdx);
      std::vector<CSession> bounded(bins.begin(), bins.end());
      BucketRule rule;
      for (int s = 0; s < bins.GetSize(); ++s) {
        CSession& b = bounded[static_cast<std::size_t>(s)];
        // A slot that is not live is handed back unchanged, not dropped, so that the bins after it
        // keep their slot numbers.
        if (valid[s] == 0) continue;
        // The bucket's bounds, widened to the bin's own range where that is
        // wider (a shrunk bin spans several buckets, and a stored one keeps it).
        const auto [low, high] = rule.Bounds(b.m_lPrice);
        b.m_lLow = std::min(b.m_lLow, low);
        b.m_lHigh = std::max(b.m_lHigh, high);
      }
      const std::vector<std::int32_t> flags(valid.begin(), valid.end());
      const std::vector<std::int32_t> by_price(price_idx.begin(), price_idx.end());
      const std::vector<std::int32_t> by_volume(vol_idx.begin(), vol_idx.end());
      (p.*(&Access::RestoreState))(bounded.data(), flags.data(), bins.GetSize(), by_price.data(),
                                   by_volume.data(), price_idx.GetSize());
    }
  };
  Access::Apply(profile);
}

// Equal bounds would also pass as inside, so they are tested first. What reaches the last line has
// both bounds moved the same way, so the lows alone decide: [105, 115] after [100, 110] is
// overlap_higher.
const char* ValueAreaRelation(const volprofile::value_area_result& previous,
                              const volprofile::value_area_result& current) {
  const std::int32_t pl = previous.price_low, ph = previous.price_high;
  const std::int32_t cl = current.price_low, ch = current.price_high;
  if (cl == pl && ch == ph) return "same";
  if (cl > ph) return "higher";
  if (ch < pl) return "lower";
  if (cl >= pl && ch <= ph) return "inside";
  if (cl <= pl && ch >= ph) return "outside";
  return cl > pl ? "overlap_higher" : "overlap_lower";
}

// A grid already in rules.va is cleared, and one is set only when gaps is zero. Bucket mode wins
// over a row width.
volprofile::value_area_rules GridRules(const AnalysisRules& rules, std::int64_t row_size) {
  volprofile::value_area_rules va = rules.va;
  va.row_size = 0;
  va.buckets = false;
  if (va.gaps == volprofile::va_gaps::zero) {
    va.buckets = rules.bucket_mode;
    if (!rules.bucket_mode) va.row_size = row_size;
  }
  return va;
}

ProfileAnalysis AnalyseProfile(CSessionArray& profile, const AnalysisRules& rules, bool built) {
  ProfileAnalysis out;
  if (built) {
    out.row_size = rules.row_size;
    // Rows of --rows: as wide as the widest bin (only rows at the ends of
    // the price range are cut narrower).
    for (int i = 0; rules.rows > 0 && i < profile.fnGetSize(); ++i) {
      const CSession& b = profile.fnGetSessionByPrice(i);
      // Both bounds belong to the bin, hence the + 1: 100 to 104 is 5 wide.
      out.row_size = std::max<std::int64_t>(out.row_size, std::int64_t{b.m_lHigh} - b.m_lLow + 1);
    }
  } else if (rules.bucket_mode) {
    ShowBucketBounds(profile);
  }
  try {
    if (rules.row_size > 0 && !built) {
      profile = volprofile::regroup(profile, rules.row_size);
      out.row_size = rules.row_size;
    }
    if (rules.rows > 0 && !built) {
      // The outer prices are read before the regrouping below replaces the profile. An empty
      // profile leaves the width as it was.
      const int n = profile.fnGetSize();
      // The width regroup_rows picks, which the value area's empty rows follow.
      if (n > 0) {
        out.row_size =
            volprofile::row_size_for(profile.fnGetSessionByPrice(0).m_lPrice,
                                     profile.fnGetSessionByPrice(n - 1).m_lPrice, rules.rows);
      }
      profile = volprofile::regroup_rows(profile, rules.rows);
    }
  } catch (const std::logic_error& e) {  // invalid_argument, domain_error
    throw AnalysisError(std::string(rules.row_size > 0 ? "--row-size" : "--rows") + ": " +
                        e.what());
  }
  if (rules.shrink > 0 && profile.fnShrink(rules.shrink) == 0) {
    throw AnalysisError("--shrink " + std::to_string(rules.shrink) + " stopped at " +
                        std::to_string(profile.fnGetSize()) +
                        " bins: neighbouring bins whose merged volume would be NaN (+inf beside "
                        "-inf)");
  }
  if (rules.sort_equal) profile.fnSortByVolumeEx();
  out.poc = volprofile::point_of_control(profile);
  // Without bins the optional stays unset.
  if (profile.fnGetSize() > 0)
    out.value_area =
        volprofile::value_area(profile, rules.fraction, GridRules(rules, out.row_size));
  out.totals = volprofile::totals(profile);
  return out;
}

}  // namespace vpcli
