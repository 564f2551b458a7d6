// What the source files of the extension `volprofile._core` share: the
// argument types and their converters, the Profile class the module binds,
// the input columns of add_ticks, and the functions one file defines for
// another. Private to the extension; everything here is in volprofile_py.
//
// Results follow the C++ API with Python types: 1/0 become True/False. The C++
// ingestion calls report running out of memory as 0, like the refusal of a NaN
// volume; the module tells the two apart and raises MemoryError for the first,
// so False always means "refused, nothing changed". Append uses the library's
// AppendArrayDetailed, which tells them apart itself.
#ifndef VOLPROFILE_PYTHON_CORE_BINDING_H_
#define VOLPROFILE_PYTHON_CORE_BINDING_H_

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "volprofile/rows.h"
#include "volprofile/session.h"
#include "volprofile/session_array.h"
#include "volprofile/store.h"

namespace py = pybind11;

namespace volprofile_py {

// ---- argument types (converted in convert.cpp) --------------------------------

// A position or count argument: any Python integer, saturated to 64 bits so
// that huge values still compare as out of range instead of failing to
// convert.
struct Index {
  long long value;
  py::object given;  // the argument as passed, for messages
};

// A volume or quantity argument: a Python number other than a bool. An
// integer too large for a double is kept as an infinity of its sign, so
// that it is refused as non-finite with the value as given.
struct Real {
  double value = 0.0;
  py::object given;  // the argument as passed, for messages
};

// A column argument of add_ticks: anything numpy.asarray accepts, or None.
struct ArrayLike {
  py::object obj;
};

// numpy.bool_ and numpy.ma.MaskedArray, and the module's bin_dtype: set once
// at import (module.cpp) and held for the life of the process.
extern py::handle g_npBool;
extern py::handle g_maskedArray;
extern py::handle g_binDtype;

// True for Python's bools and NumPy's bool scalars, which are refused
// wherever a number is expected, though both convert to integers.
bool IsBool(py::handle obj);
// A value as messages show it: its repr, cut after 40 characters.
std::string Shown(py::handle obj);
std::string FloatRepr(double d);
int ClampToInt(long long v);
// The value of r; ValueError naming the argument when it is NaN or infinite.
double Finite(const Real& r, const char* name);
[[noreturn]] void RaiseMemoryError(const std::string& what);

// ---- the container as Python sees it ------------------------------------------

// Deriving gives access to the protected lookups and arrays, which the module
// uses only to tell a refusal from an allocation failure.
class Profile : public CSessionArray {
 public:
  Profile() = default;
  Profile(const Profile& other) : CSessionArray(other), priceScale(other.priceScale) {}
  explicit Profile(CSessionArray&& other) noexcept : CSessionArray(std::move(other)) {}
  Profile& operator=(const Profile&) = delete;
  ~Profile() override = default;

  // After an add returned 0: true when the 0 was the refusal of a NaN volume
  // (the tick's own, or its sum with the bin it matches), false when memory
  // ran out. Either way the container is unchanged.
  bool RefusedAsNaN(std::int32_t lPrice, double dVolume, bool bBucket) {
    if (std::isnan(dVolume)) return true;
    int nPos = -1;
    const int found = bBucket ? fnIsPriceRangeAvailInArrayVerT(lPrice, nPos)
                              : fnIsPriceRangeAvailInArray(lPrice, nPos);
    return found != 0 && std::isnan(fnGetSessionByPrice(nPos).m_dVolume + dVolume);
  }

  // fnAppendArray with a lack of memory (-1, nothing changed) told apart
  // from the refusal of a NaN sum (0, the other bins merged).
  using CSessionArray::AppendArrayDetailed;
  // Sets the whole state (the batch path into an empty profile builds it).
  using CSessionArray::RestoreState;

  // Into this empty profile, one bin per key of sums (defined with the
  // batch path, ingest.cpp).
  template <class Sums>
  void BuildFromSums(const Sums& sums, std::int64_t rowSize);

  // This profile's state becomes other's (an instance made by a subclass's
  // __new__ gets a copy this way).
  void Take(Profile&& other) noexcept {
    priceScale = other.priceScale;
    CSessionArray::operator=(std::move(other));
  }

