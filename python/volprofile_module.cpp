// The extension module `volprofile._core` (the package `volprofile` re-exports
// it): one class, Profile, around CSessionArray,
// with NumPy bulk ingestion and the profile analysis.
//
// Results follow the C++ API with Python types: 1/0 become True/False. The C++
// ingestion calls report running out of memory as 0, like the refusal of a NaN
// volume; the module tells the two apart and raises MemoryError for the first,
// so False always means "refused, nothing changed". Append uses the library's
// AppendArrayDetailed, which tells them apart itself.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "volprofile/analysis.h"
#include "volprofile/rows.h"
#include "volprofile/session.h"
#include "volprofile/session_array.h"
#include "volprofile/store.h"
#include "volprofile/version.h"

namespace py = pybind11;

namespace {

// A price argument: any Python integer (or object with __index__) in the
// 32-bit signed range. Floats are refused rather than truncated.
struct Price {
  std::int32_t value;
};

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

// numpy.bool_ and numpy.ma.MaskedArray, looked up once at import.
py::handle g_npBool;
py::handle g_maskedArray;

// True for Python's bools and NumPy's bool scalars, which are refused
// wherever a number is expected, though both convert to integers.
bool IsBool(py::handle obj) {
  if (PyBool_Check(obj.ptr())) return true;
  if (!g_npBool) return false;
  const int is = PyObject_IsInstance(obj.ptr(), g_npBool.ptr());
  if (is < 0) PyErr_Clear();
  return is == 1;
}

// A value as messages show it: its repr, cut after 40 characters (as the
// command quotes values), so a huge integer does not flood the message.
std::string Shown(py::handle obj) {
  constexpr py::ssize_t kMax = 40;
  py::str text = py::repr(obj);
  if (py::len(text) > static_cast<std::size_t>(kMax)) {
    text = py::str(text[py::slice(0, kMax, 1)]) + py::str("...");
  }
  return text.cast<std::string>();
}

}  // namespace

namespace pybind11 {
namespace detail {

template <>
struct type_caster<Price> {
  PYBIND11_TYPE_CASTER(Price, const_name("int"));
  bool load(handle src, bool /*convert*/) {
    if (PyFloat_Check(src.ptr()) || IsBool(src)) {
      throw py::type_error(std::string("price must be an integer, not ") +
                           Py_TYPE(src.ptr())->tp_name);
    }
    object index = reinterpret_steal<object>(PyNumber_Index(src.ptr()));
    if (!index) {
      PyErr_Clear();
      return false;  // pybind11 reports the argument types
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0 || v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max()) {
      throw py::value_error("price " + Shown(index) + " is outside the 32-bit range");
    }
    value.value = static_cast<std::int32_t>(v);
    return true;
  }
};

template <>
struct type_caster<Index> {
  PYBIND11_TYPE_CASTER(Index, const_name("int"));
  bool load(handle src, bool /*convert*/) {
    if (PyFloat_Check(src.ptr()) || IsBool(src)) return false;
    object index = reinterpret_steal<object>(PyNumber_Index(src.ptr()));
    if (!index) {
      PyErr_Clear();
      return false;
    }
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow > 0) v = std::numeric_limits<long long>::max();
    if (overflow < 0) v = std::numeric_limits<long long>::min();
    value.value = v;
    value.given = std::move(index);
    return true;
  }
};

template <>
struct type_caster<Real> {
  PYBIND11_TYPE_CASTER(Real, const_name("float"));
  bool load(handle src, bool /*convert*/) {
    if (IsBool(src)) {
      throw py::type_error("volume, a and b must be numbers, not " +
                           std::string(Py_TYPE(src.ptr())->tp_name));
    }
    // Floats and objects with __float__ or __index__; not strings.
    const double d = PyFloat_AsDouble(src.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
      if (!PyErr_ExceptionMatches(PyExc_OverflowError)) {
        PyErr_Clear();
        return false;  // pybind11 reports the argument types
      }
      PyErr_Clear();
      const int negative = PyObject_RichCompareBool(src.ptr(), int_(0).ptr(), Py_LT);
      if (negative < 0) PyErr_Clear();
      value.value = negative == 1 ? -std::numeric_limits<double>::infinity()
                                  : std::numeric_limits<double>::infinity();
    } else {
      value.value = d;
    }
    value.given = reinterpret_borrow<object>(src);
    return true;
  }
};

template <>
struct type_caster<ArrayLike> {
  PYBIND11_TYPE_CASTER(ArrayLike, const_name("ArrayLike"));
  bool load(handle src, bool /*convert*/) {
    value.obj = reinterpret_borrow<object>(src);
    return true;
  }
};

}  // namespace detail
}  // namespace pybind11

namespace {

[[noreturn]] void RaiseMemoryError(const std::string& what) {
  PyErr_SetString(PyExc_MemoryError, what.c_str());
  throw py::error_already_set();
}

int ClampToInt(long long v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

std::string FloatRepr(double d) { return py::repr(py::float_(d)).cast<std::string>(); }

// Volumes and quantities must be finite: NaN and infinities are refused
// with ValueError, as the command refuses them.
double Finite(const Real& r, const char* name) {
  if (!std::isfinite(r.value)) {
    throw py::value_error(std::string(name) + ": " + Shown(r.given) + " is not a finite number");
  }
  return r.value;
}

// The container as Python sees it. Deriving gives access to the protected
// lookups and arrays, which the module uses only to tell a refusal from an
// allocation failure.
class Profile : public CSessionArray {
 public:
  Profile() = default;
  Profile(const Profile& other) : CSessionArray(other) {}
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
  // batch path below).
  template <class Sums>
  void BuildFromSums(const Sums& sums, std::int64_t rowSize);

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

bool AddRange(Profile& self, Price price, Price high, Price low, const Real& volume,
              const Real& a, const Real& b, bool bBucket, bool bReplace) {
  const double dVolume = Finite(volume, "volume");
  const double dA = Finite(a, "a");
  const double dB = Finite(b, "b");
  InUse use(self);
  const CSession bin(price.value, high.value, low.value, dVolume, dA, dB);
  int result;
  if (bReplace) {
    result = bBucket ? self.fnReplaceRangeVerT(bin) : self.fnReplaceRange(bin);
  } else {
    result = bBucket ? self.fnAddRangeVerT(bin) : self.fnAddRange(bin);
  }
  if (result != 0) return true;
  if (self.RefusedAsNaN(price.value, dVolume, bBucket)) return false;
  RaiseMemoryError("out of memory while adding a range; the profile is unchanged");
}

// ---- bulk ingestion ------------------------------------------------------------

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

Column FromArray(py::array arr) {
  Column c;
  c.base = static_cast<const char*>(arr.data());
  c.stride = arr.ndim() == 1 ? arr.strides(0) : 0;
  c.size = arr.size();
  c.keep = std::move(arr);
  return c;
}

[[noreturn]] void RaiseBoolRefused(const char* name, py::handle item, py::ssize_t i) {
  throw py::type_error(std::string(name) + ": " + Shown(item) + " at position " +
                       std::to_string(i) + " is a bool, which is not taken as a number");
}

// The column as a NumPy array, refusing what numpy.asarray would accept
// silently: a masked array (asarray drops its mask) and bools in a list or
// tuple (asarray turns [True, 2.5] into floats).
py::array AsOneDimensional(py::handle obj, const char* name, bool bAllowBool = false) {
  if (g_maskedArray && PyObject_IsInstance(obj.ptr(), g_maskedArray.ptr()) == 1) {
    throw py::type_error(std::string(name) +
                         " is a masked array, which is not taken (its mask would be lost): "
                         "select the unmasked ticks of every column first");
  }
  if (!bAllowBool && (PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr()))) {
    const py::sequence items = py::reinterpret_borrow<py::sequence>(obj);
    const py::ssize_t n = static_cast<py::ssize_t>(py::len(items));
    for (py::ssize_t i = 0; i < n; ++i) {
      const py::object item = items[static_cast<std::size_t>(i)];
      if (IsBool(item)) RaiseBoolRefused(name, item, i);
    }
  }
  py::array arr;
  try {
    arr = py::module_::import("numpy").attr("asarray")(obj);
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_MemoryError)) throw;
    throw py::value_error(std::string(name) + " cannot be read as an array: " + e.what());
  }
  if (arr.ndim() != 1) {
    throw py::value_error(std::string(name) + " must be one-dimensional, got " +
                          std::to_string(arr.ndim()) + " dimensions");
  }
  if (!bAllowBool && arr.dtype().kind() == 'b') {
    throw py::type_error(std::string(name) + " must be numbers, not bools (dtype bool)");
  }
  return arr;
}

