// Consumer of the installed library: builds a small profile through the public
// headers and exits non-zero when anything reads back wrong. A derived class
// reads and reserves the protected arrays, whose growable-array members the
// library instantiates and exports (built without optimisation, every one of
// them is a call into the library).
#include <volprofile/rows.h>
#include <volprofile/session.h>
#include <volprofile/session_array.h>
#include <volprofile/version.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

// Counts failed checks instead of stopping at the first one, so a single run reports every
// mismatch; main turns any non-zero count into exit status 1.
int failures = 0;

class Derived : public CSessionArray {
 public:
  using CSessionArray::CSessionArray;
  int Slots() const { return m_arySession.GetSize(); }
  // Adds the flag values themselves, so the sum equals the number of live slots only while each
  // flag is 0 or 1.
  int LiveFlags() const {
    int live = 0;
    for (const std::int32_t flag : m_aryValid) live += flag;
    return live;
  }
  // Indexes storage, not price order.
  std::int32_t PriceOfSlot(int nSlot) const { return m_arySession[nSlot].m_lPrice; }
  // Capacity only: the sizes and the bins stay, so the container stays consistent.
  int ReserveStorage(int n) {
    m_arySession.Reserve(n);
    m_aryValid.Reserve(n);
    // Returns the smaller capacity, so one comparison in main covers both arrays.
    return m_arySession.GetCapacity() < m_aryValid.GetCapacity() ? m_arySession.GetCapacity()
                                                                 : m_aryValid.GetCapacity();
  }
};

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "consumer: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  CSessionArray profile;
  Check(profile.fnAddTick(100, 5.0, 1.0, 2.0) == 1, "first tick accepted");
  Check(profile.fnAddTick(100, 3.0, 0.5, 0.5) == 1, "tick at the same price accepted");
  Check(profile.fnAddTick(90, 10.0, 0.0, 0.0) == 1, "tick at a new price accepted");
  // 10001 and 10004 must land in one bucket: the checks below expect a single bin holding 1 + 2 =
  // 3.
  Check(profile.fnAddTickVerT(10001, 1.0, 0.0, 0.0) == 1, "bucket tick accepted");
  Check(profile.fnAddTickVerT(10004, 2.0, 0.0, 0.0) == 1, "bucket tick in the same bucket");

  Check(profile.fnGetSize() == 3, "three bins");
  Check(profile.fnGetSessionByPrice(0).m_lPrice == 90, "lowest price first");
  // 5 + 3 = 8, and these small values are exact in binary, so comparing with == is sound.
  Check(profile.fnGetSessionByPrice(1).m_dVolume == 8.0, "merged volume at 100");
  Check(profile.fnGetSessionByPrice(2).m_dVolume == 3.0, "bucket merged at 10001");
  Check(profile.fnGetSessionByVolume(0).m_lPrice == 90, "largest volume first");
  Check(profile.fnGetMaxVolume() == 10.0, "largest volume");

  CSessionArray copy(profile);
  // The copy holds the same bins, so the append merges bin by bin: 8 + 8 = 16 at price 100.
  Check(copy.fnAppendArray(profile) == 1, "append a copy");
  Check(copy.fnGetSessionByPrice(1).m_dVolume == 16.0, "append doubles the volume");
  Check(copy.fnShrink(2) == 1, "shrink to two bins");
  Check(copy.fnGetSize() == 2, "two bins after the shrink");

  CSessionArray moved(std::move(copy));
  // Reads the source after the move on purpose: it must be a usable, empty profile.
  Check(moved.fnGetSize() == 2 && copy.fnGetSize() == 0, "move leaves the source empty");

  bool threw = false;
  // Position 3 is one past the last of three bins. Any other exception type is not caught here and
  // ends the program.
  try {
    (void)profile.fnGetSessionByPrice(3);
  } catch (const std::out_of_range&) {
    threw = true;
  }
  Check(threw, "reader outside the profile throws std::out_of_range");

  Derived derived;
  Check(derived.fnAddTick(7, 1.0, 0.0, 0.0) == 1 && derived.fnAddTick(5, 2.0, 0.0, 0.0) == 1,
        "derived class ingests");
  // Slots follow arrival: 7 went into slot 0 and 5 into slot 1, although 5 comes first by price.
  Check(derived.Slots() == 2 && derived.LiveFlags() == 2 && derived.PriceOfSlot(1) == 5,
        "derived class reads the protected storage and flags");
  Check(derived.ReserveStorage(100) >= 100 && derived.fnGetSize() == 2 &&
            derived.fnGetSessionByPrice(0).m_lPrice == 5,
        "derived class reserves storage and the profile stays");

  // Price 90 falls into the row 80..99, while 100 already starts the next row and 10001 lies in a
  // third.
  const CSessionArray rows = volprofile::regroup(profile, 20);
  Check(rows.fnGetSize() == 3 && rows.fnGetSessionByPrice(0).m_lLow == 80 &&
            rows.fnGetSessionByPrice(0).m_lHigh == 99 &&
            rows.fnGetSessionByPrice(0).m_dVolume == 10.0,
        "rows of width 20");
  // The shortest three-part version, such as 1.0.0, has five characters.
  Check(std::strlen(VOLPROFILE_VERSION_STRING) >= 5, "installed version.h gives the version");

  if (failures == 0) std::puts("consumer: ok");
  return failures == 0 ? 0 : 1;
}
