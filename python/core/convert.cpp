// Converting Python arguments: the argument types' converters (prices,
// positions, volumes), the checks of single values, the columns of add_ticks
// read as NumPy arrays and checked before anything is added, and the tick
// mode of bucket= and row_size=.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "binding.h"

namespace volprofile_py {

// A py::handle counts no reference and starts out null, so the checks below test these for null
// first and skip the NumPy part while they are unset.
py::handle g_npBool;
py::handle g_maskedArray;

bool IsBool(py::handle obj) {
  if (PyBool_Check(obj.ptr())) return true;
  if (!g_npBool) return false;
  const int is = PyObject_IsInstance(obj.ptr(), g_npBool.ptr());
  // PyObject_IsInstance returns -1 with a Python error pending. The error is cleared so that it
  // cannot surface in a later, unrelated call, and the object counts as no bool.
  if (is < 0) PyErr_Clear();
  return is == 1;
}

// Cut after 40 characters (as the command quotes values), so a huge integer
// does not flood the message.
std::string Shown(py::handle obj) {
  constexpr py::ssize_t kMax = 40;
  py::str text = py::repr(obj);
  // Both the length and the slice count characters, not bytes, so the cut cannot split a UTF-8
  // sequence. The repr of 10**50 has 51 digits: the first 40 are shown, then the dots.
  if (py::len(text) > static_cast<std::size_t>(kMax)) {
    text = py::str(text[py::slice(0, kMax, 1)]) + py::str("...");
  }
  return text.cast<std::string>();
}

[[noreturn]] void RaiseMemoryError(const std::string& what) {
  // error_already_set takes over the pending Python error, so it must be set before the throw.
  PyErr_SetString(PyExc_MemoryError, what.c_str());
  throw py::error_already_set();
}

// Saturates where a plain cast could wrap: 4294967296 becomes 2147483647 here, not 0, which would
// pass for a real position.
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

namespace {

// Copies no elements: base points into the array's own buffer, so keep must hold the array as long
// as the column is read. The caller has to pass an array that already has the element type At will
// read. The move comes last because the lines before it still use arr.
Column FromArray(py::array arr) {
  Column c;
  c.base = static_cast<const char*>(arr.data());
  c.stride = arr.ndim() == 1 ? arr.strides(0) : 0;
  c.size = arr.size();
  c.keep = std::move(arr);
  return c;
}

[[noreturn]] void RaiseBoolRefused(const std::string& name, py::handle item,
                                   const std::string& at) {
  throw py::type_error(name + ": " + Shown(item) + " " + at +
                       " is a bool, which is not taken as a number");
}

// The column as a NumPy array, refusing what numpy.asarray would accept
// silently: a masked array (asarray drops its mask) and bools in a list or
// tuple (asarray turns [True, 2.5] into floats).
py::array AsOneDimensional(py::handle obj, const std::string& name, const Where& where,
                           bool bAllowBool = false) {
  if (g_maskedArray && PyObject_IsInstance(obj.ptr(), g_maskedArray.ptr()) == 1) {
    throw py::type_error(name +
                         " is a masked array, which is not taken (its mask would be lost): "
                         "select the unmasked ticks of every column first");
  }
  if (!bAllowBool && (PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr()))) {
    const py::sequence items = py::reinterpret_borrow<py::sequence>(obj);
    const py::ssize_t n = static_cast<py::ssize_t>(py::len(items));
    for (py::ssize_t i = 0; i < n; ++i) {
      const py::object item = items[static_cast<std::size_t>(i)];
      if (IsBool(item)) RaiseBoolRefused(name, item, where(i));
    }
  }
  py::array arr;
  try {
    arr = py::module_::import("numpy").attr("asarray")(obj);
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_MemoryError)) throw;
    throw py::value_error(name + " cannot be read as an array: " + e.what());
  }
  if (arr.ndim() != 1) {
    throw py::value_error(name + " must be one-dimensional, got " + std::to_string(arr.ndim()) +
                          " dimensions");
  }
  if (!bAllowBool && arr.dtype().kind() == 'b') {
    throw py::type_error(name + " must be numbers, not bools (dtype bool)");
  }
  return arr;
}