std::string DtypeName(const py::array& arr) {
  return py::str(arr.dtype()).cast<std::string>();
}

Column PriceColumn(py::handle obj) {
  py::array arr = AsOneDimensional(obj, "prices");
  if (py::isinstance<py::array_t<std::int32_t>>(arr)) return FromArray(std::move(arr));
  const char kind = arr.dtype().kind();
  if (arr.size() == 0 && (kind == 'i' || kind == 'u' || kind == 'f')) {
    return FromArray(py::array_t<std::int32_t>(0));
  }
  const py::int_ lo(std::numeric_limits<std::int32_t>::min());
  const py::int_ hi(std::numeric_limits<std::int32_t>::max());
  if (kind == 'i' || kind == 'u') {
    const py::int_ mn(arr.attr("min")());
    const py::int_ mx(arr.attr("max")());
    if (mn < lo || mx > hi) {
      throw py::value_error("prices must lie in the 32-bit range, got values from " +
                            py::repr(mn).cast<std::string>() + " to " +
                            py::repr(mx).cast<std::string>());
    }
    return FromArray(arr.attr("astype")(py::dtype::of<std::int32_t>()));
  }
  if (kind == 'O') {
    // Python objects, e.g. integers too large for any NumPy integer type:
    // each must be an integer in range.
    py::array_t<std::int32_t> out(arr.size());
    auto dst = out.mutable_unchecked<1>();
    for (py::ssize_t i = 0; i < arr.size(); ++i) {
      py::object item = arr.attr("__getitem__")(i);
      if (IsBool(item)) RaiseBoolRefused("prices", item, i);
      if (PyFloat_Check(item.ptr())) {
        throw py::value_error("prices must be integers, got " + Shown(item) + " at position " +
                              std::to_string(i));
      }
      py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
      if (!index) {
        PyErr_Clear();
        throw py::value_error("prices must be integers, got " + Shown(item) + " at position " +
                              std::to_string(i));
      }
      const py::int_ v(index);
      if (v < lo || v > hi) {
        throw py::value_error("price " + Shown(v) + " at position " + std::to_string(i) +
                              " is outside the 32-bit range");
      }
      dst(i) = v.cast<std::int32_t>();
    }
    return FromArray(std::move(out));
  }
  if (kind == 'f') {
    throw py::value_error("prices must be integers, got floating-point values (dtype " +
                          DtypeName(arr) + ")");
  }
  throw py::value_error("prices must be integers, got dtype " + DtypeName(arr));
}

[[noreturn]] void RaiseNotFinite(const char* name, const std::string& shown, py::ssize_t i) {
  throw py::value_error(std::string(name) + ": " + shown + " at position " + std::to_string(i) +
                        " is not a finite number");
}

// Refuses the first NaN or infinity of a column of doubles.
void CheckFinite(const Column& c, const char* name) {
  for (py::ssize_t i = 0; i < c.size; ++i) {
    const double d = At<double>(c, i);
    if (!std::isfinite(d)) RaiseNotFinite(name, FloatRepr(d), i);
  }
}

Column DoubleColumn(py::handle obj, const char* name) {
  py::array arr = AsOneDimensional(obj, name);
  if (py::isinstance<py::array_t<double>>(arr)) {
    Column c = FromArray(std::move(arr));
    CheckFinite(c, name);
    return c;
  }
  const char kind = arr.dtype().kind();
  if (kind == 'O') {
    // Python objects: each must be a number (float() of a string or of None
    // is not taken as one), and finite; an integer beyond the double range
    // is refused like an infinity.
    py::array_t<double> out(arr.size());
    auto dst = out.mutable_unchecked<1>();
    for (py::ssize_t i = 0; i < arr.size(); ++i) {
      py::object item = arr.attr("__getitem__")(i);
      if (IsBool(item)) RaiseBoolRefused(name, item, i);
      const double d = PyFloat_AsDouble(item.ptr());
      if (d == -1.0 && PyErr_Occurred()) {
        const bool overflow = PyErr_ExceptionMatches(PyExc_OverflowError) != 0;
        PyErr_Clear();
        if (overflow) RaiseNotFinite(name, Shown(item), i);
        throw py::value_error(std::string(name) + " must be numbers, got " + Shown(item) +
                              " at position " + std::to_string(i));
      }
      if (!std::isfinite(d)) RaiseNotFinite(name, Shown(item), i);
      dst(i) = d;
    }
    return FromArray(std::move(out));
  }
  if (kind == 'i' || kind == 'u' || kind == 'f') {
    Column c;
    try {
      c = FromArray(arr.attr("astype")(py::dtype::of<double>()));
    } catch (py::error_already_set& e) {
      if (e.matches(PyExc_MemoryError)) throw;
      throw py::value_error(std::string(name) + " must be numbers: " + e.what());
    }
    if (kind == 'f') CheckFinite(c, name);  // integers always convert to finite doubles
    return c;
  }
  throw py::value_error(std::string(name) + " must be numbers, got dtype " + DtypeName(arr));
}

Column ZeroColumn(py::ssize_t n) {
  static const double kZero = 0.0;
  Column c;
  c.base = reinterpret_cast<const char*>(&kZero);
  c.stride = 0;
  c.size = n;
  return c;
}

// How the ticks of one add_ticks or add_tick call go in: by price range, by
// bucket, or (row_size given) as the bins of rows of equal width, each tick
// added as the range bin of its row.
enum class Mode { kRange, kBucket, kRow };

struct TickMode {
  Mode mode = Mode::kRange;
  std::int64_t rowSize = 0;  // kRow only
};

