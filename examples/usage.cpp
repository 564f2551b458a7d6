// Feed a few ticks into a profile, then read it by price and by volume.
#include <cstdio>

#include "volprofile/session_array.h"

int main() {
  CSessionArray profile;
  // price, volume, buy volume, sell volume
  profile.fnAddTick(10100, 5.0, 5.0, 0.0);
  profile.fnAddTick(10125, 2.0, 0.0, 2.0);
  profile.fnAddTick(10100, 3.0, 1.0, 2.0);  // same price: merges into the first bin
  profile.fnAddTick(10150, 7.0, 4.0, 3.0);

  std::printf("%d bins, largest volume %g\n", profile.fnGetSize(), profile.fnGetMaxVolume());
  std::printf("by price:\n");
  for (int i = 0; i < profile.fnGetSize(); ++i) {
    const CSession& bin = profile.fnGetSessionByPrice(i);
    std::printf("  %d  volume %g (buy %g, sell %g)\n", bin.m_lPrice, bin.m_dVolume, bin.m_dAccumA,
                bin.m_dAccumB);
  }
  std::printf("by volume:\n");
  for (const CSession& bin : profile.ByVolume()) {  // the same bins as fnGetSessionByVolume(i)
    std::printf("  %d  volume %g\n", bin.m_lPrice, bin.m_dVolume);
  }
  return 0;
}