std::string DtypeName(const py::array& arr) { return py::str(arr.dtype()).cast<std::string>(); }

}  // namespace

Column PriceColumn(py::handle obj, std::int64_t k, const std::string& name, const Where& where) {
  py::array arr = AsOneDimensional(obj, name, where);
  const char kind = arr.dtype().kind();
  if (arr.size() == 0 && (kind == 'i' || kind == 'u' || kind == 'f')) {
    return FromArray(py::array_t<std::int32_t>(0));
  }
  if (k != 0) return ScaledPriceColumn(arr, k, name, where);
  if (py::isinstance<py::array_t<std::int32_t>>(arr)) return FromArray(std::move(arr));
  const py::int_ lo(std::numeric_limits<std::int32_t>::min());
  const py::int_ hi(std::numeric_limits<std::int32_t>::max());
  if (kind == 'i' || kind == 'u') {
    const py::int_ mn(arr.attr("min")());
    const py::int_ mx(arr.attr("max")());
    if (mn < lo || mx > hi) {
      throw py::value_error(name + " must lie in the 32-bit range, got values from " +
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
      if (IsBool(item)) RaiseBoolRefused(name, item, where(i));
      if (PyFloat_Check(item.ptr())) {
        throw py::value_error(name + " must be integers, got " + Shown(item) + " " + where(i) +
                              ": " + ScaleHint());
      }
      py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
      if (!index) {
        PyErr_Clear();
        throw py::value_error(name + " must be integers, got " + Shown(item) + " " + where(i));
      }
      const py::int_ v(index);
      if (v < lo || v > hi) {
        throw py::value_error(name + ": " + Shown(v) + " " + where(i) +
                              " is outside the 32-bit range");
      }
      dst(i) = v.cast<std::int32_t>();
    }
    return FromArray(std::move(out));
  }
  if (kind == 'f') {
    throw py::value_error(name + " must be integers, got floating-point values (dtype " +
                          DtypeName(arr) + "): " + ScaleHint());
  }
  throw py::value_error(name + " must be integers, got dtype " + DtypeName(arr));
}

namespace {

[[noreturn]] void RaiseNotFinite(const std::string& name, const std::string& shown,
                                 const std::string& at) {
  throw py::value_error(name + ": " + shown + " " + at + " is not a finite number");
}

// Refuses the first NaN or infinity of a column of doubles.
void CheckFinite(const Column& c, const std::string& name, const Where& where) {
  for (py::ssize_t i = 0; i < c.size; ++i) {
    const double d = At<double>(c, i);
    if (!std::isfinite(d)) RaiseNotFinite(name, FloatRepr(d), where(i));
  }
}

}  // namespace

Column DoubleColumn(py::handle obj, const std::string& name, const Where& where) {
  py::array arr = AsOneDimensional(obj, name, where);
  if (py::isinstance<py::array_t<double>>(arr)) {
    Column c = FromArray(std::move(arr));
    CheckFinite(c, name, where);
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
      if (IsBool(item)) RaiseBoolRefused(name, item, where(i));
      const double d = PyFloat_AsDouble(item.ptr());
      if (d == -1.0 && PyErr_Occurred()) {
        const bool overflow = PyErr_ExceptionMatches(PyExc_OverflowError) != 0;
        PyErr_Clear();
        if (overflow) RaiseNotFinite(name, Shown(item), where(i));
        throw py::value_error(name + " must be numbers, got " + Shown(item) + " " + where(i));
      }
      if (!std::isfinite(d)) RaiseNotFinite(name, Shown(item), where(i));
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
      throw py::value_error(name + " must be numbers: " + e.what());
    }
    if (kind == 'f') CheckFinite(c, name, where);  // integers always convert to finite doubles
    return c;
  }
  throw py::value_error(name + " must be numbers, got dtype " + DtypeName(arr));
}