// The bin a tick is added into is looked up at this price.
std::int32_t LookupPrice(const TickMode& m, std::int32_t lPrice) {
  return m.mode == Mode::kRow ? volprofile::row_bin(lPrice, m.rowSize).m_lPrice : lPrice;
}

// One tick into the profile, as the mode says. The result is the library's:
// 1 taken, 0 refused for a NaN sum or out of memory.
template <Mode M>
int AddTickAs(Profile& self, std::int64_t rowSize, std::int32_t lPrice, double dVolume, double dA,
              double dB) {
  if constexpr (M == Mode::kRow) {
    CSession bin = volprofile::row_bin(lPrice, rowSize);
    bin.m_dVolume = dVolume;
    bin.m_dAccumA = dA;
    bin.m_dAccumB = dB;
    return self.fnAddRange(bin);
  } else if constexpr (M == Mode::kBucket) {
    return self.fnAddTickVerT(lPrice, dVolume, dA, dB);
  } else {
    return self.fnAddTick(lPrice, dVolume, dA, dB);
  }
}

// row_size= of add_tick and add_ticks: a whole number >= 1, or None. A row
// mode is a range mode, so bucket=True does not combine with it.
TickMode ParseTickMode(bool bBucket, const std::optional<Index>& rowSize) {
  TickMode m;
  if (!rowSize) {
    m.mode = bBucket ? Mode::kBucket : Mode::kRange;
    return m;
  }
  if (bBucket) throw py::value_error("row_size and bucket=True cannot be combined");
  const py::int_ given(rowSize->given);
  if (given < py::int_(1) || given > py::int_(std::numeric_limits<std::int64_t>::max())) {
    throw py::value_error("row_size must be a whole number from 1 to 2**63 - 1, got " +
                          Shown(given));
  }
  m.mode = Mode::kRow;
  m.rowSize = rowSize->value;
  return m;
}

// The side column of add_ticks: True (or 1) a buy, False (or -1) a sell.
struct SideColumn {
  Column column;    // int8 (1 buy, -1 sell) or bool, one byte per tick
  bool bIsBool = false;
};

SideColumn ReadSide(py::handle obj) {
  py::array arr = AsOneDimensional(obj, "side", /*bAllowBool=*/true);
  const char kind = arr.dtype().kind();
  SideColumn side;
  if (kind == 'b') {
    side.bIsBool = true;
    side.column = FromArray(std::move(arr));
    return side;
  }
  if (kind != 'i' && kind != 'u') {
    throw py::value_error("side must be a bool array (True = buy) or an integer array such as "
                          "int8 (1 buy, -1 sell), got dtype " + DtypeName(arr));
  }
  const py::module_ numpy = py::module_::import("numpy");
  const py::array ok = numpy.attr("logical_or")(numpy.attr("equal")(arr, 1),
                                                numpy.attr("equal")(arr, -1));
  if (!ok.attr("all")().cast<bool>()) {
    const auto i = numpy.attr("argmin")(ok).cast<py::ssize_t>();
    throw py::value_error("side: " + Shown(arr.attr("__getitem__")(i)) + " at position " +
                          std::to_string(i) + " is neither 1 (buy) nor -1 (sell)");
  }
  side.column = FromArray(arr.attr("astype")(py::dtype::of<std::int8_t>()));
  return side;
}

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

struct BulkResult {
  py::ssize_t taken = 0;
  py::ssize_t stopped_at = -1;  // position of the tick that ran out of memory
};

// The per-tick loop: every tick in order, exactly as add_tick one by one.
template <Mode M>
BulkResult AddEach(Profile& self, const Ticks& t, const TickMode& m) {
  BulkResult r;
  const py::ssize_t n = t.size();
  for (py::ssize_t i = 0; i < n; ++i) {
    const auto lPrice = At<std::int32_t>(t.price, i);
    double dVolume, dA, dB;
    t.Values(i, dVolume, dA, dB);
    if (AddTickAs<M>(self, m.rowSize, lPrice, dVolume, dA, dB) != 0) {
      ++r.taken;
    } else if (!self.RefusedAsNaN(LookupPrice(m, lPrice), dVolume, M == Mode::kBucket)) {
      r.stopped_at = i;
      break;
    }
  }
  return r;
}

BulkResult AddEachAs(Profile& self, const Ticks& t, const TickMode& m) {
  switch (m.mode) {
    case Mode::kBucket: return AddEach<Mode::kBucket>(self, t, m);
    case Mode::kRow: return AddEach<Mode::kRow>(self, t, m);
    case Mode::kRange: break;
  }
  return AddEach<Mode::kRange>(self, t, m);
}

// ---- the batch path: add_ticks(..., aggregate=True) --------------------------

// The ticks of one call summed per key, in the order in which the keys first
// appear; the key is the tick's price, or in row mode the start of its row
// (as row_bin cuts it to 32 bits). Each sum starts from its key's first tick
// and adds the others in tick order, so a key that has no bin yet gets
// exactly the sums the per-tick loop would give its bin.
struct PriceSums {
  std::vector<std::int32_t> price;
  std::vector<double> volume, a, b;
  std::vector<py::ssize_t> first;  // position of each price's first tick
  std::vector<std::int32_t> byKey;  // the groups in ascending key order, when known

  void Start(std::int32_t lPrice, double dV, double dA, double dB, py::ssize_t i) {
    price.push_back(lPrice);
    volume.push_back(dV);
    a.push_back(dA);
    b.push_back(dB);
    first.push_back(i);
  }
  void Add(std::size_t g, double dV, double dA, double dB) noexcept {
    volume[g] += dV;
    a[g] += dA;
    b[g] += dB;
  }
  bool AllFinite() const noexcept {
    for (std::size_t g = 0; g < price.size(); ++g) {
      if (!std::isfinite(volume[g]) || !std::isfinite(a[g]) || !std::isfinite(b[g])) return false;
    }
    return true;
  }
};

// Open addressing from a price to its group, for prices spread too widely
// for a direct table. Grows at half load.
class PriceToGroup {
 public:
  // The group of lPrice, or -1 with the place where it goes noted for Insert.
  std::int32_t Find(std::int32_t lPrice) noexcept {
    std::size_t h = Hash(lPrice) & mask_;
    while (slots_[h].group >= 0) {
      if (slots_[h].price == lPrice) return slots_[h].group;
      h = (h + 1) & mask_;
    }
    free_ = h;
    return -1;
  }
  void Insert(std::int32_t lPrice, std::int32_t group) {
    slots_[free_] = {lPrice, group};
    if (static_cast<std::size_t>(++used_) * 2 > slots_.size()) Grow();
  }

 private:
  struct Slot {
    std::int32_t price;
    std::int32_t group;
  };
  static std::size_t Hash(std::int32_t v) noexcept {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)) *
                                     0x9E3779B97F4A7C15ull) >> 20);
  }
  void Grow() {
    std::vector<Slot> old(slots_.size() * 2, Slot{0, -1});
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& e : old) {
      if (e.group < 0) continue;
      std::size_t h = Hash(e.price) & mask_;
      while (slots_[h].group >= 0) h = (h + 1) & mask_;
      slots_[h] = e;
    }
  }
  std::vector<Slot> slots_ = std::vector<Slot>(1024, Slot{0, -1});
  std::size_t mask_ = 1023;
  std::size_t free_ = 0;
  std::int64_t used_ = 0;
};