  // Price arguments are read in units of 1/priceScale (prices.cpp); 0 when
  // they are whole numbers of price units. Also the scale to_bytes records.
  std::int64_t priceScale = 0;
  // Set while add_ticks runs without the GIL; every other call checks it, so
  // a second Python thread cannot reach the container meanwhile.
  bool busy = false;
};

// Marks a profile in use for one call. Both the check and the marking happen
// with the GIL held, so a plain flag is enough.
class InUse {
 public:
  explicit InUse(Profile& profile) : profile_(profile) {
    if (profile.busy) throw std::runtime_error("this Profile is in use by another thread");
    profile.busy = true;
  }
  ~InUse() { profile_.busy = false; }
  InUse(const InUse&) = delete;
  InUse& operator=(const InUse&) = delete;

 private:
  Profile& profile_;
};

// ---- the columns of add_ticks (read and checked in convert.cpp) -----------------

// One input column: element i is at base + i * stride. A stride of 0 repeats
// one value (the zeros that stand in for an omitted column). keep owns the
// memory.
struct Column {
  const char* base = nullptr;
  py::ssize_t stride = 0;
  py::ssize_t size = 0;
  py::object keep;
};

template <class T>
inline T At(const Column& c, py::ssize_t i) noexcept {
  T v;
  std::memcpy(&v, c.base + i * c.stride, sizeof v);  // NumPy arrays may be unaligned
  return v;
}

// Where element i of a column is, in messages: "at position 3", or for
// volprofile.dask "at index Timestamp('2024-03-08 ...')".
using Where = std::function<std::string(py::ssize_t)>;
std::string AtPosition(py::ssize_t i);
// "at index <label>" with the labels of index (any sequence); AtPosition for
// None.
Where AtIndex(const py::object& index);

// The prices as int32, every value in range, read at price scale k (0: whole
// numbers only); ValueError or TypeError naming the first one that is not.
// name is the column's name in messages.
Column PriceColumn(py::handle obj, std::int64_t k, const std::string& name = "prices",
                   const Where& where = AtPosition);
// A column of finite doubles; name is the argument's name in messages.
Column DoubleColumn(py::handle obj, const std::string& name, const Where& where = AtPosition);
// n zeros, for an omitted a or b.
Column ZeroColumn(py::ssize_t n);

// The side column of add_ticks: True (or 1) a buy, False (or -1) a sell.
struct SideColumn {
  Column column;  // int8 (1 buy, -1 sell) or bool, one byte per tick
  bool bIsBool = false;
};

SideColumn ReadSide(py::handle obj);

inline bool IsBuy(const SideColumn& side, py::ssize_t i) noexcept {
  const auto code = At<std::int8_t>(side.column, i);
  return side.bIsBool ? code != 0 : code == 1;
}

// The columns of one add_ticks call, converted and checked.
struct Ticks {
  Column price, volume, a, b;
  std::optional<SideColumn> side;  // when given, fills a and b instead

