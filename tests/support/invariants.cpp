#include "support/invariants.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/internals.h"

namespace vptest {

namespace {
// Reads the protected arrays of any CSessionArray (not only of an Inspect)
// through pointers to members named from a derived class, which is legal
// where a downcast of a plain container would not be.
struct Access : CSessionArray {
  template <class Array>
  static std::vector<typename Array::value_type> Copy(const Array& a) {
    return {a.begin(), a.end()};
  }
  static Snapshot Take(const CSessionArray& array) {
    return {Copy(array.*(&Access::m_arySession)), Copy(array.*(&Access::m_aryValid)),
            Copy(array.*(&Access::m_aryPriceIdx)), Copy(array.*(&Access::m_aryVolIdx))};
  }
};
}  // namespace

Snapshot Capture(const CSessionArray& array) { return Access::Take(array); }

namespace {

// The search state kept beside the arrays, against a recomputation from them
// (called once the arrays are known to be consistent). The order-break counts
// must be exact, since a count of 0 switches the range searches to their fast
// paths. The ordered flag may be false while the volume index is in order (the
// plain searches then run, and give the same answers), but must never be true
// while it is not. Position hints are checked before use, so they need only
// lie where the searches may read them.
std::string CheckSearchState(const CSessionArray& array, const Snapshot& state) {
  using volprofile::detail::StateAccess;
  const StateAccess::Cached cached = StateAccess::Search(array);
  const std::vector<CSession>& storage = state.storage;
  const std::vector<std::int32_t>& price = state.price_idx;
  const std::vector<std::int32_t>& vol = state.vol_idx;
  const auto bin = [&](std::int32_t slot) -> const CSession& {
    return storage[static_cast<std::size_t>(slot)];
  };
  int range_breaks = 0;
  int price_breaks = 0;
  for (std::size_t i = 0; i < price.size(); ++i) {
    const CSession& b = bin(price[i]);
    if (b.m_lLow > b.m_lHigh) ++range_breaks;
    if (i + 1 < price.size()) {
      const CSession& next = bin(price[i + 1]);
      if (b.m_lHigh >= next.m_lLow) ++range_breaks;
      if (b.m_lPrice > next.m_lPrice) ++price_breaks;
    }
  }
  bool ordered = true;
  for (std::size_t i = 0; i < vol.size(); ++i) {
    const double v = bin(vol[i]).m_dVolume;
    if (std::isnan(v) || (i > 0 && bin(vol[i - 1]).m_dVolume < v)) ordered = false;
  }
  std::ostringstream err;
  if (cached.range_breaks != range_breaks || cached.price_breaks != price_breaks) {
    err << "cached order breaks are " << cached.range_breaks << " (ranges) and "
        << cached.price_breaks << " (reference prices) but the price index has " << range_breaks
        << " and " << price_breaks;
    return err.str();
  }
  if (cached.vol_ordered && !ordered) return "the volume index is out of order but cached as ordered";
  const auto slots = static_cast<std::int32_t>(storage.size());
  if (cached.price_hint < 0) {
    err << "price position hint " << cached.price_hint << " is negative";
    return err.str();
  }
  if (cached.vol_pos.size() != storage.size()) {
    err << "volume position hints cover " << cached.vol_pos.size() << " slots of " << slots;
    return err.str();
  }
  for (std::size_t s = 0; s < cached.vol_pos.size(); ++s) {
    const std::int32_t h = cached.vol_pos[s];
    if (h < -1 || h >= slots) {
      err << "volume position hint of slot " << s << " is " << h << ", outside -1.." << slots - 1;
      return err.str();
    }
  }
  if (cached.recent_next < 0 || cached.recent_next >= StateAccess::kRecent ||
      cached.recent.size() > static_cast<std::size_t>(StateAccess::kRecent)) {
    err << "recent-slot list at place " << cached.recent_next << " with " << cached.recent.size()
        << " in use";
    return err.str();
  }
  for (std::int32_t r : cached.recent) {
    if (r < 0 || r >= slots) {
      err << "recent-slot list holds slot " << r << " outside storage";
      return err.str();
    }
  }
  return {};
}

}  // namespace

bool SameBits(const CSession& a, const CSession& b) {
  return a.m_lPrice == b.m_lPrice && a.m_lHigh == b.m_lHigh && a.m_lLow == b.m_lLow &&
         std::memcmp(&a.m_dVolume, &b.m_dVolume, sizeof(double)) == 0 &&
         std::memcmp(&a.m_dAccumA, &b.m_dAccumA, sizeof(double)) == 0 &&
         std::memcmp(&a.m_dAccumB, &b.m_dAccumB, sizeof(double)) == 0;
}

bool SameState(const Snapshot& a, const Snapshot& b) {
  if (a.storage.size() != b.storage.size()) return false;
  for (std::size_t i = 0; i < a.storage.size(); ++i)
    if (!SameBits(a.storage[i], b.storage[i])) return false;
  return a.valid == b.valid && a.price_idx == b.price_idx && a.vol_idx == b.vol_idx;
}

std::string CheckInvariants(const CSessionArray& array) {
  const Snapshot state = Capture(array);
  std::ostringstream err;
  const std::vector<CSession>& storage = state.storage;
  const std::vector<std::int32_t>& valid = state.valid;
  const std::vector<std::int32_t>& price = state.price_idx;
  const std::vector<std::int32_t>& vol = state.vol_idx;
  const std::size_t slots = storage.size();

  if (valid.size() != slots) {
    err << "storage has " << slots << " slots but flags " << valid.size();
    return err.str();
  }
  if (price.size() != vol.size()) {
    err << "price index has " << price.size() << " entries but volume index " << vol.size();
    return err.str();
  }
  if (static_cast<int>(price.size()) != array.fnGetSize()) {
    err << "fnGetSize() is " << array.fnGetSize() << " but the indexes hold " << price.size();
    return err.str();
  }
  std::size_t live = 0;
  for (std::size_t s = 0; s < slots; ++s) {
    if (valid[s] != 0 && valid[s] != 1) {
      err << "flag of slot " << s << " is " << valid[s];
      return err.str();
    }
    live += static_cast<std::size_t>(valid[s]);
  }
  if (live != price.size()) {
    err << live << " slots are flagged live but the indexes hold " << price.size();
    return err.str();
  }
  std::vector<int> seen_price(slots, 0), seen_vol(slots, 0);
  for (std::size_t i = 0; i < price.size(); ++i) {
    const std::int32_t s = price[i];
    if (s < 0 || static_cast<std::size_t>(s) >= slots) {
      err << "price index position " << i << " holds slot " << s << " outside storage";
      return err.str();
    }
    if (valid[static_cast<std::size_t>(s)] != 1) {
      err << "price index position " << i << " holds absorbed slot " << s;
      return err.str();
    }
    if (++seen_price[static_cast<std::size_t>(s)] > 1) {
      err << "slot " << s << " stands twice in the price index";
      return err.str();
    }
  }
  for (std::size_t i = 0; i < vol.size(); ++i) {
    const std::int32_t s = vol[i];
    if (s < 0 || static_cast<std::size_t>(s) >= slots) {
      err << "volume index position " << i << " holds slot " << s << " outside storage";
      return err.str();
    }
    if (valid[static_cast<std::size_t>(s)] != 1) {
      err << "volume index position " << i << " holds absorbed slot " << s;
      return err.str();
    }
    if (++seen_vol[static_cast<std::size_t>(s)] > 1) {
      err << "slot " << s << " stands twice in the volume index";
      return err.str();
    }
  }
  // The keys kept beside the indexes copy the indexed bins' fields exactly.
  const auto price_keys = volprofile::detail::StateAccess::PriceKeys(array);
  const auto volume_keys = volprofile::detail::StateAccess::VolumeKeys(array);
  if (price_keys.size() != price.size() || volume_keys.size() != vol.size()) {
    err << "the indexes hold " << price.size() << " and " << vol.size() << " entries but their keys "
        << price_keys.size() << " and " << volume_keys.size();
    return err.str();
  }
  for (std::size_t i = 0; i < price.size(); ++i) {
    const CSession& bin = storage[static_cast<std::size_t>(price[i])];
    const auto& key = price_keys[i];
    if (key.m_lLow != bin.m_lLow || key.m_lHigh != bin.m_lHigh || key.m_lPrice != bin.m_lPrice) {
      err << "price key at price position " << i << " differs from slot " << price[i];
      return err.str();
    }
  }
  for (std::size_t i = 0; i < vol.size(); ++i) {
    const double v = storage[static_cast<std::size_t>(vol[i])].m_dVolume;
    if (std::memcmp(&volume_keys[i], &v, sizeof v) != 0) {
      err << "volume key at volume position " << i << " differs from slot " << vol[i];
      return err.str();
    }
  }
  // The search state is checked before the orders, so that a state whose
  // order a protected call broke is still checked for what the container
  // believes about it.
  const std::string stale = CheckSearchState(array, state);
  if (!stale.empty()) return stale;
  for (std::size_t i = 1; i < price.size(); ++i) {
    if (storage[static_cast<std::size_t>(price[i - 1])].m_lPrice >
        storage[static_cast<std::size_t>(price[i])].m_lPrice) {
      err << "price order broken at price position " << i;
      return err.str();
    }
  }
  for (std::size_t i = 0; i < vol.size(); ++i) {
    const double vcur = storage[static_cast<std::size_t>(vol[i])].m_dVolume;
    if (std::isnan(vcur)) {
      err << "slot " << vol[i] << " holds a NaN volume";
      return err.str();
    }
    if (i > 0 && storage[static_cast<std::size_t>(vol[i - 1])].m_dVolume < vcur) {
      err << "volume order broken at volume position " << i;
      return err.str();
    }
  }
  return {};
}

}  // namespace vptest