// The grouping key of tick i.
template <Mode M>
inline std::int32_t KeyAt(const Ticks& t, const TickMode& m, py::ssize_t i) {
  const auto lPrice = At<std::int32_t>(t.price, i);
  if constexpr (M == Mode::kRow) {
    return volprofile::row_bin(lPrice, m.rowSize).m_lPrice;
  } else {
    return lPrice;
  }
}

// Sums the ticks per key. Throws std::bad_alloc (nothing added yet).
template <Mode M>
PriceSums SumPerKey(const Ticks& t, const TickMode& m) {
  PriceSums sums;
  const py::ssize_t n = t.size();
  if (n == 0) return sums;
  std::int32_t lo = KeyAt<M>(t, m, 0), hi = lo;
  for (py::ssize_t i = 1; i < n; ++i) {
    const auto p = KeyAt<M>(t, m, i);
    lo = std::min(lo, p);
    hi = std::max(hi, p);
  }
  const std::int64_t span = static_cast<std::int64_t>(hi) - lo + 1;
  double dV, dA, dB;
  if (span <= std::max<std::int64_t>(std::int64_t{1} << 16, 4 * static_cast<std::int64_t>(n))) {
    // Prices close together (the usual case): a direct table by price.
    std::vector<std::int32_t> group(static_cast<std::size_t>(span), -1);
    for (py::ssize_t i = 0; i < n; ++i) {
      const auto p = KeyAt<M>(t, m, i);
      t.Values(i, dV, dA, dB);
      std::int32_t& g = group[static_cast<std::size_t>(static_cast<std::int64_t>(p) - lo)];
      if (g < 0) {
        g = static_cast<std::int32_t>(sums.price.size());
        sums.Start(p, dV, dA, dB, i);
      } else {
        sums.Add(static_cast<std::size_t>(g), dV, dA, dB);
      }
    }
    sums.byKey.reserve(sums.price.size());
    for (const std::int32_t g : group) {
      if (g >= 0) sums.byKey.push_back(g);
    }
    return sums;
  }
  PriceToGroup group;
  for (py::ssize_t i = 0; i < n; ++i) {
    const auto p = KeyAt<M>(t, m, i);
    t.Values(i, dV, dA, dB);
    const std::int32_t g = group.Find(p);
    if (g < 0) {
      group.Insert(p, static_cast<std::int32_t>(sums.price.size()));
      sums.Start(p, dV, dA, dB, i);
    } else {
      sums.Add(static_cast<std::size_t>(g), dV, dA, dB);
    }
  }
  return sums;
}

struct BatchResult {
  bool bFellBack = false;     // a sum overflowed: the per-tick loop ran instead
  BulkResult each;            // its result then
  std::size_t applied = 0;    // prices whose sums went in
  std::size_t total = 0;      // prices in the call
  py::ssize_t stopped_at = -1;  // first tick of the price that ran out of memory
};

template <Mode M>
BatchResult AddSums(Profile& self, const Ticks& t, const TickMode& m) {
  BatchResult r;
  const PriceSums sums = SumPerKey<M>(t, m);
  r.total = sums.price.size();
  if (!sums.AllFinite()) {
    // A sum of finite ticks overflowed. Added whole, it could meet an
    // infinity of the other sign in its bin as NaN where the ticks one by one
    // would not; the per-tick loop gives the exact result instead.
    r.bFellBack = true;
    r.each = AddEach<M>(self, t, m);
    return r;
  }
  if constexpr (M != Mode::kBucket) {
    if (self.fnGetSize() == 0 && r.total > 0) {
      // Into an empty profile each key becomes one bin, in order of first
      // appearance: the whole state is set at once.
      self.BuildFromSums(sums, m.mode == Mode::kRow ? m.rowSize : 0);
      r.applied = r.total;
      return r;
    }
  }
  for (std::size_t g = 0; g < r.total; ++g) {
    // Finite sums never make a NaN bin volume, so a 0 is a lack of memory.
    if (AddTickAs<M>(self, m.rowSize, sums.price[g], sums.volume[g], sums.a[g], sums.b[g]) == 0) {
      r.stopped_at = sums.first[g];
      break;
    }
    ++r.applied;
  }
  return r;
}

// The bins of the keys, slot g for key g (the order in which the per-tick
// loop would create them); the price index sorted by price, the volume index
// by descending volume with equal volumes by descending price, the order
// sort_equal_volumes gives. Throws std::bad_alloc, leaving the profile empty.
template <class Sums>
void Profile::BuildFromSums(const Sums& sums, std::int64_t rowSize) {
  const std::size_t n = sums.price.size();
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max())) throw std::bad_alloc();
  std::vector<CSession> bins(n);
  for (std::size_t g = 0; g < n; ++g) {
    CSession bin = rowSize > 0 ? volprofile::row_bin(sums.price[g], rowSize)
                               : CSession(sums.price[g], sums.price[g], sums.price[g], 0.0, 0.0,
                                          0.0);
    bin.m_dVolume = sums.volume[g];
    bin.m_dAccumA = sums.a[g];
    bin.m_dAccumB = sums.b[g];
    bins[g] = bin;
  }
  const std::vector<std::int32_t> valid(n, 1);
  std::vector<std::int32_t> byPrice = sums.byKey;
  if (byPrice.size() != n) {
    const std::int32_t* price = sums.price.data();
    byPrice.resize(n);
    for (std::size_t g = 0; g < n; ++g) byPrice[g] = static_cast<std::int32_t>(g);
    std::sort(byPrice.begin(), byPrice.end(),
              [&](std::int32_t x, std::int32_t y) { return price[x] < price[y]; });
  }
  // Sorted as records, which keeps the comparisons in cache.
  struct Rank {
    double volume;
    std::int32_t price, slot;
  };
  std::vector<Rank> ranks(n);
  for (std::size_t g = 0; g < n; ++g) {
    ranks[g] = {sums.volume[g], sums.price[g], static_cast<std::int32_t>(g)};
  }
  std::sort(ranks.begin(), ranks.end(), [](const Rank& x, const Rank& y) {
    return x.volume > y.volume || (x.volume == y.volume && x.price > y.price);
  });
  std::vector<std::int32_t> byVolume(n);
  for (std::size_t g = 0; g < n; ++g) byVolume[g] = ranks[g].slot;
  RestoreState(bins.data(), valid.data(), static_cast<int>(n), byPrice.data(), byVolume.data(),
               static_cast<int>(n));
}

BatchResult AddSumsAs(Profile& self, const Ticks& t, const TickMode& m) {
  switch (m.mode) {
    case Mode::kBucket: return AddSums<Mode::kBucket>(self, t, m);
    case Mode::kRow: return AddSums<Mode::kRow>(self, t, m);
    case Mode::kRange: break;
  }
  return AddSums<Mode::kRange>(self, t, m);
}