Column ZeroColumn(py::ssize_t n) {
  // The static gives the value an address that outlives every column, so keep can stay empty. With
  // stride 0 each of the n reads lands on this one double, and no array of zeros is allocated.
  static const double kZero = 0.0;
  Column c;
  c.base = reinterpret_cast<const char*>(&kZero);
  c.stride = 0;
  c.size = n;
  return c;
}

// row_size= of add_tick and add_ticks: None, or a width of at least one
// price unit read at scale k. A row mode is a range mode, so bucket=True does
// not combine with it.
TickMode ParseTickMode(bool bBucket, py::handle rowSize, std::int64_t k) {
  TickMode m;
  if (rowSize.is_none()) {
    m.mode = bBucket ? Mode::kBucket : Mode::kRange;
    return m;
  }
  if (bBucket) throw py::value_error("row_size and bucket=True cannot be combined");
  m.mode = Mode::kRow;
  m.rowSize = RowSizeValue(rowSize, k);
  return m;
}

SideColumn ReadSide(py::handle obj) {
  py::array arr = AsOneDimensional(obj, "side", AtPosition, /*bAllowBool=*/true);
  const char kind = arr.dtype().kind();
  SideColumn side;
  if (arr.size() == 0) {
    // [] reads as float64: an empty side column of any dtype has no side to check.
    side.column = FromArray(py::array_t<std::int8_t>(0));
    return side;
  }
  if (kind == 'b') {
    side.bIsBool = true;
    side.column = FromArray(std::move(arr));
    return side;
  }
  if (kind != 'i' && kind != 'u') {
    throw py::value_error(
        "side must be a bool array (True = buy) or an integer array such as "
        "int8 (1 buy, -1 sell), got dtype " +
        DtypeName(arr));
  }
  const py::module_ numpy = py::module_::import("numpy");
  const py::array ok =
      numpy.attr("logical_or")(numpy.attr("equal")(arr, 1), numpy.attr("equal")(arr, -1));
  if (!ok.attr("all")().cast<bool>()) {
    const auto i = numpy.attr("argmin")(ok).cast<py::ssize_t>();
    throw py::value_error("side: " + Shown(arr.attr("__getitem__")(i)) + " at position " +
                          std::to_string(i) + " is neither 1 (buy) nor -1 (sell)");
  }
  side.column = FromArray(arr.attr("astype")(py::dtype::of<std::int8_t>()));
  return side;
}

}  // namespace volprofile_py

namespace pybind11 {
namespace detail {

bool type_caster<volprofile_py::Index>::load(handle src, bool /*convert*/) {
  if (PyFloat_Check(src.ptr()) || volprofile_py::IsBool(src)) return false;
  object index = reinterpret_steal<object>(PyNumber_Index(src.ptr()));
  if (!index) {
    PyErr_Clear();
    return false;
  }
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  // The -1 returned on overflow is replaced by the limit on the side of the overflow, so 10**30
  // becomes the largest long long and still compares as out of range.
  if (overflow > 0) v = std::numeric_limits<long long>::max();
  if (overflow < 0) v = std::numeric_limits<long long>::min();
  value.value = v;
  // What is kept is the Python integer from PyNumber_Index, at full size, which ParseTickMode
  // needs for its exact range check.
  value.given = std::move(index);
  return true;
}

bool type_caster<volprofile_py::Real>::load(handle src, bool /*convert*/) {
  if (volprofile_py::IsBool(src)) {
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
    // The overflow error must be cleared before the comparison, which runs Python code of its own.
    // -10**400 compares below 0 and becomes negative infinity. If the comparison itself fails, the
    // value becomes positive infinity, and Finite refuses either one.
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

}  // namespace detail
}  // namespace pybind11