  py::ssize_t size() const noexcept { return price.size; }
  // Tick i's volume and quantities.
  void Values(py::ssize_t i, double& dVolume, double& dA, double& dB) const noexcept {
    dVolume = At<double>(volume, i);
    if (side) {
      const bool buy = IsBuy(*side, i);
      dA = buy ? dVolume : 0.0;
      dB = buy ? 0.0 : dVolume;
    } else {
      dA = At<double>(a, i);
      dB = At<double>(b, i);
    }
  }
};

// How the ticks of one add_ticks or add_tick call go in: by price range, by
// bucket, or (row_size given) as the bins of rows of equal width, each tick
// added as the range bin of its row.
enum class Mode { kRange, kBucket, kRow };

struct TickMode {
  Mode mode = Mode::kRange;
  std::int64_t rowSize = 0;  // kRow only
};

// The bin a tick is added into is looked up at this price.
inline std::int32_t LookupPrice(const TickMode& m, std::int32_t lPrice) {
  return m.mode == Mode::kRow ? volprofile::row_bin(lPrice, m.rowSize).m_lPrice : lPrice;
}

// bucket= and row_size= of add_tick and add_ticks as one mode; row_size is
// read at price scale k.
TickMode ParseTickMode(bool bBucket, py::handle rowSize, std::int64_t k);

// ---- prices as decimals (prices.cpp) --------------------------------------------

// The NumPy type the price readers tell apart; set once at import.
void InitPrices();
// What a message suggests for float prices given without a scale.
const char* ScaleHint();
// price_scale=: 0 for None, else a power of ten from 1 to 10^9; ValueError
// otherwise.
std::int64_t ParsePriceScale(py::handle obj);
// The scale a call reads at: its own price_scale= or else the profile's;
// ValueError when both are given and differ.
std::int64_t CallScale(const Profile& self, py::handle callScale);
// One price argument (name: "price", "high", "low") in price units, read at
// scale k: the exact decimal or ValueError; TypeError for what is no number
// (and, without a scale, for a float, with a hint at price_scale).
std::int32_t PriceValue(py::handle obj, std::int64_t k, const char* name);
// A row width in price units (>= 1), read at scale k as a price is.
std::int64_t RowSizeValue(py::handle obj, std::int64_t k);
// A count such as rows=: a whole number from 1 to 2**63 - 1.
std::int64_t CountValue(py::handle obj, const char* name);
// A one-dimensional array of prices at scale k > 0, as int32.
Column ScaledPriceColumn(const py::array& arr, std::int64_t k, const std::string& name,
                         const Where& where);

// ---- ingestion (ingest.cpp) ----------------------------------------------------

bool AddOne(Profile& self, std::int32_t lPrice, const Real& volume, const Real& a, const Real& b,
            const TickMode& m, bool bReplace);
bool AddRange(Profile& self, std::int32_t lPrice, std::int32_t lHigh, std::int32_t lLow,
              const Real& volume, const Real& a, const Real& b, bool bBucket, bool bReplace);
py::ssize_t AddTicks(Profile& self, py::handle prices, py::handle volumes, py::handle a,
                     py::handle b, py::handle side, const TickMode& mode, std::int64_t k,
                     bool bAggregate);

// ---- the Python classes (profile.cpp) -----------------------------------------

// NumPy's aligned record type of Profile.bins(); ImportError if its layout is
// not the C++ one.
py::object MakeBinDtype();
// A stored profile from any bytes-like object; ValueError with the loader's
// message for anything else. info, when given, receives what the data records.
std::unique_ptr<Profile> FromBytes(const py::buffer& data,
                                   volprofile::profile_info* info = nullptr);
// An instance of cls (Profile or a subclass) holding profile, with dict's
// items (None: none) in its __dict__.
py::object NewLike(py::handle cls, std::unique_ptr<Profile> profile, py::handle dict);
// Bin, ValueArea, VolumeNodes, Totals and Profile.
void BindClasses(py::module_& m);
// volprofile._core._footprint (footprint.cpp).
void BindFootprint(py::module_& m);
// _developing, _levels and _instants (timed.cpp).
void BindTimed(py::module_& m);
// The letter profile (tpo.cpp).
void BindTpo(py::module_& m);

}  // namespace volprofile_py

// The converters of the argument types (defined in convert.cpp).
namespace pybind11 {
namespace detail {

template <>
struct type_caster<volprofile_py::Index> {
  PYBIND11_TYPE_CASTER(volprofile_py::Index, const_name("int"));
  bool load(handle src, bool convert);
};

template <>
struct type_caster<volprofile_py::Real> {
  PYBIND11_TYPE_CASTER(volprofile_py::Real, const_name("float"));
  bool load(handle src, bool convert);
};

template <>
struct type_caster<volprofile_py::ArrayLike> {
  PYBIND11_TYPE_CASTER(volprofile_py::ArrayLike, const_name("ArrayLike"));
  bool load(handle src, bool /*convert*/) {
    value.obj = reinterpret_borrow<object>(src);
    return true;
  }
};

}  // namespace detail
}  // namespace pybind11

#endif  // VOLPROFILE_PYTHON_CORE_BINDING_H_