bool AddOne(Profile& self, std::int32_t lPrice, const Real& volume, const Real& a,
            const Real& b, const TickMode& m, bool bReplace) {
  const double dVolume = Finite(volume, "volume");
  const double dA = Finite(a, "a");
  const double dB = Finite(b, "b");
  InUse use(self);
  int result;
  switch (m.mode) {
    case Mode::kRow: {
      CSession bin = volprofile::row_bin(lPrice, m.rowSize);
      bin.m_dVolume = dVolume;
      bin.m_dAccumA = dA;
      bin.m_dAccumB = dB;
      result = bReplace ? self.fnReplaceRange(bin) : self.fnAddRange(bin);
      break;
    }
    case Mode::kBucket:
      result = bReplace ? self.fnReplaceTickVerT(lPrice, dVolume, dA, dB)
                        : self.fnAddTickVerT(lPrice, dVolume, dA, dB);
      break;
    case Mode::kRange:
    default:
      result = bReplace ? self.fnReplaceTick(lPrice, dVolume, dA, dB)
                        : self.fnAddTick(lPrice, dVolume, dA, dB);
      break;
  }
  if (result != 0) return true;
  if (self.RefusedAsNaN(LookupPrice(m, lPrice), dVolume, m.mode == Mode::kBucket)) return false;
  RaiseMemoryError("out of memory while adding a tick; the profile is unchanged");
}

py::ssize_t AddTicks(Profile& self, py::handle prices, py::handle volumes, py::handle a,
                     py::handle b, py::handle side, const TickMode& mode, bool bAggregate) {
  InUse use(self);
  // Every column is converted and checked before the first tick goes in.
  Ticks t;
  t.price = PriceColumn(prices);
  t.volume = DoubleColumn(volumes, "volumes");
  const py::ssize_t n = t.price.size;
  if (!side.is_none()) {
    if (!a.is_none() || !b.is_none()) {
      throw py::value_error("side fills a and b: pass either side or a and b");
    }
    t.side = ReadSide(side);
  }
  t.a = a.is_none() ? ZeroColumn(n) : DoubleColumn(a, "a");
  t.b = b.is_none() ? ZeroColumn(n) : DoubleColumn(b, "b");
  if (t.side) {
    if (t.volume.size != n || t.side->column.size != n) {
      throw py::value_error("prices, volumes and side must have the same length, got " +
                            std::to_string(n) + ", " + std::to_string(t.volume.size) + " and " +
                            std::to_string(t.side->column.size));
    }
  } else if (t.volume.size != n || t.a.size != n || t.b.size != n) {
    throw py::value_error("prices, volumes, a and b must have the same length, got " +
                          std::to_string(n) + ", " + std::to_string(t.volume.size) + ", " +
                          std::to_string(t.a.size) + " and " + std::to_string(t.b.size));
  }
  BulkResult r;
  if (bAggregate) {
    BatchResult batch;
    bool bOutOfMemory = false;
    {
      py::gil_scoped_release nogil;
      try {
        batch = AddSumsAs(self, t, mode);
      } catch (const std::bad_alloc&) {
        bOutOfMemory = true;  // while summing, or building an empty profile whole
      }
    }
    if (bOutOfMemory) {
      RaiseMemoryError("out of memory while summing the ticks per price; the profile is unchanged");
    }
    if (!batch.bFellBack) {
      if (batch.stopped_at >= 0) {
        RaiseMemoryError("out of memory at the sum of the price of tick " +
                         std::to_string(batch.stopped_at) + " (price " +
                         std::to_string(batch.applied + 1) + " of " + std::to_string(batch.total) +
                         " in order of first appearance); the sums of the " +
                         std::to_string(batch.applied) + " prices before it stay in the profile");
      }
      return n;
    }
    r = batch.each;
  } else {
    py::gil_scoped_release nogil;
    r = AddEachAs(self, t, mode);
  }
  if (r.stopped_at >= 0) {
    RaiseMemoryError("out of memory at tick " + std::to_string(r.stopped_at) + " of " +
                     std::to_string(n) + "; the " + std::to_string(r.taken) +
                     " ticks taken before it stay in the profile");
  }
  return r.taken;
}

// ---- reading -------------------------------------------------------------------

const CSession& BinAt(Profile& self, Index pos, bool bByPrice) {
  const int size = self.fnGetSize();
  if (pos.value < 0 || pos.value >= size) {
    throw py::index_error("position " + py::repr(pos.given).cast<std::string>() +
                          " is out of range for a profile of " + std::to_string(size) + " bins");
  }
  const int i = static_cast<int>(pos.value);
  return bByPrice ? self.fnGetSessionByPrice(i) : self.fnGetSessionByVolume(i);
}

// The record type of Profile.bins(), with the fields placed where NumPy's
// aligned layout puts them.
struct BinRow {
  std::int32_t price;
  std::int32_t high;
  std::int32_t low;
  double volume;
  double a;
  double b;
};

// NumPy's aligned dtype for BinRow, made once at import and owned by the
// module (as volprofile.bin_dtype).
py::handle g_binDtype;

py::object MakeBinDtype() {
  py::list fields;
  fields.append(py::make_tuple("price", "<i4"));
  fields.append(py::make_tuple("high", "<i4"));
  fields.append(py::make_tuple("low", "<i4"));
  fields.append(py::make_tuple("volume", "<f8"));
  fields.append(py::make_tuple("a", "<f8"));
  fields.append(py::make_tuple("b", "<f8"));
  py::object dtype = py::module_::import("numpy").attr("dtype")(fields, py::arg("align") = true);
  const py::dict byName = dtype.attr("fields");
  const auto offset = [&](const char* name) {
    return py::tuple(byName[name])[1].cast<std::size_t>();
  };
  if (dtype.attr("itemsize").cast<std::size_t>() != sizeof(BinRow) ||
      offset("price") != offsetof(BinRow, price) || offset("high") != offsetof(BinRow, high) ||
      offset("low") != offsetof(BinRow, low) || offset("volume") != offsetof(BinRow, volume) ||
      offset("a") != offsetof(BinRow, a) || offset("b") != offsetof(BinRow, b)) {
    throw py::import_error("volprofile: NumPy's aligned record layout differs from the C++ one");
  }
  return dtype;
}

py::object BinsArray(Profile& self, const std::string& order) {
  InUse use(self);
  bool bByPrice;
  if (order == "price") {
    bByPrice = true;
  } else if (order == "volume") {
    bByPrice = false;
  } else {
    throw py::value_error("order must be \"price\" or \"volume\", got \"" + order + "\"");
  }
  const int n = self.fnGetSize();
  py::array out(py::reinterpret_borrow<py::dtype>(g_binDtype),
                std::vector<py::ssize_t>{py::ssize_t{n}});
  // The four padding bytes after low are zeroed with the rest, so tobytes(),
  // tofile() and pickles carry no stale heap bytes; the fields are then
  // written one by one, since copying a whole record may copy padding too.
  std::memset(out.mutable_data(), 0, static_cast<std::size_t>(n) * sizeof(BinRow));
  auto* rows = static_cast<BinRow*>(out.mutable_data());
  for (int i = 0; i < n; ++i) {
    const CSession& s = bByPrice ? self.fnGetSessionByPrice(i) : self.fnGetSessionByVolume(i);
    BinRow& row = rows[i];
    row.price = s.m_lPrice;
    row.high = s.m_lHigh;
    row.low = s.m_lLow;
    row.volume = s.m_dVolume;
    row.a = s.m_dAccumA;
    row.b = s.m_dAccumB;
  }
  return std::move(out);
}

std::string BinRepr(const CSession& s) {
  return "Bin(price=" + std::to_string(s.m_lPrice) + ", high=" + std::to_string(s.m_lHigh) +
         ", low=" + std::to_string(s.m_lLow) + ", volume=" + FloatRepr(s.m_dVolume) +
         ", a=" + FloatRepr(s.m_dAccumA) + ", b=" + FloatRepr(s.m_dAccumB) + ")";
}

bool SameBin(const CSession& x, const CSession& y) {
  return x.m_lPrice == y.m_lPrice && x.m_lHigh == y.m_lHigh && x.m_lLow == y.m_lLow &&
         x.m_dVolume == y.m_dVolume && x.m_dAccumA == y.m_dAccumA && x.m_dAccumB == y.m_dAccumB;
}

volprofile::expansion ParseRule(const std::string& rule) {
  if (rule == "two_rows") return volprofile::expansion::two_rows;
  if (rule == "one_row") return volprofile::expansion::one_row;
  throw py::value_error("rule must be \"one_row\" or \"two_rows\", got \"" + rule + "\"");
}

// ---- stored profiles: the bytes of volprofile/store.h -----------------------

volprofile::profile_info StoredInfo(std::uint32_t price_scale, bool bucket) {
  volprofile::profile_info info;
  info.price_scale = price_scale;
  info.mode = bucket ? volprofile::price_mode::bucket : volprofile::price_mode::range;
  return info;
}

py::bytes ToBytes(Profile& self, std::int64_t price_scale, bool bucket) {
  if (price_scale < 1 || price_scale > std::numeric_limits<std::uint32_t>::max()) {
    throw py::value_error("price_scale must be a whole number from 1 to 4294967295, got " +
                          std::to_string(price_scale));
  }
  std::string bytes;
  {
    InUse use(self);
    bytes = volprofile::save_bytes(self, StoredInfo(static_cast<std::uint32_t>(price_scale), bucket));
  }
  return py::bytes(bytes);
}

// A stored profile from any bytes-like object (bytes, bytearray, memoryview,
// a NumPy uint8 array); ValueError with the loader's message for anything else.
std::unique_ptr<Profile> FromBytes(const py::buffer& data, volprofile::profile_info* info = nullptr) {
  Py_buffer view;
  if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0) throw py::error_already_set();
  std::unique_ptr<Profile> profile;
  std::string refused;
  {
    py::gil_scoped_release release;
    try {
      profile = std::make_unique<Profile>(
          volprofile::load_bytes(view.buf, static_cast<std::size_t>(view.len), info));
    } catch (const volprofile::format_error& e) {
      refused = e.what();
    } catch (const std::bad_alloc&) {
      refused = "\n";  // memory ran out
    }
  }
  PyBuffer_Release(&view);
  if (refused == "\n") RaiseMemoryError("out of memory while loading a stored profile");
  if (!refused.empty()) throw py::value_error(refused);
  return profile;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.attr("__version__") = VOLPROFILE_VERSION_STRING;
  m.def(
      "stored_info",
      [](const py::buffer& data) {
        volprofile::profile_info info;
        FromBytes(data, &info);
        return py::make_tuple(info.price_scale, info.mode == volprofile::price_mode::bucket);
      },
      py::arg("data"),
      "(price_scale, bucket) recorded in the stored profile data; ValueError as for\n"
      "Profile.from_bytes.");
  m.attr("bin_dtype") = MakeBinDtype();
  g_binDtype = m.attr("bin_dtype");
  {
    // Held for the life of the process, like the module itself.
    const py::module_ numpy = py::module_::import("numpy");
    g_npBool = py::object(numpy.attr("bool_")).release();
    g_maskedArray = py::object(py::module_::import("numpy.ma").attr("MaskedArray")).release();
  }
  m.doc() =
      "Fast exact volume profiles of traded prices.\n\n"
      "Profile keeps the distribution of traded volume over integer prices; add\n"
      "ticks one by one or in bulk from NumPy arrays, read the bins by price or by\n"
      "volume rank, and analyse them (point of control, value area, nodes, totals).";

  py::class_<CSession>(m, "Bin",
                       "One bin of a profile: a read-only record, a copy of the bin at the time "
                       "it was read.")
      .def_readonly("price", &CSession::m_lPrice, "Reference price of the bin.")
      .def_readonly("high", &CSession::m_lHigh, "Highest price the bin covers (inclusive).")
      .def_readonly("low", &CSession::m_lLow, "Lowest price the bin covers (inclusive).")
      .def_readonly("volume", &CSession::m_dVolume, "Volume of the bin.")
      .def_readonly("a", &CSession::m_dAccumA, "First further quantity (e.g. buy volume).")
      .def_readonly("b", &CSession::m_dAccumB, "Second further quantity (e.g. sell volume).")
      .def("__repr__", &BinRepr)
      .def(
          "__eq__",
          [](const CSession& x, py::object y) -> py::object {
            if (!py::isinstance<CSession>(y)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            return py::bool_(SameBin(x, y.cast<const CSession&>()));
          },
          py::is_operator())
      .def("__hash__", [](const CSession& s) {
        return py::hash(py::make_tuple(s.m_lPrice, s.m_lHigh, s.m_lLow, s.m_dVolume,
                                       s.m_dAccumA, s.m_dAccumB));
      });

  py::class_<volprofile::value_area_result>(
      m, "ValueArea",
      "The value area: price positions poc, low..high and the price range they cover.")
      .def_readonly("poc", &volprofile::value_area_result::poc,
                    "Price position of the point of control.")
      .def_readonly("low", &volprofile::value_area_result::low, "Lowest price position of the run.")
      .def_readonly("high", &volprofile::value_area_result::high,
                    "Highest price position of the run.")
      .def_readonly("price_low", &volprofile::value_area_result::price_low,
                    "The low bound of the bin at position low.")
      .def_readonly("price_high", &volprofile::value_area_result::price_high,
                    "The high bound of the bin at position high.")
      .def_readonly("volume", &volprofile::value_area_result::volume, "Volume of the run.")
      .def_readonly("total", &volprofile::value_area_result::total, "Volume of the whole profile.")
      .def("__repr__", [](const volprofile::value_area_result& r) {
        return "ValueArea(poc=" + std::to_string(r.poc) + ", low=" + std::to_string(r.low) +
               ", high=" + std::to_string(r.high) + ", price_low=" + std::to_string(r.price_low) +
               ", price_high=" + std::to_string(r.price_high) + ", volume=" + FloatRepr(r.volume) +
               ", total=" + FloatRepr(r.total) + ")";
      });

  py::class_<volprofile::volume_nodes_result>(
      m, "VolumeNodes", "Price positions, ascending, of the local volume maxima and minima.")
      .def_readonly("high", &volprofile::volume_nodes_result::high,
                    "Positions of the high-volume nodes (a new list on each access).")
      .def_readonly("low", &volprofile::volume_nodes_result::low,
                    "Positions of the low-volume nodes (a new list on each access).")
      .def("__repr__", [](const volprofile::volume_nodes_result& r) {
        return "VolumeNodes(high=" + py::repr(py::cast(r.high)).cast<std::string>() +
               ", low=" + py::repr(py::cast(r.low)).cast<std::string>() + ")";
      });

  py::class_<volprofile::profile_totals>(m, "Totals",
                                         "Sums over all bins, in ascending price order.")
      .def_readonly("volume", &volprofile::profile_totals::volume, "Total volume.")
      .def_readonly("a", &volprofile::profile_totals::accum_a, "Sum of the first quantity.")
      .def_readonly("b", &volprofile::profile_totals::accum_b, "Sum of the second quantity.")
      .def_readonly("delta", &volprofile::profile_totals::delta, "a - b.")
      .def_readonly("vwap", &volprofile::profile_totals::vwap,
                    "Volume-weighted average price; NaN when the total volume is 0.")
      .def_readonly("bins", &volprofile::profile_totals::bins, "Number of bins.")
      .def("__repr__", [](const volprofile::profile_totals& t) {
        return "Totals(volume=" + FloatRepr(t.volume) + ", a=" + FloatRepr(t.accum_a) +
               ", b=" + FloatRepr(t.accum_b) + ", delta=" + FloatRepr(t.delta) +
               ", vwap=" + FloatRepr(t.vwap) + ", bins=" + std::to_string(t.bins) + ")";
      });

  py::class_<Profile>(m, "Profile",
                      "A volume profile: bins of volume over integer prices.\n\n"
                      "Range mode (the default) adds a tick into the bin whose [low, high] holds "
                      "its price; bucket mode (bucket=True) into the bin whose price lies in "
                      "the tick's price bucket, whose width grows with the price level.")
      .def(py::init<>(), "An empty profile.")
      .def(
          "add_tick",
          [](Profile& self, Price price, const Real& volume, const Real& a, const Real& b,
             bool bucket, const std::optional<Index>& row_size) {
            return AddOne(self, price.value, volume, a, b, ParseTickMode(bucket, row_size), false);
          },
          py::arg("price"), py::arg("volume"), py::arg("a") = 0.0, py::arg("b") = 0.0,
          py::kw_only(), py::arg("bucket") = false, py::arg("row_size") = py::none(),
          "Adds one tick. It merges into the matching bin or becomes a new bin of\n"
          "price, high and low equal to price. Returns False, changing nothing, when its\n"
          "sum with the matching bin's volume is NaN. Raises ValueError for a price\n"
          "outside the 32-bit range or a NaN or infinite volume, a or b; TypeError for\n"
          "a bool; MemoryError when memory runs out.\n\n"
          "row_size=R (a whole number >= 1, not with bucket=True): the tick goes in as\n"
          "the range bin of its row, [floor(price / R) * R, that + R - 1].")
      .def(
          "replace_tick",
          [](Profile& self, Price price, const Real& volume, const Real& a, const Real& b,
             bool bucket, const std::optional<Index>& row_size) {
            return AddOne(self, price.value, volume, a, b, ParseTickMode(bucket, row_size), true);
          },
          py::arg("price"), py::arg("volume"), py::arg("a") = 0.0, py::arg("b") = 0.0,
          py::kw_only(), py::arg("bucket") = false, py::arg("row_size") = py::none(),
          "Same as add_tick: the volume and quantities are added, nothing is overwritten.")
      .def(
          "add_range",
          [](Profile& self, Price price, Price high, Price low, const Real& volume, const Real& a, const Real& b,
             bool bucket) { return AddRange(self, price, high, low, volume, a, b, bucket, false); },
          py::arg("price"), py::arg("high"), py::arg("low"), py::arg("volume"), py::arg("a") = 0.0,
          py::arg("b") = 0.0, py::kw_only(), py::arg("bucket") = false,
          "Adds a whole bin. When price matches a bin, only volume, a and b are added\n"
          "into it (its range stays); otherwise the bin is stored as given. Returns\n"
          "False, changing nothing, for a NaN sum; ValueError for a NaN or infinite\n"
          "volume, a or b; MemoryError when memory runs out.")
      .def(
          "replace_range",
          [](Profile& self, Price price, Price high, Price low, const Real& volume, const Real& a, const Real& b,
             bool bucket) { return AddRange(self, price, high, low, volume, a, b, bucket, true); },
          py::arg("price"), py::arg("high"), py::arg("low"), py::arg("volume"), py::arg("a") = 0.0,
          py::arg("b") = 0.0, py::kw_only(), py::arg("bucket") = false,
          "Same as add_range.")
      .def(
          "add_ticks",
          [](Profile& self, const ArrayLike& prices, const ArrayLike& volumes, const ArrayLike& a,
             const ArrayLike& b, bool bucket, const std::optional<Index>& row_size,
             const ArrayLike& side, bool aggregate) {
            return AddTicks(self, prices.obj, volumes.obj, a.obj, b.obj, side.obj,
                            ParseTickMode(bucket, row_size), aggregate);
          },
          py::arg("prices"), py::arg("volumes"), py::arg("a") = py::none(),
          py::arg("b") = py::none(), py::kw_only(), py::arg("bucket") = false,
          py::arg("row_size") = py::none(), py::arg("side") = py::none(),
          py::arg("aggregate") = false,
          "Adds many ticks, in order, as add_tick would one by one; returns how many were\n"
          "taken.\n\n"
          "prices: integers (any integer dtype, or Python ints) in the 32-bit range;\n"
          "volumes, a, b: numbers; a and b default to zeros. NumPy int32 prices and\n"
          "float64 columns are read in place, without a copy. The loop runs in C++ with\n"
          "the GIL released. Raises ValueError, before adding anything, for columns of\n"
          "different lengths, non-numeric data, float prices, prices out of range or NaN\n"
          "or infinite volumes or quantities (naming the first one's position);\n"
          "TypeError for bools and masked arrays; MemoryError when memory runs out (the\n"
          "ticks taken before stay).\n\n"
          "row_size=R: each tick into the row of width R holding its price, as add_tick.\n"
          "side: a bool array (True = buy) or an integer array such as int8 (1 buy, -1\n"
          "sell); a buy's volume goes into a, a sell's into b (not with a or b).\n\n"
          "aggregate=True sums the ticks per price first (in the order the prices first\n"
          "appear) and adds each sum once: much faster for many ticks per price, but\n"
          "equal volumes may rank in another order, and where a price already had a bin\n"
          "(or shares one, in bucket or row mode) the last bits of fractional sums may\n"
          "differ from the per-tick loop.")
      .def(
          "append",
          [](Profile& self, Profile& other) {
            InUse use(self);
            std::optional<InUse> useOther;
            if (&other != &self) useOther.emplace(other);
            const int result = self.AppendArrayDetailed(other);
            if (result < 0) RaiseMemoryError("out of memory while appending; the profile is unchanged");
            return result == 1;
          },
          py::arg("other"),
          "Merges every bin of other, in its price order, into the bin whose range holds\n"
          "its price (widening that range) or into a new bin. other may be this profile.\n"
          "Returns False when some bin was refused because its sum would be NaN (the\n"
          "others are merged); MemoryError when memory runs out (nothing changed).")
      .def(
          "regroup",
          [](Profile& self, const std::optional<Index>& rows, const std::optional<Index>& row_size) {
            if (rows.has_value() == row_size.has_value()) {
              throw py::value_error("regroup takes exactly one of rows and row_size");
            }
            const Index& n = rows ? *rows : *row_size;
            const py::int_ given(n.given);
            if (given < py::int_(1) || given > py::int_(std::numeric_limits<std::int64_t>::max())) {
              throw py::value_error(std::string(rows ? "rows" : "row_size") +
                                    " must be a whole number from 1 to 2**63 - 1, got " +
                                    Shown(given));
            }
            InUse use(self);
            try {
              return std::make_unique<Profile>(rows ? volprofile::regroup_rows(self, n.value)
                                                    : volprofile::regroup(self, n.value));
            } catch (const std::invalid_argument& e) {
              throw py::value_error(e.what());
            } catch (const std::domain_error& e) {
              throw py::value_error(e.what());
            }
          },
          py::kw_only(), py::arg("rows") = py::none(), py::arg("row_size") = py::none(),
          "A new profile of whole rows of equal width: row_size=R gives rows\n"
          "[k*R, k*R + R - 1]; rows=N the smallest width whose aligned rows, at most N,\n"
          "span the reference prices of this profile. Each bin goes whole into the row\n"
          "of its reference price; a row's bin has the row's bounds as low and high, its\n"
          "low as price, and the sums of its bins' volumes and quantities (taken in price\n"
          "order). This profile is not changed. ValueError for a count or width below 1,\n"
          "for rows=1 over a range holding both -1 and 0, and when a row's volumes sum\n"
          "to NaN.")
      .def(
          "shrink",
          [](Profile& self, Index n) {
            InUse use(self);
            return self.fnShrink(ClampToInt(n.value)) != 0;
          },
          py::arg("n"),
          "Compacts the profile to n bins by letting the smallest interior bins be\n"
          "absorbed by a price neighbour; the lowest and highest bins stay. True when\n"
          "there were no more than n bins or every step merged; False when it had to\n"
          "stop early (the merges made stand).")
      .def(
          "sort_equal_volumes",
          [](Profile& self) {
            InUse use(self);
            self.fnSortByVolumeEx();
          },
          "Orders every run of equal volumes in the volume ranking by descending price.")
      .def(
          "clear",
          [](Profile& self) {
            InUse use(self);
            self.fnRemoveAll();
          },
          "Removes every bin.")
      .def(
          "copy",
          [](Profile& self) {
            InUse use(self);
            return std::make_unique<Profile>(self);
          },
          "An independent copy of the profile.")
      .def("__copy__",
           [](Profile& self) {
             InUse use(self);
             return std::make_unique<Profile>(self);
           })
      .def(
          "__deepcopy__",
          [](Profile& self, py::handle /*memo*/) {
            InUse use(self);
            return std::make_unique<Profile>(self);
          },
          py::arg("memo"))
      .def("__len__", [](Profile& self) {
        InUse use(self);
        return self.fnGetSize();
      })
      .def_property_readonly(
          "max_volume",
          [](Profile& self) {
            InUse use(self);
            return self.fnGetMaxVolume();
          },
          "The largest volume; 0.0 when the profile is empty or that volume is negative.")
      .def(
          "by_price",
          [](Profile& self, Index i) {
            InUse use(self);
            return BinAt(self, i, true);
          },
          py::arg("i"),
          "The bin at price position i (0 = lowest price), as a Bin. Raises IndexError\n"
          "unless 0 <= i < len(profile).")
      .def(
          "by_volume",
          [](Profile& self, Index i) {
            InUse use(self);
            return BinAt(self, i, false);
          },
          py::arg("i"),
          "The bin at volume position i (0 = largest volume), as a Bin. Raises IndexError\n"
          "unless 0 <= i < len(profile).")
      .def("bins", &BinsArray, py::arg("order") = "price",
           "All bins in one NumPy structured array with fields price, high, low (int32)\n"
           "and volume, a, b (float64), in ascending price order (order=\"price\") or\n"
           "descending volume order (order=\"volume\").")
      .def(
          "point_of_control",
          [](Profile& self) {
            InUse use(self);
            return volprofile::point_of_control(self);
          },
          "Price position of the bin of largest volume; among equal volumes the one\n"
          "nearest the middle of the price span, then the lower price. None when empty.")
      .def(
          "value_area",
          [](Profile& self, double fraction, const std::string& rule) {
            const volprofile::expansion r = ParseRule(rule);
            InUse use(self);
            return volprofile::value_area(self, fraction, r);
          },
          py::arg("fraction") = 0.70, py::arg("rule") = "two_rows",
          "The run of price positions around the point of control that holds at least\n"
          "fraction of the total volume, grown by rule (\"two_rows\" or \"one_row\"), as a\n"
          "ValueArea; None when empty. ValueError unless 0 < fraction <= 1.")
      .def(
          "volume_nodes",
          [](Profile& self, Index radius) {
            InUse use(self);
            return volprofile::volume_nodes(self, ClampToInt(radius.value));
          },
          py::arg("radius"),
          "Positions whose volume is strictly greater (high) or strictly smaller (low)\n"
          "than every other volume within radius positions on each side, as VolumeNodes.\n"
          "ValueError when radius < 1.")
      .def(
          "totals",
          [](Profile& self) {
            InUse use(self);
            return volprofile::totals(self);
          },
          "Sums of volume, a and b, delta = a - b, the volume-weighted average price and\n"
          "the number of bins, as Totals.")
      .def("to_bytes", &ToBytes, py::kw_only(), py::arg("price_scale") = 1, py::arg("bucket") = false,
           "The profile as a stored profile (the format of docs/format.md): every slot,\n"
           "flag and both rankings, so from_bytes gives back an equal profile, ties in\n"
           "the volume ranking included. price_scale and bucket are recorded for whoever\n"
           "merges stored profiles (the command refuses to mix scales or modes); the\n"
           "profile does not use them.")
      .def_static(
          "from_bytes", [](const py::buffer& data) { return FromBytes(data); }, py::arg("data"),
          "The profile stored in data (bytes or any bytes-like object), as written by\n"
          "to_bytes, save or the command's --save. ValueError naming what is wrong for\n"
          "anything else (not a profile, unsupported version, truncated at byte N,\n"
          "checksum mismatch, broken invariants).")
      .def(py::pickle([](Profile& self) { return ToBytes(self, 1, false); },
                      [](const py::bytes& data) { return FromBytes(data); }))
      .def("__repr__", [](Profile& self) {
        InUse use(self);
        return "Profile(bins=" + std::to_string(self.fnGetSize()) +
               ", max_volume=" + FloatRepr(self.fnGetMaxVolume()) + ")";
      });
}
